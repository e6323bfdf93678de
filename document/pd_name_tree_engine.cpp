// The search-tree engine behind name and number trees. A damaged tree whose Kids lead back to a
// node already on the way down ends the walk instead of looping.
#include <algorithm>
#include <cstring>
#include <unordered_set>
#include <vector>

#include "document/pd_name_tree_private.h"
#include "support/core/as_memory.h"

namespace {

// Finds, inserts, removes and enumerates keys in a search tree built from document dictionaries.
// Leaves hold keys and values alternately under Names or Nums, inner nodes hold Kids, and Limits
// give the lowest and highest key below a node. Insertion and removal run through a TreeWalk,
// which records the parents it passes on the way down and then splits or collapses nodes and
// corrects Limits from the bottom up. Both set a per-thread boundary flag before Limits are
// touched, since the update does nothing while the flag is off. Lookup and enumeration walk by
// themselves and change nothing.
ASAtom Atom(const char* name) { return ASAtomFromString(name); }

using TreeKey = PDTreeKey;

// For a string the key keeps the pointer CosStringValue gave, not its own copy of the bytes, so
// the key object has to outlive the search.
TreeKey KeyOf(CosObj key) {
  TreeKey k;
  switch (CosObjGetType(key)) {
    case CosInteger:
      k.number = true;
      k.value = CosIntegerValue(key);
      break;
    case CosString:
      k.bytes = CosStringValue(key, &k.length);
      break;
    default:
      ASRaise(kASErrBadParm);
  }
  return k;
}

// Below zero when the search key sorts before the tree's key. A tree key of the other kind (a
// damaged node) sorts before every key.
int Compare(const TreeKey& key, CosObj treeKey) {
  if (key.number) {
    if (CosObjGetType(treeKey) != CosInteger) return 1;
    const ASInt32 other = CosIntegerValue(treeKey);
    // Compared rather than subtracted, because the difference of two distant integers could
    // overflow.
    return key.value < other ? -1 : key.value > other ? 1 : 0;
  }
  if (CosObjGetType(treeKey) != CosString) return 1;
  ASInt32 length = 0;
  const char* bytes = CosStringValue(treeKey, &length);
  // Bytes decide first and length only breaks a tie: "ab" against "abc" matches over 2 bytes, then
  // sorts before it because 2 < 3.
  const ASInt32 common = std::min(key.length, length);
  const int c = common > 0 ? std::memcmp(key.bytes, bytes, static_cast<size_t>(common)) : 0;
  if (c != 0) return c;
  return key.length < length ? -1 : key.length > length ? 1 : 0;
}

// Answers null for anything but a dictionary, so searches can probe damaged kids without a type
// check of their own.
CosObj Get(CosObj dict, ASAtom key) {
  return CosObjGetType(dict) == CosDict ? CosDictGet(dict, key) : CosNewNull();
}

// Zero for anything but an array, which lets callers test type and length in one comparison.
ASInt32 Length(CosObj array) {
  return CosObjGetType(array) == CosArray ? CosArrayLength(array) : 0;
}

// A direct copy of a key for the tree's document; null for what is no key.
CosObj CopyKey(CosDoc doc, CosObj key) {
  if (CosObjGetType(key) == CosInteger) return CosNewInteger(doc, 0, CosIntegerValue(key));
  if (CosObjGetType(key) != CosString) return CosNewNull();
  ASInt32 length = 0;
  const char* bytes = CosStringValue(key, &length);
  return CosNewString(doc, 0, bytes, length);
}

// The cast comes before the shift so that the generation survives in the upper half: generation 2
// with value 7 gives 0x200000007.
ASUns64 Identity(CosObj node) {
  return (static_cast<ASUns64>(node.generation) << 32) | node.value;
}

// The kid whose Limits hold the key, or -1; `tried` gets the last kid looked at (-1 for none).
ASInt32 KidSearch(CosObj kids, const TreeKey& key, ASInt32* tried) {
  // With kids covering a to c and f to h, key d first probes kid 0 and goes right, then probes kid
  // 1 and goes left. The result is -1 and `tried` is 1, so an insertion lands at the front of the
  // second kid.
  ASInt32 lo = 0;
  ASInt32 hi = Length(kids) - 1;
  if (tried) *tried = -1;
  while (lo <= hi) {
    const ASInt32 mid = lo + (hi - lo) / 2;
    if (tried) *tried = mid;
    // A kid without usable Limits yields null bounds. Compare puts those before the key, so the
    // search moves on to the right.
    CosObj limits = Get(CosArrayGet(kids, mid), Atom("Limits"));
    CosObj low = Length(limits) > 0 ? CosArrayGet(limits, 0) : CosNewNull();
    CosObj high = Length(limits) > 1 ? CosArrayGet(limits, 1) : CosNewNull();
    if (Compare(key, low) < 0)
      hi = mid - 1;
    else if (Compare(key, high) > 0)
      lo = mid + 1;
    else
      return mid;
  }
  return -1;
}

// Returns a reference so callers can assign the flag. It keeps its value between operations, so
// Insert and Remove must set it before their first UpdateLimits.
ASBool& Boundary() { return PDModelGetThreadState()->treeBoundary; }

// An index stays valid while the walk is undone from the bottom, because changes to deeper nodes
// do not move entries in this Kids array.
struct PathStep {
  CosObj node;  // the parent
  ASInt32 index;  // of the child in the parent's Kids
};

// Serves one Insert or Remove for one key. Descend adds to path_ without clearing it, and
// SplitLeaf and Collapse consume it, so a used object must not start another operation.
class TreeWalk {
 public:
  TreeWalk(CosObj root, const TreeKey& key)
      : root_(root), key_(key), leafAtom_(Atom(key.number ? "Nums" : "Names")),
        doc_(CosObjGetDoc(root)) {}

  // Descends while the node has Kids; false when a kid search found nothing and `exact`.
  bool Descend(bool exact, CosObj* reached) {
    CosObj node = root_;
    for (;;) {
      CosObj kids = CosDictGet(node, Atom("Kids"));
      if (CosObjGetType(kids) == CosNull) break;
      if (CosObjGetType(kids) != CosArray) ASRaise(kASErrGeneral);
      if (CosArrayLength(kids) == 0) {
        if (exact) return false;
        break;
      }
      ASInt32 tried = -1;
      // Kids is not empty here, so at least one kid is probed and `tried` is a real index even
      // when no Limits hold the key.
      ASInt32 index = KidSearch(kids, key_, &tried);
      if (index < 0) {
        if (exact) return false;
        index = tried;
      }
      CosObj kid = CosArrayGet(kids, index);
      // Without the path check, a Kids entry leading back up would keep the descent going forever.
      if (CosObjGetType(kid) != CosDict || OnPath(kid)) ASRaise(kASErrGeneral);
      // The parent is recorded before stepping down, so path_.back() is the direct parent of the
      // node reached, and an empty path means the root itself.
      path_.push_back({node, index});
      node = kid;
    }
    *reached = node;
    return true;
  }

  // Descends to the nearest leaf even when no Limits hold the key, places the pair in order, and
  // widens Limits or splits as needed.
  void Insert(CosObj keyObj, CosObj value, PDTreePutMode mode, CosObj tree) {
    CosObj node;
    Descend(false, &node);
    CosObj leaf = CosDictGet(node, leafAtom_);
    // A bare dictionary is a usable empty tree; its leaf array is made on the first insertion.
    if (CosObjGetType(leaf) == CosNull) {
      CosDictPut(node, leafAtom_, CosNewArray(doc_, 0, 64));
      leaf = CosDictGet(node, leafAtom_);
    }
    // An odd count means a key without a value, and positions computed as 2 * i could no longer be
    // relied on.
    if (CosObjGetType(leaf) != CosArray || CosArrayLength(leaf) % 2 != 0) ASRaise(kASErrGeneral);
    const ASInt32 pairs = CosArrayLength(leaf) / 2;
    // Stays at the end when the key sorts after all others. With keys 10, 20 and 30, key 25 stops
    // at pair 2 and goes in at elements 4 and 5.
    ASInt32 at = pairs;
    for (ASInt32 i = 0; i < pairs; ++i) {
      const int c = Compare(key_, CosArrayGet(leaf, 2 * i));
      if (c > 0) continue;
      if (c == 0) {
        if (mode == kPDTreeAdd) ASRaise(kASErrGeneral);
        // The old entry is reported as removed while it is still in the array, before its key and
        // value are overwritten.
        CosObj existing = CosArrayGet(leaf, 2 * i);
        if (key_.number)
          Notify_NumberTreeDidRemoveEntry(tree, key_.value);
        else
          Notify_NameTreeDidRemoveEntry(tree, existing);
        CosArrayPut(leaf, 2 * i, CopyKey(doc_, keyObj));
        CosArrayPut(leaf, 2 * i + 1, value);
        // The replaced key compares equal to the old one, so no Limits above can change and the
        // walk upward is skipped.
        Boundary() = false;
        return;
      }
      at = i;
      break;
    }
    // An empty leaf's only key is both its first and its last.
    Boundary() = at == 0 || at == pairs;
    CosArrayInsert(leaf, 2 * at, CopyKey(doc_, keyObj));
    CosArrayInsert(leaf, 2 * at + 1, value);
    UpdateLimits(node);
    // The limit counts elements, not pairs: 64 pairs fill a leaf, and the 65th makes 130 elements
    // and splits it.
    if (CosArrayLength(leaf) > kPDTreeLeafMax) SplitLeaf(node, leaf);
    // Deepest parent first, because each node takes its Limits from those of its kids. After a
    // split, only the steps SplitLeaf left in the path remain.
    for (auto step = path_.rbegin(); step != path_.rend(); ++step) UpdateLimits(step->node);
  }

  // True when the key was there.
  bool Remove(PDTreeRemoveMode mode, CosObj* removedKey) {
    CosObj node;
    if (!Descend(true, &node)) {
      if (mode == kPDTreeMustExist) ASRaise(kASErrGeneral);
      return false;
    }
    CosObj leaf = CosDictGet(node, leafAtom_);
    if (CosObjGetType(leaf) != CosArray) {
      // A missing leaf array just means the key is absent, but one of another type is damage and
      // raises in both modes.
      if (CosObjGetType(leaf) != CosNull || mode == kPDTreeMustExist) ASRaise(kASErrGeneral);
      return false;
    }
    const ASInt32 pairs = CosArrayLength(leaf) / 2;
    const ASInt32 found = FindPair(leaf, pairs);
    if (found < 0) {
      if (mode == kPDTreeMustExist) ASRaise(kASErrGeneral);
      return false;
    }
    *removedKey = CosArrayGet(leaf, 2 * found);
    // The value goes first; removing the key first would shift the value down by one.
    CosArrayRemoveAt(leaf, 2 * found + 1);
    CosArrayRemoveAt(leaf, 2 * found);
    // `pairs` is still the count from before the removal, so the old last pair is recognised.
    Boundary() = found == 0 || found == pairs - 1;
    UpdateLimits(node);
    // UpdateLimits leaves an emptied leaf as it is; Collapse then takes it out of the tree.
    Collapse(node, leaf);
    return true;
  }

  // `mid` counts pairs, so its key is at element 2 * mid. The search relies on the ascending order
  // that Insert keeps.
  ASInt32 FindPair(CosObj leaf, ASInt32 pairs) const {
    ASInt32 lo = 0;
    ASInt32 hi = pairs - 1;
    while (lo <= hi) {
      const ASInt32 mid = lo + (hi - lo) / 2;
      const int c = Compare(key_, CosArrayGet(leaf, 2 * mid));
      if (c == 0) return mid;
      if (c < 0)
        hi = mid - 1;
      else
        lo = mid + 1;
    }
    return -1;
  }

 private:
  bool OnPath(CosObj kid) const {
    const ASUns64 id = Identity(kid);
    // The root is tested separately because path_ is still empty when the first kid is checked.
    if (id == Identity(root_)) return true;
    return std::any_of(path_.begin(), path_.end(),
                       [&](const PathStep& s) { return Identity(s.node) == id; });
  }

  // Takes every element out of the array, leaving the direct ones free to go elsewhere.
  static std::vector<CosObj> TakeAll(CosObj array) {
    const ASInt32 n = CosArrayLength(array);
    std::vector<CosObj> elements;
    elements.reserve(static_cast<size_t>(n));
    // The handles are gathered before the array is cut to zero length, after which they could no
    // longer be read from it.
    for (ASInt32 i = 0; i < n; ++i) elements.push_back(CosArrayGet(array, i));
    CosArraySetLength(array, 0);
    return elements;
  }

  CosObj NewArray(const CosObj* first, size_t count) {
    CosObj array = CosNewArray(doc_, 0, static_cast<ASInt32>(count));
    for (size_t i = 0; i < count; ++i) CosArrayInsert(array, static_cast<ASInt32>(i), first[i]);
    return array;
  }

  CosObj NewLimits(CosObj low, CosObj high) {
    CosObj limits = CosNewArray(doc_, 0, 2);
    CosArrayInsert(limits, 0, CopyKey(doc_, low));
    CosArrayInsert(limits, 1, CopyKey(doc_, high));
    return limits;
  }

  CosObj NewLeafNode(const CosObj* elements, size_t count) {
    CosObj node = CosNewDict(doc_, 1);
    CosDictPut(node, leafAtom_, NewArray(elements, count));
    // Needs at least one whole pair: with 64 elements the last key is at 62 and its value at 63.
    CosDictPut(node, Atom("Limits"), NewLimits(elements[0], elements[count - 2]));
    return node;
  }

  CosObj NewKidsNode(const CosObj* kids, size_t count) {
    CosObj node = CosNewDict(doc_, 1);
    CosDictPut(node, Atom("Kids"), NewArray(kids, count));
    CosObj first = Get(kids[0], Atom("Limits"));
    CosObj last = Get(kids[count - 1], Atom("Limits"));
    if (Length(first) > 0 && Length(last) > 1)
      CosDictPut(node, Atom("Limits"), NewLimits(CosArrayGet(first, 0), CosArrayGet(last, 1)));
    return node;
  }

  // Replaces `node` in its parent's Kids by the two halves, or makes them the root's Kids.
  void ReplaceNode(CosObj node, CosObj first, CosObj second, ASAtom arrayAtom) {
    // The root must stay the same object because callers hold its handle. It therefore gets the
    // halves as its Kids, and the tree grows by one level.
    if (path_.empty()) {
      CosDictRemove(node, arrayAtom);
      CosObj kids = CosNewArray(doc_, 0, 64);
      CosArrayInsert(kids, 0, first);
      CosArrayInsert(kids, 1, second);
      CosDictPut(node, Atom("Kids"), kids);
      return;
    }
    const PathStep step = path_.back();
    CosObj kids = CosDictGet(step.node, Atom("Kids"));
    // The first half takes the old slot and the second goes right after it, which keeps Kids in
    // key order for KidSearch.
    CosArrayPut(kids, step.index, first);
    CosArrayInsert(kids, step.index + 1, second);
    // Destroyed only once the parent no longer lists it; TakeAll has already moved its contents
    // into the halves.
    if (CosObjIsIndirect(node)) CosObjDestroy(node);
  }

  void SplitLeaf(CosObj node, CosObj leaf) {
    std::vector<CosObj> elements = TakeAll(leaf);
    const size_t pairs = elements.size() / 2;
    // Rounded to an even count so no key is parted from its value: 65 pairs give 64 elements to
    // the first half and 66 to the second.
    const size_t firstElements = (pairs - 1) / 2 * 2;
    CosObj first = NewLeafNode(elements.data(), firstElements);
    CosObj second = NewLeafNode(elements.data() + firstElements, elements.size() - firstElements);
    ReplaceNode(node, first, second, leafAtom_);
    Boundary() = true;
    // Intermediate nodes split upward while they hold too many kids.
    while (!path_.empty()) {
      CosObj parent = path_.back().node;
      // Popped before ReplaceNode runs, so that path_.back() is then the parent's own parent, or
      // the path is empty for the root.
      path_.pop_back();
      UpdateLimits(parent);
      CosObj kids = CosDictGet(parent, Atom("Kids"));
      if (CosArrayLength(kids) <= kPDTreeKidsMax) break;
      std::vector<CosObj> all = TakeAll(kids);
      // The 65th kid triggers the split, giving halves of 32 and 33.
      const size_t half = all.size() / 2;
      CosObj a = NewKidsNode(all.data(), half);
      CosObj b = NewKidsNode(all.data() + half, all.size() - half);
      ReplaceNode(parent, a, b, Atom("Kids"));
    }
  }

  // Removes emptied nodes upward, then corrects the Limits of the nodes above.
  void Collapse(CosObj node, CosObj array) {
    ASAtom arrayAtom = leafAtom_;
    // Each round drops one emptied node and then looks at its parent's Kids, so a chain of
    // single-kid nodes disappears in one removal.
    while (Length(array) == 0) {
      CosDictRemove(node, arrayAtom);
      CosDictRemove(node, Atom("Limits"));
      // The root is never destroyed; stripped of its array, it remains as an empty tree ready for
      // the next insertion.
      if (path_.empty()) return;
      // Copied, because pop_back would leave a reference dangling.
      const PathStep step = path_.back();
      path_.pop_back();
      CosObj kids = CosDictGet(step.node, Atom("Kids"));
      CosArrayRemoveAt(kids, step.index);
      if (CosObjIsIndirect(node)) CosObjDestroy(node);
      node = step.node;
      array = kids;
      arrayAtom = Atom("Kids");
      // Losing a kid can move the parent's first or last key, so the flag goes on whatever the
      // leaf removal set.
      Boundary() = true;
      UpdateLimits(node);
    }
    for (auto step = path_.rbegin(); step != path_.rend(); ++step) UpdateLimits(step->node);
  }

  void UpdateLimits(CosObj node) {
    if (!Boundary()) return;
    CosObj limits = CosDictGet(node, Atom("Limits"));
    // Limits are corrected where they exist but not added to a node that has none.
    if (CosObjGetType(limits) != CosArray) return;
    CosObj low;
    CosObj high;
    CosObj leaf = CosDictGet(node, leafAtom_);
    if (CosObjGetType(leaf) == CosArray) {
      const ASInt32 n = CosArrayLength(leaf);
      if (n < 2) return;
      low = CosArrayGet(leaf, 0);
      // The mask picks the key of the last whole pair: 6 elements give 4, and so do 7.
      high = CosArrayGet(leaf, (n - 2) & ~1);
    } else {
      CosObj kids = CosDictGet(node, Atom("Kids"));
      const ASInt32 n = Length(kids);
      if (n == 0) return;
      CosObj first = Get(CosArrayGet(kids, 0), Atom("Limits"));
      CosObj last = Get(CosArrayGet(kids, n - 1), Atom("Limits"));
      if (Length(first) < 1 || Length(last) < 2) return;
      low = CosArrayGet(first, 0);
      high = CosArrayGet(last, 1);
    }
    // CopyKey turns any other type into null, which must not end up in Limits.
    if (CosObjGetType(low) != CosInteger && CosObjGetType(low) != CosString) return;
    if (CosObjGetType(high) != CosInteger && CosObjGetType(high) != CosString) return;
    if (CosArrayLength(limits) < 2) CosArraySetLength(limits, 2);
    if (CosObjCmp(CosArrayGet(limits, 0), low) != 0) CosArrayPut(limits, 0, CopyKey(doc_, low));
    if (CosObjCmp(CosArrayGet(limits, 1), high) != 0) CosArrayPut(limits, 1, CopyKey(doc_, high));
  }

  CosObj root_;
  TreeKey key_;
  ASAtom leafAtom_;
  CosDoc doc_;
  std::vector<PathStep> path_;
};

void CheckRoot(CosObj root) {
  if (CosObjGetType(root) != CosDict) ASRaise(kASErrBadParm);
}

}  // namespace

void PDTreePut(CosObj root, CosObj key, CosObj value, PDTreePutMode mode) {
  if (mode != kPDTreeAdd && mode != kPDTreeReplace) ASRaise(kASErrBadParm);
  const TreeKey k = KeyOf(key);
  // All arguments are checked before the walk starts, so a bad call raises with the tree
  // unchanged.
  if (CosObjGetType(value) == CosNull) ASRaise(kASErrBadParm);
  CheckRoot(root);
  TreeWalk(root, k).Insert(key, value, mode, root);
}

PDTreeKey PDTreeKeyOf(CosObj key) { return KeyOf(key); }

ASBool PDTreeRemoveKey(CosObj root, const PDTreeKey& key, PDTreeRemoveMode mode,
                       CosObj* removedKey) {
  if (mode != kPDTreeRemoveIfPresent && mode != kPDTreeMustExist) ASRaise(kASErrBadParm);
  CheckRoot(root);
  // Starts as null, so the caller gets null when the key was absent.
  CosObj removed = CosNewNull();
  const bool found = TreeWalk(root, key).Remove(mode, &removed);
  if (removedKey) *removedKey = removed;
  return found ? 1 : 0;
}

ASBool PDTreeRemove(CosObj root, CosObj key, PDTreeRemoveMode mode) {
  return PDTreeRemoveKey(root, KeyOf(key), mode, nullptr);
}

ASBool PDTreeGet(CosObj root, CosObj key, CosObj* value) {
  // Cleared here as well, since KeyOf may raise before PDTreeGetKey gets to do it.
  if (value) *value = CosNewNull();
  return PDTreeGetKey(root, KeyOf(key), value);
}

ASBool PDTreeGetKey(CosObj root, const PDTreeKey& k, CosObj* value) {
  if (value) *value = CosNewNull();
  if (CosObjGetType(root) != CosDict) return 0;
  const ASAtom leafAtom = Atom(k.number ? "Nums" : "Names");
  std::vector<ASUns64> path;
  CosObj node = root;
  for (;;) {
    CosObj leaf = CosDictGet(node, leafAtom);
    if (CosObjGetType(leaf) == CosArray) {
      ASInt32 lo = 0;
      // An empty array gives -1 and skips the loop; an unpaired last element is left out of the
      // search.
      ASInt32 hi = CosArrayLength(leaf) / 2 - 1;
      while (lo <= hi) {
        const ASInt32 mid = lo + (hi - lo) / 2;
        const int c = Compare(k, CosArrayGet(leaf, 2 * mid));
        if (c == 0) {
          if (value) *value = CosArrayGet(leaf, 2 * mid + 1);
          return 1;
        }
        if (c < 0)
          hi = mid - 1;
        else
          lo = mid + 1;
      }
      return 0;
    }
    CosObj kids = CosDictGet(node, Atom("Kids"));
    if (CosObjGetType(kids) != CosArray) return 0;
    const ASInt32 index = KidSearch(kids, k, nullptr);
    if (index < 0) return 0;
    // Recorded before stepping down, so a kid that is its own parent is caught too; a cycle
    // answers false here instead of raising.
    path.push_back(Identity(node));
    node = CosArrayGet(kids, index);
    if (CosObjGetType(node) != CosDict) return 0;
    if (std::find(path.begin(), path.end(), Identity(node)) != path.end()) return 0;
  }
}

void PDTreeEnum(CosObj root, PDTreeEnumProc proc, void* clientData) {
  CheckRoot(root);
  // One level of the walk still to be finished. Keeping these on a heap stack means a deep tree
  // does not use up the call stack.
  struct Frame {
    CosObj kids;
    ASInt32 next;
    ASInt32 count;
  };
  // A node met twice is damage: in a tree every node has one parent.
  std::unordered_set<ASUns64> seen{Identity(root)};
  std::vector<Frame> stack;
  CosObj node = root;
  for (;;) {
    // No key tells the kind here, so Names is tried first and then Nums.
    CosObj leaf = CosDictGet(node, Atom("Names"));
    if (CosObjGetType(leaf) == CosNull) leaf = CosDictGet(node, Atom("Nums"));
    if (CosObjGetType(leaf) != CosNull) {
      if (CosObjGetType(leaf) != CosArray) ASRaise(kASErrGeneral);
      // Counted once before the calls, so the procedure must not add or remove entries in the leaf
      // being walked.
      const ASInt32 pairs = CosArrayLength(leaf) / 2;
      for (ASInt32 i = 0; i < pairs; ++i)
        if (!proc(CosArrayGet(leaf, 2 * i), CosArrayGet(leaf, 2 * i + 1), clientData)) return;
    } else {
      CosObj kids = CosDictGet(node, Atom("Kids"));
      if (CosObjGetType(kids) != CosNull) {
        if (CosObjGetType(kids) != CosArray) ASRaise(kASErrGeneral);
        stack.push_back({kids, 0, CosArrayLength(kids)});
      }
    }
    // The next kid that is a dictionary, climbing as frames run out.
    for (;;) {
      if (stack.empty()) return;
      Frame& top = stack.back();
      if (top.next >= top.count) {
        stack.pop_back();
        // Starts over to fetch the new top, since `top` refers to the frame just popped.
        continue;
      }
      // The index advances before the kid is visited, so the walk resumes at the next sibling when
      // it climbs back.
      CosObj kid = CosArrayGet(top.kids, top.next++);
      if (CosObjGetType(kid) != CosDict) continue;
      if (!seen.insert(Identity(kid)).second) ASRaise(kASErrGeneral);
      node = kid;
      break;
    }
  }
}

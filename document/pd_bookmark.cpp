// The outline tree: root, navigation, Count bookkeeping, insertion, unlinking, destruction,
// new items and subtrees, title search.
#include <cstring>
#include <vector>

#include "document/pd_bookmark.h"
#include "document/pd_filespec.h"
#include "document/pd_outline_private.h"
#include "support/notify/as_notify.h"

using pd_outline::Atom;
using pd_outline::VisitedSet;

namespace {

// Answering null for anything but a dictionary lets the walks below follow damaged links without
// testing each step.
CosObj Get(CosObj item, const char* key) {
  if (CosObjGetType(item) != CosDict) return CosNewNull();
  return CosDictGet(item, Atom(key));
}

// The sign carries the state: positive for an open item, negative for a closed one. A missing
// Count or one that is not a number reads as 0.
ASInt32 RawCount(CosObj item) {
  CosObj c = Get(item, "Count");
  return CosObjGetType(c) == CosInteger || CosObjGetType(c) == CosReal ? CosIntegerValue(c) : 0;
}

void PutCount(CosObj item, ASInt32 value) {
  CosDictPut(item, Atom("Count"), CosNewInteger(CosObjGetDoc(item), 0, value));
}

// Adds delta to the open counts from item up to (and including) the first closed ancestor.
void Propagate(CosObj item, ASInt32 delta) {
  // Guards against a Parent chain that loops, which would otherwise never end.
  VisitedSet seen;
  while (CosObjGetType(item) == CosDict && seen.Insert(item)) {
    const ASInt32 c = RawCount(item);
    // Delta changes the size of the count and keeps its sign: with delta 2, an open 3 becomes 5
    // and a closed -3 becomes -5. A count of 0 is treated as open, so a former leaf that gains one
    // child gets 1.
    PutCount(item, c < 0 ? c - delta : c + delta);
    // What lies under a closed item is not visible from above, so the ancestors beyond it keep
    // their counts.
    if (c < 0) break;
    item = Get(item, "Parent");
  }
}

void PutNullIfAbsent(CosObj dict, const char* key) {
  if (!CosDictKnown(dict, Atom(key))) CosDictPut(dict, Atom(key), CosNewNull());
}

// Title bytes: UTF-16 with its mark up to the first zero unit, else up to the first zero byte.
ASInt32 TitleLength(const char* title) {
  if (!title) return 0;
  const auto* b = reinterpret_cast<const ASUns8*>(title);
  if ((b[0] == 0xFE && b[1] == 0xFF) || (b[0] == 0xFF && b[1] == 0xFE)) {
    // Counting starts after the mark, which is unit 0 and is included in the length. FE FF 00 41
    // 00 00 stops at unit 2 and gives 4 bytes; a search for a single zero byte would have stopped
    // before the letter.
    size_t units = 1;
    while (units < 0x3FFFFFFF && (b[2 * units] | b[2 * units + 1]) != 0) ++units;
    return static_cast<ASInt32>(2 * units);
  }
  return static_cast<ASInt32>(strnlen(title, 0x7FFFFFFF));
}

// Builds the item completely, title included, before linking it, so the notice sent by the linking
// call already finds a titled item. The creation notice follows that one.
PDBookmark AddNewItem(PDBookmark item, const char* title, bool child) {
  PDDoc doc = pd_outline::DocOf(item);
  CosObj created = PDDocNewIndirectDict(doc);
  if (CosObjIsNull(created)) ASRaise(kPDErrBadBookmark);
  CosDictPut(created, Atom("Title"),
             CosNewString(CosObjGetDoc(item), 0, title ? title : "", TitleLength(title)));
  if (child)
    PDBookmarkAddChild(item, created);
  else
    PDBookmarkAddNext(item, created);
  Notify_BookmarkDidCreate(created);
  return created;
}

bool TitleMatches(CosObj item, const char* title, ASInt32 length, ASText wanted, ASText stored) {
  CosObj t = Get(item, "Title");
  if (CosObjGetType(t) != CosString) return false;
  ASInt32 n = 0;
  const char* bytes = CosStringValue(t, &n);
  // A cheap filter before the text comparison: the stored title must have the same byte length, or
  // twice that plus a two-byte mark. For a 5-byte title that means 5 or 12 bytes. The 64-bit
  // arithmetic keeps the doubling from overflowing.
  if (n != length && static_cast<ASInt64>(n) != 2 * static_cast<ASInt64>(length) + 2) return false;
  ASTextSetPDFText(wanted, title, length);
  ASTextSetPDFText(stored, bytes, n);
  return ASTextCompare(wanted, stored) == 0;
}

}  // namespace

// This getter can write to the document: when there is no outline dictionary it creates one with
// Count 0, enters it in the catalog and keeps it in doc->outlineRoot, so the next call finds it.
PDBookmark PDDocGetBookmarkRoot(PDDoc doc) {
  PDDocReadAheadBookmarks(doc);
  if (CosObjGetType(doc->outlineRoot) == CosDict) return doc->outlineRoot;
  pd_outline::KeepModified keep(doc->cosDoc);
  CosObj root = PDDocNewIndirectDict(doc);
  CosDictPut(root, Atom("Count"), CosNewInteger(doc->cosDoc, 0, 0));
  CosDictPut(root, Atom("Type"), CosNewName(doc->cosDoc, 0, Atom("Outlines")));
  CosDictPut(CosDocGetRoot(doc->cosDoc), Atom("Outlines"), root);
  doc->outlineRoot = root;
  return root;
}

// Valid means only not null; the type is not tested, and the navigation calls cope with other
// types through Get.
ASBool PDBookmarkIsValid(PDBookmark item) { return !CosObjIsNull(item); }
PDBookmark PDBookmarkFromCosObj(CosObj obj) { return PDBookmarkIsValid(obj) ? obj : CosNewNull(); }
CosObj PDBookmarkGetCosObj(PDBookmark item) {
  if (!PDBookmarkIsValid(item)) ASRaise(kPDErrBadBookmark);
  return item;
}
ASBool PDBookmarkEqual(PDBookmark a, PDBookmark b) { return CosObjEqual(a, b); }
PDBookmark PDBookmarkGetParent(PDBookmark item) { return Get(item, "Parent"); }
PDBookmark PDBookmarkGetFirstChild(PDBookmark item) { return Get(item, "First"); }
PDBookmark PDBookmarkGetLastChild(PDBookmark item) { return Get(item, "Last"); }
PDBookmark PDBookmarkGetNext(PDBookmark item) { return Get(item, "Next"); }
PDBookmark PDBookmarkGetPrev(PDBookmark item) { return Get(item, "Prev"); }
ASBool PDBookmarkHasChildren(PDBookmark item) { return !CosObjIsNull(Get(item, "First")); }

ASInt32 PDBookmarkGetIndent(PDBookmark item) {
  ASInt32 depth = 0;
  VisitedSet seen;
  for (CosObj p = Get(item, "Parent"); CosObjGetType(p) == CosDict && seen.Insert(p);
       p = Get(p, "Parent"))
    ++depth;
  // The outline root is among the ancestors counted, so one is taken off: a top-level item has
  // indent 0 and its child 1. An item without a parent also gives 0.
  return depth > 0 ? depth - 1 : 0;
}

// Counts only the descendants that show, so a closed item answers 0. The insertion and unlinking
// code adds 1 for the item itself.
ASInt32 PDBookmarkGetCount(PDBookmark item) {
  const ASInt32 c = RawCount(item);
  return c > 0 ? c : 0;
}

ASBool PDBookmarkIsOpen(PDBookmark item) {
  return !PDBookmarkHasChildren(item) || RawCount(item) > 0;
}

void PDBookmarkSetOpen(PDBookmark item, ASBool open) {
  const ASInt32 n = RawCount(item);
  // Nothing to do, and no notices, when the sign already fits or the count is 0.
  if (open ? n >= 0 : n <= 0) return;
  ASErrorCode error = 0;
  {
    pd_outline::KeepModified keep(CosObjGetDoc(item));
    Notify_BookmarkWillChange(item, Atom("Count"));
    Notify_BookmarkWillChangeOpenState(item, open);
    // The error is held back so that the closing notices go out in either case; it is raised after
    // them.
    error = ASCatchToCode([&] {
      PutCount(item, -n);
      // Closing an item with Count 3 stores -3 and takes 3 from an open parent, 5 becoming 2;
      // opening it again adds the 3 back.
      Propagate(Get(item, "Parent"), -n);
    });
  }
  Notify_BookmarkDidChange(item, Atom("Count"), error);
  Notify_BookmarkDidChangeOpenState(item, open);
  if (error) ASRaise(error);
}

// newItem must not be linked elsewhere: its own links are overwritten, but its former neighbours
// and parent are not corrected. PDBookmarkUnlink does that.
void PDBookmarkAddNext(PDBookmark item, PDBookmark newItem) {
  // Both neighbours are read first because the steps below replace the links that lead to them.
  CosObj next = Get(item, "Next");
  CosObj parent = Get(item, "Parent");
  CosDictPut(newItem, Atom("Next"), CosNewNull());
  CosDictPut(newItem, Atom("Prev"), CosNewNull());
  CosDictPut(newItem, Atom("Parent"), CosNewNull());
  if (!CosObjIsNull(parent)) PutNullIfAbsent(parent, "Last");
  if (!CosObjIsNull(next)) PutNullIfAbsent(next, "Prev");
  PutNullIfAbsent(item, "Next");
  CosDictPut(newItem, Atom("Next"), next);
  CosDictPut(newItem, Atom("Parent"), parent);
  if (!CosObjIsNull(next)) CosDictPut(next, Atom("Prev"), newItem);
  CosDictPut(item, Atom("Next"), newItem);
  CosDictPut(newItem, Atom("Prev"), item);
  // Only an item with nothing after it becomes the parent's last child.
  if (!CosObjIsNull(parent) && CosObjIsNull(next)) CosDictPut(parent, Atom("Last"), newItem);
  // An open newItem with Count 4 brings 5 visible lines; a closed one with -4 brings only itself.
  Propagate(parent, PDBookmarkGetCount(newItem) + 1);
  Notify_BookmarkDidAddChild(newItem);
}

// The mirror image of PDBookmarkAddNext: Prev and First take the parts of Next and Last, and the
// same precondition holds for newItem.
void PDBookmarkAddPrev(PDBookmark item, PDBookmark newItem) {
  CosObj prev = Get(item, "Prev");
  CosObj parent = Get(item, "Parent");
  CosDictPut(newItem, Atom("Prev"), CosNewNull());
  CosDictPut(newItem, Atom("Next"), CosNewNull());
  CosDictPut(newItem, Atom("Parent"), CosNewNull());
  if (!CosObjIsNull(parent)) PutNullIfAbsent(parent, "First");
  if (!CosObjIsNull(prev)) PutNullIfAbsent(prev, "Next");
  PutNullIfAbsent(item, "Prev");
  CosDictPut(newItem, Atom("Prev"), prev);
  CosDictPut(newItem, Atom("Parent"), parent);
  if (!CosObjIsNull(prev)) CosDictPut(prev, Atom("Next"), newItem);
  CosDictPut(item, Atom("Prev"), newItem);
  CosDictPut(newItem, Atom("Next"), item);
  if (!CosObjIsNull(parent) && CosObjIsNull(prev)) CosDictPut(parent, Atom("First"), newItem);
  Propagate(parent, PDBookmarkGetCount(newItem) + 1);
  Notify_BookmarkDidAddChild(newItem);
}

// Appends at the end of the children. An item moved from elsewhere must go through
// PDBookmarkUnlink first, because the branch for a parent without children leaves its Next and
// Prev untouched.
void PDBookmarkAddChild(PDBookmark parent, PDBookmark newItem) {
  if (!CosDictKnown(parent, Atom("First"))) {
    CosDictPut(parent, Atom("First"), CosNewNull());
    CosDictPut(parent, Atom("Last"), CosNewNull());
  }
  CosDictPut(newItem, Atom("Parent"), CosNewNull());
  CosObj last = Get(parent, "Last");
  if (!CosObjIsNull(last)) {
    for (CosObj d : {last, newItem}) {
      PutNullIfAbsent(d, "First");
      PutNullIfAbsent(d, "Last");
    }
    CosDictPut(last, Atom("Next"), newItem);
    CosDictPut(newItem, Atom("Prev"), last);
    CosDictPut(newItem, Atom("Next"), CosNewNull());
  } else {
    CosDictPut(parent, Atom("First"), newItem);
  }
  CosDictPut(parent, Atom("Last"), newItem);
  CosDictPut(newItem, Atom("Parent"), parent);
  // Starts at the parent itself: a closed parent with -2 becomes -3 and the change goes no higher.
  Propagate(parent, PDBookmarkGetCount(newItem) + 1);
  Notify_BookmarkDidAddChild(newItem);
}

// Takes the item out together with its own subtree: First, Last and Count stay with it, so it can
// be inserted again elsewhere.
void PDBookmarkUnlink(PDBookmark item) {
  CosObj next = Get(item, "Next");
  CosObj prev = Get(item, "Prev");
  CosObj parent = Get(item, "Parent");
  // Removes exactly what insertion added, the item and its visible descendants.
  Propagate(parent, -(PDBookmarkGetCount(item) + 1));
  if (CosObjGetType(next) == CosDict) CosDictPut(next, Atom("Prev"), prev);
  if (CosObjGetType(prev) == CosDict) CosDictPut(prev, Atom("Next"), next);
  if (CosObjGetType(parent) == CosDict) {
    // An only child has neither neighbour, so First and Last both become null.
    if (CosObjEqual(Get(parent, "First"), item)) CosDictPut(parent, Atom("First"), next);
    if (CosObjEqual(Get(parent, "Last"), item)) CosDictPut(parent, Atom("Last"), prev);
  }
  for (const char* key : {"Next", "Prev", "Parent"}) CosDictRemove(item, Atom(key));
  Notify_BookmarkDidRemove(item);
}

// Destroys children before their parent, without recursion. For A with children B and C, it goes
// down to B, destroys it, climbs to A, whose First is now C, destroys C, climbs again and finally
// destroys A.
void PDBookmarkDestroy(PDBookmark item) {
  if (CosObjGetType(item) != CosDict) return;
  const CosObj stop = Get(item, "Parent");
  CosObj current = item;
  bool climbed = false;
  bool looped = false;
  ASErrorCode error = 0;
  VisitedSet seen;
  while (!CosObjEqual(current, stop)) {
    // An item reached by climbing was announced and recorded on the way down, so both steps are
    // skipped for it.
    if (!climbed) {
      // A child met again means the subtree loops back on itself.
      if (!seen.Insert(current)) {
        looped = true;
        break;
      }
      Notify_BookmarkWillDestroyItem(current);
    }
    climbed = false;
    CosObj first;
    const ASErrorCode readError = ASCatchToCode([&] { first = Get(current, "First"); });
    if (readError) {
      if (!error) error = readError;
      break;
    }
    // Unlinking moves the parent's First on to the next sibling, so taking First each time visits
    // the siblings one after another.
    if (CosObjGetType(first) == CosDict) {
      current = first;
      continue;
    }
    // Must be read before the unlinking, which removes Parent from the item.
    CosObj parent = Get(current, "Parent");
    climbed = true;
    const ASErrorCode stepError = ASCatchToCode([&] { PDBookmarkUnlink(current); });
    // The first error is kept and the walk goes on, so as much of the subtree as possible is still
    // destroyed.
    if (stepError && !error) error = stepError;
    Notify_BookmarkDidDestroyItem(current, error);
    const ASErrorCode destroyError = ASCatchToCode([&] { CosObjDestroy(current); });
    if (destroyError && !error) error = destroyError;
    // The starting item is finished last, and this also ends the walk when it has no parent.
    if (current == item) break;
    // A Parent that does not lead back along the way down would take the walk out of the subtree.
    if (CosObjGetType(parent) != CosDict || !seen.Contains(parent)) {
      looped = true;
      break;
    }
    current = parent;
  }
  // A damaged structure is reported only if no earlier error explains the stop.
  if (looped && !error) error = kPDErrBookmarks;
  if (error) ASRaise(error);
}

PDBookmark PDBookmarkAddNewSibling(PDBookmark item, const char* title) {
  return AddNewItem(item, title, false);
}
PDBookmark PDBookmarkAddNewChild(PDBookmark item, const char* title) {
  return AddNewItem(item, title, true);
}

void PDBookmarkAddSubtree(PDBookmark parent, PDBookmark subtree, const char* title) {
  Notify_BookmarkWillChange(parent, Atom("Count"));
  ASErrorCode error = ASCatchToCode([&] {
    if (CosObjIsNull(subtree)) ASRaise(kPDErrBadBookmark);
    // Only an open subtree with a positive Count is accepted; a leaf or a closed one raises before
    // anything is linked.
    if (RawCount(subtree) <= 0) ASRaise(kPDErrBookmarks);
    PDBookmarkAddChild(parent, subtree);
    CosDoc cos = CosObjGetDoc(subtree);
    CosObj dest = CosNewNull();
    CosObj text = CosNewNull();
    // Caught separately because the subtree is already linked to the parent here; its links are
    // taken back before the error goes on.
    const ASErrorCode inner = ASCatchToCode([&] {
      CosDictPut(subtree, Atom("Dest"), CosNewNull());
      CosDictPut(subtree, Atom("Title"), CosNewNull());
      dest = CosNewArray(cos, 0, 4);
      CosArrayInsert(dest, 0, CosNewNull());
      CosArrayInsert(dest, 1, CosNewFloat(cos, 0, 0.0f));
      CosArrayInsert(dest, 2, CosNewFloat(cos, 0, 0.0f));
      CosArrayInsert(dest, 3, CosNewFloat(cos, 0, 1.0f));
      CosDictPut(subtree, Atom("Dest"), dest);
      const char* t = title ? title : "";
      text = CosNewString(cos, 0, t, static_cast<ASInt32>(strnlen(t, 0x7FFFFFFF)));
      CosDictPut(subtree, Atom("Title"), text);
    });
    if (!inner) return;
    ASCatchToCode([&] {
      if (CosObjEqual(Get(parent, "First"), subtree) && CosObjEqual(Get(parent, "Last"), subtree)) {
        CosDictRemove(parent, Atom("First"));
        CosDictRemove(parent, Atom("Last"));
      } else if (CosObjEqual(Get(parent, "Last"), subtree)) {
        CosObj prev = Get(subtree, "Prev");
        if (CosObjGetType(prev) == CosDict) CosDictRemove(prev, Atom("Next"));
        CosDictPut(parent, Atom("Last"), prev);
      }
      CosDictRemove(subtree, Atom("Dest"));
      CosDictRemove(subtree, Atom("Title"));
    });
    // Raises into the enclosing catch, so the change notice for the parent is still sent, with
    // this error.
    ASRaise(inner);
  });
  Notify_BookmarkDidChange(parent, Atom("Count"), error);
  if (error) ASRaise(error);
}

// The starting item is tested too. Depth 0 looks at it alone, 1 adds its children, and a negative
// depth sets no limit. The first match in document order wins, and null means none.
PDBookmark PDBookmarkFindByTitle(PDBookmark item, const char* title, ASInt32 length,
                                 ASInt32 depth) {
  if (CosObjGetType(item) != CosDict || !title || length < 0) return CosNewNull();
  ASText wanted = ASTextNew();
  ASText stored = ASTextNew();
  CosObj found = CosNewNull();
  VisitedSet seen;
  // Depth-first over (item, depth) pairs in document order, without recursion.
  struct Entry {
    CosObj item;
    ASInt32 depth;
  };
  std::vector<Entry> stack{{item, depth}};
  // Errors are caught so that both text objects are destroyed on every way out.
  const ASErrorCode error = ASCatchToCode([&] {
    while (!stack.empty()) {
      Entry e = stack.back();
      stack.pop_back();
      if (CosObjGetType(e.item) != CosDict || !seen.Insert(e.item)) continue;
      if (TitleMatches(e.item, title, length, wanted, stored)) {
        found = e.item;
        return;
      }
      if (e.depth == 0) continue;
      std::vector<CosObj> kids;
      // A separate set for one sibling chain: it stops a Next that loops while the children are
      // being collected, before they reach the main set.
      VisitedSet siblings;
      for (CosObj c = Get(e.item, "First"); CosObjGetType(c) == CosDict && siblings.Insert(c);
           c = Get(c, "Next"))
        kids.push_back(c);
      const ASInt32 next = e.depth < 0 ? -1 : e.depth - 1;
      // Pushed in reverse, so that the first child is popped first and its descendants come before
      // its next sibling.
      for (auto it = kids.rbegin(); it != kids.rend(); ++it) stack.push_back({*it, next});
    }
  });
  ASTextDestroy(wanted);
  ASTextDestroy(stored);
  if (error) ASRaise(error);
  return found;
}

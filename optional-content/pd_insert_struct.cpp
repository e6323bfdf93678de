// Logical structure on page insertion: the part of the source's structure tree that belongs to
// the copied pages joins the target's tree, with its parent-tree entries, role and class maps and
// IDs; names that clash with the target's get new ones.
#include <algorithm>
#include <climits>
#include <cstring>
#include <deque>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "cos/cos_copy.h"
#include "cos/cos_typed_values.h"
#include "document/pd_catalog.h"
#include "document/pd_insert_pages_private.h"
#include "document/pd_name_tree.h"
#include "document/pd_page_copy.h"
#include "optional-content/pd_oc_services.h"
#include "optional-content/structure/pds_structure.h"
#include "support/core/as_memory.h"

namespace {

ASAtom Key(const char* name) { return ASAtomFromString(name); }

// Raises and never returns, so UniqueName and CopyKid can end with it and need no return value
// there.
[[noreturn]] void Malformed() { ASRaise(kPDSErrBadStructure); }

bool IsKind(CosObj obj, CosType kind) { return CosObjGetType(obj) == kind; }
bool IsDictOrStream(CosObj obj) { return IsKind(obj, CosDict) || IsKind(obj, CosStream); }
// False also when Type is missing or not a name; a caller that accepts a missing Type has to test
// for that itself.
bool TypeIs(CosObj dict, const char* type) {
  const CosObj value = CosDictGet(dict, Key("Type"));
  return IsKind(value, CosName) && CosNameValue(value) == Key(type);
}

// Turns a handle into a key for the standard hash maps. The integer starts at zero, so a handle
// shorter than eight bytes still gives the same key each time.
ASUns64 Bits(CosObj obj) {
  ASUns64 bits = 0;
  std::memcpy(&bits, &obj, sizeof obj);
  return bits;
}

// The entries of a dictionary, taken before any of them is changed.
std::vector<std::pair<ASAtom, CosObj>> Entries(CosObj dict) {
  std::vector<std::pair<ASAtom, CosObj>> entries;
  // Anything but a dictionary gives an empty list, so a null role or class map can be passed in
  // and simply yields no work.
  if (!IsKind(dict, CosDict)) return entries;
  CosObjEnum(
      dict,
      [](CosObj key, CosObj value, void* data) -> ASBool {
        static_cast<std::vector<std::pair<ASAtom, CosObj>>*>(data)->emplace_back(CosNameValue(key),
                                                                                 value);
        return 1;
      },
      &entries);
  return entries;
}

// The entries in name order, so that new names do not depend on how a dictionary is stored.
std::vector<std::pair<ASAtom, CosObj>> SortedEntries(CosObj dict) {
  // The order decides the numbers: if "Note" and "Note+5" both clash, they share the base "Note",
  // and sorting makes "Note" take the first free number and "Note+5" the next.
  std::vector<std::pair<ASAtom, CosObj>> entries = Entries(dict);
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    return std::strcmp(ASAtomGetString(a.first), ASAtomGetString(b.first)) < 0;
  });
  return entries;
}

// These kinds hold no other objects, so copying one needs neither recursion nor the object map.
bool IsScalar(CosObj value) {
  switch (CosObjGetType(value)) {
    case CosNull:
    case CosInteger:
    case CosReal:
    case CosBoolean:
    case CosName:
    case CosString:
      return true;
    default:
      return false;
  }
}

CosObj CopyScalar(CosObj value, CosDoc target) {
  if (IsKind(value, CosNull)) return CosNewNull();
  if (IsKind(value, CosName)) return CosNewNameForDoc(target, 0, CosNameValue(value));
  return CosNewValueLike(value, target, 0);
}

// An attribute object copied entry by entry: scalars as they are, arrays with their scalar
// elements (others become null); other values are left out.
CosObj CopyAttrObj(CosObj attr, CosDoc target) {
  const CosObj copy = CosNewDict(target, 0);
  for (const auto& [key, value] : Entries(attr)) {
    if (IsScalar(value)) {
      // A null entry means the same as a missing key, so it is not written.
      if (!IsKind(value, CosNull)) CosDictPut(copy, key, CopyScalar(value, target));
    } else if (IsKind(value, CosArray)) {
      const ASInt32 length = CosArrayLength(value);
      const CosObj array = CosNewArray(target, 0, length);
      for (ASInt32 i = 0; i < length; ++i) {
        const CosObj item = CosArrayGet(value, i);
        // A nested value becomes null instead of being dropped, so the later elements keep their
        // index: [1 [2] 3] gives [1 null 3].
        CosArrayInsert(array, i, IsScalar(item) ? CopyScalar(item, target) : CosNewNull());
      }
      CosDictPut(copy, key, array);
    }
  }
  return copy;
}

// A table of atoms without values, or atom to atom; freed with its holder.
class AtomTable {
 public:
  // Without values the table is a set whose value slot is two bytes, so additions to it must pass
  // the address of an ASUns16; with values they pass an ASAtom.
  AtomTable(ASUns16 buckets, bool withValues)
      : table_(ASHashTableNew(buckets, sizeof(ASAtom), withValues ? sizeof(ASAtom) : 2, nullptr,
                              nullptr)) {}
  // The destructor destroys the table, so a copied holder would destroy it a second time.
  AtomTable(const AtomTable&) = delete;
  AtomTable& operator=(const AtomTable&) = delete;
  ~AtomTable() { ASHashTableDestroy(table_); }
  ASHashTable* Get() const { return table_; }

 private:
  ASHashTable* table_;
};

// The key is passed by address and must have the type the table was made for: an object, an atom
// or a PDInsertString.
bool Has(ASHashTable* table, const void* key) { return ASHashTableFind(table, key) != nullptr; }
void Mark(ASHashTable* set, CosObj obj) {
  const ASUns16 one = 1;
  // Checked first, so marking an object again leaves the set as it is.
  if (!Has(set, &obj)) ASHashTableAdd(set, &obj, &one);
}
ASAtom Renamed(ASHashTable* renames, ASAtom name) {
  const auto* renamed = static_cast<const ASAtom*>(ASHashTableFind(renames, &name));
  // A name without an entry was not renamed and stands for itself, which lets callers pass each
  // name through here.
  return renamed ? *renamed : name;
}

// The base of the unique-name rule: a "+digits" suffix, not at the start, is dropped.
std::string UniqueBase(const std::string& name) {
  // "Fig+12" gives "Fig" and "A+1+2" gives "A+1", since only the last suffix goes. "+12", "Fig+"
  // and "A+1b" come back unchanged.
  const size_t plus = name.rfind('+');
  if (plus == std::string::npos || plus == 0 || plus + 1 == name.size()) return name;
  for (size_t i = plus + 1; i < name.size(); ++i)
    if (name[i] < '0' || name[i] > '9') return name;
  return name.substr(0, plus);
}

// The first of base+n, base+(n+1), ... that isFree takes, from n = *next; *next then points
// past it. A name refused once stays refused for the whole insertion (the tables only grow), so
// a counter kept per base gives what a count from 1 would, without going over every name again.
template <class IsFree>
std::string UniqueName(const std::string& base, ASInt32* next, IsFree isFree) {
  // With base "Fig", *next 1 and "Fig+1" taken, this returns "Fig+2" and leaves *next at 3.
  // Stopping before INT_MAX keeps the increment from overflowing; running out of numbers raises.
  for (; *next < INT_MAX; ++*next) {
    std::string candidate = base + "+" + std::to_string(*next);
    if (isFree(candidate)) {
      ++*next;
      return candidate;
    }
  }
  Malformed();
}

PDInsertString NewInsertString(const std::string& bytes) {
  // The extra byte keeps the request above zero for an empty string. No terminator is written, so
  // readers must go by the length. The caller owns the bytes until a table has taken them.
  auto* copy = static_cast<ASUns8*>(ASMallocOrRaise(bytes.size() + 1));
  std::memcpy(copy, bytes.data(), bytes.size());
  return {copy, static_cast<ASInt32>(bytes.size())};
}

// Where an element's own page stands in the insertion.
enum class PageState { kAbsent, kNotCopied, kCopied };

// Carries one insertion through its phases; an instance is used for one Run. The names are settled
// first, because the element copies already write the renamed roles and classes. Then the needed
// source elements are marked, copied from the top down and recorded in structMap, and last the
// parent-tree entries are rebuilt by looking the copies up there. The rename, visited and ID
// tables live in the context, not here.
class StructureCopy {
 public:
  StructureCopy(InsertPagesContext* context, CosObj sourceRoot)
      : context_(context),
        target_(context->target),
        targetCos_(PDDocGetCosDoc(context->target)),
        sourceRoot_(sourceRoot),
        handedOut_(123, false) {}

  void Run(const std::vector<std::pair<CosObj, CosObj>>& pages,
           const std::vector<std::pair<CosObj, CosObj>>& copies) {
    for (const auto& [page, copy] : pages) copiedPages_.emplace(Bits(page), copy);
    CosObj sourceRoleMap = CosNewNull();
    CosObj sourceClassMap = CosNewNull();
    PDSTreeRootGetRoleMap(sourceRoot_, &sourceRoleMap);
    PDSTreeRootGetClassMap(sourceRoot_, &sourceClassMap);
    // An existing tree means its names can clash and must be merged with. A tree made here has no
    // roles or classes yet, so the renaming is skipped.
    const bool merge = PDDocGetStructTreeRoot(target_, &targetRoot_);
    if (!merge) PDDocCreateStructTreeRoot(target_, &targetRoot_);
    CosObj targetRoleMap = CosNewNull();
    CosObj targetClassMap = CosNewNull();
    PDSTreeRootGetRoleMap(targetRoot_, &targetRoleMap);
    PDSTreeRootGetClassMap(targetRoot_, &targetClassMap);
    // CopyRoleMap writes into this map without a check, so it has to exist whenever the source has
    // one.
    if (!CosObjIsNull(sourceRoleMap) && CosObjIsNull(targetRoleMap))
      PDSTreeRootCreateRoleMap(targetRoot_, &targetRoleMap);
    if (merge) {
      // Roles go first, since RenameClasses looks at the role renames. Both must run before the
      // source's entries are written to the target's maps, or these would look like clashes.
      RenameRoles(sourceRoleMap, targetRoleMap);
      if (!CosObjIsNull(sourceClassMap) && CosObjIsNull(targetClassMap))
        PDSTreeRootCreateClassMap(targetRoot_, &targetClassMap);
      RenameClasses(sourceClassMap, targetClassMap);
    }
    // The marks must be complete before copying starts, because an element without one is skipped
    // together with all that hangs below it.
    MarkReachedElements(pages);
    CopyTopElements();
    // Needs the finished structMap: an element not yet copied would become null in the new array.
    for (const auto& [page, copy] : pages) Relink(page, copy, true);
    for (const auto& [object, copy] : copies)
      if (IsKind(copy, CosStream)) Relink(object, copy, false);
    // Works on the objects that CopyKid noted while copying object references, so it has to follow
    // CopyTopElements.
    RelinkObjects();
    CopyRoleMap(sourceRoleMap, targetRoleMap);
    if (merge)
      MergeClassMap(sourceClassMap, targetClassMap);
    else
      RebuildClassMap(sourceClassMap);
  }

 private:
  // ---- Role and class names ----
  bool NameFree(const std::string& name, CosObj targetMap, CosObj sourceMap) {
    // A string that was never made an atom can't be a key of either map or a name handed out
    // earlier. Asking this way also avoids creating atoms for refused candidates.
    ASAtom atom = ASAtomNull;
    if (!ASAtomExistsForString(name.c_str(), &atom)) return true;
    // The source's own names are avoided too, so two source roles never merge into one.
    return !CosDictKnown(targetMap, atom) &&
           !(IsKind(sourceMap, CosDict) && CosDictKnown(sourceMap, atom)) &&
           !Has(handedOut_.Get(), &atom);
  }
  // The counter of a base for one kind of name: 'r' roles, 'c' classes, 'i' IDs.
  ASInt32* Counter(char kind, const std::string& base) {
    // The kind letter in front keeps the counts apart: role "Note" counts under "rNote" and class
    // "Note" under "cNote". An existing counter is not reset to 1.
    return &counters_.try_emplace(std::string(1, kind) + base, 1).first->second;
  }
  ASAtom NewName(ASAtom name, CosObj targetMap, CosObj sourceMap, char kind) {
    // If "Note" clashes and the target already has "Note+1", the first candidate is refused and
    // "Note+2" is returned. The result is recorded in handedOut_, which roles and classes share,
    // so no later call picks it again.
    const std::string base = UniqueBase(ASAtomGetString(name));
    const std::string fresh = UniqueName(
        base, Counter(kind, base),
        [&](const std::string& candidate) { return NameFree(candidate, targetMap, sourceMap); });
    const ASAtom atom = ASAtomFromString(fresh.c_str());
    const ASUns16 one = 1;
    ASHashTableAdd(handedOut_.Get(), &atom, &one);
    return atom;
  }
  static bool MapsBackOrNot(CosObj map, ASAtom value, ASAtom key) {
    // Tells whether the chain from key ends at value: value has no mapping of its own, or maps
    // straight back to key. For Foo to P this holds if P is unmapped or maps to Foo, not if P maps
    // to Div.
    const CosObj onward = CosDictGet(map, value);
    return CosObjIsNull(onward) || (IsKind(onward, CosName) && CosNameValue(onward) == key);
  }

  void RenameRoles(CosObj sourceMap, CosObj targetMap) {
    for (const auto& [key, value] : SortedEntries(sourceMap)) {
      if (!IsKind(value, CosName)) Malformed();
      const CosObj theirs = CosDictGet(targetMap, key);
      // A role the target does not map can join under its own name.
      if (CosObjIsNull(theirs)) continue;
      const ASAtom mapped = CosNameValue(value);
      // The same mapping on both sides can be shared, but only if neither map sends the result on
      // elsewhere; otherwise one name could end in two different roles. With Heading to H1 in the
      // source and Heading to P in the target, the source's becomes "Heading+1" if that is free.
      if (IsKind(theirs, CosName) && CosNameValue(theirs) == mapped &&
          MapsBackOrNot(sourceMap, mapped, key) && MapsBackOrNot(targetMap, mapped, key))
        continue;
      const ASAtom fresh = NewName(key, targetMap, sourceMap, 'r');
      ASHashTableAdd(context_->roleRenames, &key, &fresh);
    }
  }

  void RenameClasses(CosObj sourceMap, CosObj targetMap) {
    const ASAtom shared = Key("SpdrArt");
    for (const auto& [name, value] : SortedEntries(sourceMap)) {
      (void)value;
      // Only names present in both maps need a decision; the others get no entry, and Renamed
      // returns them unchanged.
      if (!IsKind(targetMap, CosDict) || !CosDictKnown(targetMap, name)) continue;
      ASAtom decided = name;
      // This one class keeps its name despite the clash, so MergeClassMap puts the source's value
      // in place of the target's.
      if (name != shared) {
        const auto* role =
            static_cast<const ASAtom*>(ASHashTableFind(context_->roleRenames, &name));
        // A class with the name of a renamed role follows it: if role "Note" became "Note+1",
        // class "Note" becomes "Note+1" too.
        if (role) {
          decided = *role;
          const ASUns16 one = 1;
          if (!Has(handedOut_.Get(), &decided)) ASHashTableAdd(handedOut_.Get(), &decided, &one);
        } else {
          decided = NewName(name, targetMap, sourceMap, 'c');
        }
      }
      ASHashTableAdd(context_->classRenames, &name, &decided);
    }
  }

  void CopyRoleMap(CosObj sourceMap, CosObj targetMap) {
    for (const auto& [key, value] : Entries(sourceMap)) {
      if (!IsKind(value, CosName)) Malformed();
      // Both sides are renamed, so a chain stays among the source's roles: with "Note" renamed to
      // "Note+1", Memo to Note is written as Memo to "Note+1".
      CosDictPut(
          targetMap, Renamed(context_->roleRenames, key),
          CosNewNameForDoc(targetCos_, 0, Renamed(context_->roleRenames, CosNameValue(value))));
    }
  }

  void MergeClassMap(CosObj sourceMap, CosObj targetMap) {
    // Each value is copied whole, whether it is one attribute object or an array of them with
    // revision numbers.
    for (const auto& [name, value] : Entries(sourceMap))
      CosDictPut(targetMap, Renamed(context_->classRenames, name),
                 CosObjCopy(value, targetCos_, 1));
  }

  void RebuildClassMap(CosObj sourceMap) {
    // Used when the target had no tree, so class names go in unchanged. Without a source class map
    // the target gets none either.
    if (!IsKind(sourceMap, CosDict)) return;
    CosObj targetMap = CosNewNull();
    PDSTreeRootCreateClassMap(targetRoot_, &targetMap);
    for (const auto& [name, value] : Entries(sourceMap)) {
      (void)value;
      // Attribute objects are taken one by one through the class map calls, and those that are not
      // dictionaries are left out.
      const ASInt32 count = PDSClassMapGetNumAttrObjs(sourceMap, name);
      for (ASInt32 i = 0; i < count; ++i) {
        CosObj attr = CosNewNull();
        PDSClassMapGetAttrObj(sourceMap, name, i, &attr);
        if (IsKind(attr, CosDict))
          PDSClassMapAddAttrObj(targetMap, name, CopyAttrObj(attr, targetCos_));
      }
    }
  }

  // ---- Which elements are copied ----
  bool Visited(CosObj element) {
    // When the whole document is inserted the marks do not matter and each element counts as
    // needed.
    return context_->wholeDocument || Has(context_->structVisited, &element);
  }

  // Marks the element and its ancestors; a marked element ends the climb, also round a loop.
  void MarkWithAncestors(CosObj element) {
    // Ancestors need the mark because copying starts at the top: a marked element under an
    // unmarked parent would not be reached. Stopping at a marked element is enough, since the
    // climb that marked it went on to its ancestors. The tree root itself gets no mark.
    while (IsKind(element, CosDict) && !Has(context_->structVisited, &element)) {
      Mark(context_->structVisited, element);
      const CosObj parent = CosDictGet(element, Key("P"));
      if (CosObjIsNull(parent)) return;
      if (!IsKind(parent, CosDict)) Malformed();
      if (TypeIs(parent, "StructTreeRoot")) return;
      element = parent;
    }
  }

  void MarkReachedElements(const std::vector<std::pair<CosObj, CosObj>>& pages) {
    std::vector<CosObj> reached;
    // The parent tree holds a single element for an object such as an annotation and an array for
    // a page's marked content. Single elements are gathered from the whole tree; CopyKid later
    // drops references to objects that were not copied.
    const CosObj tree = CosDictGet(sourceRoot_, Key("ParentTree"));
    if (IsKind(tree, CosDict))
      PDNumTreeEnum(
          tree,
          [](CosObj, CosObj value, void* data) -> ASBool {
            if (IsKind(value, CosDict)) static_cast<std::vector<CosObj>*>(data)->push_back(value);
            return 1;
          },
          &reached);
    for (const auto& [page, copy] : pages) {
      (void)copy;
      // Arrays are read only for the copied pages. A page without an integer key, or whose key
      // leads to no array, adds nothing here; Relink decides later whether that is an error.
      const CosObj key = CosDictGet(page, Key("StructParents"));
      if (!IsKind(key, CosInteger)) continue;
      const CosObj array = PDSParentTreeGet(sourceRoot_, CosIntegerValue(key));
      if (!IsKind(array, CosArray)) continue;
      for (ASInt32 i = 0; i < CosArrayLength(array); ++i)
        if (IsKind(CosArrayGet(array, i), CosDict)) reached.push_back(CosArrayGet(array, i));
    }
    for (CosObj element : reached) MarkWithAncestors(element);
  }

  // ---- Element copy ----
  CosObj CopiedPage(CosObj page) const {
    // Null means that the page is not part of this insertion.
    const auto found = copiedPages_.find(Bits(page));
    return found == copiedPages_.end() ? CosNewNull() : found->second;
  }

  // A new element for the source one; its entries are filled from the work list, so deep trees
  // need no deep recursion.
  CosObj StartElement(CosObj element) {
    CosObj copy = CosNewNull();
    PDSElementCreate(target_, &copy);
    // Entered before the kids are looked at, so a loop back to this element finds it in structMap
    // and stops instead of copying it again.
    ASHashTableAdd(context_->structMap, &element, &copy);
    work_.emplace_back(element, copy);
    return copy;
  }

  void FinishElements() {
    while (!work_.empty()) {
      // The pair is copied and popped before the call, because FillElement appends this element's
      // kids to the same queue. Elements are thus filled level by level: A with kids B and C is
      // followed by B, C and then their kids.
      const auto [element, copy] = work_.front();
      work_.pop_front();
      FillElement(element, copy);
    }
  }

  void CopyTopElements() {
    const ASInt32 count = PDSTreeRootGetNumKids(sourceRoot_);
    for (ASInt32 i = 0; i < count; ++i) {
      CosObj kid = CosNewNull();
      PDSTreeRootGetKid(sourceRoot_, i, &kid);
      // Skips elements no copied page needs, and a kid already copied, be it listed twice or met
      // below an earlier top element.
      if (!Visited(kid) || Has(context_->structMap, &kid)) continue;
      const CosObj copy = StartElement(kid);
      // The index names the kid to insert after, so this appends: 2 when the root has three kids,
      // -1 when it has none.
      PDSTreeRootInsertKid(targetRoot_, copy, PDSTreeRootGetNumKids(targetRoot_) - 1);
      FinishElements();
    }
  }

  // Attribute objects (or class names) of A or C that belong to the element's revision.
  template <class Add>
  void CopyRevisioned(CosObj value, ASInt32 revision, CosType kind, Add add) {
    const auto fits = [&](CosObj item) {
      // A stream passes where attribute dictionaries are wanted, since an attribute object may be
      // either.
      return IsKind(item, kind) || (kind == CosDict && IsKind(item, CosStream));
    };
    if (CosObjIsNull(value)) return;
    // A value outside an array carries no revision number and is taken whatever the element's
    // revision is.
    if (fits(value)) {
      add(value);
      return;
    }
    if (!IsKind(value, CosArray)) Malformed();
    const ASInt32 length = CosArrayLength(value);
    for (ASInt32 i = 0; i < length; ++i) {
      const CosObj item = CosArrayGet(value, i);
      // An integer is the revision of the item before it and was already read together with that
      // item.
      if (IsKind(item, CosInteger)) continue;
      if (!fits(item)) Malformed();
      const CosObj next = i + 1 < length ? CosArrayGet(value, i + 1) : CosNewNull();
      // An item without a number after it counts as revision 0. For [a 1 b c 1] and revision 1, a
      // and c are added and b is not; for revision 0, only b is.
      if ((IsKind(next, CosInteger) ? CosIntegerValue(next) : 0) == revision) add(item);
    }
  }

  CosObj TargetIDTree() {
    // Looked up or made at the first ID and then kept, so copying elements without IDs gives the
    // target no empty IDTree.
    if (CosObjIsNull(targetIDTree_)) {
      targetIDTree_ = CosDictGet(targetRoot_, Key("IDTree"));
      if (CosObjIsNull(targetIDTree_)) {
        targetIDTree_ = PDNameTreeNew(target_);
        CosDictPut(targetRoot_, Key("IDTree"), targetIDTree_);
      }
      if (!IsKind(targetIDTree_, CosDict)) Malformed();
    }
    return targetIDTree_;
  }

  static bool InTree(CosObj tree, const std::string& id) {
    CosObj value = CosNewNull();
    // A tree that is not a dictionary counts as having no IDs, which covers a source without an
    // IDTree.
    return IsKind(tree, CosDict) &&
           PDNameTreeGet(tree, id.data(), static_cast<ASInt32>(id.size()), &value);
  }
  bool HandedOut(const std::string& id) {
    // The key only borrows the string's bytes for the lookup; the cast is there because the
    // struct's pointer is not const.
    const PDInsertString key{reinterpret_cast<ASUns8*>(const_cast<char*>(id.data())),
                             static_cast<ASInt32>(id.size())};
    return Has(context_->idSet, &key);
  }

  // The ID the copy gets: an earlier answer, the same bytes when the target has no such ID, or
  // a new one by the unique-name rule; recorded in idMap and idSet.
  std::string MapID(const std::string& id) {
    const PDInsertString key{reinterpret_cast<ASUns8*>(const_cast<char*>(id.data())),
                             static_cast<ASInt32>(id.size())};
    if (const auto* earlier =
            static_cast<const PDInsertString*>(ASHashTableFind(context_->idMap, &key)))
      return std::string(reinterpret_cast<const char*>(earlier->bytes),
                         static_cast<size_t>(earlier->length));
    const CosObj tree = TargetIDTree();
    const CosObj sourceTree = CosDictGet(sourceRoot_, Key("IDTree"));
    std::string fresh = id;
    if (InTree(tree, id) || HandedOut(id)) {
      const std::string base = UniqueBase(id);
      fresh = UniqueName(base, Counter('i', base), [&](const std::string& candidate) {
        // The source's IDs are avoided as well, so an element still to come can keep its own. If
        // the target has "fig" and the source has "fig" and "fig+1", then "fig" becomes "fig+2".
        return !InTree(tree, candidate) && !InTree(sourceTree, candidate) && !HandedOut(candidate);
      });
    }
    // The tables keep pointers to these bytes, so they need storage that outlives this call. They
    // are freed here only when they could not be entered.
    PDInsertString from = NewInsertString(id);
    PDInsertString to{};
    try {
      to = NewInsertString(fresh);
      ASHashTableAdd(context_->idMap, &from, &to);
    } catch (...) {
      ASFree(from.bytes);
      ASFree(to.bytes);
      throw;
    }
    if (!HandedOut(fresh)) {
      // A separate copy, so that idSet and idMap do not share the same bytes.
      PDInsertString set = NewInsertString(fresh);
      const ASUns16 one = 1;
      try {
        ASHashTableAdd(context_->idSet, &set, &one);
      } catch (...) {
        ASFree(set.bytes);
        throw;
      }
    }
    return fresh;
  }

  void CopyString(CosObj element, CosObj copy, const char* key, bool strict) {
    const CosObj value = CosDictGet(element, Key(key));
    if (CosObjIsNull(value)) return;
    if (!IsKind(value, CosString)) {
      // The caller chooses how damage counts: a title that is not a string raises, while a wrong
      // Alt or ActualText is just left out.
      if (strict) Malformed();
      return;
    }
    ASInt32 length = 0;
    const char* bytes = CosStringValue(value, &length);
    CosDictPutNewString(copy, Key(key), bytes, length);
  }

  void FillElement(CosObj element, CosObj copy) {
    // Attributes and classes are tied to a revision, and only those of the element's current one
    // are carried over.
    const ASInt32 revision = PDSElementGetRevision(element);
    CopyRevisioned(CosDictGet(element, Key("A")), revision, CosDict, [&](CosObj attr) {
      // Dictionaries are copied entry by entry without their nested objects; streams go through
      // the page copier with the insertion's context.
      PDSElementAddAttrObj(copy, IsKind(attr, CosDict) ? CopyAttrObj(attr, targetCos_)
                                                       : PDPageCopyObj(context_, attr));
    });
    CopyRevisioned(CosDictGet(element, Key("C")), revision, CosName, [&](CosObj name) {
      PDSElementAddClass(copy, Renamed(context_->classRenames, CosNameValue(name)));
    });
    const CosObj type = CosDictGet(element, Key("S"));
    // The structure type is the one entry an element can't do without, so a missing one raises
    // too.
    if (!IsKind(type, CosName)) Malformed();
    PDSElementSetType(copy, Renamed(context_->roleRenames, CosNameValue(type)));
    if (TypeIs(element, "StructElem"))
      CosDictPut(copy, Key("Type"), CosNewName(targetCos_, 0, Key("StructElem")));
    CopyString(element, copy, "T", true);
    const CosObj id = CosDictGet(element, Key("ID"));
    if (!CosObjIsNull(id)) {
      if (!IsKind(id, CosString)) Malformed();
      ASInt32 length = 0;
      const char* bytes = CosStringValue(id, &length);
      const std::string fresh = MapID(std::string(bytes, static_cast<size_t>(length)));
      const ASInt32 freshLength = static_cast<ASInt32>(fresh.size());
      CosDictPutNewString(copy, Key("ID"), fresh.data(), freshLength);
      // The tree must list the ID the copy really got, not the source's, or a lookup would miss
      // the renamed element.
      PDNameTreePut(TargetIDTree(), CosNewString(targetCos_, 0, fresh.data(), freshLength), copy);
    }
    const CosObj page = CosDictGet(element, Key("Pg"));
    PageState state = PageState::kAbsent;
    if (!CosObjIsNull(page)) {
      if (!IsKind(page, CosDict)) Malformed();
      const CosObj pageCopy = CopiedPage(page);
      state = CosObjIsNull(pageCopy) ? PageState::kNotCopied : PageState::kCopied;
      // An ancestor may lie on a page that is not inserted; its copy then has no Pg rather than
      // one leading back into the source.
      if (state == PageState::kCopied) CosDictPut(copy, Key("Pg"), pageCopy);
    }
    CopyString(element, copy, "Alt", false);
    CopyString(element, copy, "ActualText", false);
    // Comes after the page was looked up, because integer kids and references without a page of
    // their own depend on it.
    CopyKids(element, copy, page, state);
  }

  // The copy of one kid, or null when it is left out.
  CosObj CopyKid(CosObj kid, CosObj copy, CosObj page, PageState state) {
    // A plain integer is marked content on the element's own page, so it means nothing unless that
    // page was copied.
    if (IsKind(kid, CosInteger))
      return state == PageState::kCopied ? CosNewInteger(targetCos_, 0, CosIntegerValue(kid))
                                         : CosNewNull();
    if (!IsKind(kid, CosDict)) return CosNewNull();
    const CosObj type = CosDictGet(kid, Key("Type"));
    // Type is optional on structure elements, so a kid without one is treated as an element.
    if (CosObjIsNull(type) || TypeIs(kid, "StructElem")) {
      // An element met again (a loop back, or a second parent) is left out.
      if (!Visited(kid) || Has(context_->structMap, &kid)) return CosNewNull();
      const CosObj kidCopy = StartElement(kid);
      // Links the kid upward at once; its own entries are filled when the work list reaches it.
      CosDictPut(kidCopy, Key("P"), copy);
      return kidCopy;
    }
    if (TypeIs(kid, "MCR")) {
      CosObj mcPage = CosDictGet(kid, Key("Pg"));
      // A reference without its own page uses the element's. With neither, the content can't be
      // located and the tree counts as damaged.
      if (!IsKind(mcPage, CosDict)) mcPage = page;
      if (!IsKind(mcPage, CosDict)) Malformed();
      const CosObj mcid = CosDictGet(kid, Key("MCID"));
      const CosObj stream = CosDictGet(kid, Key("Stm"));
      // Checked before the page is looked up, so damage raises even for a page that is not being
      // inserted.
      if (!IsKind(mcid, CosInteger) || !(CosObjIsNull(stream) || IsKind(stream, CosStream)))
        Malformed();
      const CosObj pageCopy = CopiedPage(mcPage);
      if (CosObjIsNull(pageCopy)) return CosNewNull();
      const CosObj made = CosNewDict(targetCos_, 0);
      CosDictPut(made, Key("Type"), CosNewName(targetCos_, 0, Key("MCR")));
      CosDictPut(made, Key("Pg"), pageCopy);
      for (const char* key : {"Stm", "StmOwn"}) {
        const CosObj value = CosDictGet(kid, Key(key));
        // Only streams the insertion has already copied are linked; for others the entry is left
        // out, and nothing new is copied here.
        const CosObj valueCopy =
            CosObjIsNull(value) ? CosNewNull() : InsertPagesMapGet(context_, value);
        if (!CosObjIsNull(valueCopy)) CosDictPut(made, Key(key), valueCopy);
      }
      CosDictPut(made, Key("MCID"), CosNewInteger(targetCos_, 0, CosIntegerValue(mcid)));
      return made;
    }
    if (TypeIs(kid, "OBJR")) {
      CosObj refPage = CosDictGet(kid, Key("Pg"));
      // The page is sought in three steps: the reference's own Pg, the one PDSObjRefGetPage finds,
      // then the element's page.
      if (!IsKind(refPage, CosDict)) refPage = PDSObjRefGetPage(kid);
      if (!IsKind(refPage, CosDict)) refPage = page;
      if (!IsKind(refPage, CosDict)) Malformed();
      const CosObj object = CosDictGet(kid, Key("Obj"));
      if (!IsDictOrStream(object)) Malformed();
      const CosObj pageCopy = CopiedPage(refPage);
      const CosObj objectCopy = InsertPagesMapGet(context_, object);
      // Both ends are needed: a reference is dropped when either its page or its object did not
      // come along.
      if (CosObjIsNull(pageCopy) || CosObjIsNull(objectCopy)) return CosNewNull();
      const CosObj made = CosNewDict(targetCos_, 0);
      CosDictPut(made, Key("Type"), CosNewName(targetCos_, 0, Key("OBJR")));
      CosDictPut(made, Key("Pg"), pageCopy);
      CosDictPut(made, Key("Obj"), objectCopy);
      // Notes the source object, not the copy, because RelinkObjects reads the old parent-tree key
      // from it.
      Mark(context_->objrTargets, object);
      return made;
    }
    // A dictionary with some other Type is no valid kid.
    Malformed();
  }

  void CopyKids(CosObj element, CosObj copy, CosObj page, PageState state) {
    const CosObj kids = CosDictGet(element, Key("K"));
    std::vector<CosObj> kept;
    const auto take = [&](CosObj kid) {
      const CosObj made = CopyKid(kid, copy, page, state);
      if (!CosObjIsNull(made)) kept.push_back(made);
    };
    if (IsKind(kids, CosArray)) {
      for (ASInt32 i = 0; i < CosArrayLength(kids); ++i) take(CosArrayGet(kids, i));
    } else if (!CosObjIsNull(kids)) {
      take(kids);
    }
    // A single remaining kid is stored directly and several as an array; with none, K is not
    // written. If [0 1 E] loses its integers because the page was not copied, K becomes the copy
    // of E itself.
    if (kept.size() == 1) {
      CosDictPut(copy, Key("K"), kept[0]);
    } else if (kept.size() > 1) {
      const CosObj array = CosNewArray(targetCos_, 0, static_cast<ASInt32>(kept.size()));
      for (size_t i = 0; i < kept.size(); ++i)
        CosArrayInsert(array, static_cast<ASInt32>(i), kept[i]);
      CosDictPut(copy, Key("K"), array);
    }
  }

  // ---- Parent tree ----
  // A page's (or form's) parent-tree array rebuilt with the element copies under a new key.
  // Damage on a page is an error; a form with damage just stays unlinked.
  void Relink(CosObj object, CosObj copy, bool page) {
    const CosObj key = CosDictGet(object, Key("StructParents"));
    // An object without a key has no marked content in the tree, so its copy needs no entry.
    if (CosObjIsNull(key)) return;
    if (!IsKind(key, CosInteger)) {
      if (page) Malformed();
      return;
    }
    const CosObj array = PDSParentTreeGet(sourceRoot_, CosIntegerValue(key));
    if (!IsKind(array, CosArray)) {
      if (page) Malformed();
      return;
    }
    const ASInt32 length = CosArrayLength(array);
    // The length stays the same because marked-content IDs index this array. With B not copied, [A
    // B A] becomes the copy of A, null, and the copy of A again, so ID 2 still finds its element.
    const CosObj made = CosNewArray(targetCos_, 1, length);
    for (ASInt32 i = 0; i < length; ++i) {
      const CosObj element = CosArrayGet(array, i);
      CosObj value = CosNewNull();
      if (IsKind(element, CosDict)) {
        const auto* elementCopy =
            static_cast<const CosObj*>(ASHashTableFind(context_->structMap, &element));
        if (elementCopy) value = *elementCopy;
      } else if (!CosObjIsNull(element)) {
        if (page) Malformed();
      }
      CosArrayInsert(made, i, value);
    }
    const ASInt32 newKey = PDSParentTreeAddEntry(targetRoot_, made);
    // The key is the one the target's tree assigned; the source's number could already belong to
    // another entry there.
    CosDictPut(copy, Key("StructParents"), CosNewInteger(targetCos_, 0, newKey));
  }

  void RelinkObjects() {
    // The objects are collected first, so the target's tree is not changed while the table is
    // being enumerated. An object named by several references is in the set once and gets one key.
    std::vector<CosObj> objects;
    ASHashTableEnum(
        context_->objrTargets,
        [](void* data, void* key, void*) -> ASInt32 {
          static_cast<std::vector<CosObj>*>(data)->push_back(*static_cast<CosObj*>(key));
          return 1;
        },
        &objects);
    for (CosObj object : objects) {
      const CosObj key = CosDictGet(object, Key("StructParent"));
      if (!IsKind(key, CosInteger)) continue;
      // Not const, since its address goes to the lookup as the key.
      CosObj element = PDSParentTreeGet(sourceRoot_, CosIntegerValue(key));
      const auto* elementCopy =
          static_cast<const CosObj*>(ASHashTableFind(context_->structMap, &element));
      const CosObj objectCopy = InsertPagesMapGet(context_, object);
      // Without both copies there is nothing to link, and the object's copy stays without a
      // StructParent.
      if (!elementCopy || CosObjIsNull(objectCopy)) continue;
      const ASInt32 newKey = PDSParentTreeAddEntry(targetRoot_, *elementCopy);
      CosDictPut(objectCopy, Key("StructParent"), CosNewInteger(targetCos_, 0, newKey));
    }
  }

  InsertPagesContext* context_;
  PDDoc target_;
  CosDoc targetCos_;
  CosObj sourceRoot_;
  // Null until Run finds or makes the target's tree, which has to happen before any element is
  // copied.
  CosObj targetRoot_ = CosNewNull();
  CosObj targetIDTree_ = CosNewNull();
  AtomTable handedOut_;
  // Keyed by the bits of the source page's handle; the value is the page's copy in the target.
  std::unordered_map<ASUns64, CosObj> copiedPages_;
  std::unordered_map<std::string, ASInt32> counters_;
  // Source elements with their still unfilled copies; empty again after each top element.
  std::deque<std::pair<CosObj, CosObj>> work_;
};

// Every (source, copy) pair of the insertion's object map.
std::vector<std::pair<CosObj, CosObj>> CopiedObjects(InsertPagesContext* context) {
  std::vector<std::pair<CosObj, CosObj>> pairs;
  ASHashTableEnum(
      context->objectMap,
      [](void* data, void* key, void* value) -> ASInt32 {
        static_cast<std::vector<std::pair<CosObj, CosObj>>*>(data)->emplace_back(
            *static_cast<CosObj*>(key), *static_cast<CosObj*>(value));
        return 1;
      },
      &pairs);
  return pairs;
}

// The copied pages as (source page, copy) in their order in the target.
std::vector<std::pair<CosObj, CosObj>> CopiedPages(
    InsertPagesContext* context, const std::vector<std::pair<CosObj, CosObj>>& copies) {
  // Turned round to lead from copy to source, because the pages are found below by their place in
  // the target.
  std::unordered_map<ASUns64, CosObj> sourceOf;
  for (const auto& [object, copy] : copies)
    if (IsKind(object, CosDict) && TypeIs(object, "Page")) sourceOf.emplace(Bits(copy), object);
  std::vector<std::pair<CosObj, CosObj>> pages;
  for (ASInt32 i = 0; i < context->count; ++i) {
    // The copies follow the page insertAfter: with insertAfter 4 and count 2 these are pages 5 and
    // 6, counted from 0. This order also decides in which order the pages get their parent-tree
    // keys.
    const CosObj copy = PDDocGetPageObjByNum(context->target, context->insertAfter + 1 + i);
    const auto found = sourceOf.find(Bits(copy));
    if (found != sourceOf.end()) pages.emplace_back(found->second, copy);
  }
  return pages;
}

}  // namespace

// Call it once the pages are in the target and the object map is filled, since both are read here
// to pair each copy with its source.
void PDInsertCopyStructure(InsertPagesContext* context, PDDoc source) {
  const std::vector<std::pair<CosObj, CosObj>> copies = CopiedObjects(context);
  // The copies carry keys of the source's parent tree; only keys made for the target may stay.
  for (const auto& [object, copy] : copies) {
    (void)object;
    if (!IsDictOrStream(copy)) continue;
    CosDictRemove(copy, Key("StructParents"));
    CosDictRemove(copy, Key("StructParent"));
  }
  CosObj sourceRoot = CosNewNull();
  // Without a source tree the work ends here, after the old keys were removed from the copies.
  if (!PDDocGetStructTreeRoot(source, &sourceRoot)) return;
  StructureCopy(context, sourceRoot).Run(CopiedPages(context, copies), copies);
  // A target that already had pages keeps its own setting, since the source can't speak for their
  // content.
  if (PDDocIsMarked(source) && context->targetWasEmpty) {
    const CosObj catalog = CosDocGetRoot(PDDocGetCosDoc(context->target));
    CosObj markInfo = CosDictGet(catalog, Key("MarkInfo"));
    CosDoc cos = PDDocGetCosDoc(context->target);
    // An existing dictionary is kept, so its other entries survive and only Marked is set.
    if (!IsKind(markInfo, CosDict)) {
      markInfo = CosNewDict(cos, 0);
      CosDictPut(catalog, Key("MarkInfo"), markInfo);
    }
    CosDictPut(markInfo, Key("Marked"), CosNewBoolean(cos, 0, 1));
  }
}

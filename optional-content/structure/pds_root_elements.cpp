// The structure tree root, its role and class maps, and elements' own entries (type, parent,
// strings, revision, attribute objects, classes, IDs), read and written straight on the
// document's objects.
#include <cstring>
#include <set>
#include <vector>

#include "cos/cos_copy.h"
#include "cos/cos_typed_values.h"
#include "document/pd_doc.h"
#include "document/pd_name_tree.h"
#include "optional-content/structure/pds_private.h"

namespace {

using pds::IsDict;
using pds::Key;

// Answers the length without the closing zero, so a caller can ask with a null buffer first and
// then pass one of length + 1 bytes: a string of 5 bytes needs 6. A missing entry gives 0 and an
// empty string; an entry that isn't a string raises.
ASInt32 GetStringEntry(CosObj element, const char* key, ASUns8* buffer) {
  PDSCheckStructElement(element);
  const CosObj value = CosDictGet(element, Key(key));
  if (CosObjIsNull(value)) {
    if (buffer) buffer[0] = 0;
    return 0;
  }
  if (CosObjGetType(value) != CosString) ASRaise(kPDSErrBadStructure);
  ASInt32 length = 0;
  const char* bytes = CosStringValue(value, &length);
  if (buffer) {
    if (length > 0) std::memcpy(buffer, bytes, static_cast<size_t>(length));
    buffer[length] = 0;
  }
  return length;
}

// Null bytes are accepted only with length 0, which stores an empty string rather than removing
// the entry.
void PutStringEntry(CosObj element, const char* key, const ASUns8* bytes, ASInt32 length) {
  PDSCheckStructElement(element);
  if (length < 0 || (length > 0 && !bytes)) ASRaise(kPDSErrWrongType);
  CosDictPutNewString(element, Key(key), reinterpret_cast<const char*>(bytes), length);
}

// Tests presence only: an entry of the wrong type or an empty string counts too.
ASBool HasEntry(CosObj element, const char* key) {
  PDSCheckStructElement(element);
  return CosDictKnown(element, Key(key));
}

// Tells attribute objects from the revision numbers that stand between them in the array of A.
bool IsAttrKind(CosObj obj) {
  const CosType kind = CosObjGetType(obj);
  return kind == CosDict || kind == CosStream;
}

// Adds value to a single-or-array entry, followed by the revision when it is not 0; nothing
// when the entry holds it already.
void AddWithRevision(CosObj element, ASAtom key, CosObj value, ASInt32 revision) {
  // The shapes are: nothing plus a value at revision 0 gives the bare value; nothing plus a value
  // at revision 2 gives [value, 2]; a bare value a plus b at revision 2 gives [a, b, 2]. An item
  // without a number after it reads as revision 0, so a keeps its meaning.
  CosDoc doc = CosObjGetDoc(element);
  const CosObj entry = CosDictGet(element, key);
  if (CosObjGetType(entry) == CosArray) {
    // A value already present keeps the revision it was stored with; the new one isn't written.
    for (ASInt32 i = 0; i < CosArrayLength(entry); ++i)
      if (CosObjEqual(CosArrayGet(entry, i), value)) return;
    CosArrayInsert(entry, CosArrayLength(entry), value);
    if (revision != 0) CosArrayInsert(entry, CosArrayLength(entry), CosNewInteger(doc, 0, revision));
    return;
  }
  if (!CosObjIsNull(entry) && CosObjEqual(entry, value)) return;
  if (CosObjIsNull(entry) && revision == 0) {
    CosDictPut(element, key, value);
    return;
  }
  const CosObj array = CosNewArray(doc, 0, 3);
  if (!CosObjIsNull(entry)) {
    // A direct value has one container: it leaves the element before joining the array.
    CosDictRemove(element, key);
    CosArrayInsert(array, 0, entry);
  }
  CosArrayInsert(array, CosArrayLength(array), value);
  if (revision != 0) CosArrayInsert(array, CosArrayLength(array), CosNewInteger(doc, 0, revision));
  CosDictPut(element, key, array);
}

// The (index+1)-th counted item of a value with revisions, and its revision; `counted` says
// which items count. Without an array, index 0 gives the value itself.
struct RevisionItem {
  CosObj item;
  ASInt32 revision;
  bool found;
};
// The integers between the items take no index. In [a, 2, b, 5], index 1 skips a, passes over the
// 2, reaches b and takes the 5 behind it as b's revision.
RevisionItem ItemWithRevision(CosObj value, ASInt32 index, bool (*counted)(CosObj)) {
  if (CosObjGetType(value) != CosArray) return {value, 0, index == 0};
  const ASInt32 length = CosArrayLength(value);
  CosObj last = CosNewNull();
  ASInt32 seen = 0;
  for (ASInt32 i = 0; i < length; ++i) {
    last = CosArrayGet(value, i);
    if (!counted(last)) continue;
    if (seen++ == index) {
      const CosObj next = CosArrayGet(value, i + 1);
      return {last, CosObjGetType(next) == CosInteger ? CosIntegerValue(next) : 0, true};
    }
  }
  return {last, 0, true};
}

// A single value counts as one without asking counted, matching ItemWithRevision, which gives it
// at index 0. In an array only the counted items add up: [a, 2, b] gives 2.
ASInt32 CountItems(CosObj value, bool (*counted)(CosObj)) {
  if (CosObjIsNull(value)) return 0;
  if (CosObjGetType(value) != CosArray) return 1;
  ASInt32 count = 0;
  for (ASInt32 i = 0; i < CosArrayLength(value); ++i)
    if (counted(CosArrayGet(value, i))) ++count;
  return count;
}

bool IsName(CosObj obj) { return CosObjGetType(obj) == CosName; }

// PDSEnsureIDTree runs before the entry is read, and the tree is validated here so that
// PDSElementSetID and PDSElementRemoveID work on a valid name tree or raise.
CosObj IDTreeOf(CosObj element) {
  PDSEnsureIDTree(element);
  CosObj root = CosNewNull();
  CosDocGetStructTreeRoot(CosObjGetDoc(element), &root);
  const CosObj tree = CosDictGet(root, Key("IDTree"));
  if (!PDNameTreeIsValid(tree)) ASRaise(kPDSErrBadStructure);
  return tree;
}

// Adapts PDNameTreeNew, which takes a PDDoc, to the CosDoc signature that the procedure table in
// PDSFillCosProcs needs.
CosObj NewNameTreeOf(CosDoc doc) { return PDNameTreeNew(PDDocFromCosDoc(doc)); }

}  // namespace

// ---- Root ----

ASBool CosDocGetStructTreeRoot(CosDoc doc, CosObj* root) {
  const CosObj catalog = CosDocGetRoot(doc);
  const CosObj value = IsDict(catalog) ? CosDictGet(catalog, Key("StructTreeRoot")) : CosNewNull();
  // The output is set to null before anything can raise or return, so a caller never sees a stale
  // root. A root of the wrong type raises instead of counting as missing.
  if (root) *root = CosNewNull();
  if (CosObjIsNull(value)) return 0;
  if (!IsDict(value)) ASRaise(kPDSErrBadStructure);
  if (root) *root = value;
  return 1;
}

// The read-ahead is asked for only when there is a structure tree to read.
ASBool PDDocGetStructTreeRoot(PDDoc doc, CosObj* root) {
  const ASBool present = CosDocGetStructTreeRoot(PDDocGetCosDoc(doc), root);
  if (present) PDDocReadAhead(doc, 8, 0);
  return present;
}

// An existing root is handed back unchanged, so calling this again is harmless to the tree. A new
// one is made as an indirect object and holds only its Type; kids, maps and trees are added by
// other calls.
void PDDocCreateStructTreeRoot(PDDoc doc, CosObj* root) {
  CosDoc cosDoc = PDDocGetCosDoc(doc);
  if (CosDocGetStructTreeRoot(cosDoc, root)) return;
  const CosObj catalog = CosDocGetRoot(cosDoc);
  if (!IsDict(catalog)) ASRaise(kPDSErrBadStructure);
  const CosObj made = CosNewDict(cosDoc, 1);
  CosDictPut(made, Key("Type"), CosNewName(cosDoc, 0, Key("StructTreeRoot")));
  CosDictPut(catalog, Key("StructTreeRoot"), made);
  if (root) *root = made;
}

// Only the catalog's entry is removed here. StructParents, StructParent and MCID entries on pages,
// objects and containers are not touched.
void PDDocRemoveStructTreeRoot(PDDoc doc) {
  const CosObj catalog = CosDocGetRoot(PDDocGetCosDoc(doc));
  if (IsDict(catalog) && CosDictKnown(catalog, Key("StructTreeRoot")))
    CosDictRemove(catalog, Key("StructTreeRoot"));
}

ASInt32 PDSTreeRootGetNumKids(CosObj root) {
  PDSCheckStructTreeRoot(root);
  return PDSKidsCount(CosDictGet(root, Key("K")));
}

// A kid must be a dictionary with an S entry, and this is checked even when the caller passes no
// output.
void PDSTreeRootGetKid(CosObj root, ASInt32 index, CosObj* kid) {
  PDSCheckStructTreeRoot(root);
  const CosObj value = CosDictEntryGetAt(root, Key("K"), index);
  if (!IsDict(value) || !CosDictKnown(value, Key("S"))) ASRaise(kPDSErrBadStructure);
  if (kid) *kid = value;
}

// The map is handed out as stored, without a type check; the answer says only whether the entry is
// present.
ASBool PDSTreeRootGetRoleMap(CosObj root, CosObj* roleMap) {
  PDSCheckStructTreeRoot(root);
  const CosObj value = CosDictGet(root, Key("RoleMap"));
  if (roleMap) *roleMap = value;
  return !CosObjIsNull(value);
}

ASBool PDSTreeRootGetClassMap(CosObj root, CosObj* classMap) {
  PDSCheckStructTreeRoot(root);
  const CosObj value = CosDictGet(root, Key("ClassMap"));
  if (classMap) *classMap = value;
  return !CosObjIsNull(value);
}

// An existing RoleMap entry is replaced by the empty one, so callers who want to keep it ask
// PDSTreeRootGetRoleMap first. PDSTreeRootCreateClassMap works the same way.
void PDSTreeRootCreateRoleMap(CosObj root, CosObj* roleMap) {
  PDSCheckStructTreeRoot(root);
  const CosObj made = CosNewDict(CosObjGetDoc(root), 1);
  CosDictPut(root, Key("RoleMap"), made);
  if (roleMap) *roleMap = made;
}

void PDSTreeRootCreateClassMap(CosObj root, CosObj* classMap) {
  PDSCheckStructTreeRoot(root);
  const CosObj made = CosNewDict(CosObjGetDoc(root), 1);
  CosDictPut(root, Key("ClassMap"), made);
  if (classMap) *classMap = made;
}

void PDSTreeRootRemoveRoleMap(CosObj root) {
  PDSCheckStructTreeRoot(root);
  CosDictRemove(root, Key("RoleMap"));
}

void PDSTreeRootRemoveClassMap(CosObj root) {
  PDSCheckStructTreeRoot(root);
  CosDictRemove(root, Key("ClassMap"));
}

// The copy is made in the root's document, so the source map may belong to another document. It
// takes the place of the current map; nothing is merged.
void PDSTreeRootSetRoleMapCopy(CosObj roleMap, CosObj root, CosObj* copy) {
  PDSCheckDict(roleMap);
  PDSCheckStructTreeRoot(root);
  const CosObj made = CosObjCopy(roleMap, CosObjGetDoc(root), 1);
  CosDictPut(root, Key("RoleMap"), made);
  if (copy) *copy = made;
}

// A missing ID tree means "not found", while one of the wrong type raises kPDSErrBadIDTree. The
// lookup never makes a tree, unlike setting or removing an ID.
ASBool PDSTreeRootGetElementFromID(CosObj root, const char* id, ASInt32 length, CosObj* element) {
  PDSCheckStructTreeRoot(root);
  if (!id || length < 1) ASRaise(kPDSErrWrongType);
  if (element) *element = CosNewNull();
  const CosObj tree = CosDictGet(root, Key("IDTree"));
  if (CosObjIsNull(tree)) return 0;
  if (!IsDict(tree)) ASRaise(kPDSErrBadIDTree);
  CosObj value = CosNewNull();
  const ASBool found = PDNameTreeGet(tree, id, length, &value);
  if (element) *element = value;
  return found;
}

// ---- Elements ----

void PDSElementCreate(PDDoc doc, CosObj* element) {
  CosDoc cosDoc = PDDocGetCosDoc(doc);
  const CosObj made = CosNewDict(cosDoc, 1);
  // S holds a placeholder integer until PDSElementSetType puts a name there. The element isn't
  // linked to a parent yet.
  CosDictPut(made, Key("S"), CosNewInteger(cosDoc, 0, 0));
  *element = made;
}

// ASAtom -1 stands for a missing type, as it stands for a missing mapping in the role map
// functions.
ASAtom PDSElementGetType(CosObj element) {
  PDSCheckStructElement(element);
  const CosObj type = CosDictGet(element, Key("S"));
  return CosObjIsNull(type) ? static_cast<ASAtom>(-1) : CosNameValue(type);
}

void PDSElementSetType(CosObj element, ASAtom type) {
  PDSCheckStructElement(element);
  CosDictPut(element, Key("S"), CosNewName(CosObjGetDoc(element), 0, type));
}

// Answers 1 whenever there is a parent. When that parent is the structure tree root, isRoot is set
// and parent stays null, so a caller walking upwards must look at isRoot before using parent.
ASBool PDSElementGetParent(CosObj element, CosObj* parent, ASBool* isRoot) {
  PDSCheckStructElement(element);
  if (parent) *parent = CosNewNull();
  if (isRoot) *isRoot = 0;
  const CosObj value = CosDictGet(element, Key("P"));
  if (CosObjIsNull(value)) return 0;
  if (!IsDict(value)) ASRaise(kPDSErrBadStructure);
  if (pds::TypeIs(value, "StructTreeRoot")) {
    if (isRoot) *isRoot = 1;
  } else if (parent) {
    *parent = value;
  }
  return 1;
}

ASInt32 PDSElementGetTitle(CosObj element, ASUns8* buffer) {
  return GetStringEntry(element, "T", buffer);
}
ASInt32 PDSElementGetAlt(CosObj element, ASUns8* buffer) {
  return GetStringEntry(element, "Alt", buffer);
}
ASInt32 PDSElementGetActualText(CosObj element, ASUns8* buffer) {
  return GetStringEntry(element, "ActualText", buffer);
}
ASInt32 PDSElementGetLanguage(CosObj element, ASUns8* buffer) {
  return GetStringEntry(element, "Lang", buffer);
}
ASBool PDSElementHasAlt(CosObj element) { return HasEntry(element, "Alt"); }
ASBool PDSElementHasActualText(CosObj element) { return HasEntry(element, "ActualText"); }
ASBool PDSElementHasLanguage(CosObj element) { return HasEntry(element, "Lang"); }

void PDSElementSetTitle(CosObj element, const ASUns8* bytes, ASInt32 length) {
  PutStringEntry(element, "T", bytes, length);
}
void PDSElementSetAlt(CosObj element, const ASUns8* bytes, ASInt32 length) {
  PutStringEntry(element, "Alt", bytes, length);
}
void PDSElementSetActualText(CosObj element, const ASUns8* bytes, ASInt32 length) {
  PutStringEntry(element, "ActualText", bytes, length);
}
void PDSElementSetLanguage(CosObj element, const ASUns8* bytes, ASInt32 length) {
  PutStringEntry(element, "Lang", bytes, length);
}

// A missing or non-integer R reads as revision 0, the value that AddWithRevision leaves unwritten.
ASInt32 PDSElementGetRevision(CosObj element) {
  PDSCheckStructElement(element);
  const CosObj revision = CosDictGet(element, Key("R"));
  return CosObjGetType(revision) == CosInteger ? CosIntegerValue(revision) : 0;
}

void PDSElementIncrementRevision(CosObj element) {
  const ASInt32 revision = PDSElementGetRevision(element);
  // Adding 1 to the largest 32-bit value would overflow. An element without R goes from 0 to 1.
  if (revision == 0x7fffffff) ASRaise(kPDSErrBadStructure);
  CosDictPut(element, Key("R"), CosNewInteger(CosObjGetDoc(element), 0, revision + 1));
}

ASInt32 PDSElementGetNumAttrObjs(CosObj element) {
  PDSCheckStructElement(element);
  return CountItems(CosDictGet(element, Key("A")), IsAttrKind);
}

// Answers the item's revision, or -1 when there is no A entry or no output. For a single value,
// any index but 0 raises kPDSErrNotPresent.
ASInt32 PDSElementGetAttrObj(CosObj element, ASInt32 index, CosObj* attrObj) {
  PDSCheckStructElement(element);
  const CosObj value = CosDictGet(element, Key("A"));
  if (!attrObj || CosObjIsNull(value)) return -1;
  const RevisionItem item = ItemWithRevision(value, index, IsAttrKind);
  if (!item.found) ASRaise(kPDSErrNotPresent);
  *attrObj = item.item;
  return item.revision;
}

ASBool PDSElementHasAttrObj(CosObj element, CosObj attrObj) {
  const ASInt32 count = PDSElementGetNumAttrObjs(element);
  for (ASInt32 i = 0; i < count; ++i) {
    CosObj item = CosNewNull();
    PDSElementGetAttrObj(element, i, &item);
    if (CosObjEqual(item, attrObj)) return 1;
  }
  return 0;
}

// The item is stamped with the element's revision at this moment; a later
// PDSElementIncrementRevision leaves the stamp as it is.
void PDSElementAddAttrObj(CosObj element, CosObj attrObj) {
  PDSCheckStructElement(element);
  PDSCheckDictOrStream(attrObj);
  AddWithRevision(element, Key("A"), attrObj, PDSElementGetRevision(element));
}

void PDSElementRemoveAttrObj(CosObj element, CosObj attrObj) {
  PDSCheckStructElement(element);
  PDSCheckDictOrStream(attrObj);
  PDSValueRemoveWithRevision(element, Key("A"), attrObj);
}

void PDSElementRemoveAllAttrObjs(CosObj element) {
  PDSCheckStructElement(element);
  CosDictRemove(element, Key("A"));
}

ASInt32 PDSElementGetNumClasses(CosObj element) {
  PDSCheckStructElement(element);
  return CountItems(CosDictGet(element, Key("C")), IsName);
}

// Reports absence differently from PDSElementGetAttrObj: no C entry raises, while a missing output
// or a nonzero index on a single class gives -1.
ASInt32 PDSElementGetClass(CosObj element, ASInt32 index, ASAtom* classAtom) {
  PDSCheckStructElement(element);
  const CosObj value = CosDictGet(element, Key("C"));
  if (CosObjIsNull(value)) ASRaise(kPDSErrNotPresent);
  if (!classAtom) return -1;
  const RevisionItem item = ItemWithRevision(value, index, IsName);
  if (!item.found) return -1;
  *classAtom = CosNameValue(item.item);
  return item.revision;
}

// The count bounds the loop, so an element without classes gives 0 here and never reaches the
// raise in PDSElementGetClass.
ASBool PDSElementHasClass(CosObj element, ASAtom classAtom) {
  const ASInt32 count = PDSElementGetNumClasses(element);
  for (ASInt32 i = 0; i < count; ++i) {
    ASAtom item = ASAtomNull;
    if (PDSElementGetClass(element, i, &item) >= 0 && item == classAtom) return 1;
  }
  return 0;
}

void PDSElementAddClass(CosObj element, ASAtom classAtom) {
  PDSCheckStructElement(element);
  AddWithRevision(element, Key("C"), CosNewName(CosObjGetDoc(element), 0, classAtom),
                  PDSElementGetRevision(element));
}

void PDSElementRemoveClass(CosObj element, ASAtom classAtom) {
  PDSCheckStructElement(element);
  PDSValueRemoveWithRevision(element, Key("C"), CosNewName(CosObjGetDoc(element), 0, classAtom));
}

void PDSElementRemoveAllClasses(CosObj element) {
  PDSCheckStructElement(element);
  CosDictRemove(element, Key("C"));
}

// Removes every occurrence together with the revision behind it. The array stays an array even
// with one item or none left.
void PDSValueRemoveWithRevision(CosObj dict, ASAtom key, CosObj value) {
  const CosObj entry = CosDictGet(dict, key);
  if (CosObjIsNull(entry)) return;
  if (CosObjGetType(entry) != CosArray) {
    if (CosObjEqual(entry, value)) CosDictRemove(dict, key);
    return;
  }
  ASInt32 i = 0;
  // Removal keeps i in place, since the next item moves into it. Taking x out of [x, 1, y, 2]
  // first removes x, then the 1 that moved to position 0, leaving [y, 2]; then y and its 2 are
  // stepped over as a pair.
  while (i < CosArrayLength(entry)) {
    if (CosObjEqual(CosArrayGet(entry, i), value)) {
      CosArrayRemoveAt(entry, i);
      if (CosObjGetType(CosArrayGet(entry, i)) == CosInteger) CosArrayRemoveAt(entry, i);
      continue;
    }
    ++i;
    if (CosObjGetType(CosArrayGet(entry, i)) == CosInteger) ++i;
  }
}

// The bytes are copied without a closing zero, so the returned length marks their end. Without an
// ID the answer is 0 and the buffer isn't touched.
ASInt32 PDSElementGetID(CosObj element, ASUns8* buffer) {
  PDSCheckStructElement(element);
  const CosObj value = CosDictGet(element, Key("ID"));
  if (CosObjIsNull(value)) return 0;
  if (CosObjGetType(value) != CosString) ASRaise(kPDSErrBadStructure);
  ASInt32 length = 0;
  const char* bytes = CosStringValue(value, &length);
  if (buffer) {
    if (length > 0)
      std::memcpy(buffer, bytes, static_cast<size_t>(length));
    else
      buffer[0] = 0;
  }
  return length;
}

void PDSElementSetID(CosObj element, const ASUns8* id, ASInt32 length) {
  PDSCheckStructElement(element);
  if (!id || length < 1) ASRaise(kPDSErrWrongType);
  const CosObj tree = IDTreeOf(element);
  const char* bytes = reinterpret_cast<const char*>(id);
  CosObj taken = CosNewNull();
  // An ID already in the tree raises before anything is written, whichever element holds it, since
  // an ID must lead to one element.
  if (PDNameTreeGet(tree, bytes, length, &taken)) ASRaise(kPDSErrConflict);
  CosDoc doc = CosObjGetDoc(element);
  // The ID is kept in two places: the tree leads from ID to element, and the element's own entry
  // lets PDSElementRemoveID find the tree key again.
  PDNameTreePut(tree, CosNewString(doc, 0, bytes, length), element);
  CosDictPutNewString(element, Key("ID"), bytes, length);
}

void PDSElementRemoveID(CosObj element) {
  PDSCheckStructElement(element);
  const CosObj tree = IDTreeOf(element);
  const CosObj value = CosDictGet(element, Key("ID"));
  if (CosObjIsNull(value)) return;
  if (CosObjGetType(value) != CosString) ASRaise(kPDSErrBadStructure);
  ASInt32 length = 0;
  const char* bytes = CosStringValue(value, &length);
  // The tree key comes from the element's ID string, so the tree entry has to go before that
  // string is removed.
  PDNameTreeRemove(tree, bytes, length);
  CosDictRemove(element, Key("ID"));
}

ASBool PDSElementGetStructTreeRoot(CosObj element, CosObj* root) {
  PDSCheckStructElement(element);
  return CosDocGetStructTreeRoot(CosObjGetDoc(element), root);
}

// ---- Attribute objects ----

ASAtom PDSAttrObjGetOwner(CosObj attrObj) {
  PDSCheckDictOrStream(attrObj);
  const CosObj owner = CosDictGet(attrObj, Key("O"));
  if (!IsName(owner)) ASRaise(kPDSErrBadStructure);
  return CosNameValue(owner);
}

// The caller chooses whether the dictionary is indirect, so that several elements can refer to it,
// or direct, to be held by one container.
void PDSAttrObjCreate(PDDoc doc, ASAtom owner, ASBool indirect, CosObj* attrObj) {
  CosDoc cosDoc = PDDocGetCosDoc(doc);
  const CosObj made = CosNewDict(cosDoc, indirect ? 1 : 0);
  CosDictPut(made, Key("O"), CosNewName(cosDoc, 0, owner));
  *attrObj = made;
}

// No copy is made: the stream itself becomes the attribute object, and an O entry it already had
// is replaced.
void PDSAttrObjCreateFromStream(ASAtom owner, CosObj stream, CosObj* attrObj) {
  if (CosObjGetType(stream) != CosStream) ASRaise(kPDSErrWrongType);
  CosDictPut(stream, Key("O"), CosNewName(CosObjGetDoc(stream), 0, owner));
  *attrObj = stream;
}

// ---- Role maps ----

ASAtom PDSRoleMapGetDirectMapping(CosObj roleMap, ASAtom type) {
  PDSCheckDict(roleMap);
  const CosObj value = CosDictGet(roleMap, type);
  if (CosObjIsNull(value)) return static_cast<ASAtom>(-1);
  if (!IsName(value)) ASRaise(kPDSErrBadStructure);
  return CosNameValue(value);
}

// Follows the chain step by step. With P1 to P2 and P2 to P3 in the map, P1 maps to P3: the first
// step gives P2, the second P3. A type maps to itself only if the map leads back to it; with no
// entry at all the answer is 0.
ASBool PDSRoleMapDoesMap(CosObj roleMap, ASAtom from, ASAtom to) {
  PDSCheckDict(roleMap);
  // A chain that loops without coming back to `from` would be followed forever: a type met
  // twice ends the walk.
  std::set<ASAtom> met = {from};
  ASAtom type = from;
  for (;;) {
    const ASAtom next = PDSRoleMapGetDirectMapping(roleMap, type);
    if (next == static_cast<ASAtom>(-1)) return 0;
    // The target is tested before the loop check, otherwise asking whether a type leads back to
    // itself would end with 0.
    if (next == to) return 1;
    if (!met.insert(next).second) return 0;
    type = next;
  }
}

// Mapping a type again to the same target does nothing; another target raises kPDSErrConflict, so
// the old mapping has to be removed first.
void PDSRoleMapMap(CosObj roleMap, ASAtom from, ASAtom to) {
  const ASAtom mapped = PDSRoleMapGetDirectMapping(roleMap, from);
  if (mapped != static_cast<ASAtom>(-1)) {
    if (mapped != to) ASRaise(kPDSErrConflict);
    return;
  }
  CosDictPut(roleMap, from, CosNewName(CosObjGetDoc(roleMap), 0, to));
}

namespace {
// State for the enumeration in KeysMappingTo. The keys are gathered first so that callers change
// the role map only after the enumeration has ended.
struct KeysNamingType {
  ASAtom type;
  std::vector<ASAtom> keys;
};
ASBool CollectKeysNaming(CosObj key, CosObj value, void* data) {
  auto* state = static_cast<KeysNamingType*>(data);
  if (IsName(value) && CosNameValue(value) == state->type) state->keys.push_back(CosNameValue(key));
  return 1;
}
std::vector<ASAtom> KeysMappingTo(CosObj roleMap, ASAtom type) {
  KeysNamingType state{type, {}};
  CosObjEnum(roleMap, CollectKeysNaming, &state);
  return state.keys;
}
}  // namespace

// With redirect, types that led to the removed one are joined to its target: from A to B and B to
// C, unmapping B leaves A to C. Without it, A still names B, where the chain now ends.
void PDSRoleMapUnmapSrc(CosObj roleMap, ASAtom type, ASBool redirect) {
  PDSCheckDict(roleMap);
  const CosObj value = CosDictGet(roleMap, type);
  if (CosObjIsNull(value)) return;
  if (redirect) {
    // The target must be read while the type still has its entry, which is removed last.
    const ASAtom target = PDSRoleMapGetDirectMapping(roleMap, type);
    for (ASAtom key : KeysMappingTo(roleMap, type))
      CosDictPut(roleMap, key, CosNewName(CosObjGetDoc(roleMap), 0, target));
  }
  CosDictRemove(roleMap, type);
}

// Removes each direct mapping to the type. The type's own mapping stays, unless it names itself.
void PDSRoleMapUnmapDst(CosObj roleMap, ASAtom type) {
  PDSCheckDict(roleMap);
  for (ASAtom key : KeysMappingTo(roleMap, type)) CosDictRemove(roleMap, key);
}

// ---- Class maps ----

ASInt32 PDSClassMapGetNumAttrObjs(CosObj classMap, ASAtom classAtom) {
  PDSCheckDict(classMap);
  const CosObj value = CosDictGet(classMap, classAtom);
  if (CosObjIsNull(value)) return 0;
  return CosObjGetType(value) == CosArray ? CosArrayLength(value) : 1;
}

void PDSClassMapGetAttrObj(CosObj classMap, ASAtom classAtom, ASInt32 index, CosObj* attrObj) {
  PDSCheckDict(classMap);
  *attrObj = CosDictEntryGetAt(classMap, classAtom, index);
}

// A class with no entry holds the object directly. An object already there is not added twice,
// whether the entry is a single value or an array.
void PDSClassMapAddAttrObj(CosObj classMap, ASAtom classAtom, CosObj attrObj) {
  PDSCheckDict(classMap);
  PDSCheckDictOrStream(attrObj);
  const CosObj value = CosDictGet(classMap, classAtom);
  switch (CosObjGetType(value)) {
    case CosNull:
      CosDictPut(classMap, classAtom, attrObj);
      return;
    case CosArray:
      if (CosArrayFind(value, attrObj) < 0)
        CosArrayInsert(value, CosArrayLength(value), attrObj);
      return;
    case CosDict:
    case CosStream:
      if (!CosObjEqual(value, attrObj)) CosDictEntryInsertAt(classMap, classAtom, attrObj, 0);
      return;
    default:
      ASRaise(kPDSErrBadStructure);
  }
}

void PDSClassMapRemoveClass(CosObj classMap, ASAtom classAtom) {
  PDSCheckDict(classMap);
  if (CosDictKnown(classMap, classAtom)) CosDictRemove(classMap, classAtom);
}

namespace {
// A single value is removed with its key. In an array only the object found is taken out, and
// CosDictEntryCollapse then gets the shortened array. A class that doesn't hold the object is left
// alone.
void RemoveFromClass(CosObj classMap, ASAtom classAtom, CosObj attrObj) {
  const CosObj value = CosDictGet(classMap, classAtom);
  switch (CosObjGetType(value)) {
    case CosNull:
      return;
    case CosDict:
    case CosStream:
      if (CosObjEqual(value, attrObj)) CosDictRemove(classMap, classAtom);
      return;
    case CosArray: {
      const ASInt32 at = CosArrayFind(value, attrObj);
      if (at < 0) return;
      CosArrayRemoveAt(value, at);
      CosDictEntryCollapse(classMap, value, classAtom);
      return;
    }
    default:
      ASRaise(kPDSErrBadStructure);
  }
}
ASBool CollectKey(CosObj key, CosObj, void* data) {
  static_cast<std::vector<ASAtom>*>(data)->push_back(CosNameValue(key));
  return 1;
}
}  // namespace

// A classAtom of -1 means all classes of the map; any other value limits the removal to that
// class.
void PDSClassMapRemoveAttrObj(CosObj classMap, ASAtom classAtom, CosObj attrObj) {
  PDSCheckDict(classMap);
  if (classAtom != static_cast<ASAtom>(-1)) {
    RemoveFromClass(classMap, classAtom, attrObj);
    return;
  }
  // The names are collected before anything is removed, because RemoveFromClass can delete keys
  // from the very map being enumerated.
  std::vector<ASAtom> classes;
  CosObjEnum(classMap, CollectKey, &classes);
  for (ASAtom name : classes) RemoveFromClass(classMap, name, attrObj);
}

// ---- The object layer's structure procedures ----

void PDSFillCosProcs() {
  // The table is static so that the pointer given to CosSetStructureProcs stays valid after this
  // returns. Through it the object layer reaches the root lookup and name tree creation without
  // calling this module by name.
  static const CosStructureProcs kProcs = {&CosDocGetStructTreeRoot, &NewNameTreeOf};
  CosSetStructureProcs(&kProcs);
}

// The structure tree root, its maps and kids, elements' own entries, object references and
// parent-tree keys, read and written straight on the document's objects.
#include <climits>

#include "cos/cos_typed_values.h"
#include "document/pd_doc.h"
#include "document/pd_name_tree.h"
#include "optional-content/pd_struct_services.h"

namespace {

ASAtom Key(const char* name) { return ASAtomFromString(name); }

bool IsDict(CosObj obj) { return CosObjGetType(obj) == CosDict; }

bool TypeIs(CosObj dict, const char* type) {
  const CosObj value = CosDictGet(dict, Key("Type"));
  return CosObjGetType(value) == CosName && CosNameValue(value) == Key(type);
}

// Keeps absence apart from damage: a catalog without the entry answers 0 with a null root, while
// an entry of another type raises. Callers may therefore create a root on 0 without overwriting a
// malformed one.
ASBool CatalogStructRoot(CosDoc doc, CosObj* root) {
  const CosObj catalog = CosDocGetRoot(doc);
  const CosObj value = IsDict(catalog) ? CosDictGet(catalog, Key("StructTreeRoot")) : CosNewNull();
  *root = CosNewNull();
  if (CosObjIsNull(value)) return 0;
  if (!IsDict(value)) ASRaise(kPDSErrBadStructure);
  *root = value;
  return 1;
}

// Adds value to a single-or-array entry, followed by the revision when it is not 0; nothing
// when the entry holds it already.
void AddWithRevision(CosObj element, ASAtom key, CosObj value, ASInt32 revision) {
  CosDoc doc = CosObjGetDoc(element);
  const CosObj entry = CosDictGet(element, key);
  if (CosObjGetType(entry) == CosArray) {
    // A value found here ends the call before anything is written, so the revision stored after it
    // stays as it was even when the element's R has changed since.
    for (ASInt32 i = 0; i < CosArrayLength(entry); ++i)
      if (CosObjEqual(CosArrayGet(entry, i), value)) return;
    CosArrayInsert(entry, CosArrayLength(entry), value);
    // The revision belongs to the value just before it, so it must be appended second: [X] with Y
    // at revision 2 becomes [X Y 2].
    if (revision != 0) CosArrayInsert(entry, CosArrayLength(entry), CosNewInteger(doc, 0, revision));
    return;
  }
  if (!CosObjIsNull(entry) && CosObjEqual(entry, value)) return;
  // Only a first value at revision 0 is stored without an array; a revision needs a slot of its
  // own behind the value.
  if (CosObjIsNull(entry) && revision == 0) {
    CosDictPut(element, key, value);
    return;
  }
  // Three slots cover the longest case: the earlier single entry, the new value and its revision.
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

struct LargestKey {
  // Starting at -1 makes the next key 0 when the tree holds no integer key.
  ASInt32 largest = -1;
};

// Enumeration callback with a LargestKey as its data. Keys that are not integers are passed over,
// and the constant 1 lets the enumeration run to the end.
ASBool NoteKey(CosObj key, CosObj, void* data) {
  auto* state = static_cast<LargestKey*>(data);
  if (CosObjGetType(key) == CosInteger && CosIntegerValue(key) > state->largest)
    state->largest = CosIntegerValue(key);
  return 1;
}

// The root's ParentTree, made with ParentTreeNextKey 0 when missing.
CosObj EnsureParentTree(CosObj root) {
  const CosObj tree = CosDictGet(root, Key("ParentTree"));
  // An existing tree is returned without a look at ParentTreeNextKey; PDSParentTreeAddEntry deals
  // with a missing or outdated one.
  if (IsDict(tree)) return tree;
  if (!CosObjIsNull(tree)) ASRaise(kPDSErrBadStructure);
  const CosObj made = CosNewDict(CosObjGetDoc(root), 1);
  CosDictPut(root, Key("ParentTree"), made);
  // Written even if the root already had a next key, because numbering restarts with the new,
  // empty tree.
  CosDictPut(root, Key("ParentTreeNextKey"), CosNewInteger(CosObjGetDoc(root), 0, 0));
  return made;
}

}  // namespace

ASBool PDDocGetStructTreeRoot(PDDoc doc, CosObj* root) {
  return CatalogStructRoot(PDDocGetCosDoc(doc), root);
}

void PDDocCreateStructTreeRoot(PDDoc doc, CosObj* root) {
  CosDoc cosDoc = PDDocGetCosDoc(doc);
  // An existing root is already in the out parameter at this point, so calling this again never
  // makes a second one.
  if (CatalogStructRoot(cosDoc, root)) return;
  const CosObj made = CosNewDict(cosDoc, 1);
  CosDictPut(made, Key("Type"), CosNewName(cosDoc, 0, Key("StructTreeRoot")));
  CosDictPut(CosDocGetRoot(cosDoc), Key("StructTreeRoot"), made);
  *root = made;
}

ASInt32 PDSTreeRootGetNumKids(CosObj root) {
  PDSCheckStructTreeRoot(root);
  const CosObj kids = CosDictGet(root, Key("K"));
  switch (CosObjGetType(kids)) {
    case CosArray:
      return CosArrayLength(kids);
    // K may hold a lone kid without an array, which counts as one.
    case CosDict:
    case CosInteger:
      return 1;
    default:
      return 0;
  }
}

void PDSTreeRootGetKid(CosObj root, ASInt32 index, CosObj* kid) {
  PDSCheckStructTreeRoot(root);
  const CosObj value = CosDictEntryGetAt(root, Key("K"), index);
  // Stricter than the count: an integer kid is included by PDSTreeRootGetNumKids but raises here.
  // The S of a new element, still the integer 0, is enough to pass.
  if (!IsDict(value) || !CosDictKnown(value, Key("S"))) ASRaise(kPDSErrBadStructure);
  *kid = value;
}

void PDSTreeRootInsertKid(CosObj root, CosObj kid, ASInt32 position) {
  PDSCheckStructTreeRoot(root);
  PDSCheckStructElement(kid);
  // A kid that already has a P is refused, so inserting cannot leave an element listed under two
  // parents. Both tests come before the first write, and a refusal changes nothing.
  if (position < -1 || CosDictKnown(kid, Key("P"))) ASRaise(kPDSErrWrongType);
  CosDictEntryInsertAt(root, Key("K"), kid, position);
  CosDictPut(kid, Key("P"), root);
}

ASBool PDSTreeRootGetRoleMap(CosObj root, CosObj* roleMap) {
  PDSCheckStructTreeRoot(root);
  *roleMap = CosDictGet(root, Key("RoleMap"));
  return !CosObjIsNull(*roleMap);
}

// The map is handed out without a type check; the class map functions below check it themselves on
// each call.
ASBool PDSTreeRootGetClassMap(CosObj root, CosObj* classMap) {
  PDSCheckStructTreeRoot(root);
  *classMap = CosDictGet(root, Key("ClassMap"));
  return !CosObjIsNull(*classMap);
}

void PDSTreeRootCreateRoleMap(CosObj root, CosObj* roleMap) {
  PDSCheckStructTreeRoot(root);
  *roleMap = CosNewDict(CosObjGetDoc(root), 1);
  // A handle to the earlier map that a caller still holds is no longer the root's map after this.
  CosDictPut(root, Key("RoleMap"), *roleMap);
}

void PDSTreeRootCreateClassMap(CosObj root, CosObj* classMap) {
  PDSCheckStructTreeRoot(root);
  *classMap = CosNewDict(CosObjGetDoc(root), 1);
  CosDictPut(root, Key("ClassMap"), *classMap);
}

void PDSElementCreate(PDDoc doc, CosObj* element) {
  CosDoc cosDoc = PDDocGetCosDoc(doc);
  const CosObj made = CosNewDict(cosDoc, 1);
  // Placeholder until PDSElementSetType stores a name. Set the type before calling
  // PDSElementGetType, which reads S as a name. No P is written, so PDSTreeRootInsertKid accepts
  // the new element.
  CosDictPut(made, Key("S"), CosNewInteger(cosDoc, 0, 0));
  *element = made;
}

ASAtom PDSElementGetType(CosObj element) {
  PDSCheckStructElement(element);
  const CosObj type = CosDictGet(element, Key("S"));
  return CosObjIsNull(type) ? static_cast<ASAtom>(-1) : CosNameValue(type);
}

void PDSElementSetType(CosObj element, ASAtom type) {
  PDSCheckStructElement(element);
  CosDictPut(element, Key("S"), CosNewName(CosObjGetDoc(element), 0, type));
}

ASBool PDSElementGetParent(CosObj element, CosObj* parent, ASBool* isRoot) {
  PDSCheckStructElement(element);
  *parent = CosNewNull();
  if (isRoot) *isRoot = 0;
  const CosObj value = CosDictGet(element, Key("P"));
  if (CosObjIsNull(value)) return 0;
  if (!IsDict(value)) ASRaise(kPDSErrBadStructure);
  // The root is recognised by its Type alone; a parent with no Type, or another one, counts as an
  // element. A caller that passes a null isRoot can still tell a root parent: the answer is 1 and
  // the parent null.
  if (TypeIs(value, "StructTreeRoot")) {
    if (isRoot) *isRoot = 1;
  } else {
    *parent = value;
  }
  return 1;
}

ASInt32 PDSElementGetRevision(CosObj element) {
  PDSCheckStructElement(element);
  const CosObj revision = CosDictGet(element, Key("R"));
  // An R that is not an integer also reads as 0, which AddWithRevision takes as no revision to
  // write.
  return CosObjGetType(revision) == CosInteger ? CosIntegerValue(revision) : 0;
}

void PDSElementSetTitle(CosObj element, const ASUns8* bytes, ASInt32 length) {
  PDSCheckStructElement(element);
  CosDictPutNewString(element, Key("T"), reinterpret_cast<const char*>(bytes), length);
}

void PDSElementAddAttrObj(CosObj element, CosObj attrObj) {
  PDSCheckStructElement(element);
  PDSCheckDictOrStream(attrObj);
  // The revision is the element's R at the time of the call: with R 3 and no A yet, the entry
  // becomes [attrObj 3].
  AddWithRevision(element, Key("A"), attrObj, PDSElementGetRevision(element));
}

void PDSElementAddClass(CosObj element, ASAtom classAtom) {
  PDSCheckStructElement(element);
  AddWithRevision(element, Key("C"), CosNewName(CosObjGetDoc(element), 0, classAtom),
                  PDSElementGetRevision(element));
}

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

void PDSClassMapAddAttrObj(CosObj classMap, ASAtom classAtom, CosObj attrObj) {
  PDSCheckDict(classMap);
  PDSCheckDictOrStream(attrObj);
  const CosObj value = CosDictGet(classMap, classAtom);
  switch (CosObjGetType(value)) {
    case CosNull:
      // The first object is stored bare, and PDSClassMapGetNumAttrObjs counts it as 1.
      CosDictPut(classMap, classAtom, attrObj);
      return;
    case CosArray:
      if (CosArrayFind(value, attrObj) < 0)
        CosArrayInsert(value, CosArrayLength(value), attrObj);
      return;
    case CosDict:
    case CosStream:
      // Position 0 means after the single value, so the new object comes second, matching the
      // append in the array case.
      if (!CosObjEqual(value, attrObj)) CosDictEntryInsertAt(classMap, classAtom, attrObj, 0);
      return;
    default:
      ASRaise(kPDSErrBadStructure);
  }
}

void PDSOBJGetParent(CosObj obj, CosObj* element) {
  PDSCheckDictOrStream(obj);
  const CosObj key = CosDictGet(obj, Key("StructParent"));
  CosObj root = CosNewNull();
  // The left test runs first, so the catalog is consulted only for an object with an integer
  // StructParent; the right one also fills in the root used below.
  if (CosObjGetType(key) != CosInteger || !CatalogStructRoot(CosObjGetDoc(obj), &root))
    ASRaise(kPDSErrBadStructure);
  const CosObj value = PDSParentTreeGet(root, CosIntegerValue(key));
  // A missing tree or key arrives here as null and fails the same test as an array or another
  // wrong type.
  if (!IsDict(value)) ASRaise(kPDSErrBadStructure);
  *element = value;
}

CosObj PDSObjRefGetPage(CosObj objRef) {
  if (!IsDict(objRef)) return CosNewNull();
  const CosObj page = CosDictGet(objRef, Key("Pg"));
  if (IsDict(page)) return page;
  CosObj element = CosNewNull();
  // The object may have no StructParent or no usable parent-tree entry, for which PDSOBJGetParent
  // raises. Here that only means the page is unknown, so the error becomes a null answer.
  if (ASCatchToCode([&] { PDSOBJGetParent(CosDictGet(objRef, Key("Obj")), &element); }) != 0)
    return CosNewNull();
  const CosObj elementPage = CosDictGet(element, Key("Pg"));
  return IsDict(elementPage) ? elementPage : CosNewNull();
}

CosObj PDSParentTreeGet(CosObj root, ASInt32 key) {
  const CosObj tree = IsDict(root) ? CosDictGet(root, Key("ParentTree")) : CosNewNull();
  CosObj value = CosNewNull();
  if (IsDict(tree)) PDNumTreeGet(tree, key, &value);
  return value;
}

// Needs an existing structure root and raises without one. The key is not written into the object:
// the caller must store it as StructParent before PDSOBJGetParent can find the value.
ASInt32 PDSParentTreeAddEntry(CosObj obj, CosObj value) {
  CosObj root = CosNewNull();
  if (!CatalogStructRoot(CosObjGetDoc(obj), &root)) ASRaise(kPDSErrBadStructure);
  // Must precede the read of ParentTreeNextKey, since making the tree also sets that key to 0.
  const CosObj tree = EnsureParentTree(root);
  const CosObj next = CosDictGet(root, Key("ParentTreeNextKey"));
  if (!CosObjIsNull(next) && CosObjGetType(next) != CosInteger) ASRaise(kPDSErrBadStructure);
  ASInt32 key = CosObjIsNull(next) ? -1 : CosIntegerValue(next);
  CosObj taken = CosNewNull();
  // A missing, negative or stale next key would overwrite an entry: continue after the largest.
  if (key < 0 || PDNumTreeGet(tree, key, &taken)) {
    // With keys 0, 5 and 9 and a next key of 5, the largest is 9, so the value goes under 10 and
    // the next key becomes 11.
    LargestKey state;
    PDNumTreeEnum(tree, NoteKey, &state);
    if (state.largest == INT_MAX) ASRaise(kPDSErrBadStructure);
    key = state.largest + 1;
  }
  // The key itself would fit, but the key + 1 stored below would overflow.
  if (key == INT_MAX) ASRaise(kPDSErrBadStructure);
  PDNumTreePut(tree, key, value);
  CosDictPut(root, Key("ParentTreeNextKey"), CosNewInteger(CosObjGetDoc(root), 0, key + 1));
  return key;
}

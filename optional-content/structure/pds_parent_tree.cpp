// The parent tree and the reverse links of marked content and object references: a page's (or
// form's) StructParents array indexed by MCID, an object's StructParent, and the MCIDs that
// containers carry in their property dictionaries.
#include <climits>

#include "cos/cos_copy.h"
#include "document/pd_name_tree.h"
#include "optional-content/structure/pds_editing_procs.h"
#include "optional-content/structure/pds_private.h"

using pds::IsDict;
using pds::IsDictOrStream;
using pds::Key;

namespace {

// Starting below zero makes an empty tree yield -1, so the key chosen after it is 0. Negative keys
// never raise the value either.
struct LargestKey {
  ASInt32 largest = -1;
};

// Enumeration callback for PDNumTreeEnum: it keeps the maximum in the LargestKey behind data and
// passes over keys that aren't integers.
ASBool NoteKey(CosObj key, CosObj, void* data) {
  auto* state = static_cast<LargestKey*>(data);
  if (CosObjGetType(key) == CosInteger && CosIntegerValue(key) > state->largest)
    state->largest = CosIntegerValue(key);
  return 1;
}

// A container's or begin-container marker's property dictionary; null when it has none.
CosObj MarkDict(_t_PDEObject* container, ASBool* isInline = nullptr) {
  const PDSEditingProcs& procs = PDSEditing();
  if (!container) ASRaise(kASErrBadParm);
  if (!procs.objectGetType || !procs.markGetDict) ASRaise(kASErrGeneral);
  const ASInt16 type = procs.objectGetType(container);
  if (type != kPDSEditContainer && type != kPDSEditBeginContainer) ASRaise(kASErrBadParm);
  CosObj dict = CosNewNull();
  ASBool inlineDict = 0;
  procs.markGetDict(container, &dict, &inlineDict);
  if (isInline) *isInline = inlineDict;
  return IsDict(dict) ? dict : CosNewNull();
}

// A property list named in the resources (or an indirect one) may be shared by other containers
// and pages: the container's MCID is changed in a direct copy of it, which it then holds inline.
bool MarkDictShared(CosObj dict, ASBool isInline) { return !isInline || CosObjIsIndirect(dict); }

}  // namespace

// The inline direct dictionary is edited in place. Any other is left as it is, and the container
// gets a copy without the MCID, so others using the same property list keep theirs.
void PDSContainerClearMCID(_t_PDEObject* container) {
  ASBool isInline = 0;
  const CosObj dict = MarkDict(container, &isInline);
  if (CosObjIsNull(dict) || !CosDictKnown(dict, Key("MCID"))) return;
  if (!MarkDictShared(dict, isInline)) {
    CosDictRemove(dict, Key("MCID"));
    return;
  }
  if (!PDSEditing().markSetDict) ASRaise(kASErrGeneral);
  const CosDoc doc = CosObjGetDoc(dict);
  const CosObj made = CosObjCopy(dict, doc, 0);
  CosDictRemove(made, Key("MCID"));
  PDSEditing().markSetDict(container, doc, made, 1);
}

// Turns the "no root" answer of CosDocGetStructTreeRoot into kPDSErrBadStructure, so callers can
// use the result as a dictionary without testing it.
CosObj pds::RootOf(CosObj obj) {
  CosObj root = CosNewNull();
  if (!CosDocGetStructTreeRoot(CosObjGetDoc(obj), &root)) ASRaise(kPDSErrBadStructure);
  return root;
}

// The answer -1 stands for a missing property dictionary, a missing MCID and one that isn't an
// integer alike. Callers test for a negative value.
ASInt32 PDSContainerGetMCID(_t_PDEObject* container) {
  const CosObj dict = MarkDict(container);
  if (CosObjIsNull(dict)) return -1;
  const CosObj mcid = CosDictGet(dict, Key("MCID"));
  return CosObjGetType(mcid) == CosInteger ? CosIntegerValue(mcid) : -1;
}

// The container's property dictionary is made (direct, inline) when it has none.
void PDSContainerSetMCID(_t_PDEObject* container, CosDoc doc, ASInt32 mcid) {
  ASBool isInline = 0;
  const CosObj dict = MarkDict(container, &isInline);
  if (!CosObjIsNull(dict) && !MarkDictShared(dict, isInline)) {
    CosDictPut(dict, Key("MCID"), CosNewInteger(CosObjGetDoc(dict), 0, mcid));
    return;
  }
  if (!PDSEditing().markSetDict) ASRaise(kASErrGeneral);
  // The doc argument matters only on this path: the new or copied dictionary is made in it and
  // handed over as inline. The in-place path takes the document from the dictionary.
  const CosObj made = CosObjIsNull(dict) ? CosNewDict(doc, 0) : CosObjCopy(dict, doc, 0);
  CosDictPut(made, Key("MCID"), CosNewInteger(doc, 0, mcid));
  PDSEditing().markSetDict(container, doc, made, 1);
}

CosObj PDSGetParentTree(CosObj obj) {
  const CosObj tree = CosDictGet(pds::RootOf(obj), Key("ParentTree"));
  if (!IsDict(tree)) ASRaise(kPDSErrBadStructure);
  return tree;
}

// Unlike PDSGetParentTree, this makes a missing tree. An entry of another type raises instead of
// being replaced. A new tree always comes with ParentTreeNextKey 0, so the first entry added gets
// key 0.
CosObj PDSEnsureParentTree(CosObj obj) {
  const CosObj root = pds::RootOf(obj);
  const CosObj tree = CosDictGet(root, Key("ParentTree"));
  if (IsDict(tree)) return tree;
  if (!CosObjIsNull(tree)) ASRaise(kPDSErrBadStructure);
  CosDoc doc = CosObjGetDoc(root);
  const CosObj made = PDNumTreeNew(PDDocFromCosDoc(doc));
  CosDictPut(root, Key("ParentTree"), made);
  CosDictPut(root, Key("ParentTreeNextKey"), CosNewInteger(doc, 0, 0));
  return made;
}

// Stores value under an unused key and answers that key, which the caller must then write into its
// own object as StructParent or StructParents. The tree is ensured before the next key is read,
// because making the tree also sets that key.
ASInt32 PDSParentTreeAddEntry(CosObj obj, CosObj value) {
  const CosObj tree = PDSEnsureParentTree(obj);
  const CosObj root = pds::RootOf(obj);
  const CosObj next = CosDictGet(root, Key("ParentTreeNextKey"));
  if (!CosObjIsNull(next) && CosObjGetType(next) != CosInteger) ASRaise(kPDSErrBadStructure);
  ASInt32 key = CosObjIsNull(next) ? -1 : CosIntegerValue(next);
  CosObj taken = CosNewNull();
  // A missing, negative or stale next key would overwrite an entry: continue after the largest.
  if (key < 0 || PDNumTreeGet(tree, key, &taken)) {
    LargestKey state;
    PDNumTreeEnum(tree, NoteKey, &state);
    if (state.largest == INT_MAX) ASRaise(kPDSErrBadStructure);
    key = state.largest + 1;
  }
  // The next key is stored as key + 1, which would overflow here.
  if (key == INT_MAX) ASRaise(kPDSErrBadStructure);
  PDNumTreePut(tree, key, value);
  CosDictPut(root, Key("ParentTreeNextKey"), CosNewInteger(CosObjGetDoc(root), 0, key + 1));
  return key;
}

ASInt32 PDSParentTreeAddArray(CosObj obj) {
  return PDSParentTreeAddEntry(obj, CosNewArray(CosObjGetDoc(obj), 1, 0));
}

// The lenient lookup: a missing root, tree or key gives null and nothing is raised for it.
// PDSParentTreeLookup is the strict one.
CosObj PDSParentTreeGet(CosObj root, ASInt32 key) {
  const CosObj tree = IsDict(root) ? CosDictGet(root, Key("ParentTree")) : CosNewNull();
  CosObj value = CosNewNull();
  if (IsDict(tree)) PDNumTreeGet(tree, key, &value);
  return value;
}

// An object without the index entry gives null, but an index that isn't an integer or has no entry
// in the tree raises, since the object then points at nothing.
CosObj PDSParentTreeLookup(CosObj obj, ASAtom key) {
  if (!IsDictOrStream(obj)) return CosNewNull();
  const CosObj index = CosDictGet(obj, key);
  if (CosObjIsNull(index)) return CosNewNull();
  if (CosObjGetType(index) != CosInteger) ASRaise(kPDSErrBadStructure);
  CosObj value = CosNewNull();
  if (!PDNumTreeGet(PDSGetParentTree(obj), CosIntegerValue(index), &value))
    ASRaise(kPDSErrBadStructure);
  return value;
}

// A page without StructParents raises as well, because the null from the lookup is not an array.
// Callers that allow for its absence test CosDictKnown first.
CosObj PDSGetStructParentsArray(CosObj page) {
  const CosObj array = PDSParentTreeLookup(page, Key("StructParents"));
  if (CosObjGetType(array) != CosArray) ASRaise(kPDSErrBadStructure);
  return array;
}

CosObj PDSEnsureStructParentsArray(CosObj page) {
  PDSCheckDictOrStream(page);
  PDSEnsureParentTree(page);
  if (CosDictKnown(page, Key("StructParents"))) return PDSGetStructParentsArray(page);
  const CosObj array = CosNewArray(CosObjGetDoc(page), 1, 0);
  // The tree entry is made before the page refers to it, so if adding it raises, the page is not
  // left with a key that leads nowhere.
  const ASInt32 key = PDSParentTreeAddEntry(page, array);
  CosDictPut(page, Key("StructParents"), CosNewInteger(CosObjGetDoc(page), 0, key));
  return array;
}

// The new MCID is the array's length: with slots 0 to 4 present, the container gets 5. The slot
// itself isn't filled here, so the caller must store the element before assigning another MCID on
// this page, or the same number is given twice.
ASInt32 PDSAssignMCID(CosObj page, _t_PDEObject* container) {
  const CosObj array = PDSEnsureStructParentsArray(page);
  const ASInt32 mcid = CosArrayLength(array);
  PDSContainerSetMCID(container, CosObjGetDoc(page), mcid);
  return mcid;
}

void PDSSetStructParentsSlotAt(CosObj page, ASInt32 mcid, CosObj element) {
  PDSCheckDictOrStream(page);
  if (!CosDictKnown(page, Key("StructParents")) || mcid < 0) ASRaise(kPDSErrBadStructure);
  CosArrayPut(PDSGetStructParentsArray(page), mcid, element);
}

void PDSSetStructParentsSlot(CosObj page, _t_PDEObject* container, CosObj element) {
  PDSSetStructParentsSlotAt(page, PDSContainerGetMCID(container), element);
}

// A missing StructParents or a negative MCID, as PDSContainerGetMCID gives for an unmarked
// container, is simply ignored. The slot is set to null rather than removed, because removing it
// would shift the later slots away from their MCIDs.
void PDSClearStructParentsSlot(CosObj page, ASInt32 mcid) {
  if (!IsDictOrStream(page) || !CosDictKnown(page, Key("StructParents")) || mcid < 0) return;
  const CosObj array = PDSGetStructParentsArray(page);
  if (mcid < CosArrayLength(array)) CosArrayPut(array, mcid, CosNewNull());
  // One slot still in use keeps the array; otherwise it goes from the tree together with the
  // page's key.
  for (ASInt32 i = 0; i < CosArrayLength(array); ++i)
    if (!CosObjIsNull(CosArrayGet(array, i))) return;
  PDSRemovePageStructParents(page);
}

// The slot must be cleared first: its index is read from the container's MCID, which the second
// step removes.
void PDSUnlinkMCContainer(CosObj page, _t_PDEObject* container) {
  PDSClearStructParentsSlot(page, PDSContainerGetMCID(container));
  PDSContainerClearMCID(container);
}

// The page's key is dropped even when the root or tree is missing or the key isn't an integer, so
// cleanup also works on an incomplete structure.
void PDSRemovePageStructParents(CosObj page) {
  const CosObj key = CosDictGet(page, Key("StructParents"));
  if (CosObjIsNull(key)) return;
  if (CosObjGetType(key) == CosInteger) {
    CosObj root = CosNewNull();
    if (CosDocGetStructTreeRoot(CosObjGetDoc(page), &root)) {
      const CosObj tree = CosDictGet(root, Key("ParentTree"));
      if (IsDict(tree)) PDNumTreeRemove(tree, CosIntegerValue(key));
    }
  }
  CosDictRemove(page, Key("StructParents"));
}

// An object has one StructParent, so linking it again raises kPDSErrConflict until PDSObjUnlink
// has run. The tree entry holds the element itself, not an array as for a page.
void PDSObjLink(CosObj obj, CosObj element) {
  PDSCheckDictOrStream(obj);
  if (CosDictKnown(obj, Key("StructParent"))) ASRaise(kPDSErrConflict);
  const ASInt32 key = PDSParentTreeAddEntry(obj, element);
  CosDictPut(obj, Key("StructParent"), CosNewInteger(CosObjGetDoc(obj), 0, key));
}

void PDSObjUnlink(CosObj obj) {
  if (!IsDictOrStream(obj)) return;
  const CosObj key = CosDictGet(obj, Key("StructParent"));
  if (CosObjIsNull(key)) return;
  if (CosObjGetType(key) == CosInteger) {
    CosObj root = CosNewNull();
    if (CosDocGetStructTreeRoot(CosObjGetDoc(obj), &root)) {
      const CosObj tree = CosDictGet(root, Key("ParentTree"));
      if (IsDict(tree)) PDNumTreeRemove(tree, CosIntegerValue(key));
    }
  }
  CosDictRemove(obj, Key("StructParent"));
}

// Reuses the container's MCID when it has one; otherwise a new one is assigned against the page's
// array. Storing the element in that slot is left to the caller.
CosObj PDSMakeMCRForContainer(CosObj page, _t_PDEObject* container) {
  ASInt32 mcid = PDSContainerGetMCID(container);
  if (mcid < 0) mcid = PDSAssignMCID(page, container);
  CosDoc doc = CosObjGetDoc(page);
  const CosObj mcr = CosNewDict(doc, 0);
  CosDictPut(mcr, Key("Type"), CosNewName(doc, 0, Key("MCR")));
  CosDictPut(mcr, Key("Pg"), page);
  CosDictPut(mcr, Key("MCID"), CosNewInteger(doc, 0, mcid));
  return mcr;
}

CosObj PDSMakeStmMCRForContainer(CosObj page, _t_PDEObject* container, CosObj stream,
                                 CosObj owner) {
  ASInt32 mcid = PDSContainerGetMCID(container);
  // MCIDs of content in a stream are numbered by the stream's own StructParents array, not the
  // page's.
  if (mcid < 0) mcid = PDSAssignMCID(stream, container);
  CosDoc doc = CosObjGetDoc(stream);
  const CosObj mcr = CosNewDict(doc, 0);
  CosDictPut(mcr, Key("Type"), CosNewName(doc, 0, Key("MCR")));
  CosDictPut(mcr, Key("Stm"), stream);
  if (!CosObjIsNull(owner)) CosDictPut(mcr, Key("StmOwn"), owner);
  if (IsDict(page)) CosDictPut(mcr, Key("Pg"), page);
  CosDictPut(mcr, Key("MCID"), CosNewInteger(doc, 0, mcid));
  return mcr;
}

// ---- Queries ----

void PDSMCGetParent(CosObj page, _t_PDEObject* container, CosObj* element) {
  PDSCheckDictOrStream(page);
  if (!CosDictKnown(page, Key("StructParents"))) ASRaise(kPDSErrBadStructure);
  const ASInt32 mcid = PDSContainerGetMCID(container);
  if (mcid < 0) ASRaise(kPDSErrBadStructure);
  const CosObj value = CosArrayGet(PDSGetStructParentsArray(page), mcid);
  if (!IsDict(value)) ASRaise(kPDSErrBadStructure);
  if (element) *element = value;
}

// Answers 0 only for an index outside the array. A cleared slot gives 1 with a null entry, so
// callers must test the entry as well.
ASBool PDSMCGetParentTreeEntry(CosObj page, ASInt32 index, CosObj* entry) {
  PDSCheckDictOrStream(page);
  if (!CosDictKnown(page, Key("StructParents"))) ASRaise(kPDSErrBadStructure);
  const CosObj array = PDSGetStructParentsArray(page);
  if (index < 0 || index >= CosArrayLength(array)) return 0;
  if (entry) *entry = CosArrayGet(array, index);
  return 1;
}

void PDSOBJGetParent(CosObj obj, CosObj* element) {
  PDSCheckDictOrStream(obj);
  const CosObj key = CosDictGet(obj, Key("StructParent"));
  CosObj root = CosNewNull();
  // The root is looked up only when the key is an integer; both failures raise the same error.
  if (CosObjGetType(key) != CosInteger || !CosDocGetStructTreeRoot(CosObjGetDoc(obj), &root))
    ASRaise(kPDSErrBadStructure);
  const CosObj value = PDSParentTreeGet(root, CosIntegerValue(key));
  if (!IsDict(value)) ASRaise(kPDSErrBadStructure);
  if (element) *element = value;
}

// The reference's own Pg wins; otherwise the Pg of the element that the referenced object's
// StructParent leads to is used.
CosObj PDSObjRefGetPage(CosObj objRef) {
  if (!IsDict(objRef)) return CosNewNull();
  const CosObj page = CosDictGet(objRef, Key("Pg"));
  if (IsDict(page)) return page;
  CosObj element = CosNewNull();
  // PDSOBJGetParent raises for an object that is missing or not linked. Here that only means that
  // no page is known, so the error is caught and becomes null.
  if (ASCatchToCode([&] { PDSOBJGetParent(CosDictGet(objRef, Key("Obj")), &element); }) != 0)
    return CosNewNull();
  const CosObj elementPage = CosDictGet(element, Key("Pg"));
  return IsDict(elementPage) ? elementPage : CosNewNull();
}

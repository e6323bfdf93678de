// Logical structure read and written straight on the document's objects: the structure tree root
// with its role and class maps, elements' own entries, kids and their reverse links (P, the parent
// tree, StructParent(s), MCIDs), the page fix-ups and user properties. Elements, the root,
// attribute objects and the maps are their CosObj handles.
#pragma once

#include "cos/cos.h"
#include "support/core/as_errors.h"
#include "support/text/as_text.h"

struct _t_PDDoc;
struct _t_PDEObject;
class PDSMCRefRec;

// Error codes of the structure layer.
constexpr ASErrorCode kPDSErrNotPresent = 0x40110000;
constexpr ASErrorCode kPDSErrBadStructure = 0x40110001;  // a required entry missing or wrong
constexpr ASErrorCode kPDSErrBadIDTree = 0x40110002;
constexpr ASErrorCode kPDSErrWrongType = 0x40110003;  // not an element, root, dictionary, ...
constexpr ASErrorCode kPDSErrConflict = 0x40110004;

// One piece of marked content. No pointers: the size word is our sizeof, and a caller's shorter
// record is filled as far as it goes.
struct PDSMCInfo {
  ASInt32 size;
  ASInt32 mcid;
  ASUns16 directContent;  // the page's own content: Stm and StmOwn are null
  CosObj stm;
  CosObj stmOwn;
  CosObj page;
};

// ---- Root ----
// True with the catalog's StructTreeRoot; 0x40110001 when it is there but not a dictionary. The
// document form asks a progressively read document for the structure first.
ASBool PDDocGetStructTreeRoot(_t_PDDoc* doc, CosObj* root);
ASBool CosDocGetStructTreeRoot(CosDoc doc, CosObj* root);
// The catalog's StructTreeRoot, made (indirect, Type StructTreeRoot) when missing.
void PDDocCreateStructTreeRoot(_t_PDDoc* doc, CosObj* root);
void PDDocRemoveStructTreeRoot(_t_PDDoc* doc);
ASInt32 PDSTreeRootGetNumKids(CosObj root);
// The kid must be a structure element (0x40110001 otherwise).
void PDSTreeRootGetKid(CosObj root, ASInt32 index, CosObj* kid);
// Puts the kid into K after position (-1: first) and sets its P to the root.
void PDSTreeRootInsertKid(CosObj root, CosObj kid, ASInt32 position);
void PDSTreeRootRemoveKid(CosObj root, CosObj kid);
void PDSTreeRootReplaceKid(CosObj root, CosObj oldKid, CosObj newKid);
// Whether the map is there; out the map or null. The root is checked (0x40110003).
ASBool PDSTreeRootGetRoleMap(CosObj root, CosObj* roleMap);
ASBool PDSTreeRootGetClassMap(CosObj root, CosObj* classMap);
// A new indirect empty map replaces any.
void PDSTreeRootCreateRoleMap(CosObj root, CosObj* roleMap);
void PDSTreeRootCreateClassMap(CosObj root, CosObj* classMap);
void PDSTreeRootRemoveRoleMap(CosObj root);
void PDSTreeRootRemoveClassMap(CosObj root);
// A copy of the role map made in the root's document becomes its RoleMap.
void PDSTreeRootSetRoleMapCopy(CosObj roleMap, CosObj root, CosObj* copy);
// The element of an ID: false without IDTree; 0x40110003 for no bytes, 0x40110002 for an IDTree
// that is not a dictionary.
ASBool PDSTreeRootGetElementFromID(CosObj root, const char* id, ASInt32 length, CosObj* element);

// ---- Elements ----
// A new indirect element with S the integer 0, valid at once; set its type next.
void PDSElementCreate(_t_PDDoc* doc, CosObj* element);
// S as an atom, -1 when it is missing; S that is not a name raises 0x20010012.
ASAtom PDSElementGetType(CosObj element);
void PDSElementSetType(CosObj element, ASAtom type);
// Whether P exists (a dictionary, else 0x40110001); a root parent gives null and *isRoot set.
ASBool PDSElementGetParent(CosObj element, CosObj* parent, ASBool* isRoot);
// String entries as raw bytes: the length; with a buffer, the bytes and a NUL (the caller gives
// length + 1 bytes); 0 and an empty buffer when missing.
ASInt32 PDSElementGetTitle(CosObj element, ASUns8* buffer);
ASInt32 PDSElementGetAlt(CosObj element, ASUns8* buffer);
ASInt32 PDSElementGetActualText(CosObj element, ASUns8* buffer);
ASInt32 PDSElementGetLanguage(CosObj element, ASUns8* buffer);
ASBool PDSElementHasAlt(CosObj element);
ASBool PDSElementHasActualText(CosObj element);
ASBool PDSElementHasLanguage(CosObj element);
void PDSElementSetTitle(CosObj element, const ASUns8* bytes, ASInt32 length);
void PDSElementSetAlt(CosObj element, const ASUns8* bytes, ASInt32 length);
void PDSElementSetActualText(CosObj element, const ASUns8* bytes, ASInt32 length);
void PDSElementSetLanguage(CosObj element, const ASUns8* bytes, ASInt32 length);
// R, 0 when missing.
ASInt32 PDSElementGetRevision(CosObj element);
void PDSElementIncrementRevision(CosObj element);
// A: attribute objects with their revisions. GetAttrObj answers the revision, -1 without A.
ASInt32 PDSElementGetNumAttrObjs(CosObj element);
ASInt32 PDSElementGetAttrObj(CosObj element, ASInt32 index, CosObj* attrObj);
ASBool PDSElementHasAttrObj(CosObj element, CosObj attrObj);
// Adds to A (or C) unless it holds the object already, followed by R when R is not 0.
void PDSElementAddAttrObj(CosObj element, CosObj attrObj);
void PDSElementRemoveAttrObj(CosObj element, CosObj attrObj);
void PDSElementRemoveAllAttrObjs(CosObj element);
// C: class names with their revisions. GetClass raises 0x40110000 without C.
ASInt32 PDSElementGetNumClasses(CosObj element);
ASInt32 PDSElementGetClass(CosObj element, ASInt32 index, ASAtom* classAtom);
ASBool PDSElementHasClass(CosObj element, ASAtom classAtom);
void PDSElementAddClass(CosObj element, ASAtom classAtom);
void PDSElementRemoveClass(CosObj element, ASAtom classAtom);
void PDSElementRemoveAllClasses(CosObj element);
// ID: the length; with a buffer the bytes (no NUL). A non-string raises 0x40110001.
ASInt32 PDSElementGetID(CosObj element, ASUns8* buffer);
// A used ID raises 0x40110004 and changes nothing; a previous ID stays in the IDTree.
void PDSElementSetID(CosObj element, const ASUns8* id, ASInt32 length);
void PDSElementRemoveID(CosObj element);
ASBool PDSElementGetStructTreeRoot(CosObj element, CosObj* root);
// Removes from a single-or-array entry the object and the revision that follows it.
void PDSValueRemoveWithRevision(CosObj dict, ASAtom key, CosObj value);

// ---- Attribute objects ----
ASAtom PDSAttrObjGetOwner(CosObj attrObj);
void PDSAttrObjCreate(_t_PDDoc* doc, ASAtom owner, ASBool indirect, CosObj* attrObj);
void PDSAttrObjCreateFromStream(ASAtom owner, CosObj stream, CosObj* attrObj);

// ---- Role maps ----
// The mapped type, -1 when none.
ASAtom PDSRoleMapGetDirectMapping(CosObj roleMap, ASAtom type);
// Whether following the map from `from` reaches `to`; a type met twice ends the walk with false.
ASBool PDSRoleMapDoesMap(CosObj roleMap, ASAtom from, ASAtom to);
void PDSRoleMapMap(CosObj roleMap, ASAtom from, ASAtom to);
void PDSRoleMapUnmapSrc(CosObj roleMap, ASAtom type, ASBool redirect);
void PDSRoleMapUnmapDst(CosObj roleMap, ASAtom type);

// ---- Class maps ----
// The class's array length, 1 for another value, 0 when missing.
ASInt32 PDSClassMapGetNumAttrObjs(CosObj classMap, ASAtom classAtom);
// The attribute object at the index, or null.
void PDSClassMapGetAttrObj(CosObj classMap, ASAtom classAtom, ASInt32 index, CosObj* attrObj);
// The object (dictionary or stream, else 0x40110003) joins the class unless it is there.
void PDSClassMapAddAttrObj(CosObj classMap, ASAtom classAtom, CosObj attrObj);
void PDSClassMapRemoveClass(CosObj classMap, ASAtom classAtom);
// Class -1: from every class.
void PDSClassMapRemoveAttrObj(CosObj classMap, ASAtom classAtom, CosObj attrObj);

// ---- Kids ----
// Kid kinds answered by the kid access: the atoms StructElem, MC and OBJR.
ASInt32 PDSKidsCount(CosObj kids);
ASInt32 PDSElementGetNumKids(CosObj element);
// Every output is optional. The container is looked up in page content only when asked.
ASAtom PDSElementGetKidInfo(CosObj element, ASInt32 index, CosObj* kid, ASInt32* mcid,
                            PDSMCInfo* info, _t_PDEObject** container, CosObj* page);
ASAtom PDSElementGetKid(CosObj element, ASInt32 index, CosObj* kid, _t_PDEObject** container,
                        CosObj* page);
ASAtom PDSElementGetKidWithMCID(CosObj element, ASInt32 index, CosObj* kid, ASInt32* mcid,
                                _t_PDEObject** container, CosObj* page);
ASAtom PDSElementGetKidWithMCInfo(CosObj element, ASInt32 index, CosObj* kid, PDSMCInfo* info,
                                  _t_PDEObject** container, CosObj* page);
// The page of the first kid, depth first, that has one; null when none.
CosObj PDSElementGetFirstPage(CosObj element, ASAtom* kind, CosObj* obj, ASInt32* mcid);

void PDSElementInsertKid(CosObj parent, CosObj kid, ASInt32 position);
// Container: a marked-content container or begin-container marker of the page's content.
void PDSElementInsertMCKid(CosObj element, CosObj page, _t_PDEObject* container, ASInt32 position);
void PDSElementInsertStmMCKid(CosObj element, CosObj page, _t_PDEObject* container,
                              ASInt32 position, CosObj stream, CosObj owner);
void PDSElementInsertMCKidEx(CosObj element, CosObj page, CosObj stream, CosObj owner,
                             _t_PDEObject* container, ASInt32 position);
void PDSElementInsertOBJRKid(CosObj element, CosObj page, CosObj obj, ASInt32 position);
void PDSElementInsertMCRefKid(CosObj element, PDSMCRefRec* ref, ASInt32 position);
void PDSElementRemoveKid(CosObj element, CosObj kid);
void PDSElementReplaceKid(CosObj element, CosObj oldKid, CosObj newKid);
void PDSElementRemoveMCKid(CosObj element, CosObj page, _t_PDEObject* container);
void PDSElementMoveMCKid(CosObj element, CosObj oldPage, CosObj newPage,
                         _t_PDEObject* oldContainer, _t_PDEObject* newContainer);
// The index of the removed OBJR kid, -1 when the object has none.
ASInt32 PDSElementRemoveOBJRKid(CosObj element, CosObj obj);
void PDSElementReplaceOBJRObject(CosObj element, CosObj oldObj, CosObj newObj, CosObj newPage);
void PDSElementRemoveMCRForContainer(CosObj element, CosObj stream, _t_PDEObject* container);
void PDSTreeRootReplaceStreamRef(CosObj root, CosObj oldStream, CosObj newStream);

// ---- Marked content and object references ----
void PDSMCGetParent(CosObj page, _t_PDEObject* container, CosObj* element);
void PDSMCGetInfo(CosObj page, _t_PDEObject* container, PDSMCInfo* info);
ASBool PDSMCGetParentTreeEntry(CosObj page, ASInt32 index, CosObj* entry);
// The element that the parent tree gives under the object's StructParent: a missing key or an
// entry that is not a dictionary raises 0x40110001.
void PDSOBJGetParent(CosObj obj, CosObj* element);
// Page of an object reference: its Pg, else the Pg of its object's element; null when neither.
CosObj PDSObjRefGetPage(CosObj objRef);
// The container's MCID (from its property dictionary), -1 when it has none.
ASInt32 PDSContainerGetMCID(_t_PDEObject* container);

// ---- Parent tree ----
CosObj PDSGetParentTree(CosObj obj);
CosObj PDSEnsureParentTree(CosObj obj);
// Adds value under ParentTreeNextKey of the object's document and answers the key. A tree
// without a next key, or whose next key is taken, continues after its largest key.
ASInt32 PDSParentTreeAddEntry(CosObj obj, CosObj value);
ASInt32 PDSParentTreeAddArray(CosObj obj);
// The parent tree's value under the object's integer entry `key`; null when the object lacks it.
CosObj PDSParentTreeLookup(CosObj obj, ASAtom key);
// The parent tree's value under key, or null (also when there is no tree).
CosObj PDSParentTreeGet(CosObj root, ASInt32 key);
CosObj PDSGetStructParentsArray(CosObj page);
CosObj PDSEnsureStructParentsArray(CosObj page);
ASInt32 PDSAssignMCID(CosObj page, _t_PDEObject* container);
void PDSSetStructParentsSlot(CosObj page, _t_PDEObject* container, CosObj element);
void PDSUnlinkMCContainer(CosObj page, _t_PDEObject* container);
void PDSRemovePageStructParents(CosObj page);

// ---- Page fix-ups ----
// Before pages first..first+count-1 leave the document: their marked content and object
// references leave the tree.
void PDSStructDetachPages(_t_PDDoc* doc, ASInt32 first, ASInt32 count);
// A page brought in from another document: no StructParents, and its containers lose MCIDs.
void PDSPageClearStructure(struct _t_PDPage* page);
// StructParents or StructParent on the page, or on a form of its own Resources.
ASBool PDSPageHasStructParents(struct _t_PDPage* page);

// ---- User properties ----
using PDSUserPropertiesElementProc = ASBool (*)(CosObj element, CosObj ancestor, void* data);
using PDSUserPropertiesTextProc = ASBool (*)(ASText name, ASText value, void* data);
using PDSUserPropertiesCosProc = ASBool (*)(CosObj entry, void* data);
ASBool PDSMarkInfoHasUserProperties(_t_PDDoc* doc);
ASBool PDSEnumUserPropertiesElements(_t_PDDoc* doc, PDSUserPropertiesElementProc proc,
                                     void* data);
ASBool PDSElementHasUserProperties(CosObj element);
ASBool PDSElementEnumUserPropertiesAsText(CosObj element, PDSUserPropertiesTextProc proc,
                                          void* data, ASBool includeHidden);
ASBool PDSElementEnumUserPropertiesAsCos(CosObj element, PDSUserPropertiesCosProc proc, void* data,
                                         ASBool includeHidden);
CosObj PDSElementFindUserPropertiesAncestor(CosObj element);
ASBool PDSElementEnumUserPropertiesElements(CosObj element, PDSUserPropertiesElementProc proc,
                                            void* data);
ASBool PDSElementIsTreeRoot(CosObj obj);
ASBool PDSAttrObjIsUserProperties(CosObj obj);
// A short display text of a value: reals "%1.7g", strings as PDF text, "<< ... >>" for
// dictionaries, "[ ... ]" for arrays.
void CosObjToDisplayText(ASText text, CosObj value);

// ---- Tables ----
// The operations of "PDSRead" and "PDSWrite" at a selector (1-based), null outside.
void* PDSReadEntry(ASUns32 selector);
void* PDSWriteEntry(ASUns32 selector);
// Fills the object layer's structure procedures (the catalog's root and name-tree maker).
void PDSFillCosProcs();

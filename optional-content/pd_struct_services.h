// Logical structure as plain object edits: the structure tree root, its role and class maps and
// kids, structure elements' own entries, object references and parent-tree keys. Elements, the
// root, attribute objects and the maps are their CosObj handles.
#pragma once

#include "cos/cos.h"
#include "support/core/as_errors.h"

struct _t_PDDoc;

// Error codes of the structure layer.
constexpr ASErrorCode kPDSErrNotPresent = 0x40110000;
constexpr ASErrorCode kPDSErrBadStructure = 0x40110001;  // a required entry missing or wrong
constexpr ASErrorCode kPDSErrBadIDTree = 0x40110002;
constexpr ASErrorCode kPDSErrWrongType = 0x40110003;  // not an element, root, dictionary, ...
constexpr ASErrorCode kPDSErrConflict = 0x40110004;

// ---- Root ----
// True with the catalog's StructTreeRoot; 0x40110001 when it is there but not a dictionary.
ASBool PDDocGetStructTreeRoot(_t_PDDoc* doc, CosObj* root);
// The catalog's StructTreeRoot, made (indirect, Type StructTreeRoot) when missing.
void PDDocCreateStructTreeRoot(_t_PDDoc* doc, CosObj* root);
ASInt32 PDSTreeRootGetNumKids(CosObj root);
// The kid must be a structure element (0x40110001 otherwise).
void PDSTreeRootGetKid(CosObj root, ASInt32 index, CosObj* kid);
// Puts the kid into K after position (-1: first) and sets its P to the root.
void PDSTreeRootInsertKid(CosObj root, CosObj kid, ASInt32 position);
// Whether the map is there; out the map or null. The root is checked (0x40110003).
ASBool PDSTreeRootGetRoleMap(CosObj root, CosObj* roleMap);
ASBool PDSTreeRootGetClassMap(CosObj root, CosObj* classMap);
// A new indirect empty map replaces any.
void PDSTreeRootCreateRoleMap(CosObj root, CosObj* roleMap);
void PDSTreeRootCreateClassMap(CosObj root, CosObj* classMap);

// ---- Elements ----
// A new indirect element with S the integer 0, valid at once; set its type next.
void PDSElementCreate(_t_PDDoc* doc, CosObj* element);
// S as an atom, -1 when it is missing; an element without S raises 0x40110003.
ASAtom PDSElementGetType(CosObj element);
void PDSElementSetType(CosObj element, ASAtom type);
// Whether P exists (a dictionary, else 0x40110001); a root parent gives null and *isRoot set.
ASBool PDSElementGetParent(CosObj element, CosObj* parent, ASBool* isRoot);
// R, 0 when missing.
ASInt32 PDSElementGetRevision(CosObj element);
void PDSElementSetTitle(CosObj element, const ASUns8* bytes, ASInt32 length);
// Adds to A (or C) unless it holds the object already, followed by R when R is not 0.
void PDSElementAddAttrObj(CosObj element, CosObj attrObj);
void PDSElementAddClass(CosObj element, ASAtom classAtom);

// ---- Class maps ----
// The class's array length, 1 for another value, 0 when missing.
ASInt32 PDSClassMapGetNumAttrObjs(CosObj classMap, ASAtom classAtom);
// The attribute object at the index, or null.
void PDSClassMapGetAttrObj(CosObj classMap, ASAtom classAtom, ASInt32 index, CosObj* attrObj);
// The object (dictionary or stream, else 0x40110003) joins the class unless it is there.
void PDSClassMapAddAttrObj(CosObj classMap, ASAtom classAtom, CosObj attrObj);

// ---- Object references and the parent tree ----
// The element that the parent tree gives under the object's StructParent: a missing key or an
// entry that is not a dictionary raises 0x40110001.
void PDSOBJGetParent(CosObj obj, CosObj* element);
// Page of an object reference: its Pg, else the Pg of its object's element; null when neither.
CosObj PDSObjRefGetPage(CosObj objRef);
// Adds value under ParentTreeNextKey of the object's document (the tree made when missing) and
// answers the key. A tree without a next key, or whose next key is taken, continues after its
// largest key.
ASInt32 PDSParentTreeAddEntry(CosObj obj, CosObj value);
// The parent tree's value under key, or null (also when there is no tree).
CosObj PDSParentTreeGet(CosObj root, ASInt32 key);

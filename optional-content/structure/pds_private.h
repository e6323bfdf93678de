// Helpers the structure sources share; no other module includes this.
#pragma once

#include "cos/cos.h"
#include "cos/cos_typed_values.h"
#include "optional-content/structure/pds_structure.h"

namespace pds {

inline ASAtom Key(const char* name) { return ASAtomFromString(name); }
inline bool IsDict(CosObj obj) { return CosObjGetType(obj) == CosDict; }
inline bool IsDictOrStream(CosObj obj) {
  const CosType kind = CosObjGetType(obj);
  return kind == CosDict || kind == CosStream;
}
inline bool TypeIs(CosObj dict, const char* type) {
  const CosObj value = CosDictGet(dict, Key("Type"));
  return CosObjGetType(value) == CosName && CosNameValue(value) == Key(type);
}

// The structure tree root of the object's document; 0x40110001 when there is none.
CosObj RootOf(CosObj obj);

// The container in the page's (or the MCR's form's) content that a marked-content kid names;
// 0x40110001 when none is found.
_t_PDEObject* FindMCContainer(CosObj kid, CosObj element);
// Removes every MC kid of the element whose page (Stm, else Pg) is `page` and whose MCID is
// `mcid` (-1: any); answers how many went. Pg goes when the element is left without kids.
ASInt32 RemoveMCKidsOn(CosObj element, CosObj page, ASInt32 mcid);

}  // namespace pds

struct _t_PDEObject;
void PDSContainerSetMCID(_t_PDEObject* container, CosDoc doc, ASInt32 mcid);
void PDSContainerClearMCID(_t_PDEObject* container);
void PDSSetStructParentsSlotAt(CosObj page, ASInt32 mcid, CosObj element);
// Entry mcid := null; a page array left all null loses StructParents and its tree entry.
void PDSClearStructParentsSlot(CosObj page, ASInt32 mcid);
// StructParent := a new parent-tree key for the element (0x40110004 when it has one).
void PDSObjLink(CosObj obj, CosObj element);
void PDSObjUnlink(CosObj obj);
CosObj PDSMakeMCRForContainer(CosObj page, _t_PDEObject* container);
CosObj PDSMakeStmMCRForContainer(CosObj page, _t_PDEObject* container, CosObj stream,
                                 CosObj owner);

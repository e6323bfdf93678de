// Structure kids: reading them, and inserting, removing, replacing and moving them with their
// reverse links kept in step (P, the page's parent-tree array, StructParent, container MCIDs).
#include <cstring>
#include <set>
#include <vector>

#include "cos/cos_typed_values.h"
#include "optional-content/structure/pds_editing_procs.h"
#include "optional-content/structure/pds_mc_ref.h"
#include "optional-content/structure/pds_private.h"

using pds::IsDict;
using pds::IsDictOrStream;
using pds::Key;
using pds::TypeIs;

namespace {

ASAtom KindStructElem() { return Key("StructElem"); }
ASAtom KindMC() { return Key("MC"); }
ASAtom KindOBJR() { return Key("OBJR"); }

// K may hold one kid directly instead of an array. With K = 5, index 0 gives 5 and index 1 gives
// null.
CosObj KidAt(CosObj element, ASInt32 index) {
  const CosObj kids = CosDictGet(element, Key("K"));
  if (CosObjGetType(kids) == CosArray) return CosArrayGet(kids, index);
  return index == 0 ? kids : CosNewNull();
}

// The page an MC kid's content lies in: Stm for content of a form, else the MCR's Pg, else the
// element's Pg.
CosObj MCKidOwner(CosObj kid, CosObj element) {
  if (IsDict(kid)) {
    const CosObj stm = CosDictGet(kid, Key("Stm"));
    if (IsDictOrStream(stm)) return stm;
    const CosObj pg = CosDictGet(kid, Key("Pg"));
    if (!CosObjIsNull(pg)) return pg;
  }
  // A bare integer kid has no page of its own and depends on the element's Pg. Changing Pg while
  // such kids remain would move them to another page, so the insert and move code below guards it.
  return CosDictGet(element, Key("Pg"));
}

// An integer kid is itself the MCID. A dictionary kid must carry an integer MCID entry, and
// anything else raises.
ASInt32 MCKidMCID(CosObj kid) {
  if (CosObjGetType(kid) == CosInteger) return CosIntegerValue(kid);
  const CosObj mcid = CosDictGet(kid, Key("MCID"));
  if (CosObjGetType(mcid) != CosInteger) ASRaise(kPDSErrBadStructure);
  return CosIntegerValue(mcid);
}

bool IsMCKid(CosObj kid) {
  return CosObjGetType(kid) == CosInteger || (IsDict(kid) && TypeIs(kid, "MCR"));
}

void InsertIntoK(CosObj element, CosObj value, ASInt32 position) {
  CosDictEntryInsertAt(element, Key("K"), value, position);
}

// Takes the kid at index out of K: an array left with one kid becomes that kid, an emptied one
// (or K that was the kid) goes.
void RemoveKAt(CosObj element, ASInt32 index) {
  // Kids after index move down by one and K may stop being an array, so indexes and counts taken
  // earlier are stale once this returns.
  const CosObj kids = CosDictGet(element, Key("K"));
  if (CosObjGetType(kids) == CosArray) {
    CosArrayRemoveAt(kids, index);
    CosDictEntryCollapse(element, kids, Key("K"));
  } else if (index == 0) {
    CosDictRemove(element, Key("K"));
  }
}

// Gives the first equal kid, or -1, so when a kid is listed twice the later entry is not reached.
ASInt32 FindKid(CosObj element, CosObj kid) {
  const ASInt32 count = PDSElementGetNumKids(element);
  for (ASInt32 i = 0; i < count; ++i)
    if (CosObjEqual(KidAt(element, i), kid)) return i;
  return -1;
}

// The reverse link of a kid, made or undone.
void LinkKid(CosObj element, CosObj kid) {
  // A bare integer matches no branch here and its parent-tree slot is left alone.
  // PDSElementInsertMCKid and PDSElementInsertMCRefKid fill that slot themselves.
  if (IsDict(kid) && TypeIs(kid, "MCR")) {
    const ASInt32 mcid = MCKidMCID(kid);
    // The MCID is the index into the owner's array, so a negative one has no slot.
    if (mcid < 0) ASRaise(kPDSErrBadStructure);
    CosArrayPut(PDSEnsureStructParentsArray(MCKidOwner(kid, element)), mcid, element);
  } else if (IsDict(kid) && TypeIs(kid, "OBJR")) {
    PDSObjLink(CosDictGet(kid, Key("Obj")), element);
  } else if (IsDict(kid)) {
    CosDictPut(kid, Key("P"), element);
  }
}

void UnlinkKid(CosObj element, CosObj kid) {
  if (IsDict(kid) && TypeIs(kid, "MCR")) {
    // The owner is found the same way as in LinkKid, so the slot cleared is in the array that was
    // written: the form's for a kid with Stm, otherwise the page's. This reads the element's Pg,
    // which must still be in place.
    PDSClearStructParentsSlot(MCKidOwner(kid, element), MCKidMCID(kid));
  } else if (IsDict(kid) && TypeIs(kid, "OBJR")) {
    PDSObjUnlink(CosDictGet(kid, Key("Obj")));
  } else if (IsDict(kid)) {
    CosDictRemove(kid, Key("P"));
  }
}

// The OBJR kid of an object, -1 when none.
ASInt32 FindOBJRKid(CosObj element, CosObj obj) {
  const ASInt32 count = PDSElementGetNumKids(element);
  for (ASInt32 i = 0; i < count; ++i) {
    const CosObj kid = KidAt(element, i);
    if (IsDict(kid) && TypeIs(kid, "OBJR") && CosObjEqual(CosDictGet(kid, Key("Obj")), obj))
      return i;
  }
  return -1;
}

void CheckPosition(ASInt32 position) {
  // -1 is the lowest position let through; it is handed on to the insertion into K unchanged.
  if (position < -1) ASRaise(kPDSErrWrongType);
}

void CheckPageOrStream(CosObj obj) {
  if (!IsDictOrStream(obj)) ASRaise(kPDSErrWrongType);
}

// Searches depth first in kid order and returns the page of the first content or object kid that
// has one. The out parameters are written just at that kid, so they stay untouched when the result
// is null.
CosObj FirstPageOf(CosObj element, ASAtom* kind, CosObj* obj, ASInt32* mcid,
                   std::set<ASUns32>& visited) {
  const ASInt32 count = PDSElementGetNumKids(element);
  for (ASInt32 i = 0; i < count; ++i) {
    CosObj kid = CosNewNull();
    ASInt32 kidMCID = 0;
    CosObj page = CosNewNull();
    const ASAtom kidKind = PDSElementGetKidInfo(element, i, &kid, &kidMCID, nullptr, nullptr, &page);
    // A structure element kid reports a null page, which sends it on to the descent below.
    if (IsDict(page)) {
      if (kind) *kind = kidKind;
      if (obj) *obj = kidKind == KindOBJR() ? kid : CosNewNull();
      if (mcid) *mcid = kidKind == KindMC() ? kidMCID : 0;
      return page;
    }
    // The visited set keeps a tree whose kids loop back from recursing for ever. A kid that is a
    // direct object has no ID to record and is not entered.
    if (kidKind == KindStructElem() && CosObjIsIndirect(kid) &&
        visited.insert(CosObjGetID(kid)).second) {
      const CosObj found = FirstPageOf(kid, kind, obj, mcid, visited);
      if (!CosObjIsNull(found)) return found;
    }
  }
  return CosNewNull();
}

}  // namespace

// ---- Kid access ----

ASInt32 PDSKidsCount(CosObj kids) {
  switch (CosObjGetType(kids)) {
    case CosArray:
      return CosArrayLength(kids);
    case CosDict:
    case CosInteger:
      return 1;
    // A missing K lands here, so an element whose last kid was removed counts as empty.
    default:
      return 0;
  }
}

ASInt32 PDSElementGetNumKids(CosObj element) {
  PDSCheckStructElement(element);
  return PDSKidsCount(CosDictGet(element, Key("K")));
}

// Classifies the kid by its form: an integer or MCR is marked content, an OBJR is an object
// reference, and another dictionary is a structure element. Everything is gathered in locals first
// and the out parameters are filled at the end, so an error raised on the way leaves them as they
// were.
ASAtom PDSElementGetKidInfo(CosObj element, ASInt32 index, CosObj* kidOut, ASInt32* mcidOut,
                            PDSMCInfo* infoOut, _t_PDEObject** container, CosObj* pageOut) {
  PDSCheckDict(element);
  const CosObj kid = KidAt(element, index);
  PDSMCInfo info{};
  info.size = sizeof info;
  info.stm = info.stmOwn = info.page = CosNewNull();
  CosObj page = CosNewNull();
  CosObj object = kid;
  ASAtom kind;
  if (CosObjGetType(kid) == CosInteger) {
    kind = KindMC();
    page = CosDictGet(element, Key("Pg"));
    // An integer kid can take its page from the element alone, so without a Pg dictionary there it
    // cannot be resolved.
    if (!IsDict(page)) ASRaise(kPDSErrBadStructure);
    info.mcid = CosIntegerValue(kid);
    info.directContent = 1;
    info.page = page;
  } else if (IsDict(kid) && TypeIs(kid, "MCR")) {
    kind = KindMC();
    page = CosDictGet(kid, Key("Pg"));
    // The MCR's own Pg wins; the element's is the fallback.
    if (CosObjIsNull(page)) page = CosDictGet(element, Key("Pg"));
    if (!IsDict(page)) ASRaise(kPDSErrBadStructure);
    info.mcid = MCKidMCID(kid);
    const CosObj stm = CosDictGet(kid, Key("Stm"));
    // directContent is 1 when the content lies in the page itself and 0 when Stm names a stream,
    // in which case stm and stmOwn are filled as well.
    info.directContent = CosObjIsNull(stm) ? 1 : 0;
    if (!info.directContent) {
      info.stm = stm;
      info.stmOwn = CosDictGet(kid, Key("StmOwn"));
    }
    info.page = page;
  } else if (IsDict(kid) && TypeIs(kid, "OBJR")) {
    kind = KindOBJR();
    // The caller receives the referenced object, not the OBJR dictionary that wraps it.
    object = CosDictGet(kid, Key("Obj"));
    page = CosDictGet(kid, Key("Pg"));
    // Without a Pg in the OBJR, the page comes from the Pg of the element that PDSOBJGetParent
    // reports for the object.
    if (CosObjIsNull(page)) {
      CosObj owner = CosNewNull();
      PDSOBJGetParent(object, &owner);
      page = CosDictGet(owner, Key("Pg"));
      if (!IsDict(page)) ASRaise(kPDSErrBadStructure);
    }
  } else if (IsDict(kid)) {
    kind = KindStructElem();
  } else {
    ASRaise(kPDSErrBadStructure);
  }
  // Finding the container means acquiring the page's content and searching it, and it raises when
  // no container has the MCID. Callers that pass null for container avoid both.
  if (kind == KindMC() && container) *container = pds::FindMCContainer(kid, element);
  if (kidOut) *kidOut = object;
  // 0 is also a valid MCID, so callers must look at the returned kind before using this value.
  if (mcidOut) *mcidOut = kind == KindMC() ? info.mcid : 0;
  if (infoOut && kind == KindMC()) {
    // A caller's shorter record is filled as far as it goes.
    const ASInt32 size = infoOut->size > 0 && infoOut->size < static_cast<ASInt32>(sizeof info)
                             ? infoOut->size
                             : static_cast<ASInt32>(sizeof info);
    // The caller must set infoOut->size beforehand, because it is read above. A size of 0 or one
    // larger than the record gives the full record; a smaller one, say 8, copies 8 bytes. The size
    // field then tells how much was filled.
    info.size = size;
    std::memcpy(infoOut, &info, static_cast<size_t>(size));
  }
  if (pageOut) *pageOut = page;
  return kind;
}

ASAtom PDSElementGetKid(CosObj element, ASInt32 index, CosObj* kid, _t_PDEObject** container,
                        CosObj* page) {
  return PDSElementGetKidInfo(element, index, kid, nullptr, nullptr, container, page);
}

ASAtom PDSElementGetKidWithMCID(CosObj element, ASInt32 index, CosObj* kid, ASInt32* mcid,
                                _t_PDEObject** container, CosObj* page) {
  return PDSElementGetKidInfo(element, index, kid, mcid, nullptr, container, page);
}

ASAtom PDSElementGetKidWithMCInfo(CosObj element, ASInt32 index, CosObj* kid, PDSMCInfo* info,
                                  _t_PDEObject** container, CosObj* page) {
  return PDSElementGetKidInfo(element, index, kid, nullptr, info, container, page);
}

CosObj PDSElementGetFirstPage(CosObj element, ASAtom* kind, CosObj* obj, ASInt32* mcid) {
  PDSCheckStructElement(element);
  std::set<ASUns32> visited;
  // The starting element counts as visited, so a descendant that lists it as a kid does not start
  // the search again.
  if (CosObjIsIndirect(element)) visited.insert(CosObjGetID(element));
  return FirstPageOf(element, kind, obj, mcid, visited);
}

// ---- Kid edits ----

void PDSElementInsertKid(CosObj parent, CosObj kid, ASInt32 position) {
  // The parent is checked just for being a dictionary, since PDSTreeRootInsertKid passes the tree
  // root through here too.
  if (!IsDict(parent) || !IsDict(kid)) ASRaise(kPDSErrWrongType);
  CheckPosition(position);
  if (TypeIs(kid, "StructTreeRoot")) ASRaise(kPDSErrWrongType);
  if (TypeIs(kid, "OBJR")) {
    // Refused before K changes, so a conflict leaves nothing half done.
    const CosObj obj = CosDictGet(kid, Key("Obj"));
    PDSCheckDictOrStream(obj);
    if (CosDictKnown(obj, Key("StructParent"))) ASRaise(kPDSErrConflict);
  } else if (!TypeIs(kid, "MCR")) {
    // P means the kid already hangs in a tree. UnlinkKid takes P away, so an element removed from
    // one parent can be inserted under another.
    if (CosDictKnown(kid, Key("P"))) ASRaise(kPDSErrWrongType);
  }
  InsertIntoK(parent, kid, position);
  LinkKid(parent, kid);
}

void PDSTreeRootInsertKid(CosObj root, CosObj kid, ASInt32 position) {
  PDSCheckStructTreeRoot(root);
  PDSCheckStructElement(kid);
  PDSElementInsertKid(root, kid, position);
}

void PDSElementInsertMCKid(CosObj element, CosObj page, _t_PDEObject* container,
                           ASInt32 position) {
  PDSCheckStructElement(element);
  PDSCheckPage(page);
  CheckPosition(position);
  // An MCID of 0 or more means the container is already tagged, and assigning a new one would cut
  // it off from the kid that names it.
  if (PDSContainerGetMCID(container) >= 0) ASRaise(kPDSErrConflict);
  const CosObj pg = CosDictGet(element, Key("Pg"));
  const bool noKids = PDSElementGetNumKids(element) == 0;
  CosObj kid;
  // A bare integer will do when the element's Pg is, or can become, this page; otherwise the kid
  // must be an MCR. With kids present and Pg at page A, content on page B gets an MCR and Pg stays
  // at A for the integer kids that rely on it.
  if (noKids || CosObjIsNull(pg) || CosObjEqual(pg, page)) {
    if (CosObjIsNull(pg) || noKids) CosDictPut(element, Key("Pg"), page);
    kid = CosNewInteger(CosObjGetDoc(element), 0, PDSAssignMCID(page, container));
  } else {
    kid = PDSMakeMCRForContainer(page, container);
  }
  InsertIntoK(element, kid, position);
  // Runs after the MCID has been assigned above, because the call is given the container and not a
  // number.
  PDSSetStructParentsSlot(page, container, element);
}

void PDSElementInsertStmMCKid(CosObj element, CosObj page, _t_PDEObject* container,
                              ASInt32 position, CosObj stream, CosObj owner) {
  // With no separate stream the content belongs to the page, so the plain insertion applies.
  if (CosObjIsNull(stream) || CosObjEqual(stream, page)) {
    PDSElementInsertMCKid(element, page, container, position);
    return;
  }
  if (CosObjGetType(stream) != CosStream) ASRaise(kPDSErrWrongType);
  PDSCheckStructElement(element);
  CheckPosition(position);
  if (PDSContainerGetMCID(container) >= 0) ASRaise(kPDSErrConflict);
  const CosObj kid = PDSMakeStmMCRForContainer(page, container, stream, owner);
  InsertIntoK(element, kid, position);
  // The slot goes into the stream's array and not the page's, which is where MCKidOwner looks for
  // a kid with Stm.
  PDSSetStructParentsSlot(stream, container, element);
}

void PDSElementInsertMCKidEx(CosObj element, CosObj page, CosObj stream, CosObj owner,
                             _t_PDEObject* container, ASInt32 position) {
  PDSElementInsertStmMCKid(element, page, container, position, stream, owner);
}

void PDSElementInsertOBJRKid(CosObj element, CosObj page, CosObj obj, ASInt32 position) {
  PDSCheckStructElement(element);
  PDSCheckPage(page);
  CosDoc doc = CosObjGetDoc(element);
  const CosObj objr = CosNewDict(doc, 0);
  CosDictPut(objr, Key("Type"), CosNewName(doc, 0, Key("OBJR")));
  CosDictPut(objr, Key("Obj"), obj);
  const CosObj pg = CosDictGet(element, Key("Pg"));
  // Pg is written just when it differs from the element's, which also covers an element without
  // Pg.
  if (!CosObjEqual(pg, page)) CosDictPut(objr, Key("Pg"), page);
  // The insertion can refuse the position or an object that already has StructParent. The error is
  // caught so that the new dictionary can be destroyed, and is then raised again.
  const ASErrorCode code = ASCatchToCode([&] { PDSElementInsertKid(element, objr, position); });
  if (code) {
    CosObjDestroy(objr);
    ASRaise(code);
  }
}

// The record already carries its MCID, so the kid is built from that number and none is assigned
// here. For MCID 7 in a form, K receives an MCR with MCID 7 and Stm, and slot 7 of the form's
// array receives the element.
void PDSElementInsertMCRefKid(CosObj element, PDSMCRefRec* ref, ASInt32 position) {
  PDSCheckStructElement(element);
  CheckPosition(position);
  if (!ref) ASRaise(kASErrBadParm);
  const PDSMCInfo& info = ref->info;
  if (info.mcid == -1) ASRaise(kPDSErrNotPresent);
  CosDoc doc = CosObjGetDoc(element);
  const bool inForm = IsDictOrStream(info.stm);
  const CosObj pg = CosDictGet(element, Key("Pg"));
  CosObj kid;
  CosObj owner;
  // The short integer form needs page content and an element Pg that is either missing or equal to
  // the record's page. A missing Pg is filled in so that the integer can be resolved.
  if (!inForm && !(IsDict(pg) && !CosObjEqual(pg, info.page))) {
    if (!IsDict(pg)) CosDictPut(element, Key("Pg"), info.page);
    kid = CosNewInteger(doc, 0, info.mcid);
    owner = info.page;
  } else {
    kid = CosNewDict(doc, 0);
    CosDictPut(kid, Key("Type"), CosNewName(doc, 0, Key("MCR")));
    CosDictPut(kid, Key("MCID"), CosNewInteger(doc, 0, info.mcid));
    if (!CosObjIsNull(info.page)) CosDictPut(kid, Key("Pg"), info.page);
    owner = info.page;
    if (inForm) {
      CosDictPut(kid, Key("Stm"), info.stm);
      owner = info.stm;
    }
    if (!CosObjIsNull(info.stmOwn)) CosDictPut(kid, Key("StmOwn"), info.stmOwn);
  }
  // The owner holds the parent-tree array, so its type is checked before K changes.
  if (!IsDictOrStream(owner)) ASRaise(kPDSErrWrongType);
  InsertIntoK(element, kid, position);
  const CosObj array = PDSEnsureStructParentsArray(owner);
  CosArrayPut(array, info.mcid, element);
}

void PDSElementRemoveKid(CosObj element, CosObj kid) {
  PDSCheckDict(element);
  const ASInt32 count = PDSKidsCount(CosDictGet(element, Key("K")));
  if (count == 0) return;
  const ASInt32 at = FindKid(element, kid);
  // Removing a kid that is not there does nothing, whereas PDSElementReplaceKid raises for it.
  if (at < 0) return;
  const CosObj found = KidAt(element, at);
  RemoveKAt(element, at);
  UnlinkKid(element, found);
  // The count was taken before the removal, so 1 means that no kid is left. Pg goes last because
  // UnlinkKid may need it to find the owner of an MCR.
  if (count == 1) CosDictRemove(element, Key("Pg"));
}

void PDSTreeRootRemoveKid(CosObj root, CosObj kid) {
  PDSCheckStructTreeRoot(root);
  PDSCheckStructElement(kid);
  PDSElementRemoveKid(root, kid);
}

void PDSElementReplaceKid(CosObj element, CosObj oldKid, CosObj newKid) {
  PDSCheckDict(element);
  if (!IsDict(newKid) && CosObjGetType(newKid) != CosInteger) ASRaise(kPDSErrWrongType);
  const ASInt32 at = FindKid(element, oldKid);
  if (at < 0) ASRaise(kPDSErrNotPresent);
  const CosObj found = KidAt(element, at);
  CosDictPutKAt(element, at, newKid);
  // Unlinking comes before linking so that the new link survives when both kids share one.
  // Replacing an element with itself removes P and then puts it back; the other order would leave
  // it without P.
  UnlinkKid(element, found);
  LinkKid(element, newKid);
}

void PDSTreeRootReplaceKid(CosObj root, CosObj oldKid, CosObj newKid) {
  PDSCheckStructTreeRoot(root);
  PDSCheckStructElement(oldKid);
  PDSCheckStructElement(newKid);
  PDSElementReplaceKid(root, oldKid, newKid);
}

// A negative mcid removes all marked-content kids on the page, while 0 or more removes one match.
// The page argument may also be a form stream, since it is compared with MCKidOwner. The parent
// tree is not touched here, so callers clear their side themselves.
ASInt32 pds::RemoveMCKidsOn(CosObj element, CosObj page, ASInt32 mcid) {
  ASInt32 removed = 0;
  const ASInt32 before = PDSElementGetNumKids(element);
  // Going from the end keeps the lower indexes valid through each removal. With K = [4 5],
  // removing index 1 turns K into a bare 4, and index 0 still finds it.
  for (ASInt32 i = PDSElementGetNumKids(element) - 1; i >= 0; --i) {
    const CosObj kid = KidAt(element, i);
    if (!IsMCKid(kid) || !CosObjEqual(MCKidOwner(kid, element), page)) continue;
    if (mcid >= 0 && MCKidMCID(kid) != mcid) continue;
    RemoveKAt(element, i);
    ++removed;
    if (mcid >= 0) break;
  }
  // Pg is dropped once no kid is left, but not inside the loop, where MCKidOwner still reads it.
  if (removed > 0 && before - removed == 0) CosDictRemove(element, Key("Pg"));
  return removed;
}

void PDSElementRemoveMCKid(CosObj element, CosObj page, _t_PDEObject* container) {
  CheckPageOrStream(page);
  PDSCheckStructElement(element);
  const ASInt32 mcid = PDSContainerGetMCID(container);
  // An element without kids or a container without an MCID is left as it is. A container that has
  // an MCID but no matching kid raises below.
  if (PDSElementGetNumKids(element) == 0 || mcid < 0) return;
  if (pds::RemoveMCKidsOn(element, page, mcid) == 0) ASRaise(kPDSErrNotPresent);
  PDSUnlinkMCContainer(page, container);
}

// The new kid takes over the old one's place in K, so the reading order is kept.
void PDSElementMoveMCKid(CosObj element, CosObj oldPage, CosObj newPage,
                         _t_PDEObject* oldContainer, _t_PDEObject* newContainer) {
  PDSCheckStructElement(element);
  PDSCheckPage(oldPage);
  PDSCheckPage(newPage);
  const ASInt32 oldMCID = PDSContainerGetMCID(oldContainer);
  ASInt32 at = -1;
  const ASInt32 count = PDSElementGetNumKids(element);
  for (ASInt32 i = 0; i < count && oldMCID >= 0; ++i) {
    const CosObj kid = KidAt(element, i);
    if (IsMCKid(kid) && CosObjEqual(MCKidOwner(kid, element), oldPage) &&
        MCKidMCID(kid) == oldMCID) {
      at = i;
      break;
    }
  }
  if (at < 0 || oldContainer == newContainer) ASRaise(kPDSErrNotPresent);
  const CosObj pg = CosDictGet(element, Key("Pg"));
  CosObj kid;
  // With a count of 1 the moving kid is the sole user of Pg, so Pg can follow it. With K = [0 1]
  // and Pg at page A, moving 0 to page B makes an MCR instead, because 1 still depends on A.
  if (count == 1 || CosObjIsNull(pg) || CosObjEqual(pg, newPage)) {
    if (CosObjIsNull(pg) || count == 1) CosDictPut(element, Key("Pg"), newPage);
    kid = CosNewInteger(CosObjGetDoc(element), 0, PDSAssignMCID(newPage, newContainer));
  } else {
    kid = PDSMakeMCRForContainer(newPage, newContainer);
  }
  CosDictPutKAt(element, at, kid);
  PDSSetStructParentsSlot(newPage, newContainer, element);
  PDSUnlinkMCContainer(oldPage, oldContainer);
}

ASInt32 PDSElementRemoveOBJRKid(CosObj element, CosObj obj) {
  PDSCheckStructElement(element);
  const ASInt32 at = FindOBJRKid(element, obj);
  if (at < 0) return -1;
  PDSObjUnlink(obj);
  RemoveKAt(element, at);
  // The result is the index the kid had before removal, or -1 when the object had no OBJR kid.
  return at;
}

void PDSElementReplaceOBJRObject(CosObj element, CosObj oldObj, CosObj newObj, CosObj newPage) {
  PDSCheckStructElement(element);
  const ASInt32 at = FindOBJRKid(element, oldObj);
  if (at < 0) ASRaise(kPDSErrNotPresent);
  CosDoc doc = CosObjGetDoc(element);
  const CosObj objr = CosNewDict(doc, 0);
  CosDictPut(objr, Key("Type"), CosNewName(doc, 0, Key("OBJR")));
  CosDictPut(objr, Key("Obj"), newObj);
  // Pg is left out when the new page equals the element's or is not a dictionary.
  if (IsDict(newPage) && !CosObjEqual(CosDictGet(element, Key("Pg")), newPage))
    CosDictPut(objr, Key("Pg"), newPage);
  CosDictPutKAt(element, at, objr);
}

void PDSElementRemoveMCRForContainer(CosObj element, CosObj stream, _t_PDEObject* container) {
  PDSCheckStructElement(element);
  const ASInt32 mcid = PDSContainerGetMCID(container);
  if (mcid < 0) return;
  const ASInt32 count = PDSElementGetNumKids(element);
  for (ASInt32 i = 0; i < count; ++i) {
    const CosObj kid = KidAt(element, i);
    // An integer kid cannot name a stream, so just MCR kids are compared.
    if (!IsDict(kid) || !TypeIs(kid, "MCR")) continue;
    if (!CosObjEqual(CosDictGet(kid, Key("Stm")), stream) || MCKidMCID(kid) != mcid) continue;
    RemoveKAt(element, i);
    PDSUnlinkMCContainer(stream, container);
    // K has shrunk and count is stale, so the loop must end here.
    return;
  }
}

namespace {
// Rewrites Stm in place, which leaves the number of kids unchanged during the loop. The visited
// set is shared by the whole recursion, so an element reached by two paths is scanned once and
// loops end.
void ReplaceStreamIn(CosObj node, CosObj oldStream, CosObj newStream, std::set<ASUns32>& visited) {
  const ASInt32 count = PDSKidsCount(CosDictGet(node, Key("K")));
  for (ASInt32 i = 0; i < count; ++i) {
    const CosObj kid = KidAt(node, i);
    if (!IsDict(kid)) continue;
    if (TypeIs(kid, "MCR")) {
      const CosObj stm = CosDictGet(kid, Key("Stm"));
      if (CosObjGetType(stm) == CosStream && CosObjEqual(stm, oldStream))
        CosDictPut(kid, Key("Stm"), newStream);
    } else if (!TypeIs(kid, "OBJR") && CosObjIsIndirect(kid) &&
               visited.insert(CosObjGetID(kid)).second) {
      ReplaceStreamIn(kid, oldStream, newStream, visited);
    }
  }
}
}  // namespace

void PDSTreeRootReplaceStreamRef(CosObj root, CosObj oldStream, CosObj newStream) {
  PDSCheckStructTreeRoot(root);
  std::set<ASUns32> visited;
  ReplaceStreamIn(root, oldStream, newStream, visited);
}

// Goes from the container to its element through PDSMCGetParent, then looks among the element's
// kids for the one that points back.
void PDSMCGetInfo(CosObj page, _t_PDEObject* container, PDSMCInfo* info) {
  CosObj element = CosNewNull();
  PDSMCGetParent(page, container, &element);
  const ASInt32 mcid = PDSContainerGetMCID(container);
  const ASInt32 count = PDSElementGetNumKids(element);
  for (ASInt32 i = 0; i < count; ++i) {
    const CosObj kid = KidAt(element, i);
    if (!IsMCKid(kid) || MCKidMCID(kid) != mcid) continue;
    // The MCID alone is not enough: an element can hold MCID 0 from page A and MCID 0 from page B,
    // and the owner tells them apart.
    if (!CosObjEqual(MCKidOwner(kid, element), page)) continue;
    PDSElementGetKidInfo(element, i, nullptr, nullptr, info, nullptr, nullptr);
    return;
  }
  // The element was found but none of its kids names this content, so the two directions disagree.
  ASRaise(kPDSErrBadStructure);
}

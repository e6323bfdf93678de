// Marked-content records and their chains on editable contents.
#include "optional-content/structure/pds_mc_ref.h"

#include <cstring>

#include "document/pd_page.h"
#include "optional-content/structure/pds_editing_procs.h"
#include "optional-content/structure/pds_private.h"

namespace {
// Turns the integer word of a setter back into a CosObj by copying its bytes; the assertion makes
// sure the handle fits.
CosObj HandleOf(intptr_t word) {
  static_assert(sizeof(CosObj) <= sizeof(intptr_t));
  CosObj obj;
  std::memcpy(&obj, &word, sizeof obj);
  return obj;
}
}  // namespace

void PDSMCRefRec::Attach(PDEContent content) {
  const PDSEditingProcs& procs = PDSEditing();
  if (!content || !procs.contentGetMCInfo || !procs.contentSetMCInfo) return;
  // The new record goes to the front of the chain. It must take hold of the old head before the
  // content is pointed at this record, or that head could lose its last reference.
  next = CountedPointer<PEMCInfoRec>(procs.contentGetMCInfo(content));
  procs.contentSetMCInfo(content, this);
}

void PDSMCRefRec::Detach(PDEContent content) {
  const PDSEditingProcs& procs = PDSEditing();
  if (!content || !procs.contentGetMCInfo || !procs.contentSetMCInfo) return;
  PEMCInfoRec* head = procs.contentGetMCInfo(content);
  if (head == this) {
    // The content's hold moves to the next record before this one may go.
    CountedPointer<PEMCInfoRec> keep(this);
    procs.contentSetMCInfo(content, next.get());
    next = CountedPointer<PEMCInfoRec>();
    return;
  }
  // The step limit ends the search if the chain loops back on itself.
  for (int guard = 0; head && guard < 100000; ++guard) {
    if (head->next.get() == this) {
      // Relinking the previous record drops its reference to this one, which may be the last. The
      // extra hold keeps this record alive until its own next is cleared.
      CountedPointer<PEMCInfoRec> keep(this);
      head->next = next;
      next = CountedPointer<PEMCInfoRec>();
      return;
    }
    head = head->next.get();
  }
}

void PDSMCRefRec::SetPg(intptr_t a, intptr_t b) {
  auto* page = reinterpret_cast<_t_PDPage*>(a);
  info.page = page ? PDPageGetCosObj(page) : CosNewNull();
  // Each setter passes its words down the chain, so the records behind this one are updated too.
  if (next) next->SetPg(a, b);
}

void PDSMCRefRec::SetStm(intptr_t a, intptr_t b) {
  info.stm = HandleOf(a);
  info.directContent = CosObjIsNull(info.stm) ? 1 : 0;
  if (next) next->SetStm(a, b);
}

void PDSMCRefRec::SetStmOwn(intptr_t a, intptr_t b) {
  info.stmOwn = HandleOf(a);
  if (next) next->SetStmOwn(a, b);
}

PDSMCRefRec* PDSMCRefNew(_t_PDEObject* container, ASInt32 mcid, CosDoc doc) {
  if (mcid == -1 || !container) ASRaise(kASErrBadParm);
  const PDSEditingProcs& procs = PDSEditing();
  if (!procs.objectGetType) ASRaise(kASErrGeneral);
  const ASInt16 type = procs.objectGetType(container);
  if (type != kPDSEditContainer && type != kPDSEditBeginContainer) ASRaise(kASErrBadParm);
  const ASInt32 current = PDSContainerGetMCID(container);
  // Just -1 counts as untagged here, so a container holding MCID 0 is refused.
  if (current != -1) ASRaise(kPDSErrBadStructure);
  PDSContainerSetMCID(container, doc, mcid);
  auto* ref = new PDSMCRefRec;
  // This reference belongs to the caller, who gives it up through PDSMCRefRelease.
  ref->refCount = 1;
  ref->info.size = sizeof ref->info;
  ref->info.mcid = mcid;
  ref->info.directContent = 1;
  ref->info.stm = ref->info.stmOwn = ref->info.page = CosNewNull();
  if (procs.elementSetMCInfo) procs.elementSetMCInfo(container, ref);
  return ref;
}

void PDSMCRefRelease(PDSMCRefRec* ref) { PEMCInfoRelease(ref); }

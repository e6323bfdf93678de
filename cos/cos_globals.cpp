// The thread's object-layer state: its start and stop, the 256-slot document table, serial
// numbers and the use stamp of master lookups.
#include "cos/cos_bodies_private.h"
#include "support/core/as_thread.h"

namespace {

// Keeps the calling thread's object-layer state and hands out document slots from it.
// CosInitThread has to come first: CosGlobalsGet raises without it, while CosGlobalsFind and
// CosGlobalsDocAt answer null. A document lives in its slot from CosGlobalsNewDoc until
// CosGlobalsCloseDoc, and CosTermThread closes those still open before the state itself goes.
constexpr ASUns32 kCosMinBudget = 0x80000;
// Handles keep the slot in the top eight bits of their value, so the table cannot grow past 256
// without changing that layout.
constexpr ASUns32 kCosDocSlots = 256;

void CosThreadStop(ASThreadContext* context) {
  if (context->cos) CosDropErrors([] { CosTermThread(); });
}

// Stops before the file layer, so documents close their spill files while it still runs.
const ASThreadModule kCosThreadModule = {"object layer", 0, nullptr, 50, CosThreadStop};
AS_REGISTER_THREAD_MODULE(kCosThreadModule);

}  // namespace

CosThreadState* CosThreadStateGet(bool create) {
  ASThreadContext* context = ASGetThreadContext();
  if (!context) {
    if (create) ASRaise(kASErrGeneral);
    return nullptr;
  }
  // The nothrow form lets a failed allocation surface as kASErrNoMemory on the next line, so a
  // caller passing true may use the result unchecked.
  if (!context->cos && create) context->cos = new (std::nothrow) CosThreadState();
  if (!context->cos && create) ASRaise(kASErrNoMemory);
  return context->cos;
}

CosGlobals* CosGlobalsFind() {
  CosThreadState* state = CosThreadStateGet(false);
  return state ? state->globals : nullptr;
}

CosGlobals& CosGlobalsGet() {
  CosGlobals* globals = CosGlobalsFind();
  if (!globals) ASRaise(kASErrGeneral);
  return *globals;
}

CosDoc CosGlobalsDocAt(ASUns32 slot) {
  CosGlobals* globals = CosGlobalsFind();
  return globals && slot < kCosDocSlots ? globals->docs[slot] : nullptr;
}

CosGlobals::CosGlobals(CosTempFileProc temp, CosExternalFileProc external, CosProgressProc prog,
                       ASUns32 bytes)
    : tempFile(temp), externalFile(external), progress(prog), budget(bytes) {}

CosGlobals::~CosGlobals() {
  for (ASUns32 slot = 0; slot < kCosDocSlots; ++slot) {
    // Errors are dropped slot by slot, so one document that fails to close does not keep the
    // others open.
    if (docs[slot]) CosDropErrors([&] { CosGlobalsCloseDoc(docs[slot]); });
  }
  delete extendedNames;
}

void CosInitThread(CosTempFileProc tempFile, CosExternalFileProc externalFile,
                   CosProgressProc progress, ASUns32 budget) {
  if (!tempFile || (!externalFile && progress)) ASRaise(kASErrGeneral);
  CosThreadState* state = CosThreadStateGet(true);
  // A second start ignores the new callbacks. The budget is capped at INT32_MAX because
  // CosRaiseCacheBudget takes a signed value.
  if (state->globals) {
    // Started already: keep the documents, only the budget may grow.
    CosRaiseCacheBudget(static_cast<ASInt32>(std::min<ASUns32>(budget, INT32_MAX)));
    return;
  }
  state->globals = new CosGlobals(tempFile, externalFile, progress,
                                  budget < kCosMinBudget ? kCosMinBudget : budget);
  state->globals->extendedNames = new CosGlobalExtendedNameStore();
  CosInstallBodyMakers();
  CosFunctionTableRegister();
  CosRegisterBuiltinFilters();
}

void CosTermThread() {
  CosThreadState* state = CosThreadStateGet(false);
  if (!state) return;
  CosUnregisterBuiltinFilters();
  // The pointer is cleared only after the delete, because closing the remaining documents calls
  // CosGlobalsGet, which must still find the globals.
  delete state->globals;
  state->globals = nullptr;
  CosFunctionTableServerDestroy();
  // Filters a client left registered go with the thread.
  CosFilterRegistryDestroy(state);
  delete state;
  // Clearing the context's pointer lets a later CosInitThread build a fresh state instead of
  // reaching the deleted one.
  ASGetThreadContext()->cos = nullptr;
}

void CosInit(CosTempFileProc tempFile, CosExternalFileProc externalFile, CosProgressProc cancel,
             ASUns32 threshold) {
  if (!tempFile || !externalFile) ASRaise(kASErrGeneral);
  CosInitThread(tempFile, externalFile, cancel, threshold);
}

void CosTerminate() { CosTermThread(); }

CosDoc CosGlobalsNewDoc(ASBool smallBlocks) {
  CosGlobals& globals = CosGlobalsGet();
  ASUns32 slot = kCosDocSlots;
  for (ASUns32 probe = 0; probe < kCosDocSlots; ++probe) {
    const ASUns32 candidate = globals.slotCursor;
    // The cursor moves past every slot it probes, so a slot just freed is normally not the next
    // one used. After slot 255 it wraps to 0, and a full table is noticed after 256 probes.
    globals.slotCursor = (globals.slotCursor + 1) % kCosDocSlots;
    if (!globals.docs[candidate]) {
      slot = candidate;
      break;
    }
  }
  if (slot == kCosDocSlots) ASRaise(CosError(kCosErrDocTableFull));
  CosDoc doc;
  try {
    doc = new _t_CosDoc(smallBlocks, slot);
    doc->globals = &globals;
    globals.docs[slot] = doc;
  } catch (...) {
    globals.docs[slot] = nullptr;
    throw;
  }
  // The serial number and the open count change only once the document is in its slot, so a failed
  // creation uses up neither.
  doc->serial = globals.serialCounter++;
  ++globals.openCount;
  doc->versionMajor = 1;
  doc->versionMinor = 6;
  return doc;
}

CosDoc CosDocNew(ASBool smallBlocks) { return CosGlobalsNewDoc(smallBlocks); }

void CosGlobalsCloseDoc(CosDoc doc) {
  if (!doc) return;
  CosGlobals& globals = CosGlobalsGet();
  CosHoldScope hold;
  // The slot number is copied out first because doc is gone by the time the table entry is
  // cleared.
  const ASUns32 slot = doc->slot;
  // The record's members refer to the slot while they go, so it is cleared afterwards.
  delete doc;
  if (slot < kCosDocSlots && globals.docs[slot] == doc) {
    globals.docs[slot] = nullptr;
    --globals.openCount;
  }
}

CosHoldScope::CosHoldScope() {
  CosGlobals& globals = CosGlobalsGet();
  // The earlier value is kept so scopes can nest: an inner one ending leaves the hold of the outer
  // one in place.
  saved_ = globals.hold;
  globals.hold = 1;
}

CosHoldScope::~CosHoldScope() {
  // Uses the lookup that does not raise, since a destructor must not throw.
  if (CosGlobals* globals = CosGlobalsFind()) globals->hold = saved_;
}

void CosDocNoteUse(CosDoc doc) {
  CosGlobals& globals = doc->globals ? *doc->globals : CosGlobalsGet();
  if (globals.hold) return;
  // The addition is done unsigned because signed overflow is undefined. After 0x7FFFFFFF the stamp
  // turns negative, and the code below restarts it at 1 and zeroes this document's stamps and
  // watermarks.
  globals.useStamp = static_cast<ASInt32>(static_cast<ASUns32>(globals.useStamp) + 1);
  doc->lastUseStamp = globals.useStamp;
  if (globals.useStamp >= 0) return;
  globals.useStamp = 1;
  for (auto& block : doc->indirectBlocks)
    if (block) block->stamp = 0;
  for (auto& block : doc->directBlocks)
    if (block) block->stamp = 0;
  doc->lastUseStamp = 0;
  for (ASInt32& mark : doc->watermarks) mark = 0;
}

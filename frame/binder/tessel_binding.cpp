// Binding of the interface binder and the lazy resolution of named interface tables.
#include "frame/binder/tessel_binding.h"

#include "frame/binder/tessel_catalogue.h"
#include "frame/binder/tessel_error.h"
#include "frame/binder/tessel_terminate.h"

namespace {

// The binder record: process-wide, written under the library's start lock, read by any thread.
struct BinderRecord {
  // Doubles as the bound flag: TesselIsBound, TesselBindStart and TesselBindEnd judge by whether
  // this is null.
  std::atomic<TesselGetProcFn> getProc{nullptr};
  std::atomic<TesselRegisterProcAddressProc> registerProc{nullptr};
  std::atomic<TesselReportErrorProc> reportError{nullptr};
  std::atomic<TesselUnregisterInterfaceProc> unregisterProc{nullptr};
  std::atomic<TesselGetUnregisterCountAddrProc> countAddrProc{nullptr};
  std::atomic<TesselIsMultiThreadedProc> isMultiThreaded{nullptr};
  // Points at a counter the binder owns. ForgetBinder leaves it and primaryOffset in place, so
  // after an unbind the lazy getters still have a count to compare with their stamps.
  std::atomic<uint32_t*> countAddr{nullptr};
  std::atomic<int32_t> primaryOffset{0};
};

// constinit makes the initialisation happen at compile time, so other static initialisers may use
// the record whatever order they run in.
constinit BinderRecord gBinder;

template <class Proc>
Proc CoreProc(TesselGetProcFn getProc, const char* name) {
  // Core procs are asked for with one string serving as both member and proc type. getProc must
  // not be null here; TesselBindStart has checked it.
  return reinterpret_cast<Proc>(getProc("Tessel", name, name));
}

bool BindContainer() {
  if (TesselStaticMarker.load(std::memory_order_relaxed) != kTesselStaticMarkerSet) return false;
  TesselProcs container = GetTesselContainerProcs();
  if (!container) return false;
  auto offset = TesselSlot<TesselGetOffsetToPrimaryInstProc>(
      container, TesselContainerSlot::GetOffsetToPrimaryInstance);
  // Fetched once per binding and kept as a plain number, so TesselPrimaryInstanceOffset needs no
  // table lookup.
  gBinder.primaryOffset.store(offset(), std::memory_order_relaxed);
  return true;
}

void ForgetBinder() {
  gBinder.getProc.store(nullptr);
  gBinder.registerProc.store(nullptr);
  gBinder.reportError.store(nullptr);
  gBinder.unregisterProc.store(nullptr);
  gBinder.countAddrProc.store(nullptr);
  gBinder.isMultiThreaded.store(nullptr);
}

bool BindSteps(TesselGetProcFn getProc) {
  gBinder.registerProc.store(
      CoreProc<TesselRegisterProcAddressProc>(getProc, "TesselRegisterProcAddress"));
  gBinder.reportError.store(CoreProc<TesselReportErrorProc>(getProc, "TesselReportError"));
  gBinder.unregisterProc.store(
      CoreProc<TesselUnregisterInterfaceProc>(getProc, "TesselUnregisterInterface"));
  gBinder.countAddrProc.store(
      CoreProc<TesselGetUnregisterCountAddrProc>(getProc, "TesselGetUnregisterCountAddr"));
  gBinder.isMultiThreaded.store(
      CoreProc<TesselIsMultiThreadedProc>(getProc, "TesselIsMultiThreaded"));
  if (!gBinder.registerProc.load() || !gBinder.reportError.load() ||
      !gBinder.unregisterProc.load() || !gBinder.countAddrProc.load() ||
      !gBinder.isMultiThreaded.load())
    return false;
  uint32_t* countAddr = gBinder.countAddrProc.load()();
  if (!countAddr) return false;
  // Must be stored before BindContainer: TesselLazyGet answers null while the address is missing,
  // and the container, string and memory tables below are resolved through it.
  gBinder.countAddr.store(countAddr);
  if (!BindContainer()) return false;
  if (!TesselBindCoreErrors()) return false;
  if (!GetTesselStringProcs()) return false;
  if (!GetTesselMemoryProcs()) return false;
  return TesselTerminateListInit();
}

}  // namespace

std::atomic<uint32_t> TesselStaticMarker{0};

bool TesselBindStart(TesselGetProcFn getProc) {
  // A start while already bound succeeds without looking at its argument, so even a null or
  // different getProc leaves the present binding as it is.
  if (gBinder.getProc.load()) return true;
  if (!getProc) return false;
  // Stored before the steps run because TesselResolveInterface asks through the record, not
  // through this parameter.
  gBinder.getProc.store(getProc);
  if (BindSteps(getProc)) return true;
  // Undo, so that a later start binds afresh instead of reporting success with nothing bound.
  // The terminate list has already undone its own part when its Initialize failed.
  TesselUnbindCoreErrors();
  ForgetBinder();
  return false;
}

void TesselBindEnd() {
  if (!gBinder.getProc.load()) return;
  // Comes first, while getProc is still stored, so that procs can still be looked up during
  // termination; ForgetBinder must stay last.
  TesselTerminateListTerminate();
  TesselUnbindCoreErrors();
  ForgetBinder();
}

bool TesselIsBound() { return gBinder.getProc.load() != nullptr; }

void* TesselGetProc(const char* interfaceName, const char* member, const char* procType) {
  // Loaded once into a local, so an unbind between the test and the call cannot turn this into a
  // call through null.
  TesselGetProcFn getProc = gBinder.getProc.load();
  return getProc ? getProc(interfaceName, member, procType) : nullptr;
}

bool TesselResolveInterface(const TesselMemberName* list, uint32_t count, const char* interfaceName,
                            TesselProcs table) {
  // Slot 0 is written last. With four members and member 2 missing, slot 3 is new, slot 2 becomes
  // null, and slots 1 and 0 keep their earlier contents. A count of 0 succeeds.
  for (uint32_t i = count; i-- > 0;) {
    void* proc = TesselGetProc(interfaceName, list[i].member, list[i].procType);
    table[i].store(proc, std::memory_order_relaxed);
    if (!proc) return false;
  }
  return true;
}

uint32_t TesselUnregisterCount() {
  uint32_t* addr = gBinder.countAddr.load(std::memory_order_relaxed);
  // The counter is a plain integer outside this module, so atomic_ref gives the read atomicity
  // without changing its type.
  return addr ? std::atomic_ref<uint32_t>(*addr).load(std::memory_order_relaxed) : 0;
}

int32_t TesselPrimaryInstanceOffset() {
  return gBinder.primaryOffset.load(std::memory_order_relaxed);
}

TesselProcs TesselLazyGet(const char* interfaceName, const TesselMemberName* list, uint32_t count,
                          TesselProcs procs, std::atomic<uint32_t>& stamp, bool binderOwn) {
  // Never bound: there is no count to compare with.
  if (!gBinder.countAddr.load(std::memory_order_relaxed)) return nullptr;
  const uint32_t now = TesselUnregisterCount();
  // With a count of 3 and a stamp of 0 the table is resolved and stamped 3; later calls return
  // here until the count moves on, say to 4.
  if (now == stamp.load(std::memory_order_relaxed)) return procs;
  if (TesselResolveInterface(list, count, interfaceName, procs)) {
    stamp.store(now, std::memory_order_relaxed);
    return procs;
  }
  // The stamp stays old after a failure, so the next call tries again. Slot 0 is cleared because a
  // partial resolution may have left an older proc there.
  if (!binderOwn) procs[0].store(nullptr, std::memory_order_relaxed);
  return nullptr;
}

bool TesselResolveObjectMethods(const TesselMemberName* list, uint32_t count,
                                TesselContainer object, bool cacheFlag, TesselProcs out) {
  if (count == 0) return true;
  TesselProcs string = GetTesselStringProcs();
  TesselProcs container = GetTesselContainerProcs();
  if (!string || !container) return false;
  auto newAtom = TesselSlot<TesselNewStringAtomProc>(string, TesselStringSlot::NewStringAtom);
  auto deleteAtom =
      TesselSlot<TesselDeleteStringAtomProc>(string, TesselStringSlot::DeleteStringAtom);
  auto getMethod = TesselSlot<TesselGetMethodV3Proc>(container, TesselContainerSlot::GetMethod);
  for (uint32_t i = 0; i < count; ++i) {
    TesselAtom type = newAtom(list[i].procType);
    TesselAtom member = newAtom(list[i].member);
    void* method = nullptr;
    // The flag is inverted on its way out: true sends 0, false sends 1. An error is only noted;
    // whether the loop stops depends on method, which is preset to null for that case.
    if (TesselErr error = getMethod(&method, object, member, type, cacheFlag ? 0 : 1))
      TesselErrorNote(error);
    out[i].store(method, std::memory_order_relaxed);
    // Both atoms are dropped before the null test, so the early return leaks neither.
    deleteAtom(type);
    deleteAtom(member);
    if (!method) return false;
  }
  return true;
}

bool TesselRegisterServedProcs(const TesselServedProc* list, uint32_t count,
                               const char* interfaceName) {
  TesselRegisterProcAddressProc reg = gBinder.registerProc.load();
  // Stops at the first refusal and withdraws nothing registered before it. With a count of 0 it
  // succeeds even while unbound.
  for (uint32_t i = 0; i < count; ++i)
    if (!reg || !reg(interfaceName, list[i].member, list[i].procType, list[i].proc)) return false;
  return true;
}

int32_t TesselUnregisterInterface(const char* interfaceName) {
  TesselUnregisterInterfaceProc unreg = gBinder.unregisterProc.load();
  return unreg ? unreg(interfaceName) : 0;
}

namespace {
template <class Proc, uint32_t N>
void ResetSlot(TesselInterfaceTable<N>& table, uint32_t slot, Proc noOp) {
  // A stamp of 0 differs from a nonzero unregister count, so the next lazy get resolves the whole
  // table and overwrites the no-op.
  table.procs[slot].store(reinterpret_cast<void*>(noOp), std::memory_order_relaxed);
  table.stamp.store(0, std::memory_order_relaxed);
}
}  // namespace

void TesselResetStringProcs() {
  ResetSlot(TesselStringTable, TesselStringSlot::DeleteStringAtom, &TesselNoOpProc<TesselAtom>);
}
void TesselResetErrorProcs() {
  ResetSlot(TesselErrorTable, TesselErrorSlot::AddRef, &TesselNoOpRefProc<TesselErr>);
  ResetSlot(TesselErrorTable, TesselErrorSlot::Release, &TesselNoOpProc<TesselErr>);
}
void TesselResetMemoryProcs() {
  ResetSlot(TesselMemoryTable, TesselMemorySlot::Free, &TesselNoOpProc<void*>);
}
void TesselResetContainerProcs() {
  ResetSlot(TesselContainerTable, TesselContainerSlot::Release, &TesselNoOpProc<TesselContainer>);
}
void TesselResetSharedBuffProcs() {
  ResetSlot(TesselSharedBuffTable, TesselSharedBuffSlot::Release,
            &TesselNoOpProc<TesselSharedBuff>);
}
void TesselBindEndWithNoOps() {
  // The same test serves lookups made while unbound, which therefore answer null like a missing
  // proc.
  TesselBindEnd();
  TesselResetContainerProcs();
  TesselResetErrorProcs();
  TesselResetStringProcs();
  TesselResetSharedBuffProcs();
  TesselResetMemoryProcs();
}

bool TesselCacheAvailable() { return GetTesselCacheProcs() != nullptr; }
bool TesselMemoryAvailable() { return GetTesselMemoryProcs() != nullptr; }
bool TesselSharedBuffAvailable() { return GetTesselSharedBuffProcs() != nullptr; }

void* TesselMemAlloc(size_t size) {
  TesselProcs memory = GetTesselMemoryProcs();
  return memory ? TesselSlot<TesselMemAllocProc>(memory, TesselMemorySlot::Alloc)(size) : nullptr;
}

// Through the fixed slot, so a block freed while unbound meets the no-op procedure.
void TesselMemFree(void* block) {
  // The slot is null until the table is first resolved or reset, and then nothing is called.
  if (auto release = TesselSlot<TesselMemFreeProc>(TesselMemoryTable, TesselMemorySlot::Free))
    release(block);
}

// Start and stop of the library's binder client, and the served procs of its data stores.
#include "imaging/tessel_binder_start.h"

#include <atomic>
#include <cstring>

#include "frame/binder/tessel_binding.h"
#include "frame/binder/tessel_error.h"
#include "frame/binder/tessel_terminate.h"

using Tessel_NT_MT::CTesselError;
using Tessel_NT_MT::CTesselStringAtom;
using Tessel_NT_MT::CTesselVirtualClientBase;
using Tessel_NT_MT::TesselDataStoreImpl;

namespace {

// Changed only by the library's start and stop, which run under its initialisation lock; atomic
// so that a reader elsewhere never sees a torn value.
std::atomic<int32_t> gStartCounter{0};

// The object follows the interface name in the container's own instance record; other
// instances are found through the binder.
TesselDataStoreImpl* FindClientObject(TesselContainer container, const CTesselStringAtom& name) {
  if (!container || name.Empty()) return nullptr;
  const auto* header = reinterpret_cast<const TesselPrimaryInstance*>(
      static_cast<const char*>(container) + TesselPrimaryInstanceOffset());
  void* instance = nullptr;
  if (header->interfaceName && std::strcmp(header->interfaceName, name.Text()) == 0)
    instance = header->instance;
  else
    instance = TesselContainerGetInstance(container, name.Atom());
  return instance
             ? static_cast<TesselDataStoreImpl*>(static_cast<CTesselVirtualClientBase*>(instance))
             : nullptr;
}

// The caller gets its own reference; the local holder drops the one it made.
TesselErr InvalidContainer() {
  CTesselError error("invalid container", kTesselClientComponent, 0, 0, 0);
  return TesselErrorAddRef(error.Get());
}

TesselGetProcFn StartClient(TesselSimpleAllocProc simpleAlloc, TesselSimpleFreeProc simpleFree,
                            TesselSimpleAllocProc fullAlloc, TesselFullReallocProc fullRealloc,
                            TesselSimpleFreeProc fullFree, TesselBlockSizeProc size,
                            TesselLogProc message, TesselPurgeProc lowMemory, int32_t flag) {
  // The served procs must be in place before the binding registers them.
  TesselSetDataStoreServedProcs(reinterpret_cast<void*>(&TesselServeGetBlock),
                                reinterpret_cast<void*>(&TesselServeGetSize));
  const int32_t counter = gStartCounter.load() + 1;
  gStartCounter.store(counter);
  TesselGetProcFn getProc = TesselStart(simpleAlloc, simpleFree, fullAlloc, fullRealloc, fullFree,
                                        size, message, lowMemory, flag, counter);
  if (!getProc) return nullptr;
  if (TesselBindStart(getProc)) return getProc;
  // Nothing stays started when the binding fails.
  gStartCounter.store(TesselStop());
  return nullptr;
}

}  // namespace

TesselErr TesselServeGetBlock(TesselContainer container, uint32_t index, const void** data,
                              uint32_t* size) {
  if (data) *data = nullptr;
  if (size) *size = 0;
  TesselDataStoreImpl* store = FindClientObject(container, TesselDataStoreInterfaceName());
  if (!store || !data || !size) return InvalidContainer();
  try {
    store->GetBlock(index, data, size);
  } catch (...) {
    return TesselErrorAddRef(TesselCoreError(1).Get());
  }
  return nullptr;
}

TesselErr TesselServeGetSize(TesselContainer container, uint64_t* size) {
  if (size) *size = 0;
  TesselDataStoreImpl* store = FindClientObject(container, TesselSizedDataStoreInterfaceName());
  if (!store || !size) return InvalidContainer();
  try {
    *size = store->GetSize();
  } catch (...) {
    return TesselErrorAddRef(TesselCoreError(1).Get());
  }
  return nullptr;
}

// Registration by the terminate list may come before any start.
static const bool gServedProcsSet = [] {
  TesselSetDataStoreServedProcs(reinterpret_cast<void*>(&TesselServeGetBlock),
                                reinterpret_cast<void*>(&TesselServeGetSize));
  return true;
}();

TesselGetProcFn TesselStartClientSimple(TesselSimpleAllocProc alloc, TesselSimpleFreeProc free,
                                        TesselLogProc message, TesselPurgeProc lowMemory,
                                        int32_t flag) {
  return StartClient(alloc, free, nullptr, nullptr, nullptr, nullptr, message, lowMemory, flag);
}

TesselGetProcFn TesselStartClientFull(TesselSimpleAllocProc alloc, TesselFullReallocProc realloc,
                                      TesselSimpleFreeProc free, TesselBlockSizeProc size,
                                      TesselLogProc message, TesselPurgeProc lowMemory,
                                      int32_t flag) {
  return StartClient(nullptr, nullptr, alloc, realloc, free, size, message, lowMemory, flag);
}

int32_t TesselStopClient() {
  TesselBindEndWithNoOps();
  const int32_t result = TesselStop();
  gStartCounter.store(result);
  return result;
}

int32_t TesselClientStartCounter() { return gStartCounter.load(); }

TesselGetProcFn TesselStartBinder(const TesselBinderStartValues& v) {
  if (v.fullRealloc)
    return TesselStartClientFull(v.fullAlloc, v.fullRealloc, v.fullFree, v.blockSize, v.log,
                                 v.purge, 1);
  return TesselStartClientSimple(v.simpleAlloc, v.simpleFree, v.log, v.purge, 1);
}

int32_t TesselStopBinder() { return TesselStopClient(); }

int32_t TesselBinderStartSerial() { return TesselClientStartCounter() + 1; }

TesselErr DataStoreGetBlockServed(TesselContainer container, uint32_t index, const void** data,
                                  uint32_t* size) {
  return TesselServeGetBlock(container, index, data, size);
}

TesselErr SizedDataStoreGetSizeServed(TesselContainer container, uint64_t* size) {
  return TesselServeGetSize(container, size);
}

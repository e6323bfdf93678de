// Start and stop of the interface binder, and the served procs of the data-store adaptors.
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

// 1 at the first start, one more at each start; a stop stores its result here.
std::atomic<int32_t> gStartSerial{1};

TesselDataStoreImpl* FindAdaptor(TesselContainer container, const CTesselStringAtom& name) {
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

TesselErr InvalidContainer() { return CTesselError("invalid container", "VKT", 0, 0, 0).Detach(); }

}  // namespace

TesselErr DataStoreGetBlockServed(TesselContainer container, uint32_t index, const void** data,
                                  uint32_t* size) {
  if (data) *data = nullptr;
  if (size) *size = 0;
  TesselDataStoreImpl* store = FindAdaptor(container, TesselDataStoreInterfaceName());
  if (!store || !data || !size) return InvalidContainer();
  try {
    store->GetBlock(index, data, size);
  } catch (...) {
    return TesselErrorAddRef(TesselCoreError(1).Get());
  }
  return nullptr;
}

TesselErr SizedDataStoreGetSizeServed(TesselContainer container, uint64_t* size) {
  if (size) *size = 0;
  TesselDataStoreImpl* store = FindAdaptor(container, TesselSizedDataStoreInterfaceName());
  if (!store || !size) return InvalidContainer();
  try {
    *size = store->GetSize();
  } catch (...) {
    return TesselErrorAddRef(TesselCoreError(1).Get());
  }
  return nullptr;
}

// The served procs must be in place before the binding registers them.
static const bool gServedProcsSet = [] {
  TesselSetDataStoreServedProcs(reinterpret_cast<void*>(&DataStoreGetBlockServed),
                                reinterpret_cast<void*>(&SizedDataStoreGetSizeServed));
  return true;
}();

TesselGetProcFn TesselStartBinder(const TesselBinderStartValues& v) {
  TesselSetDataStoreServedProcs(reinterpret_cast<void*>(&DataStoreGetBlockServed),
                                reinterpret_cast<void*>(&SizedDataStoreGetSizeServed));
  TesselGetProcFn getProc =
      TesselStart(v.simpleAlloc, v.simpleFree, v.fullAlloc, v.fullRealloc, v.fullFree, v.blockSize,
                  v.log, v.purge, 1, gStartSerial.fetch_add(1));
  if (!getProc) return nullptr;
  if (TesselBindStart(getProc)) return getProc;
  // Nothing stays started when the binding fails.
  const int32_t next = TesselStop();
  if (next) gStartSerial.store(next);
  return nullptr;
}

int32_t TesselStopBinder() {
  TesselBindEndWithNoOps();
  const int32_t result = TesselStop();
  gStartSerial.store(result);
  return result;
}

int32_t TesselBinderStartSerial() { return gStartSerial.load(); }

// The binder's served data-store procedures, through which the engine reads the stores the
// binding makes (the imaging layer serves them in the library); serve them before binding.
#pragma once

#include "frame/binder/tessel_holders.h"
#include "frame/binder/tessel_terminate.h"

namespace served_stores {

inline Tessel_NT_MT::TesselDataStoreImpl* ServedStore(TesselContainer container) {
  auto* object = static_cast<Tessel_NT_MT::CTesselVirtualClientBase*>(
      TesselContainerGetInstance(container, TesselSizedDataStoreInterfaceName().Atom()));
  return dynamic_cast<Tessel_NT_MT::TesselDataStoreImpl*>(object);
}
inline TesselErr ServedGetBlock(TesselContainer container, uint32_t index, const void** data,
                                uint32_t* size) {
  *data = nullptr;
  *size = 0;
  if (auto* store = ServedStore(container)) store->GetBlock(index, data, size);
  return nullptr;
}
inline TesselErr ServedGetSize(TesselContainer container, uint64_t* size) {
  auto* store = ServedStore(container);
  *size = store ? store->GetSize() : 0;
  return nullptr;
}
inline void ServeDataStores() {
  TesselSetDataStoreServedProcs(reinterpret_cast<void*>(&ServedGetBlock),
                                reinterpret_cast<void*>(&ServedGetSize));
}

}  // namespace served_stores

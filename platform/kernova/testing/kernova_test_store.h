// Binder data stores over bytes for tests and fuzz targets: the store's object keeps the bytes
// and serves them in blocks of a chosen size through a "GetBlock" registered with the binder.
#pragma once

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "platform/tessel/tessel.h"

namespace kernova_store {

struct StoreBytes {
  std::vector<uint8_t> bytes;
  uint32_t block = 4096;
  uint32_t firstBlockReads = 0;  // how often the store was read from its start
};

inline TesselErr StoreGetBlock(TesselContainer store, uint32_t index, const void** data,
                               uint32_t* size) {
  auto offset = reinterpret_cast<TesselGetOffsetToPrimaryInstProc>(
      TesselGetProcAddress("TesselContainerInterface", "GetOffsetToPrimaryInstance",
                           "TesselGetOffsetToPrimaryInstProc"));
  auto* header = reinterpret_cast<TesselPrimaryInstance*>(static_cast<char*>(store) + offset());
  auto* bytes = static_cast<StoreBytes*>(header->instance);
  const uint64_t start = uint64_t{index} * bytes->block;
  *data = nullptr;
  *size = 0;
  if (index == 0) ++bytes->firstBlockReads;
  if (start < bytes->bytes.size()) {
    *data = bytes->bytes.data() + start;
    *size = static_cast<uint32_t>(std::min<uint64_t>(bytes->block, bytes->bytes.size() - start));
  }
  return nullptr;
}

inline void StoreDelete(void* object) { delete static_cast<StoreBytes*>(object); }

// A new data store container with one reference (ReleaseStore drops it); null on failure. Its
// bytes object, which lives while the store does, goes to *object when asked for.
inline TesselContainer NewStore(std::vector<uint8_t> bytes, uint32_t block = 4096,
                                StoreBytes** object = nullptr) {
  auto reg = reinterpret_cast<TesselRegisterProcAddressProc>(
      TesselGetProcAddress("Tessel", "TesselRegisterProcAddress", "TesselRegisterProcAddress"));
  auto make = reinterpret_cast<TesselNewFullContainerV5Proc>(TesselGetProcAddress(
      "TesselContainerInterface", "NewFullContainer", "TesselNewFullContainerV5Proc"));
  if (!reg || !make || block == 0) return nullptr;
  reg("KernovaTestStore", "GetBlock", "TesselDataStoreGetBlockProcV2",
      reinterpret_cast<void*>(&StoreGetBlock));
  TesselAtom name = TesselStringAtomNew("KernovaTestStore");
  TesselContainer out = nullptr;
  auto* made = new StoreBytes{std::move(bytes), block};
  if (make(&out, made, name, &StoreDelete, name, 0, 0, 0) || !out) out = nullptr;
  TesselStringAtomDelete(name);
  if (object) *object = out ? made : nullptr;
  return out;
}

inline void ReleaseStore(TesselContainer store) {
  auto release = reinterpret_cast<TesselReleaseContainerProc>(
      TesselGetProcAddress("TesselContainerInterface", "Release", "TesselReleaseContainerProc"));
  if (release && store) release(store);
}

}  // namespace kernova_store

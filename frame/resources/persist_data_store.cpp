// The persist data store: any data store copied into one shared buffer that outlives its source,
// served to the binder and bound back.
#include <cstring>
#include <new>

#include "frame/binder/tessel_catalogue.h"
#include "frame/binder/tessel_error.h"
#include "frame/binder/tessel_terminate.h"
#include "frame/resources/frame_resources.h"

namespace {

// Sources larger than this cannot be served as one block.
constexpr uint64_t kPersistLimit = 0x7FFFFFFF;

constexpr TesselMemberName kPersistMembers[] = {
    {"New", "QorlTesselNewPersistDataStoreProc"},
};
TesselInterfaceTable<1> gPersistTable;

void FreeBufferData(void* data) { TesselMemFree(data); }

// Calls proc on each block of the source in order, until a block of length 0 or an error (noted).
template <class Proc>
void ForEachBlock(TesselContainer source, Proc&& proc) {
  CTesselContainerRef holder;
  holder.InitFromVTabList(source, false, TesselCaches::TesselDataStore);
  if (holder.Empty() || !holder.Procs()) return;
  auto getBlock =
      TesselSlot<TesselDataStoreGetBlockProcV2>(holder.Procs(), TesselDataStoreMethod::GetBlock);
  for (uint32_t index = 0; index < UINT32_MAX; ++index) {
    const void* data = nullptr;
    uint32_t size = 0;
    if (TesselErr error = getBlock(source, index, &data, &size)) {
      TesselErrorNote(error);
      return;
    }
    if (size == 0 || !data) return;
    if (!proc(data, size)) return;
  }
}

// The whole source in one new shared buffer, or null.
TesselSharedBuff ReadAll(TesselContainer source) {
  uint64_t total = 0;
  ForEachBlock(source, [&](const void*, uint32_t size) {
    total += size;
    return total <= kPersistLimit;
  });
  if (total > kPersistLimit || !TesselMemoryAvailable()) return nullptr;
  auto* bytes = static_cast<uint8_t*>(TesselMemAlloc(total ? total : 1));
  if (!bytes) return nullptr;
  TesselSharedBuff buffer =
      TesselSharedBuffNew(static_cast<size_t>(total), bytes, &FreeBufferData, 0);
  if (!buffer) return nullptr;  // the data went with the refusal
  // A source that grows between the two readings is cut to what the first found.
  uint64_t at = 0;
  ForEachBlock(source, [&](const void* data, uint32_t size) {
    const uint64_t n = size < total - at ? size : total - at;
    std::memcpy(bytes + at, data, static_cast<size_t>(n));
    at += n;
    return at < total;
  });
  return buffer;
}

}  // namespace

QorlTesselPersistDataStore::QorlTesselPersistDataStore(TesselContainer source)
    : buffer_(ReadAll(source)) {
  valid_ = buffer_.Get() != nullptr;
}

void QorlTesselPersistDataStore::GetBlock(uint32_t index, const void** data, uint32_t* size) {
  const bool first = index == 0 && valid_ && buffer_.Size() > 0;
  *data = first ? buffer_.Data() : nullptr;
  *size = first ? static_cast<uint32_t>(buffer_.Size()) : 0;
}

void QorlTesselPersistDataStore::GetBlockAt(size_t position, TesselSharedBuff* owner,
                                            BlockReleaseProc* release, const void** data,
                                            size_t* length) {
  *owner = nullptr;
  *release = nullptr;
  *data = nullptr;
  *length = 0;
  if (!valid_ || position >= buffer_.Size()) return;
  PersistBlockRelease(buffer_.Get(), 1);
  *owner = buffer_.Get();
  *release = &PersistBlockRelease;
  *data = static_cast<const uint8_t*>(buffer_.Data()) + position;
  *length = buffer_.Size() - position;
}

void PersistBlockRelease(TesselSharedBuff buffer, ASBool addRef) {
  TesselProcs s = GetTesselSharedBuffProcs();
  if (!s || !buffer) return;
  if (addRef)
    TesselSlot<TesselSharedBuffAddRefProc>(s, TesselSharedBuffSlot::AddRef)(buffer);
  else
    TesselSlot<TesselSharedBuffReleaseProc>(s, TesselSharedBuffSlot::Release)(buffer);
}

TesselErr PersistDataStoreNew(TesselContainer* out, TesselContainer source) {
  if (out) *out = nullptr;
  CTesselContainerRef held;
  held.Attach(source, false);
  if (!source) return nullptr;
  TesselContainer made = nullptr;
  try {
    auto* store = new QorlTesselPersistDataStore(source);
    CTesselContainerRef holder;
    TesselDataStoreNew(holder, store, 0);
    made = holder.Detach(true);
  } catch (...) {
    made = nullptr;  // no binder memory, or the store's own allocation failed
  }
  if (!made || !out) {
    if (made) {
      CTesselContainerRef drop;
      drop.Attach(made, true);
    }
    return TesselErrorAddRef(TesselCoreError(1).Get());
  }
  *out = made;
  return nullptr;
}

bool PersistDataStoreServe() {
  static const TesselServedProc kServed[] = {
      {"New", "QorlTesselNewPersistDataStoreProc", reinterpret_cast<void*>(&PersistDataStoreNew)},
  };
  return TesselRegisterServedProcs(kServed, 1, kPersistDataStoreInterface);
}

int32_t PersistDataStoreWithdraw() { return TesselUnregisterInterface(kPersistDataStoreInterface); }

TesselProcs GetPersistDataStoreProcs() {
  return TesselLazyGet(kPersistDataStoreInterface, kPersistMembers, 1, gPersistTable, false);
}

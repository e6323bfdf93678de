// A binder data store's first block as a shared buffer: the text code edits glyph records in a
// glyph run's store in place through it.
#include <new>

#include "frame/binder/tessel_binding.h"
#include "frame/binder/tessel_catalogue.h"
#include "frame/binder/tessel_error.h"
#include "imaging/text/ie_text_records.h"

namespace {

// The holder's assignment belongs to a higher module; it is rebuilt in place instead.
void Reset(CTesselSharedBuffer* out, TesselSharedBuff buffer) {
  out->~CTesselSharedBuffer();
  new (out) CTesselSharedBuffer(buffer);
}

}  // namespace

void TesselDataStoreGetBlock(const CTesselContainerRef& store, CTesselSharedBuffer* out) {
  if (!out) return;
  Reset(out, nullptr);
  if (store.Empty()) return;
  CTesselContainerRef holder;
  holder.InitFromVTabList(store.Get(), false, TesselCaches::TesselDataStore);
  if (holder.Empty() || !holder.Procs()) return;
  auto getBlock =
      TesselSlot<TesselDataStoreGetBlockProcV2>(holder.Procs(), TesselDataStoreMethod::GetBlock);
  if (!getBlock) return;
  const void* data = nullptr;
  uint32_t size = 0;
  if (TesselErr error = getBlock(store.Get(), 0, &data, &size)) {
    TesselErrorNote(error);
    return;
  }
  if (!data || size == 0) return;
  // The store keeps its bytes, so the buffer frees nothing.
  if (TesselSharedBuff buffer = TesselSharedBuffNew(size, const_cast<void*>(data), nullptr, 0))
    Reset(out, buffer);
}

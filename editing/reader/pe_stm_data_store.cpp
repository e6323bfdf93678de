// A stream's decoded data served to the font engine as a binder data store.
#include <memory>
#include <new>

#include "editing/reader/pe_data_buffer.h"

namespace {

constexpr ASInt32 kAdaptorLimit = 204800;
constexpr ASInt32 kAdaptorStep = 102400;

}  // namespace

PEStmDataStoreAdaptor::~PEStmDataStoreAdaptor() {
  PEDataBuffer buffer = buffer_;
  buffer_ = nullptr;
  PEDataBufferFree(buffer, 0);
}

void PEStmDataStoreAdaptor::GetBlock(uint32_t index, const void** data, uint32_t* size) {
  *data = block_;
  *size = 0;
  if (!buffer_) return;
  const uint64_t position = uint64_t{index} * kBlockSize;
  if (position >= static_cast<uint64_t>(PEDataBufferGetLength(buffer_))) return;
  ASInt32 got = 0;
  // A file that fails to read gives no block; the caller sees the end of the data.
  ASCatchToCode([&] {
    PEDataBufferSeek(buffer_, static_cast<ASInt32>(position));
    got = PEDataBufferRead(buffer_, block_, kBlockSize);
  });
  *size = static_cast<uint32_t>(got);
}

uint64_t PEStmDataStoreAdaptor::GetSize() {
  return buffer_ ? static_cast<uint64_t>(PEDataBufferGetLength(buffer_)) : 0;
}

void PEStmDataStoreAdaptorNew(CTesselContainerRef& holder, CosObj stream) {
  std::unique_ptr<PEDataBufferRec, PEDataBufferCloser> buffer(
      PEDataBufferFromCosStream(kAdaptorLimit, kAdaptorStep, stream));
  PEStmDataStoreAdaptor* adaptor = nullptr;
  try {
    adaptor = new PEStmDataStoreAdaptor(buffer.get());
  } catch (const std::bad_alloc&) {
    ASRaise(kASErrNoMemory);
  }
  buffer.release();
  TesselDataStoreNew(holder, adaptor, 0);
}

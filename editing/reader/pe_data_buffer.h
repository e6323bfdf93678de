// The editing layer's byte buffer: a memory block that grows in steps and moves its data to a
// temporary file once it reaches its limit; the token writer that appends PDF tokens to it; and
// the data-store adaptor that serves a stream's decoded data to the font engine in blocks.
#pragma once

#include "cos/cos.h"
#include "support/core/as_fixed.h"
#include "support/streams/as_stm_record.h"

class CTesselContainerRef;

// Buffer kinds.
enum : ASInt32 {
  kPEBufferNew = 0,
  kPEBufferMemory = 1,  // in memory, spills at the limit
  kPEBufferFile = 2,    // spilled: the block mirrors the start of the file
  kPEBufferUnlimited = 3,
};

struct PEDataBufferRec {
  ASInt32 kind;
  ASUns8* data;
  ASInt32 memSize;
  ASInt32 step;  // 0 until the first write: 16,384
  ASFile file;
  ASInt32 position;
  ASInt32 length;
  ASInt32 limit;  // -1: none
  ASInt32 error;
};
using PEDataBuffer = PEDataBufferRec*;

constexpr ASInt32 kPEDefaultBufferLimit = 0x20000;
constexpr ASInt32 kPEDefaultBufferStep = 16384;

PEDataBuffer PEDataBufferNew();
PEDataBuffer PEDataBufferNewSized(ASInt32 limit, ASInt32 step);
void PEDataBufferSetLimit(PEDataBuffer buffer, ASInt32 limit);
void PEDataBufferSetStep(PEDataBuffer buffer, ASInt32 step);
// Writes at the position (null: zeros). A negative count, or one that would take the length past
// 2^31 - 1, raises 0x40000003; a temporary file that cannot be made or written 0x400A0006.
ASInt32 PEDataBufferWrite(PEDataBuffer buffer, const void* bytes, ASInt32 count);
// Reads at the position, up to the length (null destination: skips).
ASInt32 PEDataBufferRead(PEDataBuffer buffer, void* destination, ASInt32 count);
void PEDataBufferSeek(PEDataBuffer buffer, ASInt32 position);
ASInt32 PEDataBufferGetLength(PEDataBuffer buffer);
ASInt32 PEDataBufferSetLength(PEDataBuffer buffer, ASInt32 length);
// Borrowed; null for a spilled buffer.
ASUns8* PEDataBufferGetMemory(PEDataBuffer buffer);
ASBool PEDataBufferIsInMemory(PEDataBuffer buffer);
// The caller closes the stream; it reads the buffer's data, so the buffer outlives it.
ASStm PEDataBufferOpenReadStm(PEDataBuffer buffer);
// Frees the buffer and deletes its file; with keepMemory the block is handed back (ASFree).
ASUns8* PEDataBufferFree(PEDataBuffer buffer, ASBool keepMemory);
void PEDataBufferSwap(PEDataBuffer a, PEDataBuffer b);
void PEDataBufferSetError(PEDataBuffer buffer, ASInt32 code);
PEDataBuffer PEDataBufferFromCosStream(ASInt32 limit, ASInt32 step, CosObj stream);

// Owns a buffer for a scope.
struct PEDataBufferCloser {
  void operator()(PEDataBuffer buffer) const { PEDataBufferFree(buffer, 0); }
};

// ---- Token writer: each answers the bytes appended at the position ----
ASInt32 PEWriteByte(PEDataBuffer buffer, ASUns8 byte);
ASInt32 PEWriteSpace(PEDataBuffer buffer);
ASInt32 PEWriteCR(PEDataBuffer buffer);
ASInt32 PEWriteLF(PEDataBuffer buffer);
ASInt32 PEWriteNewline(PEDataBuffer buffer);
ASInt32 PEWriteOctalEscape(PEDataBuffer buffer, ASUns8 byte);
ASInt32 PEWriteInt(PEDataBuffer buffer, ASInt32 value);
ASInt32 PEWriteIntSp(PEDataBuffer buffer, ASInt32 value);
ASInt32 PEWriteFixed(PEDataBuffer buffer, ASFixed value, ASInt32 digits);
ASInt32 PEWriteFixedSp(PEDataBuffer buffer, ASFixed value, ASInt32 digits);
ASInt32 PEWriteDoubleAsFixed(PEDataBuffer buffer, double value, ASInt32 digits);
// n fraction digits (below 0: 2, above 16: 16), trailing zeros dropped, then a space.
ASInt32 PEWriteReal(PEDataBuffer buffer, double value, ASInt32 digits);
ASInt32 PEWriteFloat(PEDataBuffer buffer, float value, ASInt32 digits);
ASInt32 PEWriteMatrix(PEDataBuffer buffer, double a, double b, double c, double d, double e,
                      double f, ASInt32 digits);
ASInt32 PEWriteCString(PEDataBuffer buffer, const char* text);
// "(", the escaped bytes with a line continuation after every 72 bytes, ")".
ASInt32 PEWriteLiteralString(PEDataBuffer buffer, const ASUns8* bytes, ASInt32 length,
                             ASBool raw);
ASInt32 PEWriteHexString(PEDataBuffer buffer, const ASUns8* bytes, ASInt32 length);
ASInt32 PEWriteHex(PEDataBuffer buffer, const ASUns8* bytes, ASInt32 length);
ASInt32 PEWriteNameText(PEDataBuffer buffer, ASAtom name);
ASInt32 PEWriteName(PEDataBuffer buffer, ASAtom name);
ASInt32 PEWriteNameSp(PEDataBuffer buffer, ASAtom name);

// ---- Data-store adaptor ----
// The decoded data of the stream as a binder data store of 512-byte blocks, in the holder.
void PEStmDataStoreAdaptorNew(CTesselContainerRef& holder, CosObj stream);
// The thread's zero-filled 4,096-byte block.
const ASUns8* PEThreadZeroBlock();

#include "frame/binder/tessel_holders.h"

// Serves a buffer's bytes as blocks of 512; the binder deletes it, which frees the buffer.
class PEStmDataStoreAdaptor : public Tessel_NT_MT::TesselDataStoreImpl {
 public:
  static constexpr ASInt32 kBlockSize = 512;
  explicit PEStmDataStoreAdaptor(PEDataBuffer buffer) : buffer_(buffer) {}
  ~PEStmDataStoreAdaptor() override;
  bool IsValid() const { return buffer_ != nullptr; }
  // The block at index × 512: up to 512 bytes, none past the end.
  void GetBlock(uint32_t index, const void** data, uint32_t* size) override;
  uint64_t GetSize() override;

 private:
  PEDataBuffer buffer_;
  ASUns8 block_[kBlockSize] = {};
};

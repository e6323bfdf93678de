// The growable byte buffer with its spill into a temporary file.
#include "editing/reader/pe_data_buffer.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>

#include "cos/cos_streams.h"
#include "editing/pde_private.h"
#include "editing/pe_utils.h"
#include "support/core/as_memory.h"
#include "support/files/as_files.h"
#include "support/streams/as_stm_adaptor.h"

namespace {

// Stores bytes in a heap block that grows by steps until its limit, then sends further bytes to a
// temporary file. The first write turns a new buffer into the memory or the unlimited kind; after
// that PEDataBufferWrite fills the block and loops over Grow or Spill until all bytes are placed.
// In a spilled buffer the block still owns the offsets below memSize and the file owns the rest,
// so a read may need both. Reads and writes share one position, which stays between 0 and the
// length, so no write leaves a gap.
constexpr ASInt32 kZeroBlockSize = 4096;
constexpr ASInt32 kStreamPiece = 4096;
constexpr ASUns16 kTempOpenMode = 7;  // read, write, create
constexpr ASInt32 kMaxLength = std::numeric_limits<ASInt32>::max();

bool Fast() { return PDEOptimizeForSpeed() != 0; }

// Under "OptimizeForSpeed" each growth takes a larger step, up to 1 MB.
ASInt32 RaisedStep(ASInt32 step) {
  // From the default step, the block grows to 16384, 81920, 344064 and then 1392640 bytes, and by
  // 1 MB from there on.
  if (step < 65536) return 65536;
  if (step < 262144) return 262144;
  return 1048576;
}

[[noreturn]] void RaiseFileIO() { ASRaise(kASErrFileIO); }

void WriteFile(ASFile file, ASInt32 at, const void* bytes, ASInt32 count) {
  ASFileSetPos(file, at);
  if (ASFileWrite(file, bytes, count) != count) RaiseFileIO();
}

// Moves the data to a new temporary file; the memory block stays as the file's first part.
void Spill(PEDataBuffer b) {
  ASFileSys fs = ASGetTempFileSys();
  ASPathName path = ASFileSysGetTempPathName(fs, nullptr);
  if (!path) RaiseFileIO();
  ASFile file = nullptr;
  const ASErrorCode opened = ASFileSysOpenFile(fs, path, kTempOpenMode, &file);
  // Released before the result is checked, so a failed open does not leak the path.
  ASFileSysReleasePathName(fs, path);
  if (opened || !file) RaiseFileIO();
  const ASErrorCode written = ASCatchToCode([&] {
    if (b->length > 0) WriteFile(file, 0, b->data, b->length);
  });
  if (written) {
    ASFileCloseRemove(file);
    RaiseFileIO();
  }
  // The record changes only once the file holds the data, so a failed spill leaves the buffer in
  // memory as it was.
  b->file = file;
  b->position = b->length;
  b->kind = kPEBufferFile;
}

void DropFile(PEDataBuffer b) {
  if (!b->file) return;
  ASFile file = b->file;
  // Cleared first, so that a raise from the close cannot leave the record with a handle to a
  // closed file.
  b->file = nullptr;
  ASFileCloseRemove(file);
}

// Appends count bytes (zeros for null) to the file at the position.
void WriteToFile(PEDataBuffer b, const ASUns8* bytes, ASInt32 count) {
  if (bytes) {
    WriteFile(b->file, b->position, bytes, count);
  } else {
    const ASUns8* zeros = PEThreadZeroBlock();
    // One seek is enough, as each write moves the file on: 10000 zeros go out as 4096, 4096 and
    // 1808.
    ASFileSetPos(b->file, b->position);
    for (ASInt32 left = count; left > 0;) {
      const ASInt32 piece = std::min(left, kZeroBlockSize);
      if (ASFileWrite(b->file, zeros, piece) != piece) RaiseFileIO();
      left -= piece;
    }
  }
  b->position += count;
  b->length = std::max(b->length, b->position);
}

// Grows the block by one step (never past a set limit, so the spill point is reached exactly).
void Grow(PEDataBuffer b) {
  // Summed in 64 bits, so a large block plus its step cannot overflow. With a limit of 100000 and
  // a step of 16384, six growths give 98304 and the seventh is cut to 100000.
  ASInt64 size = ASInt64{b->memSize} + b->step;
  if (b->kind == kPEBufferMemory && b->limit >= 0) size = std::min<ASInt64>(size, b->limit);
  size = std::min<ASInt64>(size, kMaxLength);
  // A step of 0 set after the first write, or a block already at the maximum, gains nothing;
  // without the raise the loop in PEDataBufferWrite would never end.
  if (size <= b->memSize) ASRaise(kASErrNoMemory);
  auto* grown = static_cast<ASUns8*>(ASReallocOrRaise(b->data, static_cast<ASSize>(size)));
  std::memset(grown + b->memSize, 0, static_cast<size_t>(size - b->memSize));
  b->data = grown;
  b->memSize = static_cast<ASInt32>(size);
  if (Fast()) b->step = RaisedStep(b->step);
}

bool AtLimit(const PEDataBufferRec* b) {
  // With a limit of 0 the empty block already counts as full, so the first byte goes to the file.
  // The unlimited kind never gets here.
  return b->kind == kPEBufferFile || (b->kind == kPEBufferMemory && b->memSize >= b->limit);
}

void Check(PEDataBuffer b) { PERaiseIfNull(b); }

}  // namespace

const ASUns8* PEThreadZeroBlock() {
  EditLayerThreadState* state = PDEStateEnsure();
  if (!state->zeroBlock) state->zeroBlock = static_cast<ASUns8*>(ASMallocOrRaise(kZeroBlockSize));
  // Cleared on every call, not just at allocation, so the caller gets zeros whatever was done to
  // the block since.
  std::memset(state->zeroBlock, 0, kZeroBlockSize);
  return state->zeroBlock;
}

PEDataBuffer PEDataBufferNew() {
  auto* b = static_cast<PEDataBuffer>(ASCallocOrRaise(1, sizeof(PEDataBufferRec)));
  b->kind = kPEBufferNew;
  PEDataBufferSetLimit(b, kPEDefaultBufferLimit);
  PEDataBufferSetStep(b, 0);
  return b;
}

PEDataBuffer PEDataBufferNewSized(ASInt32 limit, ASInt32 step) {
  PEDataBuffer b = PEDataBufferNew();
  PEDataBufferSetLimit(b, limit);
  PEDataBufferSetStep(b, step);
  return b;
}

void PEDataBufferSetLimit(PEDataBuffer buffer, ASInt32 limit) {
  Check(buffer);
  // Under "OptimizeForSpeed" the requested limit is dropped, so a buffer first written with this
  // setting never spills.
  buffer->limit = Fast() ? -1 : limit;
}

void PEDataBufferSetStep(PEDataBuffer buffer, ASInt32 step) {
  Check(buffer);
  buffer->step = Fast() ? kPEDefaultBufferStep : step;
}

ASInt32 PEDataBufferWrite(PEDataBuffer buffer, const void* bytes, ASInt32 count) {
  Check(buffer);
  PEDataBufferRec* b = buffer;
  // Checked before anything is stored. A raise later on, from Grow or the file, keeps the bytes
  // already copied and the position moved past them.
  if (count < 0 || ASInt64{b->position} + count > kMaxLength) ASRaise(kASErrBadParm);
  if (b->kind == kPEBufferNew) {
    // A growth step below 0 would shrink the block; refused for either kind.
    if (b->step < 0) ASRaise(kASErrBadParm);
    b->kind = b->limit != -1 ? kPEBufferMemory : kPEBufferUnlimited;
    if (b->step == 0) b->step = kPEDefaultBufferStep;
  }
  const auto* source = static_cast<const ASUns8*>(bytes);
  ASInt32 done = 0;
  auto copyIn = [&] {
    if (b->position >= b->memSize) return;
    const ASInt32 n = std::min(b->memSize - b->position, count - done);
    ASMemCopyOrZero(b->data + b->position, source ? source + done : nullptr,
                    static_cast<ASSize>(n));
    done += n;
    b->position += n;
    b->length = std::max(b->length, b->position);
  };
  copyIn();
  // Bytes are left only when the position has reached memSize, so Spill and WriteToFile carry on
  // exactly where the block ends.
  while (done < count) {
    if (AtLimit(b)) {
      if (b->kind == kPEBufferMemory) Spill(b);
      WriteToFile(b, source ? source + done : nullptr, count - done);
      done = count;
    } else {
      Grow(b);
      copyIn();
    }
  }
  return count;
}

ASInt32 PEDataBufferRead(PEDataBuffer buffer, void* destination, ASInt32 count) {
  Check(buffer);
  PEDataBufferRec* b = buffer;
  if (count <= 0 || b->position >= b->length) return 0;
  count = std::min(count, b->length - b->position);
  auto* out = static_cast<ASUns8*>(destination);
  ASInt32 done = 0;
  if (b->position < b->memSize) {
    // A read may cross from block to file: with memSize 131072, 200 bytes at 131000 take 72 from
    // the block and 128 from the file at 131072.
    done = std::min(count, b->memSize - b->position);
    if (out) std::memcpy(out, b->data + b->position, static_cast<size_t>(done));
  } else if (b->kind != kPEBufferFile) {
    // Never allocated: the data is zeros.
    done = count;
    if (out) std::memset(out, 0, static_cast<size_t>(done));
  }
  if (done < count && b->kind == kPEBufferFile) {
    const ASInt32 rest = count - done;
    ASFileSetPos(b->file, b->position + done);
    if (out) {
      if (ASFileRead(b->file, out + done, rest) != rest) RaiseFileIO();
    }
    done = count;
  }
  b->position += done;
  return done;
}

void PEDataBufferSeek(PEDataBuffer buffer, ASInt32 position) {
  Check(buffer);
  buffer->position = std::clamp(position, 0, buffer->length);
}

ASInt32 PEDataBufferGetLength(PEDataBuffer buffer) {
  Check(buffer);
  return buffer->length;
}

ASInt32 PEDataBufferSetLength(PEDataBuffer buffer, ASInt32 length) {
  Check(buffer);
  PEDataBufferRec* b = buffer;
  if (length < 0) ASRaise(kASErrBadParm);
  if (length > b->length) {
    // Growing appends explicit zeros, because the block can still hold old bytes past the length
    // after an earlier cut. The position ends up at the new end.
    b->position = b->length;
    PEDataBufferWrite(b, nullptr, length - b->length);
    return b->length;
  }
  // The block has the current bytes for everything below memSize, so the file can go without being
  // read back.
  if (b->kind == kPEBufferFile && b->limit >= length && length <= b->memSize) {
    DropFile(b);
    b->kind = kPEBufferMemory;
  }
  b->length = length;
  b->position = std::min(b->position, length);
  if (b->kind == kPEBufferFile) ASFileSetEOF32(b->file, static_cast<ASUns32>(length));
  return length;
}

ASUns8* PEDataBufferGetMemory(PEDataBuffer buffer) {
  Check(buffer);
  // The pointer holds only until a write grows the block, which may move it. A buffer not yet
  // written answers null too, though PEDataBufferIsInMemory says 1 for it.
  return buffer->kind == kPEBufferMemory || buffer->kind == kPEBufferUnlimited ? buffer->data
                                                                               : nullptr;
}

ASBool PEDataBufferIsInMemory(PEDataBuffer buffer) {
  Check(buffer);
  return buffer->file ? 0 : 1;
}

ASStm PEDataBufferOpenReadStm(PEDataBuffer buffer) {
  Check(buffer);
  PEDataBufferRec* b = buffer;
  ASStm stm = nullptr;
  switch (b->kind) {
    case kPEBufferFile: {
      // The file's first part may be stale: the block holds the current bytes.
      const ASInt32 head = std::min(b->memSize, b->length);
      if (head > 0) WriteFile(b->file, 0, b->data, head);
      ASFileSetPos(b->file, 0);
      stm = ASFileStmOpenRead(b->file, 0);
      break;
    }
    case kPEBufferMemory:
    case kPEBufferUnlimited:
      stm = ASMemStmOpenRead(b->data, b->length);
      break;
    default:
      break;
  }
  // A buffer that was never written has no data to open and ends here.
  if (!stm) ASRaise(kASErrBadParm);
  return stm;
}

ASUns8* PEDataBufferFree(PEDataBuffer buffer, ASBool keepMemory) {
  if (!buffer) return nullptr;
  // A raise while the file is removed is swallowed, so the record and block are still released.
  ASCatchToCode([&] { DropFile(buffer); });
  ASUns8* data = buffer->data;
  ASFree(buffer);
  // For a spilled buffer this is only the first part of the data; the rest went with the file.
  if (keepMemory) return data;
  ASFree(data);
  return nullptr;
}

void PEDataBufferSwap(PEDataBuffer a, PEDataBuffer b) {
  Check(a);
  Check(b);
  // Whole records change places, including kind, file, limit and step, so each handle stays valid
  // but now stands for the other's data.
  std::swap(*a, *b);
}

void PEDataBufferSetError(PEDataBuffer buffer, ASInt32 code) {
  Check(buffer);
  buffer->error = code;
}

PEDataBuffer PEDataBufferFromCosStream(ASInt32 limit, ASInt32 step, CosObj stream) {
  std::unique_ptr<PEDataBufferRec, PEDataBufferCloser> b(PEDataBufferNewSized(limit, step));
  ASStm stm = CosStreamOpenStm(stream, kCosOpenDecoded);
  if (!stm) ASRaise(kASErrBadParm);
  try {
    ASUns8 piece[kStreamPiece];
    for (;;) {
      const uint32_t got = ASStmRead(piece, 1, kStreamPiece, stm);
      if (got == 0) break;
      PEDataBufferWrite(b.get(), piece, static_cast<ASInt32>(got));
    }
  } catch (...) {
    ASStmClose(stm);
    throw;
  }
  ASStmClose(stm);
  // The writes left the position at the end; readers expect to start at the first byte.
  PEDataBufferSeek(b.get(), 0);
  return b.release();
}

/*
 * Creates, dispatches and frees stream records, and supplies the default operations that concrete
 * streams put in their procedure tables. The public calls go through the record's table, while the
 * defaults work on a shared window: ptr is the next byte, cnt the bytes or room left, and base the
 * start. When the window runs out, reading asks the fill slot and writing the flushBuf slot, and
 * each of these also handles one byte itself. A record comes zeroed from ASStmNewWithProcs, its
 * opener then sets the window and flags, and the default close ends in ASStmFree.
 */
#include "support/streams/as_stm_record.h"

#include <cstring>

#include "support/core/as_functable.h"

namespace {

// The block behind a handle: the owner word, then the record and its extra bytes.
struct StmBlock {
  // The allocator that made the block, kept so that ASStmFree returns it there even if the default
  // has changed since.
  ASStmAllocator* owner;
  _t_ASStmRec rec;
};

// Valid only for handles from ASStmNewWithProcs; a record placed elsewhere has no owner word in
// front of it.
StmBlock* BlockOf(ASStm stm) {
  return reinterpret_cast<StmBlock*>(reinterpret_cast<char*>(stm) - offsetof(StmBlock, rec));
}

// Items still missing when `bytesMissing` bytes of them did not arrive (partial items count).
uint32_t MissingItems(uint32_t bytesMissing, uint32_t itemSize) {
  // Rounds up: with three 4-byte items asked for and 7 bytes moved, 5 are missing, (5 + 3) / 4 = 2
  // items, and the caller reports 1. Callers cap the byte total at 0x7FFFFFFF, so the sum does not
  // wrap.
  return (bytesMissing + itemSize - 1) / itemSize;
}

int32_t ClosedAvailable(ASStm) { return -1; }

// The record operations of the "LarkSupport" table.
const bool kSupportEntries = [] {
  // Runs during static initialization; the constant exists only to make these calls happen. The
  // numbers are positions in the table and must stay as they are.
  ASLarkSupportSetProc(43, ASFuncTableProcOf(&ASStmRead));
  ASLarkSupportSetProc(44, ASFuncTableProcOf(&ASStmWrite));
  ASLarkSupportSetProc(45, ASFuncTableProcOf(&ASStmClose));
  ASLarkSupportSetProc(100, ASFuncTableProcOf(&ASStmFlush));
  return true;
}();

}  // namespace

// The overloads share a name so that a table entry picks the right one by the type of its slot.
int ASProcReturnMinusOne(ASStm) { return -1; }
int ASProcReturnMinusOne(int, ASStm) { return -1; }
int ASProcReturnMinusOne(ASStm, int32_t, int) { return -1; }
uint32_t ASProcReturnZero(void*, uint32_t, uint32_t, ASStm) { return 0; }
uint32_t ASProcReturnZero(const void*, uint32_t, uint32_t, ASStm) { return 0; }
void* ASProcReturnZero(ASStm, int32_t, int32_t) { return nullptr; }

const ASStmProcs kASStmClosedProcs = {ASProcReturnMinusOne, ASProcReturnMinusOne,
                                      ASProcReturnZero,     ASProcReturnZero,
                                      ASProcReturnMinusOne, ASProcReturnMinusOne,
                                      ASProcReturnMinusOne, ClosedAvailable,
                                      ASProcReturnMinusOne, ASProcReturnMinusOne,
                                      ASProcReturnMinusOne, ClosedAvailable,
                                      ASProcReturnZero,     "Closed"};

ASStmAllocator* ASStmGetDefaultAllocator() {
  ASAllocatorObj* obj = ASGetProcessAllocatorObject();
  return obj ? obj : ASDefaultAllocatorObj();
}

ASStm ASStmNewWithProcs(const ASStmProcs* procs, ASStmAllocator* allocator, uint32_t extraBytes) {
  // The zeroed block starts with cnt 0, so the first byte operation goes to the procedures until
  // an opener sets up a window.
  void* raw = allocator->procs->calloc(allocator, 1, sizeof(StmBlock) + size_t{extraBytes});
  if (!raw) return nullptr;
  StmBlock* block = static_cast<StmBlock*>(raw);
  block->owner = allocator;
  block->rec.procs = procs;
  return &block->rec;
}

void ASStmFree(ASStm stm) {
  if (!stm) return;
  StmBlock* block = BlockOf(stm);
  // Saved first, because the owner word is cleared before the block is released.
  ASStmAllocator* owner = block->owner;
  block->owner = nullptr;
  *stm = _t_ASStmRec{};
  stm->procs = &kASStmClosedProcs;
  owner->procs->free(owner, block);
}

uint32_t ASStmRead(void* buf, uint32_t itemSize, uint32_t count, ASStm stm) {
  return stm->procs->read(buf, itemSize, count, stm);
}
uint32_t ASStmWrite(const void* buf, uint32_t itemSize, uint32_t count, ASStm stm) {
  return stm->procs->write(buf, itemSize, count, stm);
}
int ASStmUnGetc(int byte, ASStm stm) { return stm->procs->unget(byte, stm); }
int ASStmFlush(ASStm stm) { return stm->procs->flush(stm); }
int ASStmClose(ASStm stm) { return stm->procs->close(stm); }
int32_t ASStmTell(ASStm stm) { return stm->procs->tell(stm); }
int ASStmSeek(ASStm stm, int32_t offset, int whence) {
  return stm->procs->seek(stm, offset, whence);
}
// Counts only what is in the window: an empty one gives -1, not 0, even if a fill could bring
// more.
int32_t ASStmAvailable(ASStm stm) { return stm->cnt > 0 ? stm->cnt : -1; }
int32_t ASStmDefaultAvailable(ASStm stm) { return ASStmAvailable(stm); }

int ASStmMarkEOF(ASStm stm) {
  stm->flags |= kASStmEOF;
  // Back at base with cnt 0, the stream meets the second case of ASStmDefaultUnget, so one byte
  // can still be put back after the end.
  stm->ptr = stm->base;
  stm->cnt = 0;
  return -1;
}

int ASStmMarkError(ASStm stm) {
  stm->flags |= kASStmError;
  stm->cnt = 0;
  return -1;
}

uint32_t ASStmDefaultRead(void* buf, uint32_t itemSize, uint32_t count, ASStm stm) {
  if (itemSize == 0 || count == 0) return 0;
  // Keeps the byte total within a signed 32-bit count: with 4-byte items at most 0x1FFFFFFF are
  // moved, and the return value shows the shorter count.
  if (count > 0x7FFFFFFFu / itemSize) count = 0x7FFFFFFFu / itemSize;
  uint32_t n = itemSize * count;
  uint8_t* dst = static_cast<uint8_t*>(buf);
  while (static_cast<int64_t>(n) > stm->cnt) {
    if (stm->cnt >= 1) {
      uint32_t run = static_cast<uint32_t>(stm->cnt);
      std::memmove(dst, stm->ptr, run);
      dst += run;
      stm->ptr += run;
      n -= run;
      stm->cnt = 0;
    } else {
      // fill returns the first new byte and leaves the rest in the window. A request for 10 with 4
      // buffered copies 4, takes 1 here, and copies the last 5 below if the new window holds them.
      int c = stm->procs->fill(stm);
      if (c < 0) return count - MissingItems(n, itemSize);
      *dst++ = static_cast<uint8_t>(c);
      if (--n == 0) return count;
    }
  }
  std::memmove(dst, stm->ptr, n);
  stm->ptr += n;
  stm->cnt -= static_cast<int32_t>(n);
  return count;
}

uint32_t ASStmDefaultWrite(const void* buf, uint32_t itemSize, uint32_t count, ASStm stm) {
  if (itemSize == 0 || count == 0) return 0;
  if (count > 0x7FFFFFFFu / itemSize) count = 0x7FFFFFFFu / itemSize;
  uint32_t n = itemSize * count;
  const uint8_t* src = static_cast<const uint8_t*>(buf);
  while (n > 0) {
    if (stm->cnt >= 1) {
      uint32_t run = n < static_cast<uint32_t>(stm->cnt) ? n : static_cast<uint32_t>(stm->cnt);
      std::memcpy(stm->ptr, src, run);
      stm->ptr += run;
      stm->cnt -= static_cast<int32_t>(run);
      src += run;
      n -= run;
    } else {
      // On success flushBuf has taken this byte and usually made room, so the next round copies in
      // bulk. On failure the byte still counts as missing.
      if (stm->procs->flushBuf(*src, stm) < 0) return count - MissingItems(n, itemSize);
      ++src;
      --n;
    }
  }
  return count;
}

// Steps back inside a read window, or, when the window is empty at its start, makes a one-byte
// window at base, which must then point to real storage. Clearing the end flag lets the next read
// see the byte.
int ASStmDefaultUnget(int byte, ASStm stm) {
  if (byte == -1) return -1;
  if ((stm->flags & kASStmReadable) && stm->ptr > stm->base) {
    --stm->ptr;
    ++stm->cnt;
  } else if (stm->ptr == stm->base && stm->cnt == 0) {
    stm->cnt = 1;
  } else {
    return -1;
  }
  // Only write when it changes something: the buffer may be someone's read-only memory.
  if (*stm->ptr != static_cast<uint8_t>(byte)) *stm->ptr = static_cast<uint8_t>(byte);
  stm->flags &= ~kASStmEOF;
  return byte & 0xFF;
}

int ASStmDefaultFlushBuf(int byte, ASStm stm) {
  // Relies on a flush slot that empties the buffer by itself. Paired with ASStmDefaultFlush, which
  // calls flushBuf, the two would call each other without end.
  if (stm->procs->flush(stm) == -1) return -1;
  if (stm->cnt <= 0) return -1;
  *stm->ptr++ = static_cast<uint8_t>(byte);
  --stm->cnt;
  return byte & 0xFF;
}

int ASStmDefaultFlush(ASStm stm) {
  if (stm->flags & kASStmWritable) {
    // Forces the buffer out; the dummy byte then sits alone in the empty buffer and is taken back.
    if (stm->procs->flushBuf(0, stm) == -1) return -1;
    // With a 100-byte buffer, flushBuf leaves cnt at 99 and ptr one past base; this restores 100
    // and base.
    ++stm->cnt;
    --stm->ptr;
    return 0;
  }
  if (stm->flags & kASStmReadable) {
    // Each pass lets ASStmGetc refill if needed and then drops the rest of the window, until the
    // input ends or fails.
    while (ASStmGetc(stm) != -1) {
      stm->ptr += stm->cnt;
      stm->cnt = 0;
    }
    return (stm->flags & kASStmError) ? -1 : 0;
  }
  return -1;
}

int ASStmDefaultClose(ASStm stm) {
  int result = 0;
  if (stm->flags & kASStmWritable) {
    // The flush comes before finish, so buffered bytes go out first. The record is freed even when
    // either fails, so the handle is gone whatever the result.
    result = stm->procs->flush(stm);
    if (stm->procs->finish(stm) == -1) result = -1;
  }
  ASStmFree(stm);
  return result;
}

#include "support/streams/as_stm_mem.h"

namespace {

int32_t Length(ASStm stm) { return static_cast<int32_t>(stm->aux1); }

// The end of the block: like ASStmMarkEOF, but ptr stays where it is. The window is the caller's
// block, so ptr is the position; an unget after the end then steps back over the last byte
// instead of writing to the block's first one.
int MemEnd(ASStm stm) {
  stm->flags |= kASStmEOF;
  stm->cnt = 0;
  return -1;
}

// aux2 remembers that a write found the block full, so that flush and close can say bytes were
// lost; otherwise they succeed, as the bytes are already in the caller's block.
int MemFlushBuf(int, ASStm stm) {
  stm->aux2 = 1;
  return MemEnd(stm);
}

int MemWriteFlush(ASStm stm) { return stm->aux2 != 0 ? -1 : 0; }

int32_t MemTell(ASStm stm) { return Length(stm) - stm->cnt; }

int MemSeek(ASStm stm, int32_t offset, int whence) {
  int64_t target = offset;
  if (whence == kASStmSeekCurrent) target += MemTell(stm);
  if (whence == kASStmSeekEnd) target += Length(stm);
  if (target < 0 || target > Length(stm)) return -1;
  stm->flags &= ~kASStmEOF;
  stm->cnt = Length(stm) - static_cast<int32_t>(target);
  stm->ptr = stm->base + target;
  return 0;
}

void* MemDirect(ASStm stm, int32_t offset, int32_t length) {
  if (offset < 0 || length < 0 || int64_t{offset} + length > Length(stm)) return nullptr;
  return stm->base + offset;
}

const ASStmProcs kReadProcs = {MemEnd,
                               ASProcReturnMinusOne,
                               ASStmDefaultRead,
                               ASProcReturnZero,
                               ASStmDefaultUnget,
                               ASStmDefaultFlush,
                               ASStmDefaultClose,
                               ASStmDefaultAvailable,
                               ASProcReturnMinusOne,
                               ASProcReturnMinusOne,
                               MemSeek,
                               MemTell,
                               MemDirect,
                               "ReadFromCharVec"};

const ASStmProcs kWriteProcs = {ASProcReturnMinusOne,
                                MemFlushBuf,
                                ASProcReturnZero,
                                ASStmDefaultWrite,
                                ASProcReturnMinusOne,
                                MemWriteFlush,
                                ASStmDefaultClose,
                                ASProcReturnMinusOne,
                                ASProcReturnMinusOne,
                                MemWriteFlush,
                                MemSeek,
                                MemTell,
                                MemDirect,
                                "WriteToCharVec"};

}  // namespace

ASStm ASStmOpenOnMemory(void* block, int32_t length, int readFlag) {
  if (length < 0 || (block == nullptr && length != 0)) return nullptr;
  ASStm stm = ASStmNewWithProcs(readFlag ? &kReadProcs : &kWriteProcs, ASStmGetDefaultAllocator(),
                                sizeof(intptr_t));
  if (stm == nullptr) return nullptr;
  // An empty stream still gets a real buffer address, so an unget at its start has somewhere to go.
  uint8_t* base =
      block != nullptr ? static_cast<uint8_t*>(block) : static_cast<uint8_t*>(ASStmExtra(stm));
  stm->base = stm->ptr = base;
  stm->cnt = length;
  stm->aux1 = length;
  stm->flags = kASStmSeekable | kASStmMemBlock | (readFlag ? kASStmReadable : kASStmWritable);
  return stm;
}

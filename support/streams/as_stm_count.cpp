/*
 * Counts bytes by letting writers fill a 512-byte scratch buffer and then discarding its content.
 * The total is aux1 plus the bytes still in the buffer, which is what CountTell returns; Empty
 * moves the second part into the first when the buffer is full, flushed or finished.
 */
#include "support/streams/as_stm_count.h"

#include "support/core/as_memory.h"

namespace {

constexpr int32_t kCountBuffer = 512;

// Allocated directly (not through an allocator object) and freed with the library allocator.
struct CountStm {
  _t_ASStmRec rec;
  uint8_t buffer[kCountBuffer];
};

void Empty(ASStm s) {
  s->aux1 += s->ptr - s->base;
  s->ptr = s->base;
  s->cnt = kCountBuffer;
}

int CountFlush(ASStm s) {
  if ((s->flags & kASStmEOF) != 0) return (s->flags & kASStmError) != 0 ? -1 : 0;
  Empty(s);
  return 0;
}

int CountFlushBuf(int byte, ASStm s) {
  // Once the end is marked nothing is emptied, so a byte is taken only while room is left.
  if ((s->flags & kASStmEOF) == 0) Empty(s);
  if (s->cnt <= 0) return ASStmMarkError(s);
  --s->cnt;
  *s->ptr++ = static_cast<uint8_t>(byte);
  return byte & 0xFF;
}

int CountFinish(ASStm s) {
  if ((s->flags & kASStmEOF) != 0) return -1;
  Empty(s);
  if ((s->flags & kASStmKeepOpen) == 0) ASStmMarkEOF(s);
  return 0;
}

int CountClose(ASStm s) {
  CountFinish(s);
  s->procs = &kASStmClosedProcs;
  // rec is the first member, so its address is also that of the whole allocation.
  ASFree(reinterpret_cast<CountStm*>(s));
  return 0;
}

int32_t CountTell(ASStm s) { return static_cast<int32_t>(s->aux1 + (s->ptr - s->base)); }

const ASStmProcs kCountProcs = {
    ASProcReturnMinusOne, CountFlushBuf, ASProcReturnZero,     ASStmDefaultWrite,
    ASProcReturnMinusOne, CountFlush,    CountClose,           ASStmDefaultAvailable,
    ASProcReturnMinusOne, CountFinish,   ASProcReturnMinusOne, CountTell,
    ASProcReturnZero,     "CountStm"};

}  // namespace

ASStm ASStmOpenCount() {
  auto* c = static_cast<CountStm*>(ASCallocOrRaise(1, sizeof(CountStm)));
  ASStm s = &c->rec;
  s->procs = &kCountProcs;
  s->flags = kASStmWritable;
  s->base = s->ptr = c->buffer;
  s->cnt = kCountBuffer;
  return s;
}

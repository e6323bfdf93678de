/*
 * Passes bytes through unchanged, with one filter for reading and one for writing, each holding a
 * 64-byte buffer in its state. The reader's fill pulls bytes from the source until the buffer is
 * full, the source ends or it has nothing ready yet. The writer's flush pushes the buffered bytes
 * to the target, and its finish flushes and then marks the end.
 */
#include "support/streams/as_filter_identity.h"

#include "support/streams/as_filter_private.h"

namespace {

constexpr int kBufSize = 64;

struct IdentityState {
  ASFilterRec common;
  uint8_t out[1 + kBufSize];  // one free byte in front for the held byte
};

int DecodeFill(ASStm f) {
  IdentityState* st = ASFilterState<IdentityState>(f);
  uint8_t* buf = st->out + 1;
  if ((f->flags & kASStmError) != 0) return ASFilterFillAtEnd(f, buf, true);
  if ((f->flags & kASStmEOF) != 0 || ASFilterEndOfData(f)) return ASFilterFillAtEnd(f, buf, false);
  ASStm src = st->common.underlying;
  int n = 0;
  bool waiting = false;
  while (n < kBufSize) {
    const int c = ASStmGetc(src);
    if (c < 0) {
      waiting = ASFilterSourceWaiting(src);
      if (!waiting) {
        ASFilterSetEndOfData(f);
        // Bytes already read in this call are still delivered when n is above 0; the next fill
        // finds the flag and reports the error.
        if ((src->flags & kASStmError) != 0) f->flags |= kASStmError;
      }
      break;
    }
    buf[n++] = static_cast<uint8_t>(c);
  }
  if (n == 0) {
    // Nothing ready is not the end: the end-of-data mark stays clear, so a later fill can go on
    // reading.
    if (waiting) return ASFilterFillWaiting(f, buf);
    return ASFilterFillAtEnd(f, buf, (f->flags & kASStmError) != 0);
  }
  f->base = buf;
  f->cnt = n;
  return ASFilterFillEnd(f);
}

struct IdentityEncState {
  ASFilterRec common;
  uint8_t buf[kBufSize];
};

int EncodeReset(ASStm f) {
  IdentityEncState* st = ASFilterState<IdentityEncState>(f);
  f->base = f->ptr = st->buf;
  f->cnt = kBufSize;
  return 0;
}

int EncodeFlush(ASStm f) {
  IdentityEncState* st = ASFilterState<IdentityEncState>(f);
  ASStm target = st->common.underlying;
  if (ASFilterEncoderBlocked(f)) return ASFilterEncoderFail(f, st->buf);
  for (uint8_t* p = f->base; p < f->ptr; ++p) {
    if (ASStmPutByte(*p, target) < 0) return ASFilterEncoderFail(f, st->buf);
  }
  return EncodeReset(f);
}

int EncodeFinish(ASStm f) {
  if ((f->flags & kASStmEOF) != 0) return -1;
  // The result can be dropped because a failed flush leaves the error flag on this filter or its
  // target, which the return below reads.
  EncodeFlush(f);
  ASStmMarkEOF(f);
  return ASFilterEncoderResult(f);
}

constexpr ASStmProcs kDecodeProcs =
    ASFilterDecoderProcs(DecodeFill, kASFilterNoAvailable, "!IdentityDecodeFilter");

constexpr ASStmProcs kEncodeProcs = ASFilterEncoderProcs(
    ASStmDefaultFlushBuf, EncodeFlush, EncodeReset, EncodeFinish, "!IdentityEncodeFilter");

}  // namespace

ASStm IdentityDecodeFilterOpen(ASStm source, const ASFilterParams* params,
                               ASStmAllocator* smallAlloc, ASStmAllocator* largeAlloc) {
  return ASFilterOpenDecoder(&kDecodeProcs, sizeof(IdentityState), source, params, smallAlloc,
                             largeAlloc);
}

ASStm IdentityEncodeFilterOpen(ASStm target, const ASFilterParams* params,
                               ASStmAllocator* smallAlloc, ASStmAllocator* largeAlloc) {
  return ASFilterOpenEncoder(&kEncodeProcs, sizeof(IdentityEncState), target, params, smallAlloc,
                             largeAlloc);
}

#include "support/streams/as_filter_asciihex.h"

#include "support/streams/as_filter_private.h"

namespace {

constexpr int kBufSize = 64;
constexpr int kLineLimit = 63;

using EncodeState = ASFilterTextEncodeState;


int EncodeFlush(ASStm f) {
  static const char kDigits[] = "0123456789ABCDEF";
  EncodeState* st = ASFilterState<EncodeState>(f);
  if (ASFilterEncoderBlocked(f)) return ASFilterEncoderFail(f, st->buf);
  ASStm target = st->common.underlying;
  for (const uint8_t* p = f->base; p < f->ptr; ++p) {
    bool ok = ASStmPutByte(kDigits[*p >> 4], target) >= 0 &&
              ASStmPutByte(kDigits[*p & 0xF], target) >= 0;
    st->lineChars += 2;
    if (ok && st->lineChars > kLineLimit) {
      ok = ASStmPutByte('\n', target) >= 0;
      st->lineChars = 0;
    }
    if (!ok) return ASFilterEncoderFail(f, st->buf);
  }
  f->base = f->ptr = st->buf;
  f->cnt = kBufSize;
  return 0;
}

int EncodeFinish(ASStm f) {
  EncodeState* st = ASFilterState<EncodeState>(f);
  if ((f->flags & kASStmEOF) != 0) return -1;
  if (EncodeFlush(f) == 0 && !st->noEndMarker) {
    if (ASStmPutByte('>', st->common.underlying) < 0) ASFilterEncoderFail(f, st->buf);
  }
  ASStmMarkEOF(f);
  return ASFilterEncoderResult(f);
}

constexpr ASStmProcs kEncodeProcs = ASFilterEncoderProcs(
    ASStmDefaultFlushBuf, EncodeFlush, ASFilterTextEncodeReset, EncodeFinish,
    "!ASCIIHexEncodeFilter");

}  // namespace

ASStm ASCIIHexEncodeFilterOpen(ASStm target, const ASASCIIEncodeParams* params,
                               ASStmAllocator* smallAlloc, ASStmAllocator* largeAlloc) {
  return ASFilterTextEncoderOpen(&kEncodeProcs, target, params, smallAlloc, largeAlloc);
}

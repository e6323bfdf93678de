#include "support/streams/as_filter_runlength.h"

#include <cstring>

#include "support/streams/as_filter_private.h"

namespace {

constexpr int kBufSize = 256;
constexpr int kEndMarker = 128;
constexpr int kMaxBlock = 128;

// The decoder is resumable inside a block: a literal or run cut by the end of the output buffer
// goes on in the next fill.
// So is it when the source's bytes have not all arrived: it waits inside a block as well.
enum class BlockKind : uint8_t { kNone, kLiteral, kRunByte, kRun };

struct DecodeState {
  ASFilterRec common;
  uint16_t decodeError;
  BlockKind kind;
  uint8_t runByte;
  int32_t remaining;  // bytes of the current block still to deliver
  uint8_t out[1 + kBufSize];
};

int DecodeFill(ASStm f) {
  DecodeState* st = ASFilterState<DecodeState>(f);
  uint8_t* buf = st->out + 1;
  if ((f->flags & kASStmError) != 0 || st->decodeError) return ASFilterFillAtEnd(f, buf, true);
  if ((f->flags & kASStmEOF) != 0 || ASFilterEndOfData(f)) return ASFilterFillAtEnd(f, buf, false);
  ASStm src = st->common.underlying;
  bool waiting = false;
  // A -1 from the source: waiting, or the end (a failure inside a block or of the source).
  auto sourceStopped = [&](bool insideBlock) {
    if (ASFilterSourceWaiting(src)) {
      waiting = true;
      return;
    }
    ASFilterSetEndOfData(f);
    if (insideBlock || (src->flags & kASStmError) != 0) st->decodeError = 1;
    st->kind = BlockKind::kNone;
  };
  int n = 0;
  while (n < kBufSize && !ASFilterEndOfData(f) && !waiting) {
    if (st->kind == BlockKind::kRun) {
      const int k = st->remaining < kBufSize - n ? st->remaining : kBufSize - n;
      std::memset(buf + n, st->runByte, static_cast<size_t>(k));
      n += k;
      st->remaining -= k;
    } else if (st->kind == BlockKind::kLiteral) {
      const int c = ASStmGetc(src);
      if (c < 0) {
        sourceStopped(true);
        continue;
      }
      buf[n++] = static_cast<uint8_t>(c);
      --st->remaining;
    } else if (st->kind == BlockKind::kRunByte) {
      const int c = ASStmGetc(src);
      if (c < 0) {
        sourceStopped(true);
        continue;
      }
      st->runByte = static_cast<uint8_t>(c);
      st->kind = BlockKind::kRun;
    } else {
      const int len = ASStmGetc(src);
      if (len < 0) {
        sourceStopped(false);
        continue;
      }
      if (len == kEndMarker) {
        ASFilterSetEndOfData(f);
        continue;
      }
      st->kind = len < kEndMarker ? BlockKind::kLiteral : BlockKind::kRunByte;
      st->remaining = len < kEndMarker ? len + 1 : 257 - len;
    }
    if (st->remaining == 0) st->kind = BlockKind::kNone;
  }
  if (n == 0 && waiting) return ASFilterFillWaiting(f, buf);
  if (n == 0) return ASFilterFillAtEnd(f, buf, st->decodeError != 0);
  f->base = buf;
  f->cnt = n;
  return ASFilterFillEnd(f);
}

// Encoder scan state, as offsets into the buffer: pending literals start at p, the current run
// of equal bytes at s, and q is the next byte to scan.
struct EncodeState {
  ASFilterRec common;
  int32_t p;
  int32_t s;
  int32_t q;
  int32_t breakInterval;
  int32_t untilBreak;
  uint16_t failed;
  uint8_t buf[kBufSize];
};

void Put(EncodeState* st, int byte) {
  if (ASStmPutByte(byte, st->common.underlying) < 0) st->failed = 1;
}

void WriteLiterals(EncodeState* st, int from, int to) {
  ASStm target = st->common.underlying;
  while (from < to) {
    const int n = to - from < kMaxBlock ? to - from : kMaxBlock;
    Put(st, n - 1);
    if (n >= 9) {
      if (ASStmWrite(st->buf + from, 1, static_cast<uint32_t>(n), target) !=
          static_cast<uint32_t>(n)) {
        st->failed = 1;
      }
    } else {
      for (int i = 0; i < n; ++i) Put(st, st->buf[from + i]);
    }
    from += n;
  }
}

// Writes the pending literals and the current run [s, end): a run of one joins the literals.
void WriteAll(EncodeState* st, int end) {
  const int run = end - st->s;
  if (run >= 2) {
    WriteLiterals(st, st->p, st->s);
    Put(st, 257 - run);
    Put(st, st->buf[st->s]);
  } else {
    WriteLiterals(st, st->p, end);
  }
  st->p = st->s = end;
}

void Scan(EncodeState* st, int end) {
  for (; st->q < end; ++st->q) {
    const int q = st->q;
    if (q > st->s && st->buf[q] != st->buf[st->s]) {
      const int run = q - st->s;
      if (run >= 2 || st->s - st->p > 126) {
        WriteAll(st, q);
      }
      st->s = q;
    } else if (q - st->s == kMaxBlock) {
      WriteAll(st, q);
    }
    if (st->breakInterval > 0 && --st->untilBreak == 0) {
      WriteAll(st, q + 1);
      st->untilBreak = st->breakInterval;
    }
  }
}

// Scans the buffered bytes and keeps the unwritten tail at the buffer start.
void EncodeBuffer(ASStm f) {
  EncodeState* st = ASFilterState<EncodeState>(f);
  const int end = static_cast<int>(f->ptr - st->buf);
  Scan(st, end);
  if (end - st->s > 2 && st->s > st->p) {
    WriteLiterals(st, st->p, st->s);
    st->p = st->s;
  }
  const int tail = end - st->p;
  std::memmove(st->buf, st->buf + st->p, static_cast<size_t>(tail));
  st->s -= st->p;
  st->q -= st->p;
  st->p = 0;
  f->base = st->buf;
  f->ptr = st->buf + tail;
  f->cnt = kBufSize - tail;
}

int EncodeFlushBuf(int byte, ASStm f) {
  EncodeState* st = ASFilterState<EncodeState>(f);
  if (ASFilterEncoderBlocked(f)) return ASFilterEncoderFail(f, st->buf);
  EncodeBuffer(f);
  if (st->failed) return ASFilterEncoderFail(f, st->buf);
  *f->ptr++ = static_cast<uint8_t>(byte);
  --f->cnt;
  return byte & 0xFF;
}

int EncodeFinish(ASStm f) {
  EncodeState* st = ASFilterState<EncodeState>(f);
  if ((f->flags & kASStmEOF) != 0) return -1;
  if (!ASFilterEncoderBlocked(f)) {
    const int end = static_cast<int>(f->ptr - st->buf);
    Scan(st, end);
    WriteAll(st, end);
    Put(st, kEndMarker);
  }
  if (st->failed) ASFilterEncoderFail(f, st->buf);
  ASStmMarkEOF(f);
  return ASFilterEncoderResult(f);
}

constexpr ASStmProcs kDecodeProcs =
    ASFilterDecoderProcs(DecodeFill, ASStmDefaultAvailable, "!RunLengthDecodeFilter");

constexpr ASStmProcs kEncodeProcs = ASFilterEncoderProcs(
    EncodeFlushBuf, ASFilterFlush, kASFilterNoReset, EncodeFinish, "!RunLengthEncodeFilter");

}  // namespace

ASStm RunLengthDecodeFilterOpen(ASStm source, const ASFilterParams* params,
                                ASStmAllocator* smallAlloc, ASStmAllocator* largeAlloc) {
  return ASFilterOpenDecoder(&kDecodeProcs, sizeof(DecodeState), source, params, smallAlloc,
                             largeAlloc);
}

ASStm RunLengthEncodeFilterOpen(ASStm target, const ASRunLengthEncodeParams* params,
                                ASStmAllocator* smallAlloc, ASStmAllocator* largeAlloc) {
  ASStm f = ASFilterOpenEncoder(&kEncodeProcs, sizeof(EncodeState), target, params, smallAlloc,
                                largeAlloc);
  if (f == nullptr) return nullptr;
  EncodeState* st = ASFilterState<EncodeState>(f);
  st->breakInterval = params != nullptr && params->breakInterval > 0 ? params->breakInterval : 0;
  st->untilBreak = st->breakInterval;
  f->base = f->ptr = st->buf;
  f->cnt = kBufSize;
  return f;
}

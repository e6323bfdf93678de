#include "support/streams/as_filter_ascii85.h"

#include <cstring>

#include "support/streams/as_filter_private.h"

namespace {

constexpr int kBufSize = 64;
constexpr int kLineLimit = 63;  // a group never starts on a line already longer than this

bool IsSpace(int c) { return (c >= 8 && c <= 13) || c == ' '; }

// The decoder keeps a partial group between fills, so a source whose bytes have not all arrived
// yet (-1 with neither end nor error flagged) can be read on later.
struct DecodeState {
  ASFilterRec common;
  uint16_t decodeError;
  uint8_t digits;      // digits of the current group so far
  uint8_t afterTilde;  // "~" read, its ">" not yet
  uint64_t value;
  uint8_t out[1 + kBufSize];
};

void PutWord(uint32_t v, int count, uint8_t* out) {
  for (int i = 0; i < count; ++i) out[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

// The final partial group: 2 to 4 digits give 1 to 3 bytes. Returns the bytes written.
int FinishGroup(DecodeState* st, uint8_t* out) {
  const int digits = st->digits;
  st->digits = 0;
  if (digits == 0 || st->decodeError) return 0;
  if (digits == 1) {
    st->decodeError = 1;
    return 0;
  }
  // Missing digits count as the largest digit, which rounds the value up into its bytes.
  uint64_t value = st->value;
  for (int i = digits; i < 5; ++i) value = value * 85 + 84;
  if (value > 0xFFFFFFFFu) {
    st->decodeError = 1;
    return 0;
  }
  PutWord(static_cast<uint32_t>(value), digits - 1, out);
  return digits - 1;
}

int DecodeFill(ASStm f) {
  DecodeState* st = ASFilterState<DecodeState>(f);
  uint8_t* buf = st->out + 1;
  if ((f->flags & kASStmError) != 0 || st->decodeError) return ASFilterFillAtEnd(f, buf, true);
  if ((f->flags & kASStmEOF) != 0 || ASFilterEndOfData(f)) return ASFilterFillAtEnd(f, buf, false);
  ASStm src = st->common.underlying;
  int n = 0;
  bool waiting = false;
  auto fail = [&] {
    st->decodeError = 1;
    ASFilterSetEndOfData(f);
  };
  // Groups are 4 bytes, so the buffer fills exactly at a group boundary.
  while (n + 4 <= kBufSize && !ASFilterEndOfData(f)) {
    const int c = ASStmGetc(src);
    if (c < 0) {
      if (ASFilterSourceWaiting(src)) {
        waiting = true;
        break;
      }
      ASFilterSetEndOfData(f);
      if ((src->flags & kASStmError) != 0) st->decodeError = 1;
    } else if (st->afterTilde) {
      st->afterTilde = 0;
      if (c != '>') st->decodeError = 1;
      ASFilterSetEndOfData(f);
    } else if (c >= '!' && c <= 'u') {
      st->value = st->value * 85 + static_cast<uint64_t>(c - '!');
      if (++st->digits == 5) {
        if (st->value > 0xFFFFFFFFu) {
          fail();
        } else {
          PutWord(static_cast<uint32_t>(st->value), 4, buf + n);
          n += 4;
        }
        st->digits = 0;
        st->value = 0;
      }
    } else if (IsSpace(c)) {
      continue;
    } else if (c == 'z' && st->digits == 0) {
      std::memset(buf + n, 0, 4);
      n += 4;
    } else if (c == '~') {
      st->afterTilde = 1;
    } else {
      fail();
    }
  }
  if (ASFilterEndOfData(f)) n += FinishGroup(st, buf + n);
  if (n == 0) {
    if (waiting) return ASFilterFillWaiting(f, buf);
    return ASFilterFillAtEnd(f, buf, st->decodeError != 0);
  }
  f->base = buf;
  f->cnt = n;
  return ASFilterFillEnd(f);
}

using EncodeState = ASFilterTextEncodeState;

// Writes the first `count` base-85 digits of one group (the whole group when count is 5).
bool PutGroup(EncodeState* st, const uint8_t* bytes, int count) {
  ASStm target = st->common.underlying;
  if (st->lineChars > kLineLimit) {
    if (ASStmPutByte('\n', target) < 0) return false;
    st->lineChars = 0;
  }
  uint32_t v = (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) |
               bytes[3];
  char text[5];
  int len;
  if (v == 0 && count == 5) {
    text[0] = 'z';
    len = 1;
  } else {
    for (int i = 4; i >= 0; --i) {
      text[i] = static_cast<char>('!' + v % 85);
      v /= 85;
    }
    len = count;
  }
  st->lineChars += len;
  return ASStmWrite(text, 1, static_cast<uint32_t>(len), target) == static_cast<uint32_t>(len);
}

// Encodes the complete groups of the buffer and moves the 0 to 3 bytes left to its start.
// Returns the bytes left, or -1 when the target failed.
int EncodeGroups(ASStm f) {
  EncodeState* st = ASFilterState<EncodeState>(f);
  const int used = static_cast<int>(f->ptr - f->base);
  int i = 0;
  for (; i + 4 <= used; i += 4) {
    if (!PutGroup(st, f->base + i, 5)) return -1;
  }
  const int left = used - i;
  std::memmove(st->buf, f->base + i, static_cast<size_t>(left));
  f->base = st->buf;
  f->ptr = st->buf + left;
  f->cnt = kBufSize - left;
  return left;
}

int EncodeFlushBuf(int byte, ASStm f) {
  EncodeState* st = ASFilterState<EncodeState>(f);
  if (ASFilterEncoderBlocked(f) || EncodeGroups(f) < 0) return ASFilterEncoderFail(f, st->buf);
  *f->ptr++ = static_cast<uint8_t>(byte);
  --f->cnt;
  return byte & 0xFF;
}

int EncodeFinish(ASStm f) {
  EncodeState* st = ASFilterState<EncodeState>(f);
  if ((f->flags & kASStmEOF) != 0) return ASStmMarkEOF(f);
  if (ASFilterEncoderBlocked(f)) {
    ASFilterEncoderFail(f, st->buf);
  } else {
    const int left = EncodeGroups(f);
    bool ok = left >= 0;
    if (ok && left > 0) {
      uint8_t group[4] = {0, 0, 0, 0};
      std::memcpy(group, st->buf, static_cast<size_t>(left));
      ok = PutGroup(st, group, left + 1);
    }
    if (ok && !st->noEndMarker) ok = ASStmWrite("~>", 1, 2, st->common.underlying) == 2;
    if (!ok) ASFilterEncoderFail(f, st->buf);
  }
  ASStmMarkEOF(f);
  return ASFilterEncoderResult(f);
}

constexpr ASStmProcs kDecodeProcs =
    ASFilterDecoderProcs(DecodeFill, kASFilterNoAvailable, "!ASCII85DecodeFilter");

constexpr ASStmProcs kEncodeProcs = ASFilterEncoderProcs(
    EncodeFlushBuf, ASFilterFlush, ASFilterTextEncodeReset, EncodeFinish, "!ASCII85EncodeFilter");

}  // namespace

ASStm ASCII85DecodeFilterOpen(ASStm source, const ASFilterParams* params,
                              ASStmAllocator* smallAlloc, ASStmAllocator* largeAlloc) {
  return ASFilterOpenDecoder(&kDecodeProcs, sizeof(DecodeState), source, params, smallAlloc,
                             largeAlloc);
}

ASStm ASCII85EncodeFilterOpen(ASStm target, const ASASCIIEncodeParams* params,
                              ASStmAllocator* smallAlloc, ASStmAllocator* largeAlloc) {
  return ASFilterTextEncoderOpen(&kEncodeProcs, target, params, smallAlloc, largeAlloc);
}

ASStm ASCII85DecodeFilterOpenDefault(ASStm source, uint16_t closeSource) {
  const ASFilterParams params{closeSource};
  return ASCII85DecodeFilterOpen(source, &params, nullptr, nullptr);
}

// MMR (T.6 two-dimensional) decoding of a bitmap, with the fax module's code look-ups.
#include <cstring>

#include "images/jbig2/jbig2_private.h"
#include "support/streams/as_filter_ccitt_private.h"

namespace {

// Bits from a byte range, most significant first; past the end come zeros.
struct BitSource {
  const uint8_t* data;
  size_t length;
  uint64_t bit;  // next bit
  uint32_t Peek(int n) const {
    uint64_t v = 0;
    const uint64_t first = bit >> 3;
    for (int i = 0; i < 5; ++i) v = (v << 8) | (first + i < length ? data[first + i] : 0);
    return static_cast<uint32_t>((v << (24 + (bit & 7))) >> (64 - n));
  }
  void Skip(int n) { bit += static_cast<uint64_t>(n); }
  bool Ended() const { return bit >= uint64_t(length) * 8; }
};

constexpr uint32_t kEOL = 0x001;  // 12 bits; the end-of-block code is two of them

// A run of one colour: make-up codes, then a terminating code; -1 for an invalid code.
int64_t ReadRun(BitSource* in, int color) {
  const ccitt::RunEntry* table = ccitt::RunTable(color);
  int64_t run = 0;
  for (;;) {
    const ccitt::RunEntry e = table[in->Peek(ccitt::kRunPeekBits)];
    if (e.length == 0 || e.run < 0 || in->Ended()) return -1;
    in->Skip(e.length);
    run += e.run;
    if (e.run < 64) return run;
    if (run > (int64_t(1) << 32)) return -1;
  }
}

inline int64_t Clip(int64_t v, int64_t lo, int64_t hi) { return v < lo ? lo : v > hi ? hi : v; }

}  // namespace

int32_t JBIG2MMRDecode(JBIG2ByteReader* r, JBIG2Bitmap* bitmap, bool endCodeRequired) {
  const int32_t width = static_cast<int32_t>(bitmap->width);
  if (width < 0) return kJBIG2BadArgument;
  // Changing elements of the reference and current rows; each mode adds at most two, and the
  // row keeps at most width + 2 before it is refused.
  const uint64_t capacity = uint64_t(width) + 2 + ccitt::kSentinels * 2;
  auto* ref = static_cast<int32_t*>(JBIG2Calloc(capacity, sizeof(int32_t)));
  auto* cur = static_cast<int32_t*>(JBIG2Calloc(capacity, sizeof(int32_t)));
  if (!ref || !cur) {
    JBIG2Free(ref);
    JBIG2Free(cur);
    return kJBIG2NoMemory;
  }
  BitSource in{r->pos, JBIG2ByteReaderRemaining(r), 0};
  const ccitt::ModeEntry* modes = ccitt::ModeTable();
  for (int i = 0; i < ccitt::kSentinels; ++i) ref[i] = width;
  int32_t code = kJBIG2Ok;
  bool ended = false, exhausted = false;
  const uint64_t limit = uint64_t(width) + 2;
  for (uint32_t y = 0; y < bitmap->height && !ended && code == kJBIG2Ok; ++y) {
    int32_t count = 0;
    int64_t a0 = -1;
    int color = ccitt::kWhite;
    int32_t j = 0;
    auto change = [&](int64_t at) {
      if (uint64_t(count) >= limit) return false;
      cur[count++] = static_cast<int32_t>(at);
      return true;
    };
    while (a0 < width) {
      if (in.Ended()) {
        // Data that ends without the end-of-block code ends the bitmap the same way.
        ended = exhausted = true;
        break;
      }
      const ccitt::ModeEntry e = modes[in.Peek(ccitt::kModePeekBits)];
      if (e.mode == ccitt::kModeInvalid || e.mode == ccitt::kModeExtension) {
        if (in.Peek(12) == kEOL) {
          // End of block: the rows not decoded stay 0.
          in.Skip(in.Peek(24) == (kEOL << 12 | kEOL) ? 24 : 12);
          ended = true;
        } else {
          code = kJBIG2BadArgument;
        }
        break;
      }
      in.Skip(e.length);
      const int32_t start = a0 < 0 ? 0 : static_cast<int32_t>(a0);
      const int32_t b1i = ccitt::FindB1(ref, static_cast<int32_t>(a0), color, &j);
      const int64_t b1 = ref[b1i], b2 = ref[b1i + 1];
      if (e.mode == ccitt::kModePass) {
        // The colour runs on to b2; changes are only recorded where a run ends.
        a0 = b2;
      } else if (e.mode == ccitt::kModeHorizontal) {
        const int64_t r1 = ReadRun(&in, color);
        const int64_t r2 = r1 < 0 ? -1 : ReadRun(&in, color ^ 1);
        if (r2 < 0) {
          code = kJBIG2BadArgument;
          break;
        }
        // Runs are clipped to the row.
        const int64_t a1 = Clip(start + r1, start, width), a2 = Clip(a1 + r2, a1, width);
        if (!change(a1) || !change(a2)) {
          code = kJBIG2BadArgument;
          break;
        }
        a0 = a2;
      } else {
        const int64_t a1 = Clip(b1 + e.delta, start, width);
        if (!change(a1)) {
          code = kJBIG2BadArgument;
          break;
        }
        a0 = a1;
        color ^= 1;
      }
    }
    if (code != kJBIG2Ok) break;
    // Changes at the width end no run; the row's changes become the next reference.
    while (count > 0 && cur[count - 1] >= width) --count;
    ccitt::ChangesToRow(cur, count, width, true, bitmap->rows + int64_t(y) * bitmap->stride);
    std::memcpy(ref, cur, sizeof(int32_t) * count);
    for (int i = 0; i < ccitt::kSentinels; ++i) ref[count + i] = width;
  }
  if (code == kJBIG2Ok && exhausted && endCodeRequired) {
    code = kJBIG2BadArgument;
  } else if (code == kJBIG2Ok && !ended && endCodeRequired) {
    if (in.Peek(24) == (kEOL << 12 | kEOL)) {
      in.Skip(24);
    } else {
      code = kJBIG2BadArgument;
    }
  }
  const uint64_t used = (in.bit + 7) / 8;
  r->pos += used < JBIG2ByteReaderRemaining(r) ? used : JBIG2ByteReaderRemaining(r);
  r->bitIndex = 8;
  JBIG2Free(ref);
  JBIG2Free(cur);
  return code;
}

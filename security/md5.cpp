/*
 * Computes an MD5 digest piece by piece, from ASMD5Init through a run of ASMD5Update calls to
 * ASMD5Final. Input collects in a 64-byte block, and Transform folds each full block into the four
 * state words. The bit count is also the only record of how full the block is. Update reads whole
 * words when the host and the alignment permit and otherwise places bytes through a position
 * table, with the same result. Final pads by calling Update itself, so a context needs a new Init
 * before it is used again.
 */
#include "security/md5.h"

#include <cstring>

namespace {

// Where byte k of the input lands in the block so that block.words reads as little-endian words.
// Byte order is the machine's, so one table serves every thread: a context made on one thread
// and fed on another must place its bytes the same way.
struct BytePositions {
  bool littleEndian = true;
  uint8_t position[64];
};

// Fills words so that their little-endian bytes would be 0 to 63, then looks at how memory really
// holds them. On a big-endian host word 0, 0x03020100, reads back as 3, 2, 1, 0, so input byte 3
// belongs at position 0.
BytePositions TestByteOrder() {
  BytePositions bp;
  uint32_t words[16];
  for (uint32_t w = 0; w < 16; ++w) {
    uint32_t b = w * 4;
    words[w] = b | (b + 1) << 8 | (b + 2) << 16 | (b + 3) << 24;
  }
  uint8_t asRead[64];
  std::memcpy(asRead, words, sizeof asRead);
  for (int i = 0; i < 64; ++i) {
    if (asRead[i] != i) bp.littleEndian = false;
  }
  // asRead[i] is the input index whose byte must sit at position i; invert it.
  for (int i = 0; i < 64; ++i) bp.position[asRead[i]] = static_cast<uint8_t>(i);
  return bp;
}

const BytePositions& Positions() {
  static const BytePositions positions = TestByteOrder();
  return positions;
}

// n must stay within 1 to 31, since a shift by 32 is undefined; kShift holds values from 4 to 23.
inline uint32_t Rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

constexpr uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};
constexpr int kShift[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

void Transform(uint32_t state[4], const uint32_t x[16]) {
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  for (int i = 0; i < 64; ++i) {
    uint32_t f;
    int g;
    switch (i / 16) {
      case 0:
        f = (b & c) | (~b & d);
        g = i;
        break;
      case 1:
        f = (d & b) | (~d & c);
        g = (5 * i + 1) % 16;
        break;
      case 2:
        f = b ^ c ^ d;
        g = (3 * i + 5) % 16;
        break;
      default:
        f = c ^ (b | ~d);
        g = (7 * i) % 16;
        break;
    }
    uint32_t t = d;
    d = c;
    c = b;
    b = b + Rotl(a + f + kSine[i] + x[g], kShift[i / 16][i % 4]);
    a = t;
  }
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
}

void PutByte(ASMD5Context* ctx, unsigned index, uint8_t byte) {
  unsigned at = ctx->directWords ? index : Positions().position[index];
  ctx->block.bytes[at] = byte;
}

}  // namespace

void ASMD5Init(ASMD5Context* ctx, bool allowDirectWords) {
  ctx->state[0] = 0x67452301;
  ctx->state[1] = 0xEFCDAB89;
  ctx->state[2] = 0x98BADCFE;
  ctx->state[3] = 0x10325476;
  ctx->bitCount[0] = ctx->bitCount[1] = 0;
  ctx->directWords = allowDirectWords && Positions().littleEndian;
}

void ASMD5Update(ASMD5Context* ctx, const void* data, size_t length) {
  const uint8_t* in = static_cast<const uint8_t*>(data);
  // Must be read before the count moves on. After 70 bytes the count is 560 bits, and 70 & 63
  // leaves 6 bytes waiting in the block.
  unsigned used = (ctx->bitCount[0] >> 3) & 63;
  uint64_t bits = (uint64_t{ctx->bitCount[1]} << 32 | ctx->bitCount[0]) + uint64_t{length} * 8;
  ctx->bitCount[0] = static_cast<uint32_t>(bits);
  ctx->bitCount[1] = static_cast<uint32_t>(bits >> 32);

  if (ctx->directWords && length % 4 == 0 && used % 4 == 0 &&
      reinterpret_cast<uintptr_t>(in) % 4 == 0) {
    // Fill the partial block, then transform whole blocks straight from the input.
    size_t take = used ? (length < 64 - used ? length : 64 - used) : 0;
    // With 60 bytes waiting and 12 arriving, 4 complete the block and the other 8 start the next
    // one. If the block is not filled, take uses up the whole input.
    if (take) {
      std::memcpy(ctx->block.bytes + used, in, take);
      in += take;
      length -= take;
      used += take;
      if (used == 64) {
        Transform(ctx->state, ctx->block.words);
        used = 0;
      }
    }
    while (length >= 64) {
      uint32_t words[16];
      std::memcpy(words, in, sizeof words);  // aligned, so this compiles to plain loads
      Transform(ctx->state, words);
      in += 64;
      length -= 64;
    }
    std::memcpy(ctx->block.bytes + used, in, length);
    return;
  }

  for (size_t i = 0; i < length; ++i) {
    PutByte(ctx, used++, in[i]);
    if (used == 64) {
      Transform(ctx->state, ctx->block.words);
      used = 0;
    }
  }
}

void ASMD5Final(ASMD5Context* ctx) {
  // Saved before the padding, because the padding goes through ASMD5Update and raises bitCount
  // too.
  uint8_t count[8];
  for (int i = 0; i < 4; ++i) {
    count[i] = static_cast<uint8_t>(ctx->bitCount[0] >> (8 * i));
    count[4 + i] = static_cast<uint8_t>(ctx->bitCount[1] >> (8 * i));
  }
  unsigned used = (ctx->bitCount[0] >> 3) & 63;
  // Stops at byte 56 of a block, leaving 8 for the length: 3 waiting bytes need 53 more, but 60
  // waiting bytes need 60 more, running into a second block.
  unsigned padLength = used < 56 ? 56 - used : 120 - used;
  static const uint8_t kPadding[64] = {0x80};
  for (unsigned i = 0; i < padLength; ++i) ASMD5Update(ctx, &kPadding[i], 1);
  for (int i = 0; i < 8; ++i) ASMD5Update(ctx, &count[i], 1);
  for (int i = 0; i < 4; ++i) {
    for (int k = 0; k < 4; ++k)
      ctx->digest[4 * i + k] = static_cast<uint8_t>(ctx->state[i] >> (8 * k));
  }
}

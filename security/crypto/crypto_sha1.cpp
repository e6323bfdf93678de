// SHA-1 (FIPS 180-2) behind its digest method table: a portable block routine and one on the
// processor's SHA instructions, chosen at init.
#include <immintrin.h>

#include <cstdint>
#include <cstring>

#include "security/crypto/crypto_methods.h"

namespace {

// n must be from 1 to 31, because a shift by 32 is undefined for a 32-bit value.
inline uint32_t Rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// Portable version: expands each 64-byte block to 80 words, runs the rounds on copies of the
// state, then adds them back. The state in h carries over from block to block, so blocks must
// arrive in message order.
void Blocks(CryptoSHA1Context* context, const uint8_t* data, size_t blocks) {
  uint32_t* h = context->h;
  for (; blocks; --blocks, data += 64) {
    uint32_t w[80];
    for (int t = 0; t < 16; ++t) w[t] = CryptoLoadBE32(data + 4 * t);
    // Each new word depends on words up to 16 places back, so the schedule has to be filled in
    // ascending order.
    for (int t = 16; t < 80; ++t) w[t] = Rotl(w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16], 1);
    uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
    for (int t = 0; t < 80; ++t) {
      uint32_t f, k;
      if (t < 20) {
        f = (b & c) | (~b & d);
        k = 0x5A827999;
      } else if (t < 40) {
        f = b ^ c ^ d;
        k = 0x6ED9EBA1;
      } else if (t < 60) {
        f = (b & c) | (b & d) | (c & d);
        k = 0x8F1BBCDC;
      } else {
        f = b ^ c ^ d;
        k = 0xCA62C1D6;
      }
      const uint32_t temp = Rotl(a, 5) + f + e + k + w[t];
      // The five variables move down one place; this order matters, as each old value must be
      // copied before it is overwritten.
      e = d;
      d = c;
      c = Rotl(b, 30);
      b = a;
      a = temp;
    }
    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
    h[4] += e;
  }
}

#define SHA_TARGET __attribute__((target("sha,sse4.1,ssse3")))

// Four rounds per instruction; the schedule words of a group come from the four groups before.
#define SHA1_GROUP(g, f)                                                                   \
  do {                                                                                     \
    if ((g) >= 4)                                                                          \
      w[(g)&3] = _mm_sha1msg2_epu32(                                                       \
          _mm_xor_si128(_mm_sha1msg1_epu32(w[(g)&3], w[((g) + 1) & 3]), w[((g) + 2) & 3]), \
          w[((g) + 3) & 3]);                                                               \
    if ((g) > 0) e = _mm_sha1nexte_epu32(before, w[(g)&3]);                                \
    before = abcd;                                                                         \
    abcd = _mm_sha1rnds4_epu32(abcd, e, f);                                                \
  } while (0)

// Gives the same result as Blocks but needs a processor with the SHA instructions, so it must be
// reached only through the choice made in Init.
SHA_TARGET void ShaInstructionBlocks(CryptoSHA1Context* context, const uint8_t* data,
                                     size_t blocks) {
  uint32_t* h = context->h;
  // Reverses all 16 bytes, which both converts the words from big-endian and puts the earliest
  // word in the top lane, where the SHA instructions expect it.
  const __m128i byteSwap = _mm_set_epi64x(0x0001020304050607ULL, 0x08090a0b0c0d0e0fULL);
  // The shuffle 0x1B reverses the four lanes, so a sits in the top lane; the same shuffle restores
  // the order of h when the state is stored.
  __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(h)), 0x1B);
  __m128i e0 = _mm_set_epi32(int(h[4]), 0, 0, 0);
  for (; blocks; --blocks, data += 64) {
    const __m128i saveAbcd = abcd, saveE = e0;
    __m128i w[4];
    for (int i = 0; i < 4; ++i)
      w[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * i)),
                              byteSwap);
    // The first group adds e directly. Later groups derive it from the a of the group before,
    // rotated by 30, which is why the macro keeps that state in before.
    __m128i e = _mm_add_epi32(e0, w[0]);
    __m128i before = abcd;
    // Five groups of four rounds make each 20-round stage, and the last argument picks the stage's
    // function and constant. It must be a compile-time constant, hence four loops instead of one.
    for (int g = 0; g < 5; ++g) SHA1_GROUP(g, 0);
    for (int g = 5; g < 10; ++g) SHA1_GROUP(g, 1);
    for (int g = 10; g < 15; ++g) SHA1_GROUP(g, 2);
    for (int g = 15; g < 20; ++g) SHA1_GROUP(g, 3);
    // The final e comes from the state ahead of the last group, and this instruction also adds the
    // e saved at the start of the block.
    e0 = _mm_sha1nexte_epu32(before, saveE);
    abcd = _mm_add_epi32(abcd, saveAbcd);
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(h), _mm_shuffle_epi32(abcd, 0x1B));
  h[4] = uint32_t(_mm_extract_epi32(e0, 3));
}

void Init(CryptoSHA1Context* c) {
  static const uint32_t kInitial[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
  // Wipes the byte counts and any buffered message data along with the old state, so the same
  // routine serves for a first start and for a restart.
  std::memset(c, 0, sizeof *c);
  std::memcpy(c->h, kInitial, sizeof kInitial);
  c->blockProc = (CryptoAccelInUse() & kCryptoAccelSha) ? ShaInstructionBlocks : Blocks;
}

CryptoStatus ContextSize(uint32_t* size, const void*, const CryptoMethodRecord*,
                         CryptoDeviceContext*) {
  *size = sizeof(CryptoSHA1Context);
  return 0;
}

CryptoStatus MethodInit(void* context, const void*, const CryptoMethodRecord*, CryptoDeviceContext*,
                        void*) {
  Init(static_cast<CryptoSHA1Context*>(context));
  return 0;
}

CryptoStatus Update(void* context, const uint8_t* data, uint32_t length, void*) {
  auto* c = static_cast<CryptoSHA1Context*>(context);
  // Taken before the count moves on, since it is the number of bytes already waiting in block.
  // After 70 bytes it is 6.
  const uint32_t buffered = c->countLow % 64;
  const uint32_t low = c->countLow + length;
  // The length is a 64-bit byte count in two words, and a sum smaller than the old value means the
  // low word wrapped: 0xFFFFFFF0 + 0x20 gives 0x10 and carries 1.
  if (low < c->countLow) ++c->countHigh;
  c->countLow = low;
  CryptoDigestBuffer64(c->block, buffered, data, length,
                       [c](const uint8_t* p, size_t n) { c->blockProc(c, p, n); });
  return 0;
}

CryptoStatus Final(void* context, uint8_t* out, uint32_t* outLen, uint32_t maxOut, void*) {
  // Checked before anything changes, so the caller can try again with a larger buffer and still
  // get the right digest.
  if (maxOut < 20) return 10;
  auto* c = static_cast<CryptoSHA1Context*>(context);
  // The padding ends in the length in bits, so the byte count is multiplied by 8 across both
  // words. For 0x20000000 bytes the high word becomes 1 and the low word 0.
  CryptoDigestPad64(c->block, c->countLow % 64, c->countHigh << 3 | c->countLow >> 29,
                    c->countLow << 3, [c](const uint8_t* p, size_t n) { c->blockProc(c, p, n); });
  for (int i = 0; i < 5; ++i) CryptoStoreBE32(out + 4 * i, c->h[i]);
  *outLen = 20;
  // Clears the finished message from the context and leaves it ready for the next one without
  // another MethodInit.
  Init(c);
  return 0;
}

CryptoStatus DigestLength(const void*, uint32_t* length) {
  *length = 20;
  return 0;
}

}  // namespace

// The entries are matched by position, so their order must follow the fields of
// CryptoDigestMethods.
const CryptoDigestMethods kCryptoSHA1Methods = {ContextSize, MethodInit, Update, Final,
                                                DigestLength};

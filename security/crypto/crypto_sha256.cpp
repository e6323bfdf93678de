// SHA-256 (FIPS 180-2) behind its digest method table: a portable block routine and one on the
// processor's SHA instructions, chosen at init.
#include <immintrin.h>

#include <cstdint>
#include <cstring>

#include "security/crypto/crypto_methods.h"

namespace {

// ShaInstructionBlocks reads this table four words at a time with the aligned load _mm_load_si128,
// which faults on an address that is not a multiple of 16, so the alignas must stay.
alignas(16) const uint32_t kK[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

inline uint32_t Rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

void PortableBlocks(uint32_t h[8], const uint8_t* data, size_t blocks) {
  // Blocks are chained through h, so they must be taken in order; a count of zero leaves h as it
  // was.
  for (; blocks; --blocks, data += 64) {
    uint32_t w[64];
    for (int t = 0; t < 16; ++t) w[t] = CryptoLoadBE32(data + 4 * t);
    // Each later word mixes four earlier ones, so w has to be filled in rising order: w[16] draws
    // on w[0], w[1], w[9] and w[14].
    for (int t = 16; t < 64; ++t) {
      const uint32_t s0 = Rotr(w[t - 15], 7) ^ Rotr(w[t - 15], 18) ^ (w[t - 15] >> 3);
      const uint32_t s1 = Rotr(w[t - 2], 17) ^ Rotr(w[t - 2], 19) ^ (w[t - 2] >> 10);
      w[t] = w[t - 16] + s0 + w[t - 7] + s1;
    }
    uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], k = h[7];
    for (int t = 0; t < 64; ++t) {
      const uint32_t t1 =
          k + (Rotr(e, 6) ^ Rotr(e, 11) ^ Rotr(e, 25)) + ((e & f) ^ (~e & g)) + kK[t] + w[t];
      const uint32_t t2 = (Rotr(a, 2) ^ Rotr(a, 13) ^ Rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
      // The shift starts at the oldest variable; starting from b = a would overwrite values still
      // to be moved.
      k = g;
      g = f;
      f = e;
      e = d + t1;
      d = c;
      c = b;
      b = a;
      a = t1 + t2;
    }
    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
    h[4] += e;
    h[5] += f;
    h[6] += g;
    h[7] += k;
  }
}

#define SHA_TARGET __attribute__((target("sha,sse4.1,ssse3")))

// Needs a processor with the SHA, SSE4.1 and SSSE3 instructions; Init picks it only when
// CryptoAccelInUse reports kCryptoAccelSha. It must give the same h as PortableBlocks.
SHA_TARGET void ShaInstructionBlocks(uint32_t h[8], const uint8_t* data, size_t blocks) {
  // Reverses the bytes inside each 32-bit lane, as message words are big-endian: bytes 61 62 63 80
  // load as 0x80636261 and become 0x61626380.
  const __m128i byteSwap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
  // The round instruction wants the state as ABEF and CDGH, highest lane first, not in the order
  // of h, so it is rearranged once here and put back after the last block.
  __m128i tmp = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(h)), 0xB1);
  __m128i state1 =
      _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(h + 4)), 0x1B);
  __m128i state0 = _mm_alignr_epi8(tmp, state1, 8);  // ABEF
  state1 = _mm_blend_epi16(state1, tmp, 0xF0);       // CDGH
  const auto* k = reinterpret_cast<const __m128i*>(kK);
  for (; blocks; --blocks, data += 64) {
    const __m128i saveAbef = state0, saveCdgh = state1;
    __m128i w[4];
    for (int i = 0; i < 4; ++i)
      w[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * i)),
                              byteSwap);
#pragma GCC unroll 16
    // Each pass does four rounds. w is a ring of the last 16 schedule words, and from g = 4 on the
    // oldest vector, w[g & 3], is replaced just before use.
    for (int g = 0; g < 16; ++g) {
      if (g >= 4) {
        // Next four schedule words from the four before them.
        __m128i t = _mm_sha256msg1_epu32(w[g & 3], w[(g + 1) & 3]);
        // Supplies the w[t - 7] terms: for g = 4 the two vectors hold words 8 to 15, and the shift
        // by one word picks words 9 to 12.
        t = _mm_add_epi32(t, _mm_alignr_epi8(w[(g + 3) & 3], w[(g + 2) & 3], 4));
        w[g & 3] = _mm_sha256msg2_epu32(t, w[(g + 3) & 3]);
      }
      __m128i msg = _mm_add_epi32(w[g & 3], _mm_load_si128(k + g));
      // Two rounds turn the old ABEF into the new CDGH, so the result goes into state1 and the
      // roles swap; the second call swaps them back.
      state1 = _mm_sha256rnds2_epu32(state1, state0, msg);
      // The instruction reads the two low lanes, so the sums for the next two rounds are moved
      // down.
      msg = _mm_shuffle_epi32(msg, 0x0E);
      state0 = _mm_sha256rnds2_epu32(state0, state1, msg);
    }
    state0 = _mm_add_epi32(state0, saveAbef);
    state1 = _mm_add_epi32(state1, saveCdgh);
  }
  tmp = _mm_shuffle_epi32(state0, 0x1B);        // FEBA
  state1 = _mm_shuffle_epi32(state1, 0xB1);     // DCHG
  state0 = _mm_blend_epi16(tmp, state1, 0xF0);  // DCBA
  state1 = _mm_alignr_epi8(state1, tmp, 8);     // ABEF
  _mm_storeu_si128(reinterpret_cast<__m128i*>(h), state0);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(h + 4), state1);
}

void Init(CryptoSHA256Context* c, const uint32_t initial[8]) {
  // Clearing comes first, as it would otherwise wipe the starting words and the routine pointer
  // set below.
  std::memset(c, 0, sizeof *c);
  std::memcpy(c->h, initial, 8 * sizeof(uint32_t));
  c->blockProc = (CryptoAccelInUse() & kCryptoAccelSha) ? ShaInstructionBlocks : PortableBlocks;
}

const uint32_t kInitial256[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

CryptoStatus ContextSize(uint32_t* size, const void*, const CryptoMethodRecord*,
                         CryptoDeviceContext*) {
  *size = sizeof(CryptoSHA256Context);
  return 0;
}

CryptoStatus MethodInit(void* context, const void*, const CryptoMethodRecord*, CryptoDeviceContext*,
                        void*) {
  Init(static_cast<CryptoSHA256Context*>(context), kInitial256);
  return 0;
}

CryptoStatus Update(void* context, const uint8_t* data, uint32_t length, void*) {
  if (length == 0) return 0;
  auto* c = static_cast<CryptoSHA256Context*>(context);
  // The shift drops the top three bits of length, which length >> 29 adds to the high half:
  // 0x20000001 bytes give low 8 and high 1. A sum smaller than the old low half means a carry.
  const uint32_t low = c->bitsLow + (length << 3);
  c->bitsHigh += (length >> 29) + (low < c->bitsLow ? 1 : 0);
  c->bitsLow = low;
  c->buffered = CryptoDigestBuffer64(c->block, c->buffered, data, length,
                                     [c](const uint8_t* p, size_t n) { c->blockProc(c->h, p, n); });
  return 0;
}

CryptoStatus Final(void* context, uint8_t* out, uint32_t* outLen, uint32_t maxOut, void*) {
  // Refused before the context is touched, so the digest can still be fetched with a larger
  // buffer.
  if (maxOut < 32) return 10;
  auto* c = static_cast<CryptoSHA256Context*>(context);
  CryptoDigestPad64(c->block, c->buffered, c->bitsHigh, c->bitsLow,
                    [c](const uint8_t* p, size_t n) { c->blockProc(c->h, p, n); });
  for (int i = 0; i < 8; ++i) CryptoStoreBE32(out + 4 * i, c->h[i]);
  *outLen = 32;
  // Wipes message bytes left in the buffer. The words in h are not reset, so another message needs
  // MethodInit first.
  std::memset(c->block, 0, sizeof c->block);
  c->buffered = 0;
  return 0;
}

CryptoStatus DigestLength(const void*, uint32_t* length) {
  *length = 32;
  return 0;
}

}  // namespace

const CryptoDigestMethods kCryptoSHA256Methods = {ContextSize, MethodInit, Update, Final,
                                                  DigestLength};

// SHA-384 and SHA-512 (FIPS 180-2) behind their digest method tables, on native 64-bit words.
#include <cstdint>
#include <cstring>

#include "security/crypto/crypto_methods.h"

namespace {

const uint64_t kK[80] = {
    0x428a2f98d728ae22, 0x7137449123ef65cd, 0xb5c0fbcfec4d3b2f, 0xe9b5dba58189dbbc,
    0x3956c25bf348b538, 0x59f111f1b605d019, 0x923f82a4af194f9b, 0xab1c5ed5da6d8118,
    0xd807aa98a3030242, 0x12835b0145706fbe, 0x243185be4ee4b28c, 0x550c7dc3d5ffb4e2,
    0x72be5d74f27b896f, 0x80deb1fe3b1696b1, 0x9bdc06a725c71235, 0xc19bf174cf692694,
    0xe49b69c19ef14ad2, 0xefbe4786384f25e3, 0x0fc19dc68b8cd5b5, 0x240ca1cc77ac9c65,
    0x2de92c6f592b0275, 0x4a7484aa6ea6e483, 0x5cb0a9dcbd41fbd4, 0x76f988da831153b5,
    0x983e5152ee66dfab, 0xa831c66d2db43210, 0xb00327c898fb213f, 0xbf597fc7beef0ee4,
    0xc6e00bf33da88fc2, 0xd5a79147930aa725, 0x06ca6351e003826f, 0x142929670a0e6e70,
    0x27b70a8546d22ffc, 0x2e1b21385c26c926, 0x4d2c6dfc5ac42aed, 0x53380d139d95b3df,
    0x650a73548baf63de, 0x766a0abb3c77b2a8, 0x81c2c92e47edaee6, 0x92722c851482353b,
    0xa2bfe8a14cf10364, 0xa81a664bbc423001, 0xc24b8b70d0f89791, 0xc76c51a30654be30,
    0xd192e819d6ef5218, 0xd69906245565a910, 0xf40e35855771202a, 0x106aa07032bbd1b8,
    0x19a4c116b8d2d0c8, 0x1e376c085141ab53, 0x2748774cdf8eeb99, 0x34b0bcb5e19b48a8,
    0x391c0cb3c5c95a63, 0x4ed8aa4ae3418acb, 0x5b9cca4f7763e373, 0x682e6ff3d6b2b8a3,
    0x748f82ee5defb2fc, 0x78a5636f43172f60, 0x84c87814a1f0ab72, 0x8cc702081a6439ec,
    0x90befffa23631e28, 0xa4506cebde82bde9, 0xbef9a3f7b2c67915, 0xc67178f2e372532b,
    0xca273eceea26619c, 0xd186b8c721c0c207, 0xeada7dd6cde0eb1e, 0xf57d4f7fee6ed178,
    0x06f067aa72176fba, 0x0a637dc5a2c898a6, 0x113f9804bef90dae, 0x1b710b35131c471b,
    0x28db77f523047d84, 0x32caab7b40c72493, 0x3c9ebe0a15c9bebc, 0x431d67c49c100d4c,
    0x4cc5d4becb3e42b6, 0x597f299cfc657e2a, 0x5fcb6fab3ad6faec, 0x6c44198c4a475817};

// These arrays are passed to MethodInit as template arguments, which requires objects with static
// storage, not locals.
const uint64_t kInitial512[8] = {0x6a09e667f3bcc908, 0xbb67ae8584caa73b, 0x3c6ef372fe94f82b,
                                 0xa54ff53a5f1d36f1, 0x510e527fade682d1, 0x9b05688c2b3e6c1f,
                                 0x1f83d9abfb41bd6b, 0x5be0cd19137e2179};
const uint64_t kInitial384[8] = {0xcbbb9d5dc1059ed8, 0x629a292a367cd507, 0x9159015a3070dd17,
                                 0x152fecd8f70e5939, 0x67332667ffc00b31, 0x8eb44a8768581511,
                                 0xdb0c2e0d64f98fa7, 0x47b5481dbefa4fa4};

inline uint64_t Rotr(uint64_t x, int n) { return (x >> n) | (x << (64 - n)); }
// Builds the value byte by byte, so neither host byte order nor the alignment of p matters.
inline uint64_t LoadBE(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = v << 8 | p[i];
  return v;
}
// Writes from the last byte back, taking the low byte of v each time, so p[0] gets the most
// significant one.
inline void StoreBE(uint8_t* p, uint64_t v) {
  for (int i = 7; i >= 0; --i, v >>= 8) p[i] = uint8_t(v);
}

// Folds one 128-byte block into h. The working variables start from h and are added back at the
// end, so blocks must arrive in message order.
void Block(uint64_t h[8], const uint8_t* data) {
  uint64_t w[80];
  for (int t = 0; t < 16; ++t) w[t] = LoadBE(data + 8 * t);
  // Fills in rising order, since each word needs earlier ones: w[16] uses w[0], w[1], w[9] and
  // w[14].
  for (int t = 16; t < 80; ++t) {
    const uint64_t s0 = Rotr(w[t - 15], 1) ^ Rotr(w[t - 15], 8) ^ (w[t - 15] >> 7);
    const uint64_t s1 = Rotr(w[t - 2], 19) ^ Rotr(w[t - 2], 61) ^ (w[t - 2] >> 6);
    w[t] = w[t - 16] + s0 + w[t - 7] + s1;
  }
  uint64_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], k = h[7];
  for (int t = 0; t < 80; ++t) {
    const uint64_t t1 =
        k + (Rotr(e, 14) ^ Rotr(e, 18) ^ Rotr(e, 41)) + ((e & f) ^ (~e & g)) + kK[t] + w[t];
    const uint64_t t2 = (Rotr(a, 28) ^ Rotr(a, 34) ^ Rotr(a, 39)) + ((a & b) ^ (a & c) ^ (b & c));
    // Moves from the oldest variable to the newest so that no value is overwritten before it is
    // copied; t1 and t2 were taken from the old values above.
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

CryptoStatus ContextSize(uint32_t* size, const void*, const CryptoMethodRecord*,
                         CryptoDeviceContext*) {
  *size = sizeof(CryptoSHA512Context);
  return 0;
}

// The starting words are a template argument, so one body yields two functions with the plain
// signature the method tables need.
template <const uint64_t* Initial>
CryptoStatus MethodInit(void* context, const void*, const CryptoMethodRecord*, CryptoDeviceContext*,
                        void*) {
  auto* c = static_cast<CryptoSHA512Context*>(context);
  std::memset(c, 0, sizeof *c);
  std::memcpy(c->h, Initial, sizeof c->h);
  return 0;
}

CryptoStatus Update(void* context, const uint8_t* data, uint32_t length, void*) {
  if (length == 0) return 0;
  auto* c = static_cast<CryptoSHA512Context*>(context);
  // Widened before the shift: in 32 bits, 0x20000000 bytes would shift to 0.
  const uint64_t bits = uint64_t(length) << 3;
  c->bitsLow += bits;
  // An unsigned sum smaller than what was added has wrapped, so one is carried into the high half
  // of the 128-bit count.
  if (c->bitsLow < bits) ++c->bitsHigh;
  while (length) {
    // buffered is below 128 at the top of each pass, so take is at least 1 and the loop advances.
    // With 100 bytes held and 300 arriving, the passes take 28, 128, 128 and 16.
    const uint32_t take = length < 128 - c->buffered ? length : 128 - c->buffered;
    // With nothing held, a full block is compressed straight from the caller's memory without a
    // copy.
    if (c->buffered == 0 && take == 128) {
      Block(c->h, data);
    } else {
      std::memcpy(c->block + c->buffered, data, take);
      c->buffered += take;
      if (c->buffered == 128) {
        Block(c->h, c->block);
        c->buffered = 0;
      }
    }
    data += take;
    length -= take;
  }
  return 0;
}

// Pads and compresses the last block; the digest words are left in the context.
void Finish(CryptoSHA512Context* c) {
  // Update leaves at most 127 bytes held, so the 0x80 marker fits.
  uint32_t buffered = c->buffered;
  c->block[buffered++] = 0x80;
  // The last 16 bytes of the final block hold the bit count. With 111 bytes held the marker makes
  // 112 and the count still fits; with 112 held it makes 113, so this block is zero-filled and
  // compressed and the count goes into another.
  if (buffered > 112) {
    std::memset(c->block + buffered, 0, 128 - buffered);
    Block(c->h, c->block);
    buffered = 0;
  }
  std::memset(c->block + buffered, 0, 112 - buffered);
  // The high half goes first, making one big-endian 128-bit number.
  StoreBE(c->block + 112, c->bitsHigh);
  StoreBE(c->block + 120, c->bitsLow);
  Block(c->h, c->block);
  std::memset(c->block, 0, sizeof c->block);
  c->buffered = 0;
}

template <uint32_t Length>
CryptoStatus Final(void* context, uint8_t* out, uint32_t* outLen, uint32_t maxOut, void*) {
  // Checked before Finish, which changes the context, so a caller refused for room can call again
  // with more.
  if (maxOut < Length) return 10;
  auto* c = static_cast<CryptoSHA512Context*>(context);
  Finish(c);
  uint8_t digest[64];
  // All eight words go to a scratch array first, since a SHA-384 caller may have given only 48
  // bytes; the copy then takes the first Length.
  for (int i = 0; i < 8; ++i) StoreBE(digest + 8 * i, c->h[i]);
  std::memcpy(out, digest, Length);
  std::memset(digest, 0, sizeof digest);
  *outLen = Length;
  return 0;
}

template <uint32_t Length>
CryptoStatus DigestLength(const void*, uint32_t* length) {
  *length = Length;
  return 0;
}

}  // namespace

// The two tables share ContextSize and Update; SHA-384 differs in its starting words and in the
// length it hands out.
const CryptoDigestMethods kCryptoSHA384Methods = {ContextSize, MethodInit<kInitial384>, Update,
                                                  Final<48>, DigestLength<48>};
const CryptoDigestMethods kCryptoSHA512Methods = {ContextSize, MethodInit<kInitial512>, Update,
                                                  Final<64>, DigestLength<64>};

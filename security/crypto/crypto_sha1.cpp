// SHA-1 (FIPS 180-2) behind its digest method table.
#include <cstdint>
#include <cstring>

#include "security/crypto/crypto_methods.h"

namespace {

inline uint32_t Rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

void Blocks(CryptoSHA1Context* context, const uint8_t* data, size_t blocks) {
  uint32_t* h = context->h;
  for (; blocks; --blocks, data += 64) {
    uint32_t w[80];
    for (int t = 0; t < 16; ++t) w[t] = CryptoLoadBE32(data + 4 * t);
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

void Init(CryptoSHA1Context* c) {
  static const uint32_t kInitial[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
  std::memset(c, 0, sizeof *c);
  std::memcpy(c->h, kInitial, sizeof kInitial);
  c->blockProc = Blocks;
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
  const uint32_t buffered = c->countLow % 64;
  const uint32_t low = c->countLow + length;
  if (low < c->countLow) ++c->countHigh;
  c->countLow = low;
  CryptoDigestBuffer64(c->block, buffered, data, length,
                       [c](const uint8_t* p, size_t n) { c->blockProc(c, p, n); });
  return 0;
}

CryptoStatus Final(void* context, uint8_t* out, uint32_t* outLen, uint32_t maxOut, void*) {
  if (maxOut < 20) return 10;
  auto* c = static_cast<CryptoSHA1Context*>(context);
  CryptoDigestPad64(c->block, c->countLow % 64, c->countHigh << 3 | c->countLow >> 29,
                    c->countLow << 3,
                    [c](const uint8_t* p, size_t n) { c->blockProc(c, p, n); });
  for (int i = 0; i < 5; ++i) CryptoStoreBE32(out + 4 * i, c->h[i]);
  *outLen = 20;
  Init(c);
  return 0;
}

CryptoStatus DigestLength(const void*, uint32_t* length) {
  *length = 20;
  return 0;
}

}  // namespace

const CryptoDigestMethods kCryptoSHA1Methods = {ContextSize, MethodInit, Update, Final,
                                                DigestLength};

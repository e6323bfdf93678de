// The toolkit's random generator: a deterministic generator built on MD5. Its output is the run
// of blocks MD5(state0), MD5(state1), ..., the state derived from the seed material and stepped
// once per block.
#include <cstdint>
#include <cstring>

#include "security/crypto/crypto_methods.h"

namespace {

// The shared generator is drawn from on many threads: with direct words the MD5 context never
// reads the byte-position table of the thread that happens to call it.
constexpr bool kDirectWords = true;

// Finishes the running digest into out and starts the next one.
void FinishInto(CryptoMD5RandomContext* c, uint8_t out[16]) {
  ASMD5Final(&c->md5);
  std::memcpy(out, c->md5.digest, 16);
  ASMD5Init(&c->md5, kDirectWords);
}

CryptoStatus ContextSize(uint32_t* size, const void*, const CryptoMethodRecord*,
                         CryptoDeviceContext*) {
  *size = sizeof(CryptoMD5RandomContext);
  return 0;
}

CryptoStatus Init(void* context, const void*, const CryptoMethodRecord*, CryptoDeviceContext*,
                  void*) {
  auto* c = static_cast<CryptoMD5RandomContext*>(context);
  std::memset(c, 0, sizeof *c);
  c->stateLength = 16;
  c->countdown = 2;
  ASMD5Init(&c->md5, kDirectWords);
  return 0;
}

CryptoStatus Seed(void* context, const uint8_t* data, uint32_t length, void*) {
  auto* c = static_cast<CryptoMD5RandomContext*>(context);
  if (c->countdown == 2) {
    // The increment: the digest of the empty message, made odd.
    ASMD5Context empty;
    ASMD5Init(&empty, false);
    ASMD5Final(&empty);
    std::memcpy(c->increment, empty.digest, 16);
    c->increment[15] |= 1;
  }
  if (c->countdown > 0) --c->countdown;
  // Output was drawn since the last seed: chain the old state into the new one.
  if (c->countdown == 0 && !c->freshSeed) ASMD5Update(&c->md5, c->state, 16);
  if (length) ASMD5Update(&c->md5, data, length);
  c->freshSeed = 1;
  return 0;
}

CryptoStatus Generate(void* context, uint8_t* out, uint32_t length, void*) {
  auto* c = static_cast<CryptoMD5RandomContext*>(context);
  if (c->freshSeed) {
    c->freshSeed = 0;
    c->spare = 0;
    FinishInto(c, c->state);
  }
  uint32_t spare = c->spare;
  while (spare < length) {
    std::memcpy(out, c->output + 16 - spare, spare);
    out += spare;
    length -= spare;
    ASMD5Update(&c->md5, c->state, 16);
    FinishInto(c, c->output);
    CryptoMD5RandomStep(c);
    spare = 16;
  }
  if (length) std::memcpy(out, c->output + 16 - spare, length);
  c->spare = spare - length;
  return 0;
}

}  // namespace

void CryptoMD5RandomStep(CryptoMD5RandomContext* c) {
  if (c->countdown != 0) {
    // The carry passes on when the byte was 0 before its step (not when it wraps to 0).
    for (int i = 15; i >= 0; --i) {
      const uint8_t was = c->state[i]++;
      if (was != 0) break;
    }
    return;
  }
  unsigned carry = 0;
  for (int i = 15; i >= 0; --i) {
    const unsigned sum = unsigned(c->state[i]) + c->increment[i] + carry;
    c->state[i] = uint8_t(sum);
    carry = sum >> 8;
  }
}

const CryptoRandomMethods kCryptoMD5RandomMethods = {ContextSize, Init, Seed, Generate, nullptr};

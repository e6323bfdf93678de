// SHA digest contexts over the toolkit.
#include <cstdint>

#include "security/contexts/as_crypto_contexts.h"

// The object is built in a local handle and stored only after all three steps succeed, so a
// non-null object_ is always ready for data. The table follows the enum from 1: kind 2 takes
// kTypes[1], SHA-256.
ASDigestContext::ASDigestContext(int kind) {
  static const CryptoInfoGetter kTypes[] = {CryptoInfoSHA1, CryptoInfoSHA256, CryptoInfoSHA384,
                                            CryptoInfoSHA512};
  if (kind < kSHA1 || kind > kSHA512) return;
  CryptoAlgorithmObject object = nullptr;
  if (CryptoCreateAlgorithmObject(&object) != kCryptoOK ||
      CryptoSetAlgorithmInfo(object, kTypes[kind - 1], nullptr) != kCryptoOK ||
      CryptoDigestInit(object, nullptr, CryptoDigestChooser, nullptr) != kCryptoOK) {
    CryptoDestroyAlgorithmObject(&object);
    return;
  }
  object_ = object;
}

ASDigestContext::~ASDigestContext() { CryptoDestroyAlgorithmObject(&object_); }

void ASDigestContext::Update(const void* data, size_t length) {
  if (!object_ || !data) return;
  const auto* p = static_cast<const uint8_t*>(data);
  while (length) {
    // The toolkit counts in 32 bits, so longer input goes in pieces of at most UINT32_MAX bytes.
    const uint32_t n = length < UINT32_MAX ? static_cast<uint32_t>(length) : UINT32_MAX;
    if (CryptoDigestUpdate(object_, p, n, nullptr) != kCryptoOK) return;
    p += n;
    length -= n;
  }
}

size_t ASDigestContext::Final(void* out, size_t room) {
  if (!object_ || !out) return 0;
  uint32_t outLen = 0;
  // Clamped rather than cut, since a room of exactly 2^32 would otherwise become 0.
  const uint32_t maxOut = room < UINT32_MAX ? static_cast<uint32_t>(room) : UINT32_MAX;
  if (CryptoDigestFinal(object_, static_cast<uint8_t*>(out), &outLen, maxOut, nullptr) != kCryptoOK)
    return 0;
  return outLen;
}

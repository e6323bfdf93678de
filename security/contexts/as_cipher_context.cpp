// AES cipher contexts over the toolkit, fed in chunks of at most 4096 bytes.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "security/contexts/as_crypto_contexts.h"

namespace {

// This bounds both the input of one toolkit update and the stack buffer that takes its output;
// 4096 is 256 whole AES blocks.
constexpr uint32_t kChunk = 4096;

void Check(CryptoStatus status) {
  if (status != kCryptoOK) throw ASCryptoStatusError(status);
}

// The length is checked before the mode, so a 24-byte key is refused in every mode although the
// toolkit has AES-192 types.
CryptoInfoGetter InfoType(int mode, size_t keyLength) {
  const bool wide = keyLength == 32;
  if (keyLength != 16 && keyLength != 32) throw ASCryptoStatusError(kCryptoErrWrongObject);
  switch (mode) {
    case 0:
      return wide ? CryptoInfoAES256CBCPad : CryptoInfoAES128CBCPad;
    case 1:
      return wide ? CryptoInfoAES256CBC : CryptoInfoAES128CBC;
    case 2:
      return wide ? CryptoInfoAES256ECB : CryptoInfoAES128ECB;
    default:
      throw ASCryptoStatusError(kCryptoErrWrongObject);
  }
}

}  // namespace

// One block more than the rounded-up count: 17 bytes give 1 + 1 + 1 = 3 blocks, so 48. The limit
// is tested before multiplying, so the product cannot wrap.
uint64_t AESPaddedSize(uint64_t length) {
  const uint64_t blocks = length / 16 + (length % 16 ? 1 : 0) + 1;
  return blocks > UINT64_MAX / 16 ? 0 : 16 * blocks;
}

// No exception leaves the constructor: each failed step throws into the one catch below, so
// callers must ask IsEmpty() afterwards.
ASCipherContext::ASCipherContext(const void* key, size_t keyLength, void* iv, size_t ivLength,
                                 bool encrypt, int mode) {
  uint8_t initial[16] = {};
  try {
    Check(CryptoCreateKeyObject(&key_));
    if (iv && ivLength) {
      // Bytes past 16 are ignored and a shorter IV keeps a zero tail: with 8 bytes given, bytes 8
      // to 15 stay zero. Random bytes go into the caller's buffer first, because decryption needs
      // the same IV, and they stay there even if a later step fails.
      const size_t n = std::min<size_t>(ivLength, 16);
      if (encrypt) ASRandomBytesOrThrow(iv, n);
      std::memcpy(initial, iv, n);
    }
    const CryptoInfoGetter type = InfoType(mode, keyLength);
    if (!key) throw ASCryptoStatusError(kCryptoErrBadInfo);
    Check(CryptoCreateAlgorithmObject(&object_));
    Check(CryptoSetAlgorithmInfo(object_, type, mode == 2 ? nullptr : initial));
    // The narrowing is exact, since InfoType() let only 16 or 32 through.
    CryptoItem item{static_cast<uint8_t*>(const_cast<void*>(key)),
                    static_cast<uint32_t>(keyLength)};
    Check(CryptoSetKeyInfo(key_, CryptoKeyInfoItem, &item));
    // Must precede Init(), which picks the direction from it.
    encrypting_ = encrypt;
    Check(Init() ? kCryptoOK : kCryptoErrNoMethod);
  } catch (...) {
    CryptoDestroyAlgorithmObject(&object_);
    CryptoDestroyKeyObject(&key_);
    initialised_ = false;
  }
  std::memset(initial, 0, sizeof initial);
}

ASCipherContext::~ASCipherContext() {
  CryptoDestroyAlgorithmObject(&object_);
  CryptoDestroyKeyObject(&key_);
}

bool ASCipherContext::Init() {
  const CryptoStatus status = (encrypting_ ? CryptoEncryptInit : CryptoDecryptInit)(
      object_, key_, CryptoCipherChooser, nullptr);
  initialised_ = status == kCryptoOK;
  return initialised_;
}

uint64_t ASCipherContext::Run(bool encrypt, const uint8_t* in, uint64_t length, uint8_t* out,
                              uint64_t room) {
  // The direction is tested before any restart, so a wrong call leaves a message in progress
  // untouched.
  if (!object_ || encrypt != encrypting_ || (!in && length)) return 0;
  // After Finish() the first call lands here and begins the next message.
  if (!initialised_ && !Init()) return 0;
  uint8_t buffer[kChunk];
  uint32_t used = 0;
  uint64_t produced = 0;
  bool ok = true;
  while (length && ok) {
    const uint32_t n = length < kChunk ? static_cast<uint32_t>(length) : kChunk;
    uint32_t outLen = 0;
    ok = (encrypt ? CryptoEncryptUpdate : CryptoDecryptUpdate)(object_, buffer, &outLen, kChunk, in,
                                                               n, nullptr, nullptr) == kCryptoOK;
    used = std::max(used, outLen);
    if (ok && out) {
      // The subtraction cannot wrap, as produced never passes room while out is given. Chunks
      // copied before a failure stay in out although the result is 0.
      ok = outLen <= room - produced;
      if (ok) std::memcpy(out + produced, buffer, outLen);
    }
    // Without out the bytes are only counted, but the cipher still advances through the message.
    produced += outLen;
    in += n;
    length -= n;
  }
  // Decrypted key material passes through here.
  std::memset(buffer, 0, used);
  return ok ? produced : 0;
}

uint64_t ASCipherContext::Encrypt(const void* in, uint64_t length, void* out, uint64_t room) {
  return Run(true, static_cast<const uint8_t*>(in), length, static_cast<uint8_t*>(out), room);
}

uint64_t ASCipherContext::Decrypt(const void* in, uint64_t length, void* out, uint64_t room) {
  return Run(false, static_cast<const uint8_t*>(in), length, static_cast<uint8_t*>(out), room);
}

uint64_t ASCipherContext::Finish(void* out, uint64_t room) {
  if (!object_ || !initialised_) return 0;
  // Cleared before the final step, so even a failing one ends the message and a second Finish()
  // returns 0.
  initialised_ = false;
  uint8_t buffer[48];
  uint32_t outLen = 0;
  const CryptoStatus status = (encrypting_ ? CryptoEncryptFinal : CryptoDecryptFinal)(
      object_, buffer, &outLen, sizeof buffer, nullptr, nullptr);
  uint64_t produced = status == kCryptoOK ? outLen : 0;
  if (out && produced) {
    if (produced > room)
      produced = 0;
    else
      std::memcpy(out, buffer, produced);
  }
  std::memset(buffer, 0, sizeof buffer);
  return produced;
}

// Small method tables and info types of the tests' own: a toy digest, random generator and
// cipher mode, which log their calls so tests can pin call sequences and statuses.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "security/crypto/crypto_private.h"

namespace toy {

// Being inline, this is one string shared by all the source files that include the header, and it
// grows until a test clears it.
inline std::string gLog;  // "size init update final ..." in call order
// DigestInit returns this value after logging and clearing its context, so a test sets it nonzero
// to simulate a failed start. Nothing in this header sets it back to 0.
inline int32_t gInitStatus = 0;

// Digest: 8 bytes, a running sum of (byte + position).
struct DigestContext {
  uint64_t sum;
  // Position of the next byte over the whole digest, kept across updates, so cutting the input
  // into other pieces gives the same sum.
  uint64_t count;
};
inline CryptoStatus DigestSize(uint32_t* size, const void*, const CryptoMethodRecord*,
                               CryptoDeviceContext*) {
  gLog += "size ";
  *size = sizeof(DigestContext);
  return 0;
}
inline CryptoStatus DigestInit(void* context, const void*, const CryptoMethodRecord*,
                               CryptoDeviceContext*, void*) {
  gLog += "init ";
  *static_cast<DigestContext*>(context) = DigestContext{};
  return gInitStatus;
}
inline CryptoStatus DigestUpdate(void* context, const uint8_t* data, uint32_t length, void*) {
  gLog += "update ";
  auto* c = static_cast<DigestContext*>(context);
  // From a fresh context, bytes 1 and 2 give 0 * 31 + 1 + 0 = 1, then 1 * 31 + 2 + 1 = 34. The
  // multiplication makes byte order count, and unsigned overflow simply wraps.
  for (uint32_t i = 0; i < length; ++i) c->sum = c->sum * 31 + data[i] + c->count++;
  return 0;
}
inline CryptoStatus DigestFinal(void* context, uint8_t* out, uint32_t* outLen, uint32_t maxOut,
                                void*) {
  gLog += "final ";
  // A short buffer is refused before out or *outLen is touched, though the call is already in the
  // log.
  if (maxOut < 8) return 10;
  std::memcpy(out, &static_cast<DigestContext*>(context)->sum, 8);
  *outLen = 8;
  return 0;
}
inline CryptoStatus DigestLength(const void*, uint32_t* length) {
  *length = 8;
  return 0;
}
inline const CryptoDigestMethods kDigest = {DigestSize, DigestInit, DigestUpdate, DigestFinal,
                                            DigestLength};
// A second table, so a test can tell which record was bound.
inline CryptoStatus DigestFinalOther(void* context, uint8_t* out, uint32_t* outLen, uint32_t maxOut,
                                     void* cancel) {
  const CryptoStatus status = DigestFinal(context, out, outLen, maxOut, cancel);
  // Flips the first byte only after success, because a refused final has written nothing to out. A
  // first byte of 0x22 becomes 0xDD, while the log stays the same as for kDigest.
  if (status == 0) out[0] ^= 0xFF;
  return status;
}
inline const CryptoDigestMethods kDigestOther = {DigestSize, DigestInit, DigestUpdate,
                                                 DigestFinalOther, DigestLength};

// Random: counts up from the sum of its seed bytes.
inline CryptoStatus RandomSize(uint32_t* size, const void*, const CryptoMethodRecord*,
                               CryptoDeviceContext*) {
  *size = 8;
  return 0;
}
inline CryptoStatus RandomInit(void* context, const void*, const CryptoMethodRecord*,
                               CryptoDeviceContext*, void*) {
  gLog += "rinit ";
  std::memset(context, 0, 8);
  return 0;
}
inline CryptoStatus RandomSeed(void* context, const uint8_t* data, uint32_t length, void*) {
  gLog += "seed ";
  // Seeds add up modulo 256 across calls, in whatever order: bytes 250 and 10 on a fresh context
  // give 260 - 256 = 4.
  for (uint32_t i = 0; i < length; ++i) static_cast<uint8_t*>(context)[0] += data[i];
  return 0;
}
inline CryptoStatus RandomGenerate(void* context, uint8_t* out, uint32_t length, void*) {
  gLog += "generate ";
  // Hands out the counter and then steps it, so a counter of 4 yields 4, 5, 6 and the next call
  // starts at 7; 255 is followed by 0.
  for (uint32_t i = 0; i < length; ++i) out[i] = static_cast<uint8_t*>(context)[0]++;
  return 0;
}
inline const CryptoRandomMethods kRandom = {RandomSize, RandomInit, RandomSeed, RandomGenerate,
                                            nullptr};

// Cipher mode: XOR with the first key byte; the key info is a pointer to the key bytes.
struct CipherContext {
  uint8_t key;
  uint8_t direction;
};
inline CryptoStatus CipherSize(uint32_t* size, const void*, const void*, const CryptoMethodRecord*,
                               CryptoDeviceContext*) {
  *size = sizeof(CipherContext);
  return 0;
}
inline CryptoStatus CipherSetup(void* context, const void* keyInfo, const void*, uint32_t,
                                const CryptoMethodRecord* record, CryptoDeviceContext*, void*) {
  gLog += "setup ";
  auto* c = static_cast<CipherContext*>(context);
  // Without key info the key is 0, and the XOR then copies its input unchanged.
  c->key = keyInfo ? *static_cast<const uint8_t*>(keyInfo) : 0;
  // Kept from the record but not read by CipherUpdate: XOR undoes itself, so one routine serves
  // both directions. With key 0x05, 0x41 becomes 0x44 and 0x44 becomes 0x41 again.
  c->direction = static_cast<uint8_t>(record->direction);
  return 0;
}
inline CryptoStatus CipherUpdate(void* context, uint8_t* out, uint32_t* outLen, uint32_t maxOut,
                                 const uint8_t* in, uint32_t length, void*) {
  if (maxOut < length) return 10;
  for (uint32_t i = 0; i < length; ++i) out[i] = in[i] ^ static_cast<CipherContext*>(context)->key;
  *outLen = length;
  return 0;
}
// CipherUpdate holds nothing back, so there is no tail to write.
inline CryptoStatus CipherFinal(void*, uint8_t*, uint32_t* outLen, uint32_t, void*) {
  *outLen = 0;
  return 0;
}
inline CryptoStatus CipherBlockSize(void*, uint32_t* size) {
  *size = 1;
  return 0;
}
inline const CryptoCbcMethods kCipher = {CipherSize, CipherSetup,     CipherUpdate, CipherFinal,
                                         nullptr,    CipherBlockSize, nullptr,      10};

// An info type of the tests' own that makes a plain cipher handler.
inline CryptoStatus CipherInfoSet(const CryptoAlgInfo* record, CryptoAlgorithmObject object,
                                  const void*) {
  return CryptoInfoCacheAdd(&object->memory, &object->infoCache, record, nullptr);
}
inline CryptoHandler* CipherInfoHandler(const CryptoAlgInfo* record, CryptoAlgorithmObject object) {
  return CryptoCipherHandlerNew(object, record, nullptr, 0);
}
inline CryptoStatus CipherInfoGet(const CryptoAlgInfo*, void**, CryptoAlgorithmObject) {
  return kCryptoErrCannotConvert;
}
inline const CryptoAlgInfoProcs kCipherInfoProcs = {CipherInfoSet, CipherInfoHandler,
                                                    CipherInfoGet};
inline const CryptoAlgInfo kCipherInfo = {&kCipherInfoProcs, nullptr, nullptr, nullptr, 0};
inline int32_t CipherInfo(const void** record) {
  *record = &kCipherInfo;
  return 0;
}

// Bound to kDigestOther, so for the same input its result differs in the first byte from that of
// the SHA-256 and SHA-512 records. Those two share kDigest and give equal results. All three
// results are 8 bytes long.
inline const CryptoMethodRecord kSHA1Record = {&kCryptoInfoSHA1, 0, nullptr, &kDigestOther};
inline const CryptoMethodRecord kSHA256Record = {&kCryptoInfoSHA256, 0, nullptr, &kDigest};
inline const CryptoMethodRecord kSHA512Record = {&kCryptoInfoSHA512, 0, nullptr, &kDigest};
inline const CryptoMethodRecord kRandomRecord = {&kCryptoInfoMD5Random, 0, nullptr, &kRandom};
inline const CryptoMethodRecord kEncrypt256 = {&kCipherInfo, 1, &kCryptoKeyInfoAES256, &kCipher};
inline const CryptoMethodRecord kDecrypt256 = {&kCipherInfo, 0, &kCryptoKeyInfoAES256, &kCipher};

// The null entry ends the list, so new records go before it.
inline const CryptoMethodRecord* const kDigestChooser[] = {&kSHA1Record, &kSHA256Record,
                                                           &kSHA512Record, nullptr};
inline const CryptoMethodRecord* const kRandomChooser[] = {&kRandomRecord, nullptr};
inline const CryptoMethodRecord* const kCipherChooser[] = {&kEncrypt256, &kDecrypt256, nullptr};

}  // namespace toy

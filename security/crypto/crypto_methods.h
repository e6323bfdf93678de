// Inside the toolkit: the processor class, the algorithm contexts and the method tables that the
// method records name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "security/crypto/crypto_private.h"
#include "security/md5.h"

// ---- Byte helpers --------------------------------------------------------------

inline uint32_t CryptoLoadBE32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
inline void CryptoStoreBE32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}

// Buffering of a digest with 64-byte blocks: tops up the buffered block, compresses whole blocks
// straight from the input, keeps the rest. compress(data, blocks). Returns the new buffered count.
template <class Compress>
uint32_t CryptoDigestBuffer64(uint8_t block[64], uint32_t buffered, const uint8_t* data,
                              uint32_t length, Compress compress) {
  if (buffered) {
    const uint32_t take = length < 64 - buffered ? length : 64 - buffered;
    std::memcpy(block + buffered, data, take);
    buffered += take;
    data += take;
    length -= take;
    if (buffered < 64) return buffered;
    compress(block, 1);
  }
  if (length >= 64) {
    compress(data, length / 64);
    data += length & ~63u;
    length %= 64;
  }
  if (length) std::memcpy(block, data, length);
  return length;
}

// The last block(s) of a digest with 64-byte blocks and a big-endian 64-bit bit count.
template <class Compress>
void CryptoDigestPad64(uint8_t block[64], uint32_t buffered, uint32_t bitsHigh, uint32_t bitsLow,
                       Compress compress) {
  block[buffered++] = 0x80;
  if (buffered > 56) {
    std::memset(block + buffered, 0, 64 - buffered);
    compress(block, 1);
    buffered = 0;
  }
  std::memset(block + buffered, 0, 56 - buffered);
  CryptoStoreBE32(block + 56, bitsHigh);
  CryptoStoreBE32(block + 60, bitsLow);
  compress(block, 1);
}

// ---- Processor class --------------------------------------------------------

// The CPUID words the class is made of: leaf 0, leaf 1, and the extended leaves.
struct CryptoCpuidWords {
  uint32_t maxLeaf;  // leaf 0 EAX
  uint32_t vendorEbx, vendorEdx, vendorEcx;
  uint32_t leaf1Eax, leaf1Ecx, leaf1Edx;
  uint32_t leaf7Ebx;
  uint32_t maxExtendedLeaf;  // leaf 0x80000000 EAX
  uint32_t extendedEdx;      // leaf 0x80000001 EDX
};
enum : uint32_t {
  kCryptoAccelAes = 0x1,  // AES round instructions (with SSSE3)
  kCryptoAccelSha = 0x2,  // SHA-1 and SHA-256 instructions (with SSSE3 and SSE4.1)
};
struct CryptoProcessorInfo {
  uint32_t processorClass;
  uint32_t features;  // MMX 0x100, SSE 0x200, SSE2 0x400, ... ; the class in the low byte
  uint32_t accel;     // kCryptoAccel* bits the block routines may use
};
// A pure function of the CPUID words.
CryptoProcessorInfo CryptoClassifyProcessor(const CryptoCpuidWords& words);
// Detected once per process.
const CryptoProcessorInfo& CryptoProcessorDetected();
uint32_t CryptoProcessorClass();
// Whether all bits of mask are in the feature word.
bool CryptoProcessorHasFeatures(uint32_t mask);
// The instruction-set routines in use: those detected, less what a test switched off. Routines
// are chosen at each digest init and key setup.
uint32_t CryptoAccelInUse();
// Test switch: false makes later inits and key setups take the portable routines.
void CryptoSetAccelAllowed(bool allowed);

// ---- Digests ------------------------------------------------------------------

struct CryptoSHA1Context;
using CryptoSHA1BlockProc = void (*)(CryptoSHA1Context* context, const uint8_t* first,
                                     size_t blocks);
struct CryptoSHA1Context {
  uint32_t h[5];
  uint32_t countHigh;  // bytes hashed, high word first
  uint32_t countLow;
  uint8_t block[64];
  CryptoSHA1BlockProc blockProc;
  uint32_t scratch;
};

using CryptoSHA256BlockProc = void (*)(uint32_t state[8], const uint8_t* first, size_t blocks);
struct CryptoSHA256Context {
  uint32_t h[8];
  uint32_t bitsLow;
  uint32_t bitsHigh;
  uint8_t block[64];
  uint32_t buffered;
  CryptoSHA256BlockProc blockProc;
};

struct CryptoSHA512Context {
  uint64_t h[8];
  uint8_t block[128];
  uint32_t buffered;
  uint64_t bitsHigh;
  uint64_t bitsLow;
};

extern const CryptoDigestMethods kCryptoSHA1Methods;
extern const CryptoDigestMethods kCryptoSHA256Methods;
extern const CryptoDigestMethods kCryptoSHA384Methods;
extern const CryptoDigestMethods kCryptoSHA512Methods;

// Copies an exported context over a bound one, keeping the bound block routine; 513 when the
// bytes do not make a context of the kind (a buffered count of a block or more).
CryptoStatus CryptoDigestImportContext(const CryptoDigestMethods* methods, void* context,
                                       const uint8_t* bytes, uint32_t length);

// ---- AES ----------------------------------------------------------------------

struct CryptoAesKey;
using CryptoAesBlockProc = int32_t (*)(const CryptoAesKey* key, uint8_t* out, const uint8_t* in);
// CBC over whole blocks; chain holds the chaining value before and after. out may equal in.
using CryptoAesCbcRunProc = void (*)(const CryptoAesKey* key, uint8_t chain[16], uint8_t* out,
                                     const uint8_t* in, size_t blocks);
struct CryptoAesKey {
  uint32_t rounds;
  uint32_t keyLength;
  uint32_t reserved[2];
  uint8_t roundKeys[240];  // in byte order; decryption keys in the equivalent inverse form
  CryptoAesBlockProc encrypt;
  CryptoAesBlockProc decrypt;
  CryptoAesCbcRunProc cbcEncrypt;
  CryptoAesCbcRunProc cbcDecrypt;
};

// Key setup for one direction; method status 0 or 12. Lengths that are not 16, 24 or 32 but
// round up to 4, 6 or 8 words leave both routines as the stub (status 11).
int32_t CryptoAesKeySetup(CryptoAesKey* key, const uint8_t* bytes, uint32_t length,
                          uint32_t direction);

// Block cipher tables, by direction (0 decrypt, 1 encrypt) and key size class 10 to 13.
extern const CryptoBlockCipherMethods kCryptoAesBlockMethods[2][4];
// CBC tables, the same way.
extern const CryptoCbcMethods kCryptoAesCbcMethods[2][4];

// ---- Cipher modes -------------------------------------------------------------

struct CryptoCbcContext {
  uint8_t iv[16];
  uint8_t chain[16];
  uint8_t pending[32];
  uint32_t pendingCount;
  uint32_t holdBack;  // 0 none, 1 and 3 the last block, 2 the last two blocks
  CryptoAesKey key;
};

// ECB feedback: runs whole blocks through the bound block cipher.
struct CryptoFeedbackMethods {
  CryptoStatus (*contextSize)(uint32_t* sizeOut, const void* info, const CryptoMethodRecord* record,
                              CryptoDeviceContext* device);
  CryptoStatus (*init)(void* context, const void* info, const CryptoMethodRecord* record,
                       CryptoDeviceContext* device, void* cancel);
  CryptoStatus (*setIV)(void* context, const void* info);
  CryptoStatus (*process)(void* context, const CryptoBlockCipherMethods* cipher,
                          void* cipherContext, uint8_t* out, uint32_t* outLen, const uint8_t* in,
                          uint32_t length);
  CryptoStatus (*finish)(void* context);
  CryptoStatus (*blockSize)(void* context, uint32_t* sizeOut);
  void (*releaseSetup)(CryptoBuffer* context);
};
extern const CryptoFeedbackMethods kCryptoECBFeedbackMethods[2];

// Handlers of the modes (the make-handler procs of the AES info types).
CryptoHandler* CryptoCbcHandlerNew(CryptoAlgorithmObject object, const CryptoAlgInfo* searchType,
                                   const void* info, const CryptoAlgInfo* reapply, bool padded);
CryptoHandler* CryptoBlockHandlerNew(CryptoAlgorithmObject object, const CryptoAlgInfo* cipherType,
                                     const void* blockSizeInfo);
// Stores a new IV in a CBC handler, applied at the next final or init; 513 without 16 bytes,
// 517 when the handler is not a CBC handler.
CryptoStatus CryptoCbcHandlerSetPendingIV(CryptoAlgorithmObject object, const uint8_t* iv);

// ---- Random generator ------------------------------------------------------------

struct CryptoMD5RandomContext {
  uint32_t freshSeed;  // seed material came since the state was last derived
  uint32_t countdown;  // 2 after init, down to 0 with each seed
  uint32_t stateLength;
  uint32_t spare;  // bytes at the end of output still to hand out
  uint8_t state[16];
  uint8_t output[16];
  uint8_t increment[16];
  ASMD5Context md5;
};
extern const CryptoRandomMethods kCryptoMD5RandomMethods;
// One step of the state as the generator takes it (exposed for tests).
void CryptoMD5RandomStep(CryptoMD5RandomContext* context);

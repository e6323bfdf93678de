// The crypto toolkit: algorithm and key objects driven through plain entries that return a
// CryptoStatus and never raise. A caller creates an algorithm object, gives it an info type,
// optionally makes a key object, initialises the algorithm with a chooser (a list of method
// records) and streams data through the update and final entries.
#pragma once

#include <cstddef>
#include <cstdint>

using CryptoStatus = int32_t;

enum : CryptoStatus {
  kCryptoOK = 0,
  kCryptoErrInfoAlreadySet = 512,
  kCryptoErrBadInfo = 513,
  kCryptoErrNotInitialised = 514,
  kCryptoErrNoInfo = 515,
  kCryptoErrBadAlgorithm = 516,
  kCryptoErrWrongObject = 517,
  kCryptoErrNoMemory = 518,
  kCryptoErrMethod1 = 519,
  kCryptoErrMethod = 520,
  kCryptoErrMethod3 = 521,
  kCryptoErrMethod4 = 522,
  kCryptoErrMethod18 = 523,
  kCryptoErrBadData = 524,
  kCryptoErrBadLength = 525,
  kCryptoErrKeyInfoSet = 526,
  kCryptoErrMethod13 = 527,
  kCryptoErrKeyLength = 528,
  kCryptoErrNoKeyInfo = 529,
  kCryptoErrBadKey = 530,
  kCryptoErrGetterKind = 531,
  kCryptoErrMethod7 = 533,
  kCryptoErrNotAvailable = 534,
  kCryptoErrNotSupported = 535,
  kCryptoErrOutputTooSmall = 536,
  kCryptoErrRandomNotInitialised = 538,
  kCryptoErrBadRandom = 539,
  kCryptoErrCannotConvert = 541,
  kCryptoErrKeyForm = 542,
  kCryptoErrNoMethod = 545,
  kCryptoErrMethod17 = 547,
  kCryptoErrNullData = 548,
  kCryptoErrMethod19 = 550,
  kCryptoErrMethod20 = 551,
};

// Releases what a tracked block or a context buffer holds (it replaces the zeroing and freeing
// of a tracked block; a context buffer is still zeroed and freed after it).
using CryptoReleaseProc = void (*)(void* block, uint32_t length);

struct CryptoMemoryEntry {
  void* pointer;
  uint32_t size;
  CryptoReleaseProc release;
};
// Every block the toolkit allocates for an object; zeroed and freed with the object.
struct CryptoMemoryList {
  uint32_t count;
  uint32_t capacity;
  CryptoMemoryEntry* entries;
};

struct CryptoInfoPair {
  const void* type;  // info type or key info type record (or another private key)
  void* value;
};
struct CryptoInfoCache {
  uint32_t count;
  CryptoInfoPair* pairs;
};

struct CryptoBuffer {
  void* pointer;
  uint32_t length;
  CryptoReleaseProc release;
};
// Reserved for methods that run on a device; nothing here fills it.
struct CryptoDeviceContext {
  uint32_t word;
  CryptoBuffer buffer;
};

struct CryptoHandler;

enum : uint32_t {
  kCryptoFlagInitialised = 0x1,
  kCryptoFlagIVUpdate8 = 0x2,
  kCryptoFlagECKeyUpdate = 0x4,
  kCryptoFlagDeviceProc = 0x8,
  kCryptoFlagIVSet = 0x10,
};
constexpr uint32_t kCryptoAlgorithmType = 0x14000000;
constexpr uint32_t kCryptoKeyType = 0x00150000;
constexpr uint32_t kCryptoFastDigestType = 0x00000D00;  // ORed in by a digest init without key

struct CryptoAlgorithmObjectRec {
  CryptoMemoryList memory;
  CryptoInfoCache infoCache;
  CryptoDeviceContext device;
  CryptoHandler* handler;  // made when the info is set
  uint32_t flags;
  uint32_t type;
  CryptoAlgorithmObjectRec* self;  // cleared at destruction
};
using CryptoAlgorithmObject = CryptoAlgorithmObjectRec*;

struct CryptoKeyObjectRec {
  CryptoMemoryList memory;
  CryptoInfoCache infoCache;
  CryptoDeviceContext device;
  uint32_t type;  // byte 2 0x15 marks a key object; byte 0 is the key's kind
  CryptoKeyObjectRec* self;
};
using CryptoKeyObject = CryptoKeyObjectRec*;

// Key material as it is handed in and stored.
struct CryptoItem {
  uint8_t* data;
  uint32_t length;
};

struct CryptoAlgInfo;
struct CryptoAlgInfoProcs {
  CryptoStatus (*set)(const CryptoAlgInfo* record, CryptoAlgorithmObject object, const void* info);
  // Null for info types that only modify an existing object.
  CryptoHandler* (*makeHandler)(const CryptoAlgInfo* record, CryptoAlgorithmObject object);
  CryptoStatus (*get)(const CryptoAlgInfo* record, void** infoOut, CryptoAlgorithmObject object);
};
using CryptoDigestExportProc = CryptoStatus (*)(CryptoAlgorithmObject object, CryptoItem* out);
using CryptoDigestImportProc = CryptoStatus (*)(CryptoAlgorithmObject object,
                                                const CryptoItem* item,
                                                const struct CryptoMethodRecord* const* chooser);
struct CryptoAlgInfo {
  const CryptoAlgInfoProcs* procs;
  CryptoDigestExportProc exportState;  // digest info types only
  CryptoDigestImportProc importState;
  const uint8_t* prefix;  // identifier prefix of a digest's exported state
  uint32_t prefixLength;
};

struct CryptoKeyInfoType {
  CryptoStatus (*set)(CryptoKeyObject key, const void* info);
  CryptoStatus (*get)(void** infoOut, CryptoKeyObject key);
};

// Hands out an info type (kind 0), key info type (kind 1) or device table (kind 2) record.
using CryptoInfoGetter = int32_t (*)(const void** recordOut);
enum : int32_t { kCryptoInfoKindAlgorithm = 0, kCryptoInfoKindKey = 1, kCryptoInfoKindDevice = 2 };

enum : uint32_t { kCryptoDecrypt = 0, kCryptoEncrypt = 1 };
struct CryptoMethodRecord {
  const CryptoAlgInfo* infoType;
  uint32_t direction;                    // digest and random records use 0
  const CryptoKeyInfoType* keyInfoType;  // the key form the method needs, or null
  const void* methods;
};
// Null-terminated, searched in order.
using CryptoChooser = const CryptoMethodRecord* const*;

// ---- Method tables ---------------------------------------------------------

struct CryptoDigestMethods {
  CryptoStatus (*contextSize)(uint32_t* sizeOut, const void* info, const CryptoMethodRecord* record,
                              CryptoDeviceContext* device);
  CryptoStatus (*init)(void* context, const void* info, const CryptoMethodRecord* record,
                       CryptoDeviceContext* device, void* cancel);
  CryptoStatus (*update)(void* context, const uint8_t* data, uint32_t length, void* cancel);
  // 10 when maxOut is below the digest length.
  CryptoStatus (*final)(void* context, uint8_t* out, uint32_t* outLen, uint32_t maxOut,
                        void* cancel);
  CryptoStatus (*digestLength)(const void* ignored, uint32_t* lengthOut);
};

struct CryptoRandomMethods {
  CryptoStatus (*contextSize)(uint32_t* sizeOut, const void* info, const CryptoMethodRecord* record,
                              CryptoDeviceContext* device);
  CryptoStatus (*init)(void* context, const void* info, const CryptoMethodRecord* record,
                       CryptoDeviceContext* device, void* cancel);
  CryptoStatus (*seed)(void* context, const uint8_t* data, uint32_t length, void* cancel);
  CryptoStatus (*generate)(void* context, uint8_t* out, uint32_t length, void* cancel);
  void (*releaseSetup)(CryptoBuffer* context);  // may be null
};

// A cipher mode over a block cipher: what a cipher handler's binding runs.
struct CryptoCbcMethods {
  CryptoStatus (*contextSize)(uint32_t* sizeOut, const void* keyInfo, const void* info,
                              const CryptoMethodRecord* record, CryptoDeviceContext* device);
  CryptoStatus (*setup)(void* context, const void* keyInfo, const void* info, uint32_t extra,
                        const CryptoMethodRecord* record, CryptoDeviceContext* device,
                        void* cancel);
  CryptoStatus (*update)(void* context, uint8_t* out, uint32_t* outLen, uint32_t maxOut,
                         const uint8_t* in, uint32_t length, void* cancel);
  CryptoStatus (*final)(void* context, uint8_t* out, uint32_t* outLen, uint32_t maxOut,
                        void* cancel);
  CryptoStatus (*outputSize)(uint32_t length, uint32_t* sizeOut);
  CryptoStatus (*blockSize)(void* context, uint32_t* sizeOut);
  void (*releaseSetup)(CryptoBuffer* context);  // may be null
  uint32_t keySizeClass;
};

// A block cipher: one block at a time in one direction.
struct CryptoBlockCipherMethods {
  CryptoStatus (*contextSize)(uint32_t* sizeOut, const void* keyInfo, const void* info,
                              const CryptoMethodRecord* record, CryptoDeviceContext* device);
  CryptoStatus (*keySetup)(void* context, const void* keyInfo, const void* info, uint32_t extra,
                           const CryptoMethodRecord* record, CryptoDeviceContext* device,
                           void* cancel);
  CryptoStatus (*encryptBlock)(void* context, uint8_t* out, const uint8_t* in);
  CryptoStatus (*decryptBlock)(void* context, uint8_t* out, const uint8_t* in);
  CryptoStatus (*blockSize)(void* context, uint32_t* sizeOut);
  void (*releaseSetup)(CryptoBuffer* context);  // may be null
  uint32_t keySizeClass;  // 10 any length, 11 16 bytes, 12 24 bytes, 13 32 bytes
};

// ---- Entries ---------------------------------------------------------------

CryptoStatus CryptoCreateAlgorithmObject(CryptoAlgorithmObject* handle);
// Always leaves the handle null.
CryptoStatus CryptoDestroyAlgorithmObject(CryptoAlgorithmObject* handle);
CryptoStatus CryptoSetAlgorithmInfo(CryptoAlgorithmObject object, CryptoInfoGetter getter,
                                    const void* info);
// The answer is borrowed from the object.
CryptoStatus CryptoGetAlgorithmInfo(void** infoOut, CryptoAlgorithmObject object,
                                    CryptoInfoGetter getter);

CryptoStatus CryptoCreateKeyObject(CryptoKeyObject* handle);
// A null handle stays null; otherwise the handle is left null.
CryptoStatus CryptoDestroyKeyObject(CryptoKeyObject* handle);
CryptoStatus CryptoSetKeyInfo(CryptoKeyObject key, CryptoInfoGetter getter, const void* info);
// The answer is borrowed from the key.
CryptoStatus CryptoGetKeyInfo(void** infoOut, CryptoKeyObject key, CryptoInfoGetter getter);
// Applies a key info type directly: 530 for a null key, 526 when the key holds info.
CryptoStatus CryptoKeyApplyInfoType(CryptoKeyObject key, const CryptoKeyInfoType* type,
                                    const void* info);

CryptoStatus CryptoRandomInit(CryptoAlgorithmObject object, CryptoChooser chooser, void* cancel);
CryptoStatus CryptoRandomUpdate(CryptoAlgorithmObject object, const uint8_t* seed, uint32_t length,
                                void* cancel);
CryptoStatus CryptoGenerateRandomBytes(CryptoAlgorithmObject object, uint8_t* out, uint32_t length,
                                       void* cancel);

CryptoStatus CryptoDigestInit(CryptoAlgorithmObject object, CryptoKeyObject key,
                              CryptoChooser chooser, void* cancel);
CryptoStatus CryptoDigestUpdate(CryptoAlgorithmObject object, const uint8_t* data, uint32_t length,
                                void* cancel);
CryptoStatus CryptoDigestFinal(CryptoAlgorithmObject object, uint8_t* out, uint32_t* outLen,
                               uint32_t maxOut, void* cancel);

CryptoStatus CryptoEncryptInit(CryptoAlgorithmObject object, CryptoKeyObject key,
                               CryptoChooser chooser, void* cancel);
CryptoStatus CryptoEncryptUpdate(CryptoAlgorithmObject object, uint8_t* out, uint32_t* outLen,
                                 uint32_t maxOut, const uint8_t* in, uint32_t length,
                                 CryptoAlgorithmObject random, void* cancel);
CryptoStatus CryptoEncryptFinal(CryptoAlgorithmObject object, uint8_t* out, uint32_t* outLen,
                                uint32_t maxOut, CryptoAlgorithmObject random, void* cancel);
CryptoStatus CryptoDecryptInit(CryptoAlgorithmObject object, CryptoKeyObject key,
                               CryptoChooser chooser, void* cancel);
CryptoStatus CryptoDecryptUpdate(CryptoAlgorithmObject object, uint8_t* out, uint32_t* outLen,
                                 uint32_t maxOut, const uint8_t* in, uint32_t length,
                                 CryptoAlgorithmObject random, void* cancel);
CryptoStatus CryptoDecryptFinal(CryptoAlgorithmObject object, uint8_t* out, uint32_t* outLen,
                                uint32_t maxOut, CryptoAlgorithmObject random, void* cancel);

// The device context of an algorithm object, and of a key object. The buffer is borrowed.
CryptoStatus CryptoGetDeviceContext(CryptoAlgorithmObject object, CryptoBuffer* bufferOut,
                                    uint32_t* wordOut);
CryptoStatus CryptoGetKeyDeviceContext(CryptoKeyObject key, CryptoBuffer* bufferOut,
                                       uint32_t* wordOut);

// A method's own status (0 to 20) as the entries report it.
CryptoStatus CryptoMapMethodStatus(int32_t methodStatus);
// Significant bits of a big-endian unsigned number; 0 when all its bytes are zero.
uint32_t CryptoSignificantBits(const uint8_t* bytes, uint32_t length);

// ---- Info types --------------------------------------------------------------

// Digests (no info value) and the MD5-based random generator (no info value).
extern const CryptoAlgInfo kCryptoInfoSHA1;
extern const CryptoAlgInfo kCryptoInfoSHA256;
extern const CryptoAlgInfo kCryptoInfoSHA384;
extern const CryptoAlgInfo kCryptoInfoSHA512;
extern const CryptoAlgInfo kCryptoInfoMD5Random;
int32_t CryptoInfoSHA1(const void** recordOut);
int32_t CryptoInfoSHA256(const void** recordOut);
int32_t CryptoInfoSHA384(const void** recordOut);
int32_t CryptoInfoSHA512(const void** recordOut);
int32_t CryptoInfoMD5Random(const void** recordOut);

// Update info types: let through on an object that holds info only when their flag bit is set.
extern const CryptoAlgInfo kCryptoInfoIVUpdate8;    // 8-byte IV, flag 0x2
extern const CryptoAlgInfo kCryptoInfoECKeyUpdate;  // key item, flag 0x4
extern const CryptoAlgInfo kCryptoInfoDeviceProc;   // any, flag 0x8
int32_t CryptoInfoIVUpdate8(const void** recordOut);
int32_t CryptoInfoECKeyUpdate(const void** recordOut);
int32_t CryptoInfoDeviceProc(const void** recordOut);

// Key info types: a key item {bytes, length}, or a pointer to 16, 24 or 32 key bytes.
extern const CryptoKeyInfoType kCryptoKeyInfoItem;
extern const CryptoKeyInfoType kCryptoKeyInfoAES128;
extern const CryptoKeyInfoType kCryptoKeyInfoAES192;
extern const CryptoKeyInfoType kCryptoKeyInfoAES256;
int32_t CryptoKeyInfoItem(const void** recordOut);
int32_t CryptoKeyInfoAES128(const void** recordOut);
int32_t CryptoKeyInfoAES192(const void** recordOut);
int32_t CryptoKeyInfoAES256(const void** recordOut);

// AES: CBC with block padding, CBC and ECB, by key size (the plain AES types take a key item of
// any accepted length). CBC types take a 16-byte IV (null: all zeros); ECB types ignore their
// info and store the block size 16.
extern const CryptoAlgInfo kCryptoInfoAES128CBCPad;
extern const CryptoAlgInfo kCryptoInfoAES192CBCPad;
extern const CryptoAlgInfo kCryptoInfoAES256CBCPad;
extern const CryptoAlgInfo kCryptoInfoAESCBCPad;
extern const CryptoAlgInfo kCryptoInfoAES128CBC;
extern const CryptoAlgInfo kCryptoInfoAES192CBC;
extern const CryptoAlgInfo kCryptoInfoAES256CBC;
extern const CryptoAlgInfo kCryptoInfoAESCBC;
extern const CryptoAlgInfo kCryptoInfoAES128ECB;
extern const CryptoAlgInfo kCryptoInfoAES192ECB;
extern const CryptoAlgInfo kCryptoInfoAES256ECB;
extern const CryptoAlgInfo kCryptoInfoAESECB;
// Block size (4 bytes) of the ECB feedback method, used inside the ECB handler.
extern const CryptoAlgInfo kCryptoInfoECBFeedback;
// A new 16-byte IV for a CBC object (flag 0x10), taken at its next final or init.
extern const CryptoAlgInfo kCryptoInfoIVUpdate16;
int32_t CryptoInfoAES128CBCPad(const void** recordOut);
int32_t CryptoInfoAES192CBCPad(const void** recordOut);
int32_t CryptoInfoAES256CBCPad(const void** recordOut);
int32_t CryptoInfoAESCBCPad(const void** recordOut);
int32_t CryptoInfoAES128CBC(const void** recordOut);
int32_t CryptoInfoAES192CBC(const void** recordOut);
int32_t CryptoInfoAES256CBC(const void** recordOut);
int32_t CryptoInfoAESCBC(const void** recordOut);
int32_t CryptoInfoAES128ECB(const void** recordOut);
int32_t CryptoInfoAES192ECB(const void** recordOut);
int32_t CryptoInfoAES256ECB(const void** recordOut);
int32_t CryptoInfoAESECB(const void** recordOut);
int32_t CryptoInfoECBFeedback(const void** recordOut);
int32_t CryptoInfoIVUpdate16(const void** recordOut);

// ---- Method records and choosers -------------------------------------------------

// The program's choosers: SHA-1, SHA-256, SHA-384, SHA-512; the MD5 random generator; AES-128
// and AES-256 in CBC and ECB both ways and the ECB feedback both ways. Null-terminated.
extern const CryptoMethodRecord* const CryptoDigestChooser[5];
extern const CryptoMethodRecord* const CryptoRandomChooser[2];
extern const CryptoMethodRecord* const CryptoCipherChooser[11];
// Records no chooser of the program lists: AES with a key item of any accepted length (class
// 10) and AES-192, in CBC and ECB, both ways (index 0 decrypt, 1 encrypt).
extern const CryptoMethodRecord kCryptoRecordAESCBC[2];
extern const CryptoMethodRecord kCryptoRecordAES192CBC[2];
extern const CryptoMethodRecord kCryptoRecordAESECB[2];
extern const CryptoMethodRecord kCryptoRecordAES192ECB[2];

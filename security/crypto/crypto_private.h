// Inside the toolkit: tracked memory, the info cache, handlers and their method bindings.
#pragma once

#include "security/crypto/crypto.h"
#include "security/crypto/crypto_host.h"

// ---- Tracked memory and the info cache -------------------------------------

// A new block of size bytes (not cleared) appended to the list; null when memory runs out.
void* CryptoMemoryAlloc(CryptoMemoryList* list, uint32_t size);
// Appends a block; the list grows by 10 entries when full. 518 when that fails.
CryptoStatus CryptoMemoryTrack(CryptoMemoryList* list, void* block, uint32_t size,
                               CryptoReleaseProc release);
// Resizes a tracked block (new block, copy, the old one zeroed and freed) and updates its entry;
// 518 leaves the block and its entry as they were.
CryptoStatus CryptoMemoryResize(CryptoMemoryList* list, void** block, uint32_t size);
// Releases every entry (release proc, or zeroing and freeing) and frees the entry array.
void CryptoMemoryReleaseAll(CryptoMemoryList* list);

// First pair of the type; false on a miss.
bool CryptoInfoCacheFind(const CryptoInfoCache* cache, const void* type, void** valueOut);
// Appends a pair; the array grows by one pair, through the memory list.
CryptoStatus CryptoInfoCacheAdd(CryptoMemoryList* list, CryptoInfoCache* cache, const void* type,
                                void* value);

// Releases a context or device buffer: its release proc, then zeroing and freeing.
void CryptoBufferRelease(CryptoBuffer* buffer);

// ---- Object checks ---------------------------------------------------------

bool CryptoAlgorithmIsValid(CryptoAlgorithmObject object);
// Null passes: for entries that take an optional key.
bool CryptoKeyIsValidOrNull(CryptoKeyObject key);
// The key info of a type as CryptoGetKeyInfo gives it: cached, or converted and then cached.
CryptoStatus CryptoKeyInfoLookup(CryptoKeyObject key, const CryptoKeyInfoType* type,
                                 void** infoOut);
// CryptoSetAlgorithmInfo with the record itself.
CryptoStatus CryptoSetAlgorithmInfoRecord(CryptoAlgorithmObject object, const CryptoAlgInfo* record,
                                          const void* info);
// The update info type's flag bit, 0 for an ordinary info type.
uint32_t CryptoUpdateInfoFlag(const CryptoAlgInfo* record);

// ---- Handlers --------------------------------------------------------------

struct CryptoMethodBinding;
using CryptoBindProc = CryptoStatus (*)(CryptoMethodBinding* binding, const void* keyInfo,
                                        uint32_t extra, const CryptoMethodRecord* record,
                                        CryptoDeviceContext* device, void* cancel);
struct CryptoMethodBinding {
  const void* methods;            // null until bound
  const CryptoAlgInfo* infoType;  // searched for in the chooser
  const void* info;               // passed to the method
  CryptoBindProc bind;
  CryptoBuffer context;
  uint32_t extra;  // passed to a cipher method's setup
};

// The kind proc is each handler's identity and destroys it through its table's destroy slot.
using CryptoHandlerKind = void (*)(CryptoHandler* handler);
struct CryptoHandler {
  CryptoHandlerKind kind;
  CryptoDeviceContext* device;
  CryptoMethodBinding* current;  // set by the cipher init slots
  const void* table;
  CryptoMethodBinding binding;
};

struct CryptoDigestHandlerTable {
  void (*destroy)(CryptoHandler* handler);
  CryptoStatus (*init)(CryptoHandler* handler, CryptoKeyObject key, CryptoChooser chooser,
                       void* cancel);
  CryptoStatus (*update)(CryptoHandler* handler, const uint8_t* data, uint32_t length,
                         void* cancel);
  CryptoStatus (*final)(CryptoHandler* handler, uint8_t* out, uint32_t* outLen, uint32_t maxOut,
                        void* cancel);
};
struct CryptoRandomHandlerTable {
  void (*destroy)(CryptoHandler* handler);
  CryptoStatus (*init)(CryptoHandler* handler, CryptoChooser chooser, void* cancel);
  CryptoStatus (*seed)(CryptoHandler* handler, const uint8_t* data, uint32_t length, void* cancel);
  CryptoStatus (*generate)(CryptoHandler* handler, uint8_t* out, uint32_t length, void* cancel);
};
struct CryptoCipherHandlerTable {
  void (*destroy)(CryptoHandler* handler);
  CryptoStatus (*blockSize)(CryptoHandler* handler, uint32_t* sizeOut);
  CryptoStatus (*encryptInit)(CryptoHandler* handler, CryptoKeyObject key, CryptoChooser chooser,
                              void* cancel);
  CryptoStatus (*decryptInit)(CryptoHandler* handler, CryptoKeyObject key, CryptoChooser chooser,
                              void* cancel);
  CryptoStatus (*encryptUpdate)(CryptoHandler* handler, uint8_t* out, uint32_t* outLen,
                                uint32_t maxOut, const uint8_t* in, uint32_t length,
                                CryptoAlgorithmObject random, void* cancel);
  CryptoStatus (*decryptUpdate)(CryptoHandler* handler, uint8_t* out, uint32_t* outLen,
                                uint32_t maxOut, const uint8_t* in, uint32_t length,
                                CryptoAlgorithmObject random, void* cancel);
  CryptoStatus (*encryptFinal)(CryptoHandler* handler, uint8_t* out, uint32_t* outLen,
                               uint32_t maxOut, CryptoAlgorithmObject random, void* cancel);
  CryptoStatus (*decryptFinal)(CryptoHandler* handler, uint8_t* out, uint32_t* outLen,
                               uint32_t maxOut, CryptoAlgorithmObject random, void* cancel);
};

// The kind procs (identities) of the three handler kinds.
void CryptoDigestHandlerKind(CryptoHandler* handler);
void CryptoRandomHandlerKind(CryptoHandler* handler);
void CryptoCipherHandlerKind(CryptoHandler* handler);

// A zeroed handler block of size bytes (a derived handler passes its own size) set up with its
// kind, table and one binding for the info type; null when memory runs out.
CryptoHandler* CryptoHandlerNew(uint32_t size, CryptoHandlerKind kind, const void* table,
                                CryptoAlgorithmObject object, const CryptoAlgInfo* searchType,
                                const void* info, CryptoBindProc bind, uint32_t extra);
// Releases the binding's context buffer, zeroes and frees the handler block of size bytes.
void CryptoHandlerFree(CryptoHandler* handler, uint32_t size);

CryptoHandler* CryptoDigestHandlerNew(CryptoAlgorithmObject object, const CryptoAlgInfo* searchType,
                                      const void* info);
CryptoHandler* CryptoRandomHandlerNew(CryptoAlgorithmObject object, const CryptoAlgInfo* searchType,
                                      const void* info);
// A cipher handler whose binding runs cipher-mode tables (CryptoCbcMethods).
CryptoHandler* CryptoCipherHandlerNew(CryptoAlgorithmObject object, const CryptoAlgInfo* searchType,
                                      const void* info, uint32_t extra);
// The plain cipher handler's slots, for handlers derived from it.
const CryptoCipherHandlerTable* CryptoCipherHandlerSlots();

// Bind callbacks of the three method-table shapes.
CryptoStatus CryptoBindDigest(CryptoMethodBinding* binding, const void* keyInfo, uint32_t extra,
                              const CryptoMethodRecord* record, CryptoDeviceContext* device,
                              void* cancel);
CryptoStatus CryptoBindRandom(CryptoMethodBinding* binding, const void* keyInfo, uint32_t extra,
                              const CryptoMethodRecord* record, CryptoDeviceContext* device,
                              void* cancel);
CryptoStatus CryptoBindCipherMode(CryptoMethodBinding* binding, const void* keyInfo, uint32_t extra,
                                  const CryptoMethodRecord* record, CryptoDeviceContext* device,
                                  void* cancel);
// Gives a binding's context buffer size bytes (kept when the length is already right).
CryptoStatus CryptoBindingSizeContext(CryptoMethodBinding* binding, uint32_t size);

// A bind callback's work for a method table whose procs take the binding's info: size the
// context, arm its release (tables that have the entry), run init.
template <class Methods>
CryptoStatus CryptoBindInfoMethods(CryptoMethodBinding* binding, const Methods* methods,
                                   const CryptoMethodRecord* record, CryptoDeviceContext* device,
                                   void* cancel) {
  uint32_t size = 0;
  CryptoStatus status =
      CryptoMapMethodStatus(methods->contextSize(&size, binding->info, record, device));
  if (status == kCryptoOK) status = CryptoBindingSizeContext(binding, size);
  if (status != kCryptoOK) return status;
  if constexpr (requires { methods->releaseSetup; }) {
    if (methods->releaseSetup) methods->releaseSetup(&binding->context);
  }
  return CryptoMapMethodStatus(
      methods->init(binding->context.pointer, binding->info, record, device, cancel));
}

// The same for a keyed table (cipher modes, block ciphers), whose Setup entry takes the key.
template <class Methods, auto Setup>
CryptoStatus CryptoBindKeyedMethods(CryptoMethodBinding* binding, const void* keyInfo,
                                    uint32_t extra, const CryptoMethodRecord* record,
                                    CryptoDeviceContext* device, void* cancel) {
  const auto* methods = static_cast<const Methods*>(record->methods);
  uint32_t size = 0;
  CryptoStatus status =
      CryptoMapMethodStatus(methods->contextSize(&size, keyInfo, binding->info, record, device));
  if (status == kCryptoOK) status = CryptoBindingSizeContext(binding, size);
  if (status != kCryptoOK) return status;
  if (methods->releaseSetup) methods->releaseSetup(&binding->context);
  return CryptoMapMethodStatus((methods->*Setup)(binding->context.pointer, keyInfo, binding->info,
                                                 extra, record, device, cancel));
}

// Searches the chooser for the first record of the binding's info type and direction whose key
// info can be had and whose bind callback succeeds; 545 when no record matched.
CryptoStatus CryptoChooserSearch(CryptoHandler* handler, CryptoMethodBinding* binding,
                                 uint32_t direction, CryptoKeyObject key, uint32_t extra,
                                 CryptoChooser chooser, void* cancel);

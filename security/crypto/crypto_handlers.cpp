// Handlers: the digest, random and cipher objects behind an algorithm object, their method
// bindings and the chooser search that binds them.
#include <cstdint>

#include "security/crypto/crypto_private.h"

namespace {

// A search stops at once on these; other failures let it try the next record.
bool EndsSearch(CryptoStatus status) {
  return status == kCryptoErrNoMemory || status == kCryptoErrMethod18 ||
         status == kCryptoErrMethod1;
}

// Every table starts with the destroy slot.
struct AnyHandlerTable {
  void (*destroy)(CryptoHandler* handler);
};

// Reads the table as an AnyHandlerTable, which works only while destroy stays the first slot of
// each table type; a field put before it would be called instead.
void DestroyThroughTable(CryptoHandler* handler) {
  static_cast<const AnyHandlerTable*>(handler->table)->destroy(handler);
}

// ---- Digest ----

void DigestDestroy(CryptoHandler* handler) { CryptoHandlerFree(handler, sizeof(CryptoHandler)); }

CryptoStatus DigestInit(CryptoHandler* handler, CryptoKeyObject key, CryptoChooser chooser,
                        void* cancel) {
  // A digest has no direction, so kCryptoDecrypt serves as a fixed value; a digest record listed
  // with the other direction would be passed over.
  return CryptoChooserSearch(handler, &handler->binding, kCryptoDecrypt, key, 0, chooser, cancel);
}

const CryptoDigestMethods* DigestMethods(const CryptoHandler* handler) {
  return static_cast<const CryptoDigestMethods*>(handler->binding.methods);
}

CryptoStatus DigestUpdate(CryptoHandler* handler, const uint8_t* data, uint32_t length,
                          void* cancel) {
  const CryptoDigestMethods* methods = DigestMethods(handler);
  // The initialised flag tested by the entries is not enough: a repeated init that fails can leave
  // it set after CryptoChooserSearch has cleared methods.
  if (!methods) return kCryptoErrNotInitialised;
  return CryptoMapMethodStatus(
      methods->update(handler->binding.context.pointer, data, length, cancel));
}

CryptoStatus DigestFinal(CryptoHandler* handler, uint8_t* out, uint32_t* outLen, uint32_t maxOut,
                         void* cancel) {
  const CryptoDigestMethods* methods = DigestMethods(handler);
  if (!methods) return kCryptoErrNotInitialised;
  return CryptoMapMethodStatus(
      methods->final(handler->binding.context.pointer, out, outLen, maxOut, cancel));
}

const CryptoDigestHandlerTable kDigestTable = {DigestDestroy, DigestInit, DigestUpdate,
                                               DigestFinal};

// ---- Random ----

void RandomDestroy(CryptoHandler* handler) { CryptoHandlerFree(handler, sizeof(CryptoHandler)); }

CryptoStatus RandomInit(CryptoHandler* handler, CryptoChooser chooser, void* cancel) {
  // Uses the same fixed direction as digests, and no key, so random records have to be listed
  // under kCryptoDecrypt too.
  return CryptoChooserSearch(handler, &handler->binding, kCryptoDecrypt, nullptr, 0, chooser,
                             cancel);
}

const CryptoRandomMethods* RandomMethods(const CryptoHandler* handler) {
  return static_cast<const CryptoRandomMethods*>(handler->binding.methods);
}

CryptoStatus RandomSeed(CryptoHandler* handler, const uint8_t* data, uint32_t length,
                        void* cancel) {
  const CryptoRandomMethods* methods = RandomMethods(handler);
  if (!methods) return kCryptoErrRandomNotInitialised;
  return CryptoMapMethodStatus(
      methods->seed(handler->binding.context.pointer, data, length, cancel));
}

CryptoStatus RandomGenerate(CryptoHandler* handler, uint8_t* out, uint32_t length, void* cancel) {
  const CryptoRandomMethods* methods = RandomMethods(handler);
  if (!methods) return kCryptoErrRandomNotInitialised;
  return CryptoMapMethodStatus(
      methods->generate(handler->binding.context.pointer, out, length, cancel));
}

const CryptoRandomHandlerTable kRandomTable = {RandomDestroy, RandomInit, RandomSeed,
                                               RandomGenerate};

// ---- Cipher ----

void CipherDestroy(CryptoHandler* handler) { CryptoHandlerFree(handler, sizeof(CryptoHandler)); }

// Goes through current, so the result is null before the first successful init, when current is
// null, and after a failed one that cleared the methods. The cast expects current to name a
// binding that holds CryptoCbcMethods.
const CryptoCbcMethods* CipherMethods(const CryptoHandler* handler) {
  return handler->current ? static_cast<const CryptoCbcMethods*>(handler->current->methods)
                          : nullptr;
}

CryptoStatus CipherBlockSize(CryptoHandler* handler, uint32_t* sizeOut) {
  const CryptoCbcMethods* methods = CipherMethods(handler);
  if (!methods) return kCryptoErrNotInitialised;
  return CryptoMapMethodStatus(methods->blockSize(handler->current->context.pointer, sizeOut));
}

CryptoStatus CipherInit(CryptoHandler* handler, uint32_t direction, CryptoKeyObject key,
                        CryptoChooser chooser, void* cancel) {
  // The extra value stored at creation goes along with each search and reaches the bind callback.
  const CryptoStatus status = CryptoChooserSearch(handler, &handler->binding, direction, key,
                                                  handler->binding.extra, chooser, cancel);
  if (status == kCryptoOK) handler->current = &handler->binding;
  return status;
}

CryptoStatus CipherEncryptInit(CryptoHandler* handler, CryptoKeyObject key, CryptoChooser chooser,
                               void* cancel) {
  return CipherInit(handler, kCryptoEncrypt, key, chooser, cancel);
}

CryptoStatus CipherDecryptInit(CryptoHandler* handler, CryptoKeyObject key, CryptoChooser chooser,
                               void* cancel) {
  return CipherInit(handler, kCryptoDecrypt, key, chooser, cancel);
}

// The random object is not passed on: no method of this toolkit draws from it.
CryptoStatus CipherUpdate(CryptoHandler* handler, uint8_t* out, uint32_t* outLen, uint32_t maxOut,
                          const uint8_t* in, uint32_t length, CryptoAlgorithmObject, void* cancel) {
  // Unlike BlockHandler, this handler buffers nothing: partial blocks and the output limit are
  // left to the method.
  const CryptoCbcMethods* methods = CipherMethods(handler);
  if (!methods) return kCryptoErrNotInitialised;
  return CryptoMapMethodStatus(
      methods->update(handler->current->context.pointer, out, outLen, maxOut, in, length, cancel));
}

CryptoStatus CipherFinal(CryptoHandler* handler, uint8_t* out, uint32_t* outLen, uint32_t maxOut,
                         CryptoAlgorithmObject, void* cancel) {
  const CryptoCbcMethods* methods = CipherMethods(handler);
  if (!methods) return kCryptoErrNotInitialised;
  return CryptoMapMethodStatus(
      methods->final(handler->current->context.pointer, out, outLen, maxOut, cancel));
}

// Update and final appear twice because the method bound at init already fixes the direction.
const CryptoCipherHandlerTable kCipherTable = {
    CipherDestroy, CipherBlockSize, CipherEncryptInit, CipherDecryptInit,
    CipherUpdate,  CipherUpdate,    CipherFinal,       CipherFinal};

}  // namespace

// These three functions double as type tags: CheckHandler compares their addresses, while calling
// one destroys the handler. They have to remain distinct functions although their bodies are the
// same.
void CryptoDigestHandlerKind(CryptoHandler* handler) { DestroyThroughTable(handler); }
void CryptoRandomHandlerKind(CryptoHandler* handler) { DestroyThroughTable(handler); }
void CryptoCipherHandlerKind(CryptoHandler* handler) { DestroyThroughTable(handler); }

// Builds a handler of any kind; size may exceed CryptoHandler so that a larger struct such as
// BlockHandler can begin with one. Returns null if size is too small or memory runs out. Nothing
// is bound until an init runs the chooser search.
CryptoHandler* CryptoHandlerNew(uint32_t size, CryptoHandlerKind kind, const void* table,
                                CryptoAlgorithmObject object, const CryptoAlgInfo* searchType,
                                const void* info, CryptoBindProc bind, uint32_t extra) {
  if (size < sizeof(CryptoHandler)) return nullptr;
  auto* handler = static_cast<CryptoHandler*>(CryptoHostMalloc(size));
  if (!handler) return nullptr;
  // Later code relies on the zeros: null methods or current mean not initialised, and the context
  // starts out empty.
  CryptoHostMemSet(handler, 0, size);
  handler->kind = kind;
  // Points into the algorithm object, so that object must stay in place for as long as the handler
  // is used.
  handler->device = &object->device;
  handler->table = table;
  handler->binding.infoType = searchType;
  handler->binding.info = info;
  handler->binding.bind = bind;
  handler->binding.extra = extra;
  return handler;
}

// size has to be the one given to CryptoHandlerNew, so that the wipe covers exactly the
// allocation. The context is released first, because the wipe destroys the pointer to it. Anything
// else a larger handler owns must already be gone.
void CryptoHandlerFree(CryptoHandler* handler, uint32_t size) {
  if (!handler) return;
  CryptoBufferRelease(&handler->binding.context);
  CryptoHostMemSet(handler, 0, size);
  CryptoHostFree(handler);
}

// Kind, table and bind callback belong together: the table functions cast binding.methods to the
// type that the callback binds, so a mixed set would call through the wrong struct.
CryptoHandler* CryptoDigestHandlerNew(CryptoAlgorithmObject object, const CryptoAlgInfo* searchType,
                                      const void* info) {
  return CryptoHandlerNew(sizeof(CryptoHandler), CryptoDigestHandlerKind, &kDigestTable, object,
                          searchType, info, CryptoBindDigest, 0);
}

CryptoHandler* CryptoRandomHandlerNew(CryptoAlgorithmObject object, const CryptoAlgInfo* searchType,
                                      const void* info) {
  return CryptoHandlerNew(sizeof(CryptoHandler), CryptoRandomHandlerKind, &kRandomTable, object,
                          searchType, info, CryptoBindRandom, 0);
}

CryptoHandler* CryptoCipherHandlerNew(CryptoAlgorithmObject object, const CryptoAlgInfo* searchType,
                                      const void* info, uint32_t extra) {
  return CryptoHandlerNew(sizeof(CryptoHandler), CryptoCipherHandlerKind, &kCipherTable, object,
                          searchType, info, CryptoBindCipherMode, extra);
}

const CryptoCipherHandlerTable* CryptoCipherHandlerSlots() { return &kCipherTable; }

// Prepares the context for a method that needs size bytes, reusing memory from an earlier bind.
// The content is zeroed only when the block is resized, so a method's init must set the fields it
// relies on, as FeedbackInit does.
CryptoStatus CryptoBindingSizeContext(CryptoMethodBinding* binding, uint32_t size) {
  CryptoBuffer& context = binding->context;
  // The old method's hook runs while the context still holds its pointers; ReleaseFeedbackBlock,
  // for one, frees a block that would otherwise leak. Clearing the hook keeps it from running
  // twice.
  if (context.release) {
    context.release(context.pointer, context.length);
    context.release = nullptr;
  }
  if (context.pointer && context.length == size) return kCryptoOK;
  // Wiped before the resize, since moving the block could leave the old content behind in freed
  // memory.
  CryptoHostMemSet(context.pointer, 0, context.length);
  void* resized = CryptoHostRealloc(context.pointer, size);
  if (!resized) {
    // A failed realloc leaves the old block allocated, so it is freed here and the context ends up
    // empty.
    CryptoHostFree(context.pointer);
    context.pointer = nullptr;
    context.length = 0;
    return kCryptoErrNoMemory;
  }
  CryptoHostMemSet(resized, 0, size);
  context.pointer = resized;
  context.length = size;
  return kCryptoOK;
}

CryptoStatus CryptoBindDigest(CryptoMethodBinding* binding, const void*, uint32_t,
                              const CryptoMethodRecord* record, CryptoDeviceContext* device,
                              void* cancel) {
  return CryptoBindInfoMethods(binding, static_cast<const CryptoDigestMethods*>(record->methods),
                               record, device, cancel);
}

CryptoStatus CryptoBindRandom(CryptoMethodBinding* binding, const void*, uint32_t,
                              const CryptoMethodRecord* record, CryptoDeviceContext* device,
                              void* cancel) {
  return CryptoBindInfoMethods(binding, static_cast<const CryptoRandomMethods*>(record->methods),
                               record, device, cancel);
}

CryptoStatus CryptoBindCipherMode(CryptoMethodBinding* binding, const void* keyInfo, uint32_t extra,
                                  const CryptoMethodRecord* record, CryptoDeviceContext* device,
                                  void* cancel) {
  // Names setup as the member that takes the key; the block handler gives the same template
  // keySetup instead.
  return CryptoBindKeyedMethods<CryptoCbcMethods, &CryptoCbcMethods::setup>(binding, keyInfo, extra,
                                                                            record, device, cancel);
}

// Walks the null-terminated list and binds the first matching record that succeeds, so list order
// is preference. Otherwise the last failure is returned, or kCryptoErrNoMethod if nothing matched.
// If one record fails with kCryptoErrKeyLength and the rest have another direction, the result is
// kCryptoErrKeyLength.
CryptoStatus CryptoChooserSearch(CryptoHandler* handler, CryptoMethodBinding* binding,
                                 uint32_t direction, CryptoKeyObject key, uint32_t extra,
                                 CryptoChooser chooser, void* cancel) {
  CryptoStatus result = kCryptoErrNoMethod;
  if (!chooser) return result;
  for (CryptoChooser next = chooser; *next; ++next) {
    const CryptoMethodRecord* record = *next;
    if (record->infoType != binding->infoType || record->direction != direction) continue;
    void* keyInfo = nullptr;
    // A record without a key info type binds with a null keyInfo, and the key is not looked at. A
    // failed lookup does not touch the binding.
    if (record->keyInfoType) {
      const CryptoStatus status = CryptoKeyInfoLookup(key, record->keyInfoType, &keyInfo);
      if (status != kCryptoOK) {
        if (EndsSearch(status)) return status;
        result = status;
        continue;
      }
    }
    // The callback reshapes the context, so the old method no longer fits it until one binds.
    binding->methods = nullptr;
    const CryptoStatus status =
        binding->bind(binding, keyInfo, extra, record, handler->device, cancel);
    if (status == kCryptoOK) {
      // Set only after the callback has succeeded, so that the methods match the context it set
      // up.
      binding->methods = record->methods;
      return kCryptoOK;
    }
    if (EndsSearch(status)) return status;
    result = status;
  }
  return result;
}

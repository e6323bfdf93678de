// ECB: the feedback method that runs whole blocks through a block cipher, and the block handler
// that buffers partial blocks around it. Only padding mode 0 (none) and feedback mode 3 (ECB)
// are built.
#include <cstdint>
#include <cstring>

#include "security/crypto/crypto_methods.h"

namespace {

// ---- ECB feedback methods ----

struct FeedbackContext {
  // Owned by the context: FeedbackInit allocates it, ReleaseFeedbackBlock wipes and frees it.
  uint8_t* block;
  uint32_t size;
};

CryptoStatus FeedbackSize(uint32_t* size, const void*, const CryptoMethodRecord*,
                          CryptoDeviceContext*) {
  *size = sizeof(FeedbackContext);
  return 0;
}

CryptoStatus FeedbackInit(void* context, const void* info, const CryptoMethodRecord*,
                          CryptoDeviceContext*, void*) {
  auto* c = static_cast<FeedbackContext*>(context);
  // One byte carries the block size, so 255 is the largest; a null info counts as 0.
  c->size = info ? *static_cast<const uint8_t*>(info) : 0;
  // A size of 0 still allocates one byte, so a null result here means that memory ran out. The
  // zero size itself is refused later, by FeedbackProcess and by Init.
  c->block = static_cast<uint8_t*>(CryptoHostMalloc(c->size ? c->size : 1));
  if (!c->block) {
    c->size = 0;
    return 16;
  }
  return 0;
}

// ECB carries nothing from one block to the next, so an IV is refused; CryptoMapMethodStatus turns
// 9 into kCryptoErrNotSupported.
CryptoStatus FeedbackSetIV(void*, const void*) { return 9; }

// Runs each whole block through the cipher on its own and leaves a shorter tail to the caller.
// With size 16 and length 40 the loop runs twice, outLen becomes 32 and 8 bytes stay unread.
// outLen is set at the end, so a failing cipher call reports 0 bytes even if earlier blocks were
// written.
template <uint32_t Direction>
CryptoStatus FeedbackProcess(void* context, const CryptoBlockCipherMethods* cipher,
                             void* cipherContext, uint8_t* out, uint32_t* outLen, const uint8_t* in,
                             uint32_t length) {
  auto* c = static_cast<FeedbackContext*>(context);
  *outLen = 0;
  if (!c->block || c->size == 0) return 11;
  const auto transform = Direction == kCryptoEncrypt ? cipher->encryptBlock : cipher->decryptBlock;
  uint32_t done = 0;
  for (; length - done >= c->size; done += c->size) {
    // Working in the scratch block lets out and in be the same pointer: each block is read in full
    // before its place is overwritten.
    std::memcpy(c->block, in + done, c->size);
    const CryptoStatus status = transform(cipherContext, c->block, c->block);
    if (status != 0) return status;
    std::memcpy(out + done, c->block, c->size);
  }
  CryptoHostMemSet(c->block, 0, c->size);
  *outLen = done;
  return 0;
}

CryptoStatus FeedbackFinish(void*) { return 0; }

CryptoStatus FeedbackBlockSize(void* context, uint32_t* size) {
  const auto* c = static_cast<const FeedbackContext*>(context);
  if (!c->block) return 11;
  *size = c->size;
  return 0;
}

// The wipe needs the old size, so the fields are cleared last. Once cleared, they keep a second
// call from freeing the same block again.
void ReleaseFeedbackBlock(void* context, uint32_t) {
  auto* c = static_cast<FeedbackContext*>(context);
  if (!c) return;
  CryptoHostMemSet(c->block, 0, c->size);
  CryptoHostFree(c->block);
  c->block = nullptr;
  c->size = 0;
}

// The scratch block lies outside the context buffer, so freeing the context alone would leak it.
void FeedbackReleaseSetup(CryptoBuffer* context) { context->release = ReleaseFeedbackBlock; }

// ---- Bind callbacks of the two bindings ----

CryptoStatus BindFeedback(CryptoMethodBinding* binding, const void*, uint32_t,
                          const CryptoMethodRecord* record, CryptoDeviceContext* device,
                          void* cancel) {
  return CryptoBindInfoMethods(binding, static_cast<const CryptoFeedbackMethods*>(record->methods),
                               record, device, cancel);
}

// ---- Block handler ----

struct BlockHandler {
  // Has to stay the first member, because AsBlock casts between the two types.
  CryptoHandler base;  // its binding is the feedback binding
  uint32_t ivPending;
  CryptoMethodBinding cipher;
  uint32_t paddingMode;   // 0: none
  uint32_t feedbackMode;  // 3: ECB
  // Bytes waiting at the start of buffer, fewer than blockSize between calls.
  uint32_t pendingCount;
  uint8_t* buffer;  // two blocks
  uint32_t blockSize;
};

BlockHandler* AsBlock(CryptoHandler* handler) { return reinterpret_cast<BlockHandler*>(handler); }

// Also serves a handler without a buffer: blockSize is then 0 and the wipe covers no bytes.
void FreeBuffer(BlockHandler* h) {
  CryptoHostMemSet(h->buffer, 0, 2 * size_t(h->blockSize));
  CryptoHostFree(h->buffer);
  h->buffer = nullptr;
  h->blockSize = 0;
  h->pendingCount = 0;
}

void Destroy(CryptoHandler* handler) {
  BlockHandler* h = AsBlock(handler);
  FreeBuffer(h);
  // CryptoHandlerFree releases only the base binding, so this second context has to go here,
  // before the struct is wiped.
  CryptoBufferRelease(&h->cipher.context);
  CryptoHandlerFree(handler, sizeof(BlockHandler));
}

const CryptoBlockCipherMethods* CipherOf(BlockHandler* h) {
  return static_cast<const CryptoBlockCipherMethods*>(h->cipher.methods);
}
const CryptoFeedbackMethods* FeedbackOf(BlockHandler* h) {
  return static_cast<const CryptoFeedbackMethods*>(h->base.binding.methods);
}

CryptoStatus BlockSize(CryptoHandler* handler, uint32_t* size) {
  BlockHandler* h = AsBlock(handler);
  if (!CipherOf(h)) return kCryptoErrNotInitialised;
  return CryptoMapMethodStatus(CipherOf(h)->blockSize(h->cipher.context.pointer, size));
}

// Binds the cipher with the key and then the feedback method without one, both from the same
// chooser, which must therefore list a record for each.
CryptoStatus Init(CryptoHandler* handler, uint32_t direction, CryptoKeyObject key,
                  CryptoChooser chooser, void* cancel) {
  BlockHandler* h = AsBlock(handler);
  // Modes 4 to 7 run the cipher in its encrypt direction even for decryption. Mode 3 lies outside
  // that range, so decrypting with ECB asks for a decrypting cipher record.
  const uint32_t cipherDirection =
      direction == kCryptoDecrypt && (h->feedbackMode < 4 || h->feedbackMode > 7) ? kCryptoDecrypt
                                                                                  : kCryptoEncrypt;
  CryptoStatus status = CryptoChooserSearch(handler, &h->cipher, cipherDirection, key,
                                            h->cipher.extra, chooser, cancel);
  if (status != kCryptoOK) return status;
  uint32_t cipherSize = 0, feedbackSize = 0;
  status = CryptoMapMethodStatus(CipherOf(h)->blockSize(h->cipher.context.pointer, &cipherSize));
  if (status != kCryptoOK) return status;
  status = CryptoChooserSearch(handler, &h->base.binding, direction, nullptr, 0, chooser, cancel);
  if (status != kCryptoOK) return status;
  status = CryptoMapMethodStatus(
      FeedbackOf(h)->blockSize(h->base.binding.context.pointer, &feedbackSize));
  if (status != kCryptoOK) return status;
  // The feedback size comes from the info byte, the cipher size from the cipher method; 8 against
  // 16, say, is refused. So is zero, since Update divides by the block size.
  if (cipherSize != feedbackSize || cipherSize == 0) return kCryptoErrBadData;
  FreeBuffer(h);
  h->buffer = static_cast<uint8_t*>(CryptoHostMalloc(2 * size_t(cipherSize)));
  if (!h->buffer) return kCryptoErrNoMemory;
  h->blockSize = cipherSize;
  h->pendingCount = 0;
  handler->current = &h->cipher;
  return kCryptoOK;
}

CryptoStatus EncryptInit(CryptoHandler* handler, CryptoKeyObject key, CryptoChooser chooser,
                         void* cancel) {
  return Init(handler, kCryptoEncrypt, key, chooser, cancel);
}
CryptoStatus DecryptInit(CryptoHandler* handler, CryptoKeyObject key, CryptoChooser chooser,
                         void* cancel) {
  return Init(handler, kCryptoDecrypt, key, chooser, cancel);
}

CryptoStatus Process(BlockHandler* h, uint8_t* out, uint32_t* done, const uint8_t* in,
                     uint32_t length) {
  return CryptoMapMethodStatus(FeedbackOf(h)->process(h->base.binding.context.pointer, CipherOf(h),
                                                      h->cipher.context.pointer, out, done, in,
                                                      length));
}

// Emits the whole blocks that pending and new bytes make up and keeps the rest. With a block size
// of 16, 10 bytes pending and 30 new ones, total is 40 and produce 32: 6 bytes complete the first
// block, 16 go straight through and 8 are kept.
CryptoStatus Update(CryptoHandler* handler, uint8_t* out, uint32_t* outLen, uint32_t maxOut,
                    const uint8_t* in, uint32_t length, CryptoAlgorithmObject, void*) {
  BlockHandler* h = AsBlock(handler);
  *outLen = 0;
  if (!h->buffer) return kCryptoErrNotInitialised;
  const uint32_t bs = h->blockSize;
  // Summed in 64 bits, because a length near the 32-bit limit plus the pending bytes would wrap.
  const uint64_t total = uint64_t(h->pendingCount) + length;
  if (total < bs) {
    if (length) std::memcpy(h->buffer + h->pendingCount, in, length);
    h->pendingCount = uint32_t(total);
    return kCryptoOK;
  }
  const uint64_t produce = total / bs * bs;
  // Checked before any state changes, so the caller can repeat the call with a larger output
  // buffer.
  if (produce > maxOut) return kCryptoErrOutputTooSmall;
  uint32_t written = 0, done = 0;
  CryptoStatus status = kCryptoOK;
  if (h->pendingCount) {
    const uint32_t take = bs - h->pendingCount;
    std::memcpy(h->buffer + h->pendingCount, in, take);
    in += take;
    length -= take;
    h->pendingCount = 0;
    status = Process(h, out, &done, h->buffer, bs);
    written += done;
  }
  if (status == kCryptoOK) {
    const uint32_t whole = length / bs * bs;
    status = Process(h, out + written, &done, in, whole);
    written += done;
    h->pendingCount = length - whole;
    if (h->pendingCount) std::memcpy(h->buffer, in + whole, h->pendingCount);
  }
  *outLen = written;
  return status;
}

CryptoStatus Final(CryptoHandler* handler, uint8_t*, uint32_t* outLen, uint32_t,
                   CryptoAlgorithmObject, void*) {
  BlockHandler* h = AsBlock(handler);
  *outLen = 0;
  if (!h->buffer) return kCryptoErrNotInitialised;
  // Kept until the next init, as without padding nothing can complete them.
  if (h->pendingCount) return kCryptoErrBadLength;
  const CryptoFeedbackMethods* feedback = FeedbackOf(h);
  if (h->ivPending) {
    h->ivPending = 0;
    feedback->setIV(h->base.binding.context.pointer, h->base.binding.info);
  }
  return CryptoMapMethodStatus(feedback->finish(h->base.binding.context.pointer));
}

// Both directions share Update and Final, because Init has already bound methods for one
// direction.
const CryptoCipherHandlerTable kBlockTable = {Destroy, BlockSize, EncryptInit, DecryptInit,
                                              Update,  Update,    Final,       Final};

}  // namespace

const CryptoFeedbackMethods kCryptoECBFeedbackMethods[2] = {
    {FeedbackSize, FeedbackInit, FeedbackSetIV, FeedbackProcess<kCryptoDecrypt>, FeedbackFinish,
     FeedbackBlockSize, FeedbackReleaseSetup},
    {FeedbackSize, FeedbackInit, FeedbackSetIV, FeedbackProcess<kCryptoEncrypt>, FeedbackFinish,
     FeedbackBlockSize, FeedbackReleaseSetup}};

// The shared constructor sets up the feedback binding; the cipher binding is filled in by hand.
// blockSizeInfo is stored as a pointer, so the byte behind it must outlive the handler's use of
// it. paddingMode stays 0 from the zeroed allocation.
CryptoHandler* CryptoBlockHandlerNew(CryptoAlgorithmObject object, const CryptoAlgInfo* cipherType,
                                     const void* blockSizeInfo) {
  CryptoHandler* handler =
      CryptoHandlerNew(sizeof(BlockHandler), CryptoCipherHandlerKind, &kBlockTable, object,
                       &kCryptoInfoECBFeedback, blockSizeInfo, BindFeedback, 0);
  if (!handler) return nullptr;
  BlockHandler* h = AsBlock(handler);
  h->cipher.infoType = cipherType;
  h->cipher.bind =
      CryptoBindKeyedMethods<CryptoBlockCipherMethods, &CryptoBlockCipherMethods::keySetup>;
  h->feedbackMode = 3;
  return handler;
}

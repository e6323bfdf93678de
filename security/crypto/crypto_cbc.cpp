// CBC over AES (SP 800-38A) behind the CBC method tables, and the two handlers that run it: the
// plain CBC handler with its pending IV, and the handler that adds block padding.
#include <cstdint>
#include <cstring>

#include "security/crypto/crypto_methods.h"

namespace {

// Bytes a decrypting context keeps back for the final, by hold-back mode; -1 for an unknown one.
int64_t HoldBack(uint32_t mode) {
  // DecryptUpdate releases whole blocks only while at least this many bytes stay behind. With 0 it
  // keeps 0 to 15 bytes, with 1 it keeps 1 to 16, and with 17 it keeps 17 to 32, so in the last
  // two cases the end of the message is still pending at the final.
  switch (mode) {
    case 0:
      return 0;
    case 1:
    case 3:
      return 1;
    case 2:
      return 17;
    default:
      return -1;
  }
}

CryptoStatus ContextSize(uint32_t* size, const void*, const void*, const CryptoMethodRecord*,
                         CryptoDeviceContext*) {
  *size = sizeof(CryptoCbcContext);
  return 0;
}

// Class runs from 10 to 13 and selects the column Class - 10 of the block method table, whose key
// setup fills c->key. The IV is read as 16 bytes.
template <uint32_t Direction, uint32_t Class>
CryptoStatus Setup(void* context, const void* keyInfo, const void* info, uint32_t extra,
                   const CryptoMethodRecord* record, CryptoDeviceContext* device, void* cancel) {
  auto* c = static_cast<CryptoCbcContext*>(context);
  // A CBC object always carries an IV copy; none means it could not be kept.
  if (!info) return 15;
  const CryptoStatus status = kCryptoAesBlockMethods[Direction][Class - 10].keySetup(
      &c->key, keyInfo, nullptr, 0, record, device, cancel);
  if (status != 0) return status;
  // iv keeps the starting value for Reset, while chain is the working copy that moves on with each
  // block.
  std::memcpy(c->iv, info, 16);
  std::memcpy(c->chain, info, 16);
  std::memset(c->pending, 0, sizeof c->pending);
  c->pendingCount = 0;
  // The mode is stored unchecked; DecryptUpdate answers 11 for one that HoldBack does not know.
  c->holdBack = extra;
  return 0;
}

// Goes back to the start of a message under the same key. An IV written to c->iv before a final
// takes effect here, which Final relies on.
void Reset(CryptoCbcContext* c) {
  std::memcpy(c->chain, c->iv, 16);
  std::memset(c->pending, 0, sizeof c->pending);
  c->pendingCount = 0;
}

CryptoStatus EncryptUpdate(void* context, uint8_t* out, uint32_t* outLen, uint32_t maxOut,
                           const uint8_t* in, uint32_t length, void*) {
  auto* c = static_cast<CryptoCbcContext*>(context);
  *outLen = 0;
  // The sum is taken in 64 bits, because pending bytes plus a length near the 32-bit limit would
  // wrap.
  const uint64_t total = uint64_t(c->pendingCount) + length;
  const uint64_t produce = total & ~uint64_t(15);
  // Checked before any state changes, so the same input can be offered again with a larger buffer.
  if (produce > maxOut) return 10;
  if (total <= 15) {
    if (length) std::memcpy(c->pending + c->pendingCount, in, length);
    c->pendingCount = uint32_t(total);
    return 0;
  }
  if (!c->key.cbcEncrypt) return 11;
  uint32_t written = 0;
  // Completes the pending block first to keep the stream in order. The total is at least 16 here,
  // so the input holds the bytes needed. With 5 pending and 30 new bytes, 11 complete the block,
  // one more block follows and 3 bytes stay pending.
  if (c->pendingCount) {
    const uint32_t take = 16 - c->pendingCount;
    std::memcpy(c->pending + c->pendingCount, in, take);
    in += take;
    length -= take;
    c->key.cbcEncrypt(&c->key, c->chain, out, c->pending, 1);
    written = 16;
  }
  const uint32_t blocks = length / 16;
  // blocks may be 0, as with 5 pending and 12 new bytes, where only one byte is left after the
  // pending block.
  c->key.cbcEncrypt(&c->key, c->chain, out + written, in, blocks);
  written += 16 * blocks;
  c->pendingCount = length % 16;
  std::memcpy(c->pending, in + 16 * blocks, c->pendingCount);
  *outLen = written;
  return 0;
}

CryptoStatus DecryptUpdate(void* context, uint8_t* out, uint32_t* outLen, uint32_t maxOut,
                           const uint8_t* in, uint32_t length, void*) {
  auto* c = static_cast<CryptoCbcContext*>(context);
  *outLen = 0;
  const int64_t h = HoldBack(c->holdBack);
  if (h < 0) return 11;
  if (length == 0) return 0;
  const int64_t total = int64_t(c->pendingCount) + length;
  // The largest multiple of 16 that leaves h bytes behind. With h = 1, 32 bytes release 16; with h
  // = 17, 48 bytes also release only 16.
  const int64_t produce = total >= h ? (total - h) & ~int64_t(15) : 0;
  if (produce > int64_t(maxOut)) return 10;
  if (produce > 0 && !c->key.cbcDecrypt) return 11;
  uint32_t written = 0;
  int64_t remaining = length;
  // Pending bytes go out before new input, one block at a time, while a block can leave and h
  // bytes still remain. With h = 17, 32 pending and 16 new bytes, one block leaves, and the loop
  // stops at 16 + 16 = h + 15.
  while (c->pendingCount && c->pendingCount + remaining > h + 15) {
    if (c->pendingCount < 16) {
      const uint32_t take = 16 - c->pendingCount;
      std::memcpy(c->pending + c->pendingCount, in, take);
      in += take;
      remaining -= take;
      c->pendingCount = 16;
    }
    c->key.cbcDecrypt(&c->key, c->chain, out + written, c->pending, 1);
    written += 16;
    c->pendingCount -= 16;
    // Up to 32 bytes can be pending, so a second block may follow the one just decrypted; it moves
    // to the front to be next.
    std::memmove(c->pending, c->pending + 16, c->pendingCount);
  }
  // True only once pending is empty, since the loop above would otherwise have gone on. Blocks can
  // thus be read straight from the input: 40 bytes with h = 1 give two blocks and leave 8.
  if (remaining > h + 15) {
    const uint32_t blocks = uint32_t((remaining - h) / 16);
    c->key.cbcDecrypt(&c->key, c->chain, out + written, in, blocks);
    written += 16 * blocks;
    in += 16 * blocks;
    remaining -= 16 * int64_t(blocks);
  }
  // At most h + 15 bytes are pending after this, which is 32 for the largest hold-back.
  if (remaining) std::memcpy(c->pending + c->pendingCount, in, size_t(remaining));
  c->pendingCount += uint32_t(remaining);
  *outLen = written;
  return 0;
}

// Writes no output, since the updates already emitted every whole block. A leftover partial block
// gives 6, and the context is reset either way.
CryptoStatus EncryptFinal(void* context, uint8_t*, uint32_t* outLen, uint32_t, void*) {
  auto* c = static_cast<CryptoCbcContext*>(context);
  *outLen = 0;
  const bool partial = c->pendingCount != 0;
  Reset(c);
  return partial ? 6 : 0;
}

// Decrypts the one or two blocks held back by the updates; nothing pending is a success with no
// output. The reset follows every outcome, so a final refused for lack of room cannot be repeated.
CryptoStatus DecryptFinal(void* context, uint8_t* out, uint32_t* outLen, uint32_t maxOut, void*) {
  auto* c = static_cast<CryptoCbcContext*>(context);
  *outLen = 0;
  CryptoStatus status = 0;
  const uint32_t pending = c->pendingCount;
  if (pending == 0) {
  } else if (pending > maxOut) {
    status = 10;
  } else if (pending != 16 && pending != 32) {
    status = 6;
  } else if (!c->key.cbcDecrypt) {
    status = 11;
  } else {
    c->key.cbcDecrypt(&c->key, c->chain, out, c->pending, pending / 16);
    *outLen = pending;
  }
  Reset(c);
  return status;
}

// Rounds up to whole blocks, 17 to 32 for instance. Near the top of the range adding 15 would
// wrap, so the result is capped at the largest multiple of 16.
CryptoStatus OutputSize(uint32_t length, uint32_t* size) {
  *size = length > UINT32_MAX - 15 ? UINT32_MAX & ~15u : (length + 15) & ~15u;
  return 0;
}

CryptoStatus BlockSize(void*, uint32_t* size) {
  *size = 16;
  return 0;
}

// Shares its name with the handler table function further down; the template arguments tell the
// two apart.
template <uint32_t Direction, uint32_t Class>
constexpr CryptoCbcMethods CbcTable() {
  return {ContextSize,
          Setup<Direction, Class>,
          Direction == kCryptoEncrypt ? EncryptUpdate : DecryptUpdate,
          Direction == kCryptoEncrypt ? EncryptFinal : DecryptFinal,
          OutputSize,
          BlockSize,
          nullptr,
          Class};
}

// ---- Handlers ----

struct CbcHandler {
  // Must stay the first member, because AsCbc casts a CryptoHandler pointer to the whole record.
  CryptoHandler base;
  CryptoAlgorithmObject ivObject;  // the object whose new IV is pending, or null
  // Meaningful only while ivObject is set; ApplyPendingIV wipes it after use.
  uint8_t pendingIV[16];
  const CryptoAlgInfo* reapply;  // the info type that stores an IV in the object
  uint32_t enable;
  uint32_t count;  // padding handler: bytes of the current encryption, modulo 16
};

const CryptoCipherHandlerTable& Base() { return *CryptoCipherHandlerSlots(); }

CbcHandler* AsCbc(CryptoHandler* handler) { return reinterpret_cast<CbcHandler*>(handler); }

CryptoCbcContext* BoundContext(CryptoHandler* handler) {
  return handler->current && handler->current->methods
             ? static_cast<CryptoCbcContext*>(handler->current->context.pointer)
             : nullptr;
}

// Gives the object the pending IV as its info: the next init sets up with it.
CryptoStatus ApplyPendingIV(CbcHandler* h) {
  CryptoAlgorithmObject object = h->ivObject;
  if (!object) return kCryptoOK;
  // Cleared before the work starts, so a failing set is not tried again by the next init or final.
  h->ivObject = nullptr;
  // The old info is dropped before the object's memory is released, and the binding stays null if
  // the set fails.
  h->base.binding.info = nullptr;
  CryptoMemoryReleaseAll(&object->memory);
  object->infoCache = CryptoInfoCache{};
  const CryptoStatus status = h->reapply->procs->set(h->reapply, object, h->pendingIV);
  CryptoHostMemSet(h->pendingIV, 0, sizeof h->pendingIV);
  if (status != kCryptoOK) return status;
  void* copy = nullptr;
  CryptoInfoCacheFind(&object->infoCache, h->reapply, &copy);
  // The binding must point at the object's own copy, because pendingIV has just been wiped.
  h->base.binding.info = copy;
  return kCryptoOK;
}

// The size must match the one given to CryptoHandlerNew.
void Destroy(CryptoHandler* handler) { CryptoHandlerFree(handler, sizeof(CbcHandler)); }

CryptoStatus EncryptInit(CryptoHandler* handler, CryptoKeyObject key, CryptoChooser chooser,
                         void* cancel) {
  // Has to come before the base init, since it replaces binding.info.
  const CryptoStatus status = ApplyPendingIV(AsCbc(handler));
  if (status != kCryptoOK) return status;
  return Base().encryptInit(handler, key, chooser, cancel);
}

CryptoStatus DecryptInit(CryptoHandler* handler, CryptoKeyObject key, CryptoChooser chooser,
                         void* cancel) {
  const CryptoStatus status = ApplyPendingIV(AsCbc(handler));
  if (status != kCryptoOK) return status;
  return Base().decryptInit(handler, key, chooser, cancel);
}

// A pending IV is put to use twice: in the bound context, for a next message without a new init,
// and in the object, for the next init.
template <bool Encrypt>
CryptoStatus Final(CryptoHandler* handler, uint8_t* out, uint32_t* outLen, uint32_t maxOut,
                   CryptoAlgorithmObject random, void* cancel) {
  CbcHandler* h = AsCbc(handler);
  // Must precede the base final, because the reset inside the context's final copies iv into
  // chain.
  if (h->ivObject)
    if (CryptoCbcContext* c = BoundContext(handler)) std::memcpy(c->iv, h->pendingIV, 16);
  const CryptoStatus status = (Encrypt ? Base().encryptFinal : Base().decryptFinal)(
      handler, out, outLen, maxOut, random, cancel);
  const CryptoStatus applied = ApplyPendingIV(h);
  // The IV is applied even after a failed final, but the final's own error is the one reported.
  return status != kCryptoOK ? status : applied;
}

CryptoStatus PadEncryptInit(CryptoHandler* handler, CryptoKeyObject key, CryptoChooser chooser,
                            void* cancel) {
  // A message abandoned before its final would otherwise leave its count to the next one.
  AsCbc(handler)->count = 0;
  return EncryptInit(handler, key, chooser, cancel);
}

// Counts only what the update took: a refused update consumed nothing.
CryptoStatus PadEncryptUpdate(CryptoHandler* handler, uint8_t* out, uint32_t* outLen,
                              uint32_t maxOut, const uint8_t* in, uint32_t length,
                              CryptoAlgorithmObject random, void* cancel) {
  const CryptoStatus status =
      Base().encryptUpdate(handler, out, outLen, maxOut, in, length, random, cancel);
  if (status == kCryptoOK) AsCbc(handler)->count = (AsCbc(handler)->count + length) % 16;
  return status;
}

CryptoStatus PadEncryptFinal(CryptoHandler* handler, uint8_t* out, uint32_t* outLen,
                             uint32_t maxOut, CryptoAlgorithmObject random, void* cancel) {
  CbcHandler* h = AsCbc(handler);
  *outLen = 0;
  // Between 1 and 16, never 0: a count of 13 adds three bytes of value 3, and a count of 0 adds a
  // full block of sixteens.
  const uint32_t n = 16 - h->count;
  uint8_t pad[16];
  std::memset(pad, int(n), sizeof pad);
  uint32_t padded = 0;
  CryptoStatus status = Base().encryptUpdate(handler, out, &padded, maxOut, pad, n, random, cancel);
  // Leaves count and the pending IV as they were, which a second try with more room depends on.
  if (status != kCryptoOK) return status;
  uint32_t tail = 0;
  status = Final<true>(handler, out + padded, &tail, maxOut - padded, random, cancel);
  h->count = 0;
  *outLen = padded + tail;
  return status;
}

CryptoStatus PadDecryptFinal(CryptoHandler* handler, uint8_t* out, uint32_t* outLen,
                             uint32_t maxOut, CryptoAlgorithmObject random, void* cancel) {
  *outLen = 0;
  // Holds the two blocks that DecryptFinal can return at most, so the padding is checked before
  // anything reaches out.
  uint8_t scratch[32];
  uint32_t got = 0;
  CryptoStatus status = Final<false>(handler, scratch, &got, sizeof scratch, random, cancel);
  if (status == kCryptoOK) {
    const uint8_t n = got ? scratch[got - 1] : 0;
    // No output at all is refused too, since even an empty message encrypts to one block of
    // padding.
    if (got != 16 && got != 32) {
      status = kCryptoErrBadLength;
    } else if (n == 0 || n > 16) {
      status = kCryptoErrBadData;
    } else {
      // Each of the last n bytes must equal n: for 16 bytes ending in 3, the indexes 13 to 15 are
      // compared.
      for (uint32_t i = got - n; i < got; ++i)
        if (scratch[i] != n) status = kCryptoErrBadData;
      if (status == kCryptoOK) {
        // Only the unpadded size counts, so room for 13 bytes is enough for a block with 3 bytes
        // of padding.
        if (got - n > maxOut) {
          status = kCryptoErrOutputTooSmall;
        } else {
          if (got > n) std::memcpy(out, scratch, got - n);
          *outLen = got - n;
        }
      }
    }
  }
  CryptoHostMemSet(scratch, 0, sizeof scratch);
  return status;
}

// Built on the first call, as its entries are read from the base table at run time. Its address
// also identifies the handler in CryptoCbcHandlerSetPendingIV.
const CryptoCipherHandlerTable& CbcTable() {
  static const CryptoCipherHandlerTable table = {
      Destroy,     Base().blockSize,     EncryptInit,
      DecryptInit, Base().encryptUpdate, Base().decryptUpdate,
      Final<true>, Final<false>};
  return table;
}

// Updates of a decryption need no padding version, because the check waits for the final.
const CryptoCipherHandlerTable& PadTable() {
  static const CryptoCipherHandlerTable table = {
      Destroy,          Base().blockSize,     PadEncryptInit,  DecryptInit,
      PadEncryptUpdate, Base().decryptUpdate, PadEncryptFinal, PadDecryptFinal};
  return table;
}

}  // namespace

// The first index is the direction and the second is Class - 10, the same layout that Setup uses
// for the block methods.
const CryptoCbcMethods kCryptoAesCbcMethods[2][4] = {
    {CbcTable<0, 10>(), CbcTable<0, 11>(), CbcTable<0, 12>(), CbcTable<0, 13>()},
    {CbcTable<1, 10>(), CbcTable<1, 11>(), CbcTable<1, 12>(), CbcTable<1, 13>()}};

CryptoHandler* CryptoCbcHandlerNew(CryptoAlgorithmObject object, const CryptoAlgInfo* searchType,
                                   const void* info, const CryptoAlgInfo* reapply, bool padded) {
  // The last argument, 3 or 0, matches the modes in HoldBack: one byte kept back with padding,
  // none without.
  CryptoHandler* handler = CryptoHandlerNew(sizeof(CbcHandler), CryptoCipherHandlerKind,
                                            padded ? &PadTable() : &CbcTable(), object, searchType,
                                            info, CryptoBindCipherMode, padded ? 3 : 0);
  if (!handler) return nullptr;
  AsCbc(handler)->reapply = reapply;
  AsCbc(handler)->enable = 1;
  return handler;
}

// Only records the IV; the object changes at the next init or final, and a second call before that
// replaces the first IV. Comparing table addresses proves that the handler is a CbcHandler before
// it is cast.
CryptoStatus CryptoCbcHandlerSetPendingIV(CryptoAlgorithmObject object, const uint8_t* iv) {
  CryptoHandler* handler = object->handler;
  if (!handler || (handler->table != &CbcTable() && handler->table != &PadTable()))
    return kCryptoErrWrongObject;
  if (!iv) return kCryptoErrBadInfo;
  CbcHandler* h = AsCbc(handler);
  std::memcpy(h->pendingIV, iv, 16);
  h->ivObject = object;
  return kCryptoOK;
}

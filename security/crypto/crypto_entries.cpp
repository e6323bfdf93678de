// The random, digest and cipher entries, and the translation of method statuses.
#include <cstdint>

#include "security/crypto/crypto_private.h"

namespace {

// 515 without a handler, 517 with one of another kind.
CryptoStatus CheckHandler(CryptoAlgorithmObject object, CryptoHandlerKind kind) {
  if (!object->handler) return kCryptoErrNoInfo;
  return object->handler->kind == kind ? kCryptoOK : kCryptoErrWrongObject;
}

// The kind is checked first, so an object of the wrong kind gets that error even if it was never
// initialised. The random entries pass their own notInitialised status.
CryptoStatus CheckReady(CryptoAlgorithmObject object, CryptoHandlerKind kind,
                        CryptoStatus notInitialised) {
  const CryptoStatus status = CheckHandler(object, kind);
  if (status != kCryptoOK) return status;
  return (object->flags & kCryptoFlagInitialised) ? kCryptoOK : notInitialised;
}

template <class Table>
const Table* TableOf(CryptoAlgorithmObject object) {
  // The cast is unchecked: the caller must have matched the kind through CheckHandler or
  // CheckReady first, as the kind tells which table type lies behind the pointer.
  return static_cast<const Table*>(object->handler->table);
}

CryptoStatus CipherInit(CryptoAlgorithmObject object, CryptoKeyObject key, CryptoChooser chooser,
                        void* cancel, bool encrypt) {
  if (!CryptoAlgorithmIsValid(object)) return kCryptoErrBadAlgorithm;
  // A null key passes, because whether one is needed depends on the record that the chooser search
  // finds.
  if (!CryptoKeyIsValidOrNull(key)) return kCryptoErrBadKey;
  CryptoStatus status = CheckHandler(object, CryptoCipherHandlerKind);
  if (status != kCryptoOK) return status;
  const auto* table = TableOf<CryptoCipherHandlerTable>(object);
  status =
      (encrypt ? table->encryptInit : table->decryptInit)(object->handler, key, chooser, cancel);
  // Set on success only. A failed repeat does not clear it, so the flag means that some init has
  // succeeded, not that the last one did.
  if (status == kCryptoOK) object->flags |= kCryptoFlagInitialised;
  return status;
}

// Checks shared by the four cipher update and final entries.
CryptoStatus CipherReady(CryptoAlgorithmObject object, uint32_t* outLen,
                         CryptoAlgorithmObject random) {
  if (!CryptoAlgorithmIsValid(object)) return kCryptoErrBadAlgorithm;
  // The random object is optional, but one that is given has to be valid.
  if (random && !CryptoAlgorithmIsValid(random)) return kCryptoErrBadRandom;
  const CryptoStatus status = CheckReady(object, CryptoCipherHandlerKind, kCryptoErrNotInitialised);
  if (status != kCryptoOK) return status;
  // Handlers write to outLen without testing it, so a null one has to stop here.
  return outLen ? kCryptoOK : kCryptoErrBadInfo;
}

CryptoStatus CipherUpdate(CryptoAlgorithmObject object, uint8_t* out, uint32_t* outLen,
                          uint32_t maxOut, const uint8_t* in, uint32_t length,
                          CryptoAlgorithmObject random, void* cancel, bool encrypt) {
  const CryptoStatus status = CipherReady(object, outLen, random);
  if (status != kCryptoOK) return status;
  // A null pointer is accepted only with a zero size. With a block size of 16 and nothing pending,
  // 5 input bytes with null out and maxOut 0 still work, as they are merely stored.
  if ((!in && length != 0) || (!out && maxOut != 0)) return kCryptoErrBadInfo;
  const auto* table = TableOf<CryptoCipherHandlerTable>(object);
  // kBlockTable and kCipherTable hold the same function in both slots, so with them the direction
  // is the one chosen at init.
  return (encrypt ? table->encryptUpdate : table->decryptUpdate)(
      object->handler, out, outLen, maxOut, in, length, random, cancel);
}

CryptoStatus CipherFinal(CryptoAlgorithmObject object, uint8_t* out, uint32_t* outLen,
                         uint32_t maxOut, CryptoAlgorithmObject random, void* cancel,
                         bool encrypt) {
  const CryptoStatus status = CipherReady(object, outLen, random);
  if (status != kCryptoOK) return status;
  // Null out with maxOut 0 is enough for a handler that writes nothing at the end, such as the
  // unpadded block handler.
  if (!out && maxOut != 0) return kCryptoErrBadInfo;
  const auto* table = TableOf<CryptoCipherHandlerTable>(object);
  return (encrypt ? table->encryptFinal : table->decryptFinal)(object->handler, out, outLen, maxOut,
                                                               random, cancel);
}

}  // namespace

CryptoStatus CryptoRandomInit(CryptoAlgorithmObject object, CryptoChooser chooser, void* cancel) {
  // The random entries report an invalid object as kCryptoErrBadRandom, where the digest and
  // cipher entries use kCryptoErrBadAlgorithm.
  if (!CryptoAlgorithmIsValid(object)) return kCryptoErrBadRandom;
  const CryptoStatus status = CheckHandler(object, CryptoRandomHandlerKind);
  if (status != kCryptoOK) return status;
  const CryptoStatus bound =
      TableOf<CryptoRandomHandlerTable>(object)->init(object->handler, chooser, cancel);
  if (bound == kCryptoOK) object->flags |= kCryptoFlagInitialised;
  return bound;
}

CryptoStatus CryptoRandomUpdate(CryptoAlgorithmObject object, const uint8_t* seed, uint32_t length,
                                void* cancel) {
  if (!CryptoAlgorithmIsValid(object)) return kCryptoErrBadRandom;
  const CryptoStatus status =
      CheckReady(object, CryptoRandomHandlerKind, kCryptoErrRandomNotInitialised);
  if (status != kCryptoOK) return status;
  // An empty seed may come with a null pointer; it is still passed on to the handler.
  if (!seed && length != 0) return kCryptoErrBadInfo;
  return TableOf<CryptoRandomHandlerTable>(object)->seed(object->handler, seed, length, cancel);
}

// The order is CryptoRandomInit, then any seeding through CryptoRandomUpdate, then this call; of
// these, only the init is enforced here.
CryptoStatus CryptoGenerateRandomBytes(CryptoAlgorithmObject object, uint8_t* out, uint32_t length,
                                       void* cancel) {
  if (!CryptoAlgorithmIsValid(object)) return kCryptoErrBadRandom;
  const CryptoStatus status =
      CheckReady(object, CryptoRandomHandlerKind, kCryptoErrRandomNotInitialised);
  if (status != kCryptoOK) return status;
  if (!out && length != 0) return kCryptoErrBadInfo;
  return TableOf<CryptoRandomHandlerTable>(object)->generate(object->handler, out, length, cancel);
}

CryptoStatus CryptoDigestInit(CryptoAlgorithmObject object, CryptoKeyObject key,
                              CryptoChooser chooser, void* cancel) {
  if (!CryptoAlgorithmIsValid(object)) return kCryptoErrBadAlgorithm;
  if (!CryptoKeyIsValidOrNull(key)) return kCryptoErrBadKey;
  CryptoStatus status = CheckHandler(object, CryptoDigestHandlerKind);
  if (status != kCryptoOK) return status;
  status = TableOf<CryptoDigestHandlerTable>(object)->init(object->handler, key, chooser, cancel);
  if (status != kCryptoOK) return status;
  object->flags |= kCryptoFlagInitialised;
  // Marks the object for the shortcut in CryptoDigestUpdate. This waits for a successful init,
  // because the shortcut does not test the initialised flag.
  if (!key) object->type |= kCryptoFastDigestType;
  return kCryptoOK;
}

// Marked objects skip the handler table and the status mapping. A method status of 16 therefore
// comes back as 16 on that path, but as kCryptoErrNoMemory through DigestUpdate.
CryptoStatus CryptoDigestUpdate(CryptoAlgorithmObject object, const uint8_t* data, uint32_t length,
                                void* cancel) {
  if (!object || object->self != object) return kCryptoErrBadAlgorithm;
  // Only bits 8 to 15 count: a type of 0x0D01 gives 0x0D, whatever the lowest byte holds.
  if (((object->type >> 8) & 0xFF) == 0x0D) {
    // Bound without a key: straight to the method, unmapped. Null data is refused here too.
    if (!data) return length == 0 ? kCryptoOK : kCryptoErrNullData;
    const CryptoMethodBinding& binding = object->handler->binding;
    // Takes the place of the flag test: methods is null until a record has been bound, and a
    // search clears it before each bind attempt.
    if (!binding.methods) return kCryptoErrNotInitialised;
    return static_cast<const CryptoDigestMethods*>(binding.methods)
        ->update(binding.context.pointer, data, length, cancel);
  }
  const CryptoStatus status = CheckReady(object, CryptoDigestHandlerKind, kCryptoErrNotInitialised);
  if (status != kCryptoOK) return status;
  // Refused even with length 0, which the shortcut above accepts.
  if (!data) return kCryptoErrNullData;
  return TableOf<CryptoDigestHandlerTable>(object)->update(object->handler, data, length, cancel);
}

CryptoStatus CryptoDigestFinal(CryptoAlgorithmObject object, uint8_t* out, uint32_t* outLen,
                               uint32_t maxOut, void* cancel) {
  if (!CryptoAlgorithmIsValid(object)) return kCryptoErrBadAlgorithm;
  const CryptoStatus status = CheckReady(object, CryptoDigestHandlerKind, kCryptoErrNotInitialised);
  if (status != kCryptoOK) return status;
  // outLen is required even when the caller offers no room for output.
  if (!outLen || (!out && maxOut != 0)) return kCryptoErrBadInfo;
  return TableOf<CryptoDigestHandlerTable>(object)->final(object->handler, out, outLen, maxOut,
                                                          cancel);
}

CryptoStatus CryptoEncryptInit(CryptoAlgorithmObject object, CryptoKeyObject key,
                               CryptoChooser chooser, void* cancel) {
  return CipherInit(object, key, chooser, cancel, true);
}

CryptoStatus CryptoDecryptInit(CryptoAlgorithmObject object, CryptoKeyObject key,
                               CryptoChooser chooser, void* cancel) {
  return CipherInit(object, key, chooser, cancel, false);
}

// A given random object is checked and handed down, but the update functions in both cipher tables
// ignore it.
CryptoStatus CryptoEncryptUpdate(CryptoAlgorithmObject object, uint8_t* out, uint32_t* outLen,
                                 uint32_t maxOut, const uint8_t* in, uint32_t length,
                                 CryptoAlgorithmObject random, void* cancel) {
  return CipherUpdate(object, out, outLen, maxOut, in, length, random, cancel, true);
}

// Leftover bytes make this fail with kCryptoErrBadLength when the unpadded block handler is behind
// the object.
CryptoStatus CryptoEncryptFinal(CryptoAlgorithmObject object, uint8_t* out, uint32_t* outLen,
                                uint32_t maxOut, CryptoAlgorithmObject random, void* cancel) {
  return CipherFinal(object, out, outLen, maxOut, random, cancel, true);
}

CryptoStatus CryptoDecryptUpdate(CryptoAlgorithmObject object, uint8_t* out, uint32_t* outLen,
                                 uint32_t maxOut, const uint8_t* in, uint32_t length,
                                 CryptoAlgorithmObject random, void* cancel) {
  return CipherUpdate(object, out, outLen, maxOut, in, length, random, cancel, false);
}

CryptoStatus CryptoDecryptFinal(CryptoAlgorithmObject object, uint8_t* out, uint32_t* outLen,
                                uint32_t maxOut, CryptoAlgorithmObject random, void* cancel) {
  return CipherFinal(object, out, outLen, maxOut, random, cancel, false);
}

// Translates the small numbers that methods return into the public codes: the 16 of FeedbackInit
// becomes kCryptoErrNoMemory, the 11 of FeedbackProcess kCryptoErrNotAvailable.
CryptoStatus CryptoMapMethodStatus(int32_t methodStatus) {
  switch (methodStatus) {
    case 0:
      return kCryptoOK;
    case 1:
      return kCryptoErrMethod1;
    case 3:
      return kCryptoErrMethod3;
    case 4:
      return kCryptoErrMethod4;
    case 5:
      return kCryptoErrBadData;
    case 6:
      return kCryptoErrBadLength;
    case 7:
      return kCryptoErrMethod7;
    case 9:
      return kCryptoErrNotSupported;
    case 10:
      return kCryptoErrOutputTooSmall;
    case 11:
      return kCryptoErrNotAvailable;
    case 12:
      return kCryptoErrKeyLength;
    case 13:
      return kCryptoErrMethod13;
    case 15:
      return kCryptoErrBadInfo;
    case 16:
      return kCryptoErrNoMemory;
    case 17:
      return kCryptoErrMethod17;
    case 18:
      return kCryptoErrMethod18;
    case 19:
      return kCryptoErrMethod19;
    case 20:
      return kCryptoErrMethod20;
    // Takes the gaps 2, 8 and 14, negative numbers and anything above 20, so an unlisted status
    // still comes out as a failure.
    default:
      return kCryptoErrMethod;
  }
}

// Counts the bits of a big-endian number without its leading zeros. For the bytes 00 1A FF it
// skips one byte, starts from 16 and drops three for the clear top bits of 1A, which gives 13.
uint32_t CryptoSignificantBits(const uint8_t* bytes, uint32_t length) {
  if (!bytes) return 0;
  uint32_t i = 0;
  while (i < length && bytes[i] == 0) ++i;
  // An empty or all-zero number has no significant bits. Leaving here also guarantees that the
  // loop below reads inside the array and meets a set bit.
  if (i == length) return 0;
  uint32_t bits = (length - i) * 8;
  for (uint8_t top = 0x80; (bytes[i] & top) == 0; top >>= 1) --bits;
  return bits;
}

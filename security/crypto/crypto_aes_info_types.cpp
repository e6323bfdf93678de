// Info types of AES in its three modes, of the ECB feedback block size and of the 16-byte IV
// update.
#include <cstdint>

#include "security/crypto/crypto_methods.h"

namespace {

// Defines the AES info types as constant records, each pointing to a small set of procedures for
// storing a parameter, making a handler and refusing conversion. Setting a parameter copies it
// into the object's cache under the record's address, and making a handler later looks it up under
// that same address. The address is thus the identity of a type, and the order is parameter first,
// handler second. An IV update also depends on a flag that SetIV leaves on the object.
CryptoStatus CannotConvert(const CryptoAlgInfo*, void**, CryptoAlgorithmObject) {
  return kCryptoErrCannotConvert;
}

// The value starts as null and the lookup's result is ignored, so when nothing is stored in it the
// handler constructor receives null.
void* Cached(CryptoAlgorithmObject object, const CryptoAlgInfo* record) {
  void* value = nullptr;
  CryptoInfoCacheFind(&object->infoCache, record, &value);
  return value;
}

// Copies length bytes of info (zeros for null) into tracked memory and caches the copy.
CryptoStatus CacheCopy(const CryptoAlgInfo* record, CryptoAlgorithmObject object, const void* info,
                       uint32_t length) {
  void* copy = CryptoMemoryAlloc(&object->memory, length);
  // Stops before the cache is touched, so a failed allocation adds no entry.
  if (!copy) return kCryptoErrNoMemory;
  CryptoHostMemCopy(copy, info, length);
  return CryptoInfoCacheAdd(&object->memory, &object->infoCache, record, copy);
}

// Takes 16 bytes, or an all-zero IV when info is null. The flag is raised only once the copy is
// cached, because SetIVUpdate16 treats it as proof that an IV was set.
CryptoStatus SetIV(const CryptoAlgInfo* record, CryptoAlgorithmObject object, const void* info) {
  const CryptoStatus status = CacheCopy(record, object, info, 16);
  if (status == kCryptoOK) object->flags |= kCryptoFlagIVSet;
  return status;
}

// Ignores the caller's argument and caches the fixed AES block size. The local can be passed
// because CacheCopy copies it before returning.
CryptoStatus SetBlockSize16(const CryptoAlgInfo* record, CryptoAlgorithmObject object,
                            const void*) {
  const uint32_t blockSize = 16;
  return CacheCopy(record, object, &blockSize, sizeof blockSize);
}

CryptoStatus SetFeedbackBlockSize(const CryptoAlgInfo* record, CryptoAlgorithmObject object,
                                  const void* info) {
  // Without this check CacheCopy would turn null into a stored block size of zero.
  if (!info) return kCryptoErrBadInfo;
  return CacheCopy(record, object, info, 4);
}

// Caches nothing: the new IV goes to the CBC handler code as a pending value, and only after SetIV
// has succeeded on this object.
CryptoStatus SetIVUpdate16(const CryptoAlgInfo*, CryptoAlgorithmObject object, const void* info) {
  if (!(object->flags & kCryptoFlagIVSet)) return kCryptoErrNoInfo;
  return CryptoCbcHandlerSetPendingIV(object, static_cast<const uint8_t*>(info));
}

// Here one record fills both record arguments; MakePadded passes two different ones and true.
CryptoHandler* MakeCbc(const CryptoAlgInfo* record, CryptoAlgorithmObject object) {
  return CryptoCbcHandlerNew(object, record, Cached(object, record), record, false);
}

// The CBC type a padding type runs over; null for any other record.
const CryptoAlgInfo* UnpaddedOf(const CryptoAlgInfo* record) {
  // Matches by address, since the padded records have identical contents. A new padded type needs
  // a line here, or MakePadded returns null for it.
  if (record == &kCryptoInfoAES128CBCPad) return &kCryptoInfoAES128CBC;
  if (record == &kCryptoInfoAES192CBCPad) return &kCryptoInfoAES192CBC;
  if (record == &kCryptoInfoAES256CBCPad) return &kCryptoInfoAES256CBC;
  if (record == &kCryptoInfoAESCBCPad) return &kCryptoInfoAESCBC;
  return nullptr;
}

CryptoHandler* MakePadded(const CryptoAlgInfo* record, CryptoAlgorithmObject object) {
  const CryptoAlgInfo* unpadded = UnpaddedOf(record);
  if (!unpadded) return nullptr;
  // The IV is looked up under the padded record, where SetIV cached it; a lookup under the
  // unpadded one would miss it.
  return CryptoCbcHandlerNew(object, unpadded, Cached(object, record), record, true);
}

// The cached value passed on is the block size that SetBlockSize16 stored.
CryptoHandler* MakeEcb(const CryptoAlgInfo* record, CryptoAlgorithmObject object) {
  return CryptoBlockHandlerNew(object, record, Cached(object, record));
}

const CryptoAlgInfoProcs kCbcProcs = {SetIV, MakeCbc, CannotConvert};
const CryptoAlgInfoProcs kPadProcs = {SetIV, MakePadded, CannotConvert};
const CryptoAlgInfoProcs kEcbProcs = {SetBlockSize16, MakeEcb, CannotConvert};
// This type and the IV update only carry a parameter, so their handler slot is null and must not
// be called.
const CryptoAlgInfoProcs kFeedbackProcs = {SetFeedbackBlockSize, nullptr, CannotConvert};
const CryptoAlgInfoProcs kIVUpdate16Procs = {SetIVUpdate16, nullptr, CannotConvert};

// A null recordOut is allowed and just asks for the kind, which is the same for all types here,
// parameter types included.
int32_t HandOut(const void** recordOut, const CryptoAlgInfo* record) {
  if (recordOut) *recordOut = record;
  return kCryptoInfoKindAlgorithm;
}

}  // namespace

// The four padded records hold the same values but must stay separate objects, because their
// addresses select the cipher and the cache entry.
const CryptoAlgInfo kCryptoInfoAES128CBCPad = {&kPadProcs, nullptr, nullptr, nullptr, 0};
const CryptoAlgInfo kCryptoInfoAES192CBCPad = {&kPadProcs, nullptr, nullptr, nullptr, 0};
const CryptoAlgInfo kCryptoInfoAES256CBCPad = {&kPadProcs, nullptr, nullptr, nullptr, 0};
const CryptoAlgInfo kCryptoInfoAESCBCPad = {&kPadProcs, nullptr, nullptr, nullptr, 0};
const CryptoAlgInfo kCryptoInfoAES128CBC = {&kCbcProcs, nullptr, nullptr, nullptr, 0};
const CryptoAlgInfo kCryptoInfoAES192CBC = {&kCbcProcs, nullptr, nullptr, nullptr, 0};
const CryptoAlgInfo kCryptoInfoAES256CBC = {&kCbcProcs, nullptr, nullptr, nullptr, 0};
const CryptoAlgInfo kCryptoInfoAESCBC = {&kCbcProcs, nullptr, nullptr, nullptr, 0};
const CryptoAlgInfo kCryptoInfoAES128ECB = {&kEcbProcs, nullptr, nullptr, nullptr, 0};
const CryptoAlgInfo kCryptoInfoAES192ECB = {&kEcbProcs, nullptr, nullptr, nullptr, 0};
const CryptoAlgInfo kCryptoInfoAES256ECB = {&kEcbProcs, nullptr, nullptr, nullptr, 0};
const CryptoAlgInfo kCryptoInfoAESECB = {&kEcbProcs, nullptr, nullptr, nullptr, 0};
const CryptoAlgInfo kCryptoInfoECBFeedback = {&kFeedbackProcs, nullptr, nullptr, nullptr, 0};
const CryptoAlgInfo kCryptoInfoIVUpdate16 = {&kIVUpdate16Procs, nullptr, nullptr, nullptr, 0};

// Each accessor has to name its own record: a wrong one would compile and silently select another
// type.
int32_t CryptoInfoAES128CBCPad(const void** r) { return HandOut(r, &kCryptoInfoAES128CBCPad); }
int32_t CryptoInfoAES192CBCPad(const void** r) { return HandOut(r, &kCryptoInfoAES192CBCPad); }
int32_t CryptoInfoAES256CBCPad(const void** r) { return HandOut(r, &kCryptoInfoAES256CBCPad); }
int32_t CryptoInfoAESCBCPad(const void** r) { return HandOut(r, &kCryptoInfoAESCBCPad); }
int32_t CryptoInfoAES128CBC(const void** r) { return HandOut(r, &kCryptoInfoAES128CBC); }
int32_t CryptoInfoAES192CBC(const void** r) { return HandOut(r, &kCryptoInfoAES192CBC); }
int32_t CryptoInfoAES256CBC(const void** r) { return HandOut(r, &kCryptoInfoAES256CBC); }
int32_t CryptoInfoAESCBC(const void** r) { return HandOut(r, &kCryptoInfoAESCBC); }
int32_t CryptoInfoAES128ECB(const void** r) { return HandOut(r, &kCryptoInfoAES128ECB); }
int32_t CryptoInfoAES192ECB(const void** r) { return HandOut(r, &kCryptoInfoAES192ECB); }
int32_t CryptoInfoAES256ECB(const void** r) { return HandOut(r, &kCryptoInfoAES256ECB); }
int32_t CryptoInfoAESECB(const void** r) { return HandOut(r, &kCryptoInfoAESECB); }
int32_t CryptoInfoECBFeedback(const void** r) { return HandOut(r, &kCryptoInfoECBFeedback); }
int32_t CryptoInfoIVUpdate16(const void** r) { return HandOut(r, &kCryptoInfoIVUpdate16); }

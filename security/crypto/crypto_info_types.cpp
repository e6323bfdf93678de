// Info types of the digests and the random generator, the update info types and the key info
// types.
#include <cstdint>

#include "security/crypto/crypto_methods.h"

namespace {

// Defines the records that name the digests, the random generator, the update types and the key
// forms, with the procs behind them. Setting a digest or random record only marks it in the
// object's info cache with a null value; a separate proc makes the handler. Digest records can
// also export and import running state, as the digest's prefix followed by its raw context. Key
// records copy the caller's bytes into the key's tracked memory and cache them there. Records are
// told apart by address, not content.
CryptoStatus CacheNull(const CryptoAlgInfo* record, CryptoAlgorithmObject object, const void*) {
  return CryptoInfoCacheAdd(&object->memory, &object->infoCache, record, nullptr);
}

// Leaves the output pointer unset, so an algorithm record that uses it cannot be read back.
CryptoStatus CannotConvert(const CryptoAlgInfo*, void**, CryptoAlgorithmObject) {
  return kCryptoErrCannotConvert;
}

CryptoHandler* MakeDigestHandler(const CryptoAlgInfo* record, CryptoAlgorithmObject object) {
  return CryptoDigestHandlerNew(object, record, nullptr);
}

CryptoHandler* MakeRandomHandler(const CryptoAlgInfo* record, CryptoAlgorithmObject object) {
  return CryptoRandomHandlerNew(object, record, nullptr);
}

const CryptoAlgInfoProcs kDigestProcs = {CacheNull, MakeDigestHandler, CannotConvert};
const CryptoAlgInfoProcs kRandomProcs = {CacheNull, MakeRandomHandler, CannotConvert};

// ---- Digest state export and import ----

// The bound digest of an object: its handler's binding, or null.
CryptoMethodBinding* BoundDigest(CryptoAlgorithmObject object) {
  // Each test guards the pointer the next one reads; null methods mean a digest handler that
  // nothing is bound to yet.
  if (!CryptoAlgorithmIsValid(object) || !object->handler ||
      object->handler->kind != CryptoDigestHandlerKind || !object->handler->binding.methods)
    return nullptr;
  return &object->handler->binding;
}

// Fills out from one cached CryptoItem per digest, so out points into memory the object owns. A
// second export of the same digest on the same object overwrites the bytes of the first; a caller
// that needs both must copy.
template <const CryptoAlgInfo* Record>
CryptoStatus ExportState(CryptoAlgorithmObject object, CryptoItem* out) {
  // Checked here as well as in BoundDigest, so a bad object is told apart from one with no digest
  // bound.
  if (!CryptoAlgorithmIsValid(object)) return kCryptoErrBadAlgorithm;
  const CryptoMethodBinding* binding = BoundDigest(object);
  if (!binding) return kCryptoErrNotInitialised;
  if (!out) return kCryptoErrBadInfo;
  // With 8-byte pointers a SHA-256 context takes 120 bytes, so its 16-byte prefix makes the total
  // 136.
  const uint32_t total = Record->prefixLength + binding->context.length;
  void* found = nullptr;
  // The key is the address of the prefix array, not the record, because CacheNull files the record
  // itself in the same cache with a null value.
  auto* state = CryptoInfoCacheFind(&object->infoCache, Record->prefix, &found)
                    ? static_cast<CryptoItem*>(found)
                    : nullptr;
  if (!state) {
    state = static_cast<CryptoItem*>(CryptoMemoryAlloc(&object->memory, sizeof(CryptoItem)));
    if (!state) return kCryptoErrNoMemory;
    *state = CryptoItem{};
    const CryptoStatus status =
        CryptoInfoCacheAdd(&object->memory, &object->infoCache, Record->prefix, state);
    if (status != kCryptoOK) return status;
  }
  // A new item has length 0, so the first export allocates here. If that fails, the empty item
  // stays cached and the next export tries again.
  if (state->length != total) {
    void* bytes = state->data;
    const CryptoStatus status = CryptoMemoryResize(&object->memory, &bytes, total);
    if (status != kCryptoOK) return status;
    state->data = static_cast<uint8_t*>(bytes);
    state->length = total;
  }
  CryptoHostMemCopy(state->data, Record->prefix, Record->prefixLength);
  CryptoHostMemCopy(state->data + Record->prefixLength, binding->context.pointer,
                    binding->context.length);
  *out = *state;
  return kCryptoOK;
}

// Sets the record and runs the digest init first, because the expected length depends on the
// context size, which is known only once methods are bound. A refused item therefore leaves the
// object set up as a fresh digest, not as it was before the call.
template <const CryptoAlgInfo* Record>
CryptoStatus ImportState(CryptoAlgorithmObject object, const CryptoItem* item,
                         CryptoChooser chooser) {
  CryptoStatus status = CryptoSetAlgorithmInfoRecord(object, Record, nullptr);
  if (status == kCryptoOK) status = CryptoDigestInit(object, nullptr, chooser, nullptr);
  if (status != kCryptoOK) return status;
  CryptoMethodBinding* binding = BoundDigest(object);
  if (!binding) return kCryptoErrNotInitialised;
  // The data test must come before the compare, which gives 0, the same as a match, for a null
  // first argument. SHA-384 and SHA-512 states have equal length, so only the prefix tells them
  // apart.
  if (!item || !item->data || item->length != Record->prefixLength + binding->context.length ||
      CryptoHostMemCompare(item->data, Record->prefix, Record->prefixLength) != 0)
    return kCryptoErrBadInfo;
  return CryptoDigestImportContext(static_cast<const CryptoDigestMethods*>(binding->methods),
                                   binding->context.pointer, item->data + Record->prefixLength,
                                   binding->context.length);
}

// Content octets of each digest's object identifier, padded with zeros.
const uint8_t kSHA1Prefix[8] = {0x2B, 0x0E, 0x03, 0x02, 0x1A};
const uint8_t kSHA256Prefix[16] = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01};
const uint8_t kSHA384Prefix[16] = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x02};
const uint8_t kSHA512Prefix[16] = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x03};

// ---- Update info types ----

CryptoStatus SetIVUpdate8(const CryptoAlgInfo*, CryptoAlgorithmObject object, const void*) {
  if (!(object->flags & kCryptoFlagIVUpdate8)) return kCryptoErrNoInfo;
  return kCryptoErrNotSupported;  // no handler here holds an 8-byte IV
}

CryptoStatus SetECKeyUpdate(const CryptoAlgInfo* record, CryptoAlgorithmObject object,
                            const void*) {
  if (CryptoInfoCacheFind(&object->infoCache, record, nullptr)) return kCryptoOK;
  return kCryptoErrNoInfo;  // no object here holds a device key slot
}

// What a device hands an object for the device-proc info type.
struct DeviceProcInfo {
  CryptoStatus (*proc)(CryptoHandler* handler, uint32_t word, const void* info);
  uint32_t word;
};
// Only the address is used, as a cache key; the value is never read.
const char kDeviceProcKey = 0;

CryptoStatus SetDeviceProc(const CryptoAlgInfo*, CryptoAlgorithmObject object, const void* info) {
  if (!(object->flags & kCryptoFlagDeviceProc)) return kCryptoErrNoInfo;
  void* found = nullptr;
  if (!CryptoInfoCacheFind(&object->infoCache, &kDeviceProcKey, &found) || !found)
    return kCryptoErrNotSupported;
  const auto* device = static_cast<const DeviceProcInfo*>(found);
  return device->proc(object->handler, device->word, info);
}

const CryptoAlgInfoProcs kIVUpdate8Procs = {SetIVUpdate8, nullptr, CannotConvert};
const CryptoAlgInfoProcs kECKeyUpdateProcs = {SetECKeyUpdate, nullptr, CannotConvert};
const CryptoAlgInfoProcs kDeviceProcProcs = {SetDeviceProc, nullptr, CannotConvert};

// ---- Key info types ----

// Copies length key bytes into the key's tracked memory and caches the item {copy, length}.
CryptoStatus StoreItem(CryptoKeyObject key, const uint8_t* bytes, uint32_t length,
                       uint8_t** copyOut) {
  auto* copy = static_cast<uint8_t*>(CryptoMemoryAlloc(&key->memory, length));
  auto* item = static_cast<CryptoItem*>(CryptoMemoryAlloc(&key->memory, sizeof(CryptoItem)));
  // When just one allocation worked, it is not freed here; the key's list already tracks it and
  // releases it with the rest.
  if (!copy || !item) return kCryptoErrNoMemory;
  CryptoHostMemCopy(copy, bytes, length);
  *item = CryptoItem{copy, length};
  if (copyOut) *copyOut = copy;
  return CryptoInfoCacheAdd(&key->memory, &key->infoCache, &kCryptoKeyInfoItem, item);
}

CryptoStatus SetItem(CryptoKeyObject key, const void* info) {
  const auto* item = static_cast<const CryptoItem*>(info);
  // Null data is accepted with length 0: the copy is then a one-byte block recorded as empty.
  if (!item || (!item->data && item->length != 0)) return kCryptoErrBadInfo;
  return StoreItem(key, item->data, item->length, nullptr);
}

CryptoStatus GetItem(void**, CryptoKeyObject) { return kCryptoErrKeyForm; }

// The caller passes bare bytes with no length, so info must point to at least Length readable
// bytes. The key is filed twice over one shared copy: as a general item with its length, and under
// Type as a bare pointer.
template <uint32_t Length, const CryptoKeyInfoType* Type>
CryptoStatus SetFixed(CryptoKeyObject key, const void* info) {
  if (!info) return kCryptoErrBadInfo;
  uint8_t* copy = nullptr;
  const CryptoStatus status = StoreItem(key, static_cast<const uint8_t*>(info), Length, &copy);
  if (status != kCryptoOK) return status;
  return CryptoInfoCacheAdd(&key->memory, &key->infoCache, Type, copy);
}

// Reads the general item, not the entry under the fixed type, so a 32-byte key set through
// kCryptoKeyInfoItem can be read as AES-256, while asking for it as AES-128 gives
// kCryptoErrKeyForm. The result points into the key's own copy.
template <uint32_t Length>
CryptoStatus GetFixed(void** infoOut, CryptoKeyObject key) {
  void* found = nullptr;
  if (!CryptoInfoCacheFind(&key->infoCache, &kCryptoKeyInfoItem, &found) || !found)
    return kCryptoErrKeyForm;
  const auto* item = static_cast<const CryptoItem*>(found);
  if (item->length != Length) return kCryptoErrKeyForm;
  *infoOut = item->data;
  return kCryptoOK;
}

// A null recordOut is allowed for a caller that wants the kind alone: 0 for an algorithm record, 1
// for a key record.
int32_t HandOut(const void** recordOut, const void* record, int32_t kind) {
  if (recordOut) *recordOut = record;
  return kind;
}

}  // namespace

// Each digest record passes its own address as a template argument, so the export and import procs
// know their prefix without being handed the record.
const CryptoAlgInfo kCryptoInfoSHA1 = {&kDigestProcs, ExportState<&kCryptoInfoSHA1>,
                                       ImportState<&kCryptoInfoSHA1>, kSHA1Prefix,
                                       sizeof kSHA1Prefix};
const CryptoAlgInfo kCryptoInfoSHA256 = {&kDigestProcs, ExportState<&kCryptoInfoSHA256>,
                                         ImportState<&kCryptoInfoSHA256>, kSHA256Prefix,
                                         sizeof kSHA256Prefix};
const CryptoAlgInfo kCryptoInfoSHA384 = {&kDigestProcs, ExportState<&kCryptoInfoSHA384>,
                                         ImportState<&kCryptoInfoSHA384>, kSHA384Prefix,
                                         sizeof kSHA384Prefix};
const CryptoAlgInfo kCryptoInfoSHA512 = {&kDigestProcs, ExportState<&kCryptoInfoSHA512>,
                                         ImportState<&kCryptoInfoSHA512>, kSHA512Prefix,
                                         sizeof kSHA512Prefix};
const CryptoAlgInfo kCryptoInfoMD5Random = {&kRandomProcs, nullptr, nullptr, nullptr, 0};
const CryptoAlgInfo kCryptoInfoIVUpdate8 = {&kIVUpdate8Procs, nullptr, nullptr, nullptr, 0};
const CryptoAlgInfo kCryptoInfoECKeyUpdate = {&kECKeyUpdateProcs, nullptr, nullptr, nullptr, 0};
const CryptoAlgInfo kCryptoInfoDeviceProc = {&kDeviceProcProcs, nullptr, nullptr, nullptr, 0};

const CryptoKeyInfoType kCryptoKeyInfoItem = {SetItem, GetItem};
const CryptoKeyInfoType kCryptoKeyInfoAES128 = {SetFixed<16, &kCryptoKeyInfoAES128>, GetFixed<16>};
const CryptoKeyInfoType kCryptoKeyInfoAES192 = {SetFixed<24, &kCryptoKeyInfoAES192>, GetFixed<24>};
const CryptoKeyInfoType kCryptoKeyInfoAES256 = {SetFixed<32, &kCryptoKeyInfoAES256>, GetFixed<32>};

uint32_t CryptoUpdateInfoFlag(const CryptoAlgInfo* record) {
  if (record == &kCryptoInfoIVUpdate16) return kCryptoFlagIVSet;
  if (record == &kCryptoInfoIVUpdate8) return kCryptoFlagIVUpdate8;
  if (record == &kCryptoInfoECKeyUpdate) return kCryptoFlagECKeyUpdate;
  if (record == &kCryptoInfoDeviceProc) return kCryptoFlagDeviceProc;
  return 0;
}

int32_t CryptoInfoSHA1(const void** r) { return HandOut(r, &kCryptoInfoSHA1, 0); }
int32_t CryptoInfoSHA256(const void** r) { return HandOut(r, &kCryptoInfoSHA256, 0); }
int32_t CryptoInfoSHA384(const void** r) { return HandOut(r, &kCryptoInfoSHA384, 0); }
int32_t CryptoInfoSHA512(const void** r) { return HandOut(r, &kCryptoInfoSHA512, 0); }
int32_t CryptoInfoMD5Random(const void** r) { return HandOut(r, &kCryptoInfoMD5Random, 0); }
int32_t CryptoInfoIVUpdate8(const void** r) { return HandOut(r, &kCryptoInfoIVUpdate8, 0); }
int32_t CryptoInfoECKeyUpdate(const void** r) { return HandOut(r, &kCryptoInfoECKeyUpdate, 0); }
int32_t CryptoInfoDeviceProc(const void** r) { return HandOut(r, &kCryptoInfoDeviceProc, 0); }
int32_t CryptoKeyInfoItem(const void** r) { return HandOut(r, &kCryptoKeyInfoItem, 1); }
int32_t CryptoKeyInfoAES128(const void** r) { return HandOut(r, &kCryptoKeyInfoAES128, 1); }
int32_t CryptoKeyInfoAES192(const void** r) { return HandOut(r, &kCryptoKeyInfoAES192, 1); }
int32_t CryptoKeyInfoAES256(const void** r) { return HandOut(r, &kCryptoKeyInfoAES256, 1); }

CryptoStatus CryptoDigestImportContext(const CryptoDigestMethods* methods, void* context,
                                       const uint8_t* bytes, uint32_t length) {
  // The bound routine stays: a routine address is never taken from outside bytes.
  if (methods == &kCryptoSHA1Methods && length == sizeof(CryptoSHA1Context)) {
    // Overwritten in place, with only the routine saved around the copy; this context has no
    // buffered field to check.
    auto* c = static_cast<CryptoSHA1Context*>(context);
    const CryptoSHA1BlockProc proc = c->blockProc;
    CryptoHostMemCopy(c, bytes, length);
    c->blockProc = proc;
    return kCryptoOK;
  }
  if (methods == &kCryptoSHA256Methods && length == sizeof(CryptoSHA256Context)) {
    // Works on a local copy so that a refused import leaves the bound context untouched.
    CryptoSHA256Context imported;
    CryptoHostMemCopy(&imported, bytes, length);
    // 63 is the highest count accepted; with 64, padding code such as CryptoDigestPad64 would
    // write past the block.
    if (imported.buffered >= sizeof imported.block) return kCryptoErrBadInfo;
    imported.blockProc = static_cast<CryptoSHA256Context*>(context)->blockProc;
    CryptoHostMemCopy(context, &imported, length);
    CryptoHostMemSet(&imported, 0, length);
    return kCryptoOK;
  }
  if ((methods == &kCryptoSHA384Methods || methods == &kCryptoSHA512Methods) &&
      length == sizeof(CryptoSHA512Context)) {
    // One context type serves both digests and holds no block routine, so nothing is carried over
    // from the bound one. The highest buffered count accepted is 127.
    CryptoSHA512Context imported;
    CryptoHostMemCopy(&imported, bytes, length);
    if (imported.buffered >= sizeof imported.block) return kCryptoErrBadInfo;
    CryptoHostMemCopy(context, &imported, length);
    CryptoHostMemSet(&imported, 0, length);
    return kCryptoOK;
  }
  // One of these four gets this far only when the length did not fit its context.
  if (methods == &kCryptoSHA1Methods || methods == &kCryptoSHA256Methods ||
      methods == &kCryptoSHA384Methods || methods == &kCryptoSHA512Methods)
    return kCryptoErrBadInfo;
  CryptoHostMemCopy(context, bytes, length);
  return kCryptoOK;
}

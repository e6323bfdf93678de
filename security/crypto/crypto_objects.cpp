// Algorithm and key objects: creation, destruction, info and key info.
#include <cstdint>

#include "security/crypto/crypto_private.h"

namespace {

// Returns the kind reported by the getter, or -1 with a null record when there is no getter, so
// callers can reject both cases by comparing the kind.
int32_t GetRecord(CryptoInfoGetter getter, const void** record) {
  *record = nullptr;
  return getter ? getter(record) : -1;
}

void ReleaseDevice(CryptoDeviceContext* device) {
  CryptoBufferRelease(&device->buffer);
  device->word = 0;
}

}  // namespace

// The self pointer must hold the object's own address. The unsigned subtraction checks both ends
// of the type range at once, since a type below kCryptoAlgorithmType wraps to a large value.
bool CryptoAlgorithmIsValid(CryptoAlgorithmObject object) {
  return object && object->self == object && object->type - kCryptoAlgorithmType < 0x01000000u;
}

// Only bits 16 to 23 of the type are tested, which leaves the low byte free to differ between
// keys. Callers that need a key must test for null themselves.
bool CryptoKeyIsValidOrNull(CryptoKeyObject key) {
  return !key || (key->self == key && ((key->type >> 16) & 0xFF) == 0x15);
}

CryptoStatus CryptoCreateAlgorithmObject(CryptoAlgorithmObject* handle) {
  if (!handle) return kCryptoErrBadAlgorithm;
  *handle = nullptr;
  auto* object =
      static_cast<CryptoAlgorithmObject>(CryptoHostMalloc(sizeof(CryptoAlgorithmObjectRec)));
  if (!object) return kCryptoErrNoMemory;
  *object = CryptoAlgorithmObjectRec{};
  object->type = kCryptoAlgorithmType;
  // The validity check compares this field with the object's address, so a byte copy of the object
  // at another address is not accepted.
  object->self = object;
  *handle = object;
  return kCryptoOK;
}

// The caller's handle is cleared before the validity check, so it ends up null even when the
// object is rejected. A null object counts as already destroyed.
CryptoStatus CryptoDestroyAlgorithmObject(CryptoAlgorithmObject* handle) {
  if (!handle) return kCryptoErrBadAlgorithm;
  CryptoAlgorithmObject object = *handle;
  *handle = nullptr;
  if (!object) return kCryptoOK;
  if (!CryptoAlgorithmIsValid(object)) return kCryptoErrBadAlgorithm;
  // Clearing self first makes CryptoAlgorithmIsValid fail for this object during the rest of the
  // teardown.
  object->self = nullptr;
  ReleaseDevice(&object->device);
  // The handler is detached and then destroyed through its kind proc, while the blocks in the
  // object's memory list still exist for it to use.
  if (CryptoHandler* handler = object->handler) {
    object->handler = nullptr;
    handler->kind(handler);
  }
  CryptoMemoryReleaseAll(&object->memory);
  // Zeroed before it goes back to the heap, so that none of the object's fields stay behind in the
  // freed block.
  CryptoHostMemSet(object, 0, sizeof *object);
  CryptoHostFree(object);
  return kCryptoOK;
}

CryptoStatus CryptoSetAlgorithmInfoRecord(CryptoAlgorithmObject object, const CryptoAlgInfo* record,
                                          const void* info) {
  if (!CryptoAlgorithmIsValid(object)) return kCryptoErrBadAlgorithm;
  if (!record || !record->procs || !record->procs->set) return kCryptoErrWrongObject;
  // The first info may be of any type with a set proc. After that, only an update type whose flag
  // bit is on in the object's flags gets through; an ordinary type has flag 0 and is refused.
  if (object->infoCache.count != 0) {
    const uint32_t flag = CryptoUpdateInfoFlag(record);
    if (flag == 0 || (object->flags & flag) == 0) return kCryptoErrInfoAlreadySet;
  }
  const CryptoStatus status = record->procs->set(record, object, info);
  if (status != kCryptoOK) return status;
  // The handler is built after set has succeeded, so makeHandler can rely on the info being
  // stored. Types without makeHandler leave the object's handler as it is.
  if (record->procs->makeHandler) {
    CryptoHandler* handler = record->procs->makeHandler(record, object);
    if (!handler) return kCryptoErrNoMemory;
    object->handler = handler;
  }
  return kCryptoOK;
}

CryptoStatus CryptoSetAlgorithmInfo(CryptoAlgorithmObject object, CryptoInfoGetter getter,
                                    const void* info) {
  if (!CryptoAlgorithmIsValid(object)) return kCryptoErrBadAlgorithm;
  const void* record;
  if (GetRecord(getter, &record) != kCryptoInfoKindAlgorithm) return kCryptoErrGetterKind;
  return CryptoSetAlgorithmInfoRecord(object, static_cast<const CryptoAlgInfo*>(record), info);
}

// Answers from the cache when the type is already there, and otherwise asks the type's get proc to
// convert. The object needs some info first, since there is nothing to convert from in an empty
// cache.
CryptoStatus CryptoGetAlgorithmInfo(void** infoOut, CryptoAlgorithmObject object,
                                    CryptoInfoGetter getter) {
  if (!CryptoAlgorithmIsValid(object)) return kCryptoErrBadAlgorithm;
  const void* raw;
  if (GetRecord(getter, &raw) != kCryptoInfoKindAlgorithm) return kCryptoErrGetterKind;
  const auto* record = static_cast<const CryptoAlgInfo*>(raw);
  if (!infoOut || !record) return kCryptoErrBadInfo;
  if (object->infoCache.count == 0) return kCryptoErrNoInfo;
  if (CryptoInfoCacheFind(&object->infoCache, record, infoOut)) return kCryptoOK;
  if (!record->procs || !record->procs->get) return kCryptoErrCannotConvert;
  const CryptoStatus status = record->procs->get(record, infoOut, object);
  if (status != kCryptoOK) return status;
  // Caching the converted value lets the next request for this type skip the conversion. If the
  // cache cannot grow, the error is returned although infoOut has already been written.
  return CryptoInfoCacheAdd(&object->memory, &object->infoCache, record, *infoOut);
}

CryptoStatus CryptoCreateKeyObject(CryptoKeyObject* handle) {
  if (!handle) return kCryptoErrBadKey;
  *handle = nullptr;
  auto* key = static_cast<CryptoKeyObject>(CryptoHostMalloc(sizeof(CryptoKeyObjectRec)));
  if (!key) return kCryptoErrNoMemory;
  *key = CryptoKeyObjectRec{};
  key->type = kCryptoKeyType;
  key->self = key;
  *handle = key;
  return kCryptoOK;
}

// Unlike the algorithm version, a null handle is accepted here and reported as success.
CryptoStatus CryptoDestroyKeyObject(CryptoKeyObject* handle) {
  if (!handle || !*handle) return kCryptoOK;
  CryptoKeyObject key = *handle;
  *handle = nullptr;
  if (!CryptoKeyIsValidOrNull(key)) return kCryptoErrBadKey;
  key->self = nullptr;
  ReleaseDevice(&key->device);
  CryptoMemoryReleaseAll(&key->memory);
  CryptoHostMemSet(key, 0, sizeof *key);
  CryptoHostFree(key);
  return kCryptoOK;
}

CryptoStatus CryptoSetKeyInfo(CryptoKeyObject key, CryptoInfoGetter getter, const void* info) {
  if (!key || !CryptoKeyIsValidOrNull(key)) return kCryptoErrBadKey;
  const void* record;
  const int32_t kind = GetRecord(getter, &record);
  // Once the key holds info, the getter's kind must equal the low byte of the key's type; an empty
  // key takes only the key info kind. A null getter gives kind -1, which fails either way.
  if (key->infoCache.count != 0) {
    if (kind != static_cast<int32_t>(key->type & 0xFF)) return kCryptoErrKeyInfoSet;
  } else if (kind != kCryptoInfoKindKey) {
    return kCryptoErrWrongObject;
  }
  // Only a key info type can store key info; other records are never run as one.
  if (kind != kCryptoInfoKindKey || !record) return kCryptoErrWrongObject;
  const auto* type = static_cast<const CryptoKeyInfoType*>(record);
  if (!type->set) return kCryptoErrWrongObject;
  return type->set(key, info);
}

// Takes the type directly instead of through a getter, and refuses a key that already holds any
// info.
CryptoStatus CryptoKeyApplyInfoType(CryptoKeyObject key, const CryptoKeyInfoType* type,
                                    const void* info) {
  if (!key || !CryptoKeyIsValidOrNull(key)) return kCryptoErrBadKey;
  if (key->infoCache.count != 0) return kCryptoErrKeyInfoSet;
  if (!type || !type->set) return kCryptoErrWrongObject;
  return type->set(key, info);
}

// On a cache miss both type and infoOut are dereferenced, so callers must pass neither as null.
CryptoStatus CryptoKeyInfoLookup(CryptoKeyObject key, const CryptoKeyInfoType* type,
                                 void** infoOut) {
  if (!key || !CryptoKeyIsValidOrNull(key)) return kCryptoErrBadKey;
  if (key->infoCache.count == 0) return kCryptoErrNoKeyInfo;
  if (CryptoInfoCacheFind(&key->infoCache, type, infoOut)) return kCryptoOK;
  if (!type->get) return kCryptoErrKeyForm;
  const CryptoStatus status = type->get(infoOut, key);
  if (status != kCryptoOK) return status;
  return CryptoInfoCacheAdd(&key->memory, &key->infoCache, type, *infoOut);
}

CryptoStatus CryptoGetKeyInfo(void** infoOut, CryptoKeyObject key, CryptoInfoGetter getter) {
  // A null key passes this test and is turned away by CryptoKeyInfoLookup, after the getter and
  // infoOut have been checked.
  if (!CryptoKeyIsValidOrNull(key)) return kCryptoErrBadKey;
  const void* record;
  // Kind 0 and device tables are not key info types; running them as one would misread them.
  if (GetRecord(getter, &record) != kCryptoInfoKindKey || !record) return kCryptoErrWrongObject;
  if (!infoOut) return kCryptoErrBadInfo;
  return CryptoKeyInfoLookup(key, static_cast<const CryptoKeyInfoType*>(record), infoOut);
}

// Either output may be null when it is not wanted. The buffer is handed out as a copy of its
// descriptor, not of the bytes behind it: the object still owns those and releases them when it is
// destroyed.
CryptoStatus CryptoGetDeviceContext(CryptoAlgorithmObject object, CryptoBuffer* bufferOut,
                                    uint32_t* wordOut) {
  if (!CryptoAlgorithmIsValid(object)) return kCryptoErrBadAlgorithm;
  if (bufferOut) *bufferOut = object->device.buffer;
  if (wordOut) *wordOut = object->device.word;
  return kCryptoOK;
}

CryptoStatus CryptoGetKeyDeviceContext(CryptoKeyObject key, CryptoBuffer* bufferOut,
                                       uint32_t* wordOut) {
  if (!key || !CryptoKeyIsValidOrNull(key)) return kCryptoErrBadKey;
  if (bufferOut) *bufferOut = key->device.buffer;
  if (wordOut) *wordOut = key->device.word;
  return kCryptoOK;
}

// Tracked memory and the info cache of algorithm and key objects.
#include <cstdint>

#include "security/crypto/crypto_private.h"

namespace {

// Keeps an object's allocations in one growing list and its attached info in an array of type and
// value pairs. The pair array is itself a tracked block, so CryptoMemoryReleaseAll frees it with
// the rest, and the cache must not be read after that. Entries are found by a linear search on the
// block's address, so a tracked block must be resized through CryptoMemoryResize, which keeps its
// entry in step.
constexpr uint32_t kGrowth = 10;

CryptoMemoryEntry* FindEntry(CryptoMemoryList* list, const void* block) {
  for (uint32_t i = 0; i < list->count; ++i)
    if (list->entries[i].pointer == block) return &list->entries[i];
  return nullptr;
}

}  // namespace

CryptoStatus CryptoMemoryTrack(CryptoMemoryList* list, void* block, uint32_t size,
                               CryptoReleaseProc release) {
  if (list->count == list->capacity) {
    // Refuses to grow once ten more entries would not fit a 32-bit byte count, before the
    // multiplication below can wrap.
    if (list->capacity > UINT32_MAX / sizeof(CryptoMemoryEntry) - kGrowth)
      return kCryptoErrNoMemory;
    const uint32_t capacity = list->capacity + kGrowth;
    void* grown = CryptoHostRealloc(list->entries, capacity * sizeof(CryptoMemoryEntry));
    if (!grown) return kCryptoErrNoMemory;
    list->entries = static_cast<CryptoMemoryEntry*>(grown);
    list->capacity = capacity;
  }
  list->entries[list->count++] = CryptoMemoryEntry{block, size, release};
  return kCryptoOK;
}

void* CryptoMemoryAlloc(CryptoMemoryList* list, uint32_t size) {
  void* block = CryptoHostMalloc(size == 0 ? 1 : size);
  if (!block) return nullptr;
  if (CryptoMemoryTrack(list, block, size, nullptr) != kCryptoOK) {
    CryptoHostFree(block);
    return nullptr;
  }
  return block;
}

CryptoStatus CryptoMemoryResize(CryptoMemoryList* list, void** block, uint32_t size) {
  CryptoMemoryEntry* entry = *block ? FindEntry(list, *block) : nullptr;
  // A block this list does not hold is refused, since resizing it would leave its real owner with
  // a freed pointer.
  if (*block && !entry) return kCryptoErrWrongObject;
  void* resized = CryptoHostRealloc(*block, size);
  if (!resized) return kCryptoErrNoMemory;
  if (!entry) {
    if (CryptoMemoryTrack(list, resized, size, nullptr) != kCryptoOK) {
      CryptoHostFree(resized);
      return kCryptoErrNoMemory;
    }
  } else {
    entry->pointer = resized;
    entry->size = size;
  }
  *block = resized;
  return kCryptoOK;
}

void CryptoMemoryReleaseAll(CryptoMemoryList* list) {
  for (uint32_t i = 0; i < list->count; ++i) {
    CryptoMemoryEntry& entry = list->entries[i];
    if (!entry.pointer) continue;
    // A release proc takes over the whole disposal; blocks without one are zeroed before they are
    // freed.
    if (entry.release) {
      entry.release(entry.pointer, entry.size);
    } else {
      CryptoHostMemSet(entry.pointer, 0, entry.size);
      CryptoHostFree(entry.pointer);
    }
  }
  CryptoHostMemSet(list->entries, 0, list->capacity * sizeof(CryptoMemoryEntry));
  CryptoHostFree(list->entries);
  *list = CryptoMemoryList{};
}

bool CryptoInfoCacheFind(const CryptoInfoCache* cache, const void* type, void** valueOut) {
  for (uint32_t i = 0; i < cache->count; ++i) {
    // The first match wins, so when a type was added twice the older value is returned.
    if (cache->pairs[i].type == type) {
      if (valueOut) *valueOut = cache->pairs[i].value;
      return true;
    }
  }
  return false;
}

CryptoStatus CryptoInfoCacheAdd(CryptoMemoryList* list, CryptoInfoCache* cache, const void* type,
                                void* value) {
  void* pairs = cache->pairs;
  const CryptoStatus status =
      CryptoMemoryResize(list, &pairs, (cache->count + 1) * sizeof(CryptoInfoPair));
  if (status != kCryptoOK) return status;
  cache->pairs = static_cast<CryptoInfoPair*>(pairs);
  cache->pairs[cache->count++] = CryptoInfoPair{type, value};
  return kCryptoOK;
}

void CryptoBufferRelease(CryptoBuffer* buffer) {
  // Unlike the proc of a list entry, this one must not free the block, because it is zeroed and
  // freed next.
  if (buffer->release) buffer->release(buffer->pointer, buffer->length);
  CryptoHostMemSet(buffer->pointer, 0, buffer->length);
  CryptoHostFree(buffer->pointer);
  *buffer = CryptoBuffer{};
}

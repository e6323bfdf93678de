// Hash tables with fixed-size keys and values.
#include <atomic>
#include <cstring>

#include "support/core/as_containers.h"
#include "support/core/as_memory.h"

namespace {

// Read when a table is made, so a change affects later tables and leaves existing ones with the
// hash they have.
std::atomic<bool> gSingleBucket{false};

ASUns16 DefaultHash(const void* key, ASUns16 keySize, ASUns16 bucketCount) {
  const auto* bytes = static_cast<const ASUns8*>(key);
  ASUns16 h = 0;
  // Reducing at each step keeps h below bucketCount and within 16 bits. For key bytes 1, 2 and 53
  // buckets, h goes 1, then 32 + 2 = 34.
  for (ASUns16 i = 0; i < keySize; ++i) h = static_cast<ASUns16>((h * 32 + bytes[i]) % bucketCount);
  return h;
}

ASUns16 SingleBucketHash(const void*, ASUns16, ASUns16) { return 0; }

// Returns 1 for equal keys, the reverse of memcmp. A caller's own compare must do the same, since
// Find and Remove take nonzero as a match.
ASInt32 DefaultCompare(const void* key, const void* storedKey, ASUns16 keySize) {
  return std::memcmp(key, storedKey, keySize) == 0 ? 1 : 0;
}

ASHashCell* Bucket(ASHashTable* table, const void* key) {
  const ASUns16 index = table->hash(key, table->keySize, table->bucketCount);
  // The second remainder keeps the index in range when a caller's hash returns bucketCount or
  // more.
  return &table->buckets[index % table->bucketCount];
}

}  // namespace

void ASHashTableSetSingleBucketMode(bool on) { gSingleBucket = on; }

ASHashTable* ASHashTableNew(ASUns16 bucketCount, ASUns16 keySize, ASUns16 valueSize,
                            ASHashProc hash, ASHashCompareProc compare) {
  // A count of zero would make the remainder in Bucket divide by zero.
  if (bucketCount == 0 || keySize == 0) ASRaise(kASErrBadParm);
  auto* table = static_cast<ASHashTable*>(ASCallocOrRaise(1, sizeof(ASHashTable)));
  table->bucketCount = bucketCount;
  table->keySize = keySize;
  // Values that can hold a pointer start on a pointer boundary, where tools that look for live
  // pointers (the leak checker of the sanitized builds) can see it: packed behind a 4-byte key,
  // the registries' records looked leaked. The pool rounds entries to pointer size anyway, so a
  // 4-byte key with a pointer takes no more room.
  const ASUns32 aligned = (keySize + alignof(void*) - 1u) & ~ASUns32{alignof(void*) - 1u};
  // With 8-byte pointers and a 4-byte key, an 8-byte value starts at offset 8 and a 4-byte value
  // at offset 4. A key too long for the rounded offset to fit 16 bits also keeps its value packed.
  table->valueOffset =
      valueSize >= sizeof(void*) && aligned <= 0xFFFFu ? static_cast<ASUns16>(aligned) : keySize;
  table->valueSize = valueSize;
  // The single-bucket mode overrides even a hash that the caller passed.
  table->hash = gSingleBucket ? SingleBucketHash : (hash ? hash : DefaultHash);
  table->compare = compare ? compare : DefaultCompare;
  try {
    table->buckets = static_cast<ASHashCell*>(ASCallocOrRaise(bucketCount, sizeof(ASHashCell)));
    table->cellPool = ASPoolNew(sizeof(ASHashCell), 0, 0, 0, 0);
    table->entryPool = ASPoolNew(table->valueOffset + valueSize, 0, 0, 0, 0);
  } catch (...) {
    // The table came zeroed, so members not yet made are null when it is torn down here.
    ASHashTableDestroy(table);
    throw;
  }
  return table;
}

// Does not look for an existing key, so duplicates can be stored and Find returns the first one it
// meets. The bucket's first entry stays put and new ones go second: adding A, B, C to one bucket
// leaves A, C, B.
void ASHashTableAdd(ASHashTable* table, const void* key, const void* value) {
  auto* entry = static_cast<ASUns8*>(ASPoolAlloc(table->entryPool));
  ASMemCopyOrZero(entry, key, table->keySize);
  ASMemCopyOrZero(entry + table->valueOffset, value, table->valueSize);
  ASHashCell* head = Bucket(table, entry);
  if (!head->entry) {
    head->entry = entry;
    return;
  }
  auto* cell = static_cast<ASHashCell*>(ASPoolAllocNoRaise(table->cellPool));
  if (!cell) {
    // The entry is not linked anywhere yet; giving it back leaves the table as it was before the
    // raise.
    ASPoolFree(table->entryPool, entry);
    ASRaise(kASErrNoMemory);
  }
  cell->entry = entry;
  cell->next = head->next;
  head->next = cell;
}

// The result points into the stored entry, so writing through it changes the table, and it must
// not be used once that entry is removed.
void* ASHashTableFind(ASHashTable* table, const void* key) {
  for (ASHashCell* cell = Bucket(table, key); cell && cell->entry; cell = cell->next) {
    if (table->compare(key, cell->entry, table->keySize))
      return static_cast<ASUns8*>(cell->entry) + table->valueOffset;
  }
  return nullptr;
}

// Removes at most one entry, so a key added twice needs two calls. Returns 1 if something was
// removed, else 0.
ASInt32 ASHashTableRemove(ASHashTable* table, const void* key) {
  ASHashCell* head = Bucket(table, key);
  if (!head->entry) return 0;
  if (table->compare(key, head->entry, table->keySize)) {
    ASPoolFree(table->entryPool, head->entry);
    // The first cell is part of the bucket array and cannot be unlinked. The second cell is copied
    // over it and freed instead, which keeps the rule that a null head entry means an empty
    // bucket.
    if (ASHashCell* first = head->next) {
      *head = *first;
      ASPoolFree(table->cellPool, first);
    } else {
      head->entry = nullptr;
    }
    return 1;
  }
  for (ASHashCell* prev = head; prev->next; prev = prev->next) {
    ASHashCell* cell = prev->next;
    if (table->compare(key, cell->entry, table->keySize)) {
      prev->next = cell->next;
      ASPoolFree(table->entryPool, cell->entry);
      ASPoolFree(table->cellPool, cell);
      return 1;
    }
  }
  return 0;
}

void ASHashTableEnum(ASHashTable* table, ASHashEnumProc proc, void* clientData) {
  for (ASUns32 b = 0; b < table->bucketCount; ++b) {
    for (ASHashCell* cell = &table->buckets[b]; cell && cell->entry;) {
      ASHashCell* next = cell->next;
      auto* entry = static_cast<ASUns8*>(cell->entry);
      // A zero result ends the whole walk, not just this bucket.
      if (!proc(clientData, entry, entry + table->valueOffset)) return;
      cell = next;
    }
  }
}

ASUns16 ASHashTableGetKeySize(const ASHashTable* table) { return table->keySize; }

// Stored values are not visited, so whatever their pointers refer to must be released by the
// caller beforehand.
void ASHashTableDestroy(ASHashTable* table) {
  if (!table) return;
  ASPoolDestroy(table->cellPool);
  ASPoolDestroy(table->entryPool);
  ASFree(table->buckets);
  ASFree(table);
}

// The support layer's containers: pointer lists that tolerate changes while
// walked, growable arrays (32-bit and compact 64 KiB kinds), object-pointer
// arrays, segmented byte stores, hash tables, block pools, circular doubly
// linked lists and string intern pools.  All allocate through the thread tier
// and raise on failure unless stated.
#pragma once

#include "support/core/as_errors.h"
#include "support/core/as_types.h"

// ---- Pointer lists ------------------------------------------------------

struct ASListIterator {
  ASInt32* index;  // the walker's current index
  ASListIterator* next;
};

struct ASList {
  ASInt32 count;
  ASInt32 capacity;
  ASListIterator* iterators;
  void** items;
};

using ASListCompareProc = ASInt16 (*)(void* item, void* element, void* clientData);
using ASListEnumProc = ASBool (*)(void* item, void* clientData);

ASList* ASListNew(ASInt32 capacity);
void ASListDestroy(ASList* list);
ASInt32 ASListCount(const ASList* list);
// Null outside 0..count-1.
void* ASListGetItem(const ASList* list, ASInt32 index);
ASInt32 ASListIndexOf(const ASList* list, const void* item);
// index is clamped to 0..count; 0x7FFFFFFF appends.
void ASListInsertAt(ASList* list, ASInt32 index, void* item);
void ASListInsertSorted(ASList* list, void* item, ASListCompareProc compare, void* clientData);
void ASListRemoveAt(ASList* list, ASInt32 index);
// Returns the item at which proc returned false, else null.  proc may remove
// its item or insert items.
void* ASListEnum(ASList* list, ASListEnumProc proc, void* clientData);
void ASListPoolDrop();
constexpr ASInt32 kASListAppend = 0x7FFFFFFF;

// ---- Growable arrays ----------------------------------------------------

struct ASPool;

struct ASArray {
  ASUns32 elementSize;
  ASUns32 count;
  ASUns32 capacity;
  ASUns32 growth;
  ASUns8* data;
  ASUns32 flags;
  // Object-pointer arrays only.
  ASUns32 objectSize;
  ASUns32 objectsPerChunk;
  ASPool* objectPool;
};

ASArray* ASArrayNew(ASUns32 elementSize);
ASArray* ASArrayNewEx(ASUns32 elementSize, ASInt32 capacity, ASInt32 growth);
// Copies the element (zeros for null) to the end; returns its index.
ASUns32 ASArrayAppend(ASArray* array, const void* element);
void ASArrayRemoveAt(ASArray* array, ASUns32 index);
void ASArraySetCount(ASArray* array, ASUns32 count);
void ASArrayShrink(ASArray* array);
void ASArrayZero(ASArray* array);
void ASArrayDestroy(ASArray* array);
// Address of element index (no bounds check).
inline void* ASArrayAt(ASArray* array, ASUns32 index) {
  return array->data + static_cast<ASSize>(index) * array->elementSize;
}
// Byte arrays (element size 1) used to build packed records.
ASUns32 ASArrayAppendAligned(ASArray* array, const void* bytes, ASUns32 length);
ASUns32 ASArrayAppendString(ASArray* array, const void* bytes, ASInt32 length);
ASUns32 ASArrayAppend2(ASArray* array, ASUns16 value);
ASUns32 ASArrayAppend4(ASArray* array, ASUns32 value);
ASUns32 ASArrayAppend4Aligned(ASArray* array, ASUns32 value);
void ASArrayPoolsFree();

// ---- Compact arrays (data below 64 KiB) -----------------------------------

struct ASSmallArray {
  ASUns16 elementSize;
  ASUns16 count;
  ASUns16 capacity;
  ASUns16 growth;
  ASUns8* data;
  ASUns32 flags;
};

ASSmallArray* ASSmallArrayNew(ASUns16 elementSize);
ASSmallArray* ASSmallArrayNewEx(ASUns16 elementSize, ASInt32 capacity, ASInt32 growth);
ASUns16 ASSmallArrayAppend(ASSmallArray* array, const void* element);
ASUns16 ASSmallArrayAppendAligned(ASSmallArray* array, const void* bytes, ASUns32 length);
void ASSmallArrayClear(ASSmallArray* array);
void ASSmallArrayDestroy(ASSmallArray* array);

// ---- Object-pointer arrays ------------------------------------------------

ASArray* ASPtrArrayNew(ASUns32 objectSize, ASInt32 blockSize);
ASUns32 ASPtrArrayAddNew(ASArray* array, const void* source);
void* ASPtrArrayGet(ASArray* array, ASUns32 index);
void ASPtrArrayRemoveAt(ASArray* array, ASUns32 index);
void ASPtrArrayDestroy(ASArray* array);

// ---- Segmented byte store -------------------------------------------------

struct ASSegStore {
  ASSmallArray* segments;  // of ASSmallArray*; element 0 is a null placeholder
  ASUns32 segmentSize;     // 0: one growable segment at a time
};
// A reference is (segment index << 16) | byte offset.
using ASSegRef = ASUns32;

ASSegStore* ASSegStoreNew(ASInt32 segmentSize);
ASSegRef ASSegStoreAppend(ASSegStore* store, const void* bytes, ASUns32 length);
void* ASSegStoreAddress(ASSegStore* store, ASSegRef ref);
void ASSegStoreClear(ASSegStore* store);
void ASSegStoreDestroy(ASSegStore* store);

// ---- Hash tables ----------------------------------------------------------

using ASHashProc = ASUns16 (*)(const void* key, ASUns16 keySize, ASUns16 bucketCount);
using ASHashCompareProc = ASInt32 (*)(const void* key, const void* storedKey, ASUns16 keySize);
// Returns 0 to stop.
using ASHashEnumProc = ASInt32 (*)(void* clientData, void* key, void* value);

struct ASHashCell {
  void* entry;
  ASHashCell* next;
};

struct ASHashTable {
  ASUns16 bucketCount;
  ASUns16 keySize;
  ASUns16 valueOffset;
  ASUns16 valueSize;
  ASPool* cellPool;
  ASPool* entryPool;
  ASHashProc hash;
  ASHashCompareProc compare;
  ASHashCell* buckets;  // bucketCount heads
};

ASHashTable* ASHashTableNew(ASUns16 bucketCount, ASUns16 keySize, ASUns16 valueSize,
                            ASHashProc hash, ASHashCompareProc compare);
void ASHashTableAdd(ASHashTable* table, const void* key, const void* value);
// Borrowed: address of the value of the first matching entry, or null.
void* ASHashTableFind(ASHashTable* table, const void* key);
ASInt32 ASHashTableRemove(ASHashTable* table, const void* key);
void ASHashTableEnum(ASHashTable* table, ASHashEnumProc proc, void* clientData);
ASUns16 ASHashTableGetKeySize(const ASHashTable* table);
void ASHashTableDestroy(ASHashTable* table);
// Memory-statistics mode: tables created afterwards put every entry in one bucket.
void ASHashTableSetSingleBucketMode(bool on);

// ---- Block pools ----------------------------------------------------------

struct ASPool {
  ASUns32 elementSize;
  ASUns32 objectsPerChunk;
  ASSize chunkSize;
  ASUns32 chunksMade;
  ASUns32 maxChunks;  // 0xFFFFFFFF: unlimited
  void* chunks;       // newest first, linked through the first word
  void* spareChunks;
  void* freeChain;
  void* prealloc;
  ASUns32 preallocCount;
  ASUns32 preallocUsed;
  ASUns8* position;
  ASUns8* end;
  ASPool* nextLive;
  ASPool* prevLive;
};

ASPool* ASPoolNew(ASInt32 elementSize, ASInt32 objectsPerChunk, ASInt32 maxElements,
                  ASInt32 preallocCount, ASInt32 reserveCount);
// Raises 0x00000203 when the maximum is reached or memory is out.
void* ASPoolAlloc(ASPool* pool);
void* ASPoolAllocNoRaise(ASPool* pool);
void ASPoolFree(ASPool* pool, void* block);
void ASPoolDestroy(ASPool* pool);
void ASPoolListClear();

// ---- Circular doubly linked lists ----------------------------------------

struct ASDLListNode {
  ASDLListNode* prev;
  ASDLListNode* next;
};
using ASDLListEnumProc = ASBool (*)(ASDLListNode* node, void* clientData);

void ASDLListInit(ASDLListNode* head);
ASDLListNode* ASDLListInsertAfter(ASDLListNode* node, ASDLListNode* newNode);
void ASDLListUnlink(ASDLListNode* node);
ASDLListNode* ASDLListNext(ASDLListNode* head, ASDLListNode* node);
void ASDLListEnum(ASDLListNode* head, ASDLListEnumProc proc, void* clientData);
// Frees every node and the head with ASFree.
void ASDLListFreeAll(ASDLListNode* head);

// ---- String pools ---------------------------------------------------------

struct ASStringPoolSegment {
  ASUns32 used;
  ASUns32 size;
  char* data;
};

struct ASStringPool {
  ASArray* cells;  // {entry id, next cell}; the first bucketCount are the heads
  ASUns16 bucketCount;
  ASArray* entries;  // text pointers
  ASStringPoolSegment* segments;
  ASUns32 segmentCount;
  ASUns32 segmentCapacity;
  ASUns32 minSegmentSize;
};

ASStringPool* ASStringPoolNew(ASInt32 bucketCount, ASInt32 entryCapacity, ASInt32 firstSegmentSize,
                              ASInt32 minSegmentSize);
// Entry id of an interned text or -1; always stores the text's bucket.
ASInt32 ASStringPoolLookup(ASStringPool* pool, const char* text, ASUns16* bucket);
ASInt32 ASStringPoolAdd(ASStringPool* pool, const char* text, ASUns16 bucket);
// Borrowed: valid while the pool lives.
const char* ASStringPoolGet(ASStringPool* pool, ASInt32 id);
ASUns32 ASStringPoolCount(const ASStringPool* pool);
void ASStringPoolDestroy(ASStringPool* pool);

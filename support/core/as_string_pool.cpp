// String intern pools: texts stored in arena segments, numbered in order.
#include <cstring>

#include "support/core/as_containers.h"
#include "support/core/as_memory.h"

namespace {

// A link in a bucket's chain: id is a position in entries, next a position in cells, and -1 ends
// the chain. The first bucketCount cells are the chain heads; colliding texts get cells after
// them.
struct Cell {
  ASInt32 id;
  ASInt32 next;
};

constexpr ASInt32 kDefaultEntries = 64;
constexpr ASInt32 kDefaultSegment = 2176;
constexpr ASUns32 kSegmentTableStep = 8;

Cell* CellAt(ASStringPool* pool, ASInt32 index) {
  return static_cast<Cell*>(ASArrayAt(pool->cells, static_cast<ASUns32>(index)));
}

// Works in 16 bits and on unsigned bytes, so the result does not depend on whether char is signed.
// "ab" gives 97 * 4 + 98 = 486, which is bucket 86 of 100.
ASUns16 HashText(const char* text, ASUns16 bucketCount) {
  ASUns16 h = 0;
  for (const auto* p = reinterpret_cast<const ASUns8*>(text); *p; ++p)
    h = static_cast<ASUns16>(h * 4 + *p);
  return static_cast<ASUns16>(h % bucketCount);
}

void AddSegment(ASStringPool* pool, ASUns32 size) {
  if (pool->segmentCount == pool->segmentCapacity) {
    // Growing may move the table, so a segment pointer taken earlier is stale afterwards; the text
    // blocks themselves stay put.
    pool->segments = static_cast<ASStringPoolSegment*>(ASReallocOrRaise(
        pool->segments, sizeof(ASStringPoolSegment) * (pool->segmentCapacity + kSegmentTableStep)));
    pool->segmentCapacity += kSegmentTableStep;
  }
  // Allocated before segmentCount rises, so a raise here leaves no counted slot without a block
  // for ASStringPoolDestroy to free.
  char* data = static_cast<char*>(ASMallocOrRaise(size));
  pool->segments[pool->segmentCount++] = ASStringPoolSegment{0, size, data};
}

}  // namespace

ASStringPool* ASStringPoolNew(ASInt32 bucketCount, ASInt32 entryCapacity, ASInt32 firstSegmentSize,
                              ASInt32 minSegmentSize) {
  if (bucketCount < 1 || bucketCount > 0xFFFF) ASRaise(kASErrBadParm);
  if (entryCapacity < 1) entryCapacity = kDefaultEntries;
  if (firstSegmentSize < 1) firstSegmentSize = kDefaultSegment;
  if (minSegmentSize < 1) minSegmentSize = kDefaultSegment;
  auto* pool = static_cast<ASStringPool*>(ASCallocOrRaise(1, sizeof(ASStringPool)));
  pool->bucketCount = static_cast<ASUns16>(bucketCount);
  pool->minSegmentSize = static_cast<ASUns32>(minSegmentSize);
  try {
    pool->cells = ASArrayNewEx(sizeof(Cell), bucketCount * 2, 32);
    const Cell empty{-1, -1};
    // Each bucket needs its head cell in place from the start, because a bucket number is used
    // directly as a cell index.
    for (ASInt32 i = 0; i < bucketCount; ++i) ASArrayAppend(pool->cells, &empty);
    pool->entries = ASArrayNewEx(sizeof(char*), entryCapacity, 64);
    AddSegment(pool, static_cast<ASUns32>(firstSegmentSize));
  } catch (...) {
    ASStringPoolDestroy(pool);
    throw;
  }
  return pool;
}

// Hands back the bucket even when the text is absent, so the caller can pass it to ASStringPoolAdd
// without hashing again.
ASInt32 ASStringPoolLookup(ASStringPool* pool, const char* text, ASUns16* bucket) {
  if (!text) text = "";
  const ASUns16 b = HashText(text, pool->bucketCount);
  if (bucket) *bucket = b;
  for (ASInt32 index = b; index >= 0;) {
    Cell* cell = CellAt(pool, index);
    // A negative id occurs only in the head of an unused bucket.
    if (cell->id < 0) return -1;
    if (std::strcmp(ASStringPoolGet(pool, cell->id), text) == 0) return cell->id;
    index = cell->next;
  }
  return -1;
}

// Does not look for an existing copy or check that the bucket suits the text; ASStringPoolLookup
// must come first. A text added twice gets two ids, and lookup finds the earlier one.
ASInt32 ASStringPoolAdd(ASStringPool* pool, const char* text, ASUns16 bucket) {
  if (!text || bucket >= pool->bucketCount) ASRaise(kASErrBadParm);
  if (pool->entries->count >= 0x7FFFFFFF) ASRaise(kASErrTooBig);
  const ASSize length = std::strlen(text) + 1;
  if (length > 0x7FFFFFFF) ASRaise(kASErrTooBig);
  ASStringPoolSegment* segment = &pool->segments[pool->segmentCount - 1];
  // Texts are not split, so the rest of a full segment stays unused. A text longer than
  // minSegmentSize gets a segment of exactly its own length, NUL included.
  if (segment->size - segment->used < length) {
    AddSegment(pool,
               length > pool->minSegmentSize ? static_cast<ASUns32>(length) : pool->minSegmentSize);
    segment = &pool->segments[pool->segmentCount - 1];
  }
  char* copy = segment->data + segment->used;
  std::memcpy(copy, text, length);
  segment->used += static_cast<ASUns32>(length);
  const auto id = static_cast<ASInt32>(ASArrayAppend(pool->entries, &copy));
  Cell* head = CellAt(pool, bucket);
  if (head->id < 0) {
    head->id = id;
    return id;
  }
  const Cell fresh{id, -1};
  const auto added = static_cast<ASInt32>(ASArrayAppend(pool->cells, &fresh));
  // Follows the chain by index, which stays right even if the append moved the cells; head must
  // not be used after it.
  ASInt32 last = bucket;
  while (CellAt(pool, last)->next >= 0) last = CellAt(pool, last)->next;
  CellAt(pool, last)->next = added;
  return id;
}

const char* ASStringPoolGet(ASStringPool* pool, ASInt32 id) {
  if (id < 0 || static_cast<ASUns32>(id) >= pool->entries->count) return nullptr;
  return *static_cast<char**>(ASArrayAt(pool->entries, static_cast<ASUns32>(id)));
}

ASUns32 ASStringPoolCount(const ASStringPool* pool) { return pool->entries->count; }

// The entries point into the segments, so they are not freed one by one, and pointers from
// ASStringPoolGet end with the pool.
void ASStringPoolDestroy(ASStringPool* pool) {
  if (!pool) return;
  for (ASUns32 i = 0; i < pool->segmentCount; ++i) ASFree(pool->segments[i].data);
  ASFree(pool->segments);
  ASArrayDestroy(pool->cells);
  ASArrayDestroy(pool->entries);
  ASFree(pool);
}

// Segmented byte store addressed by (segment << 16) | offset references.
#include <cstring>

#include "support/core/as_containers.h"
#include "support/core/as_memory.h"

namespace {

// Does not check the index; callers pass 1 to count - 1, since slot 0 holds no segment.
ASSmallArray* Segment(ASSegStore* store, ASUns32 index) {
  return *reinterpret_cast<ASSmallArray**>(store->segments->data + sizeof(ASSmallArray*) * index);
}

ASSmallArray* LastSegment(ASSegStore* store) { return Segment(store, store->segments->count - 1u); }

void AddSegment(ASSegStore* store) {
  ASSmallArray* segment = store->segmentSize
                              ? ASSmallArrayNewEx(1, static_cast<ASInt32>(store->segmentSize), 32)
                              : ASSmallArrayNewEx(1, 4, 4096);
  // Until the append succeeds nothing else refers to the new segment, so a failure must free it
  // here.
  try {
    ASSmallArrayAppend(store->segments, &segment);
  } catch (...) {
    ASSmallArrayDestroy(segment);
    throw;
  }
}

}  // namespace

ASSegStore* ASSegStoreNew(ASInt32 segmentSize) {
  if (segmentSize < 0) segmentSize = 0;
  // A segment is a compact array, so it stays below 64 KiB.
  if (segmentSize >= 65536) ASRaise(kASErrTooBig);
  auto* store = static_cast<ASSegStore*>(ASCallocOrRaise(1, sizeof(ASSegStore)));
  store->segmentSize = static_cast<ASUns32>(segmentSize);
  try {
    store->segments = ASSmallArrayNew(sizeof(ASSmallArray*));
    // Fills slot 0 so that real segments start at 1; a reference of 0 therefore never names stored
    // bytes.
    ASSmallArrayAppend(store->segments, nullptr);
    AddSegment(store);
  } catch (...) {
    ASSegStoreDestroy(store);
    throw;
  }
  return store;
}

ASSegRef ASSegStoreAppend(ASSegStore* store, const void* bytes, ASUns32 length) {
  ASUns16 offset;
  if (store->segmentSize) {
    // The sum is made in 64 bits so a large length cannot wrap. With segmentSize 1024 and 1000
    // bytes used, length 20 still fits (1024), while 21 opens a new segment.
    if (LastSegment(store)->count + static_cast<ASUns64>(length) + 4 > store->segmentSize)
      AddSegment(store);
    offset = ASSmallArrayAppendAligned(LastSegment(store), bytes, length);
  } else {
    // Without a fixed size, a raised error from the append is the sign that the segment can take
    // no more; the bytes are then tried once in a new one, and a second error reaches the caller.
    try {
      ASExceptionScope frame;
      offset = ASSmallArrayAppendAligned(LastSegment(store), bytes, length);
    } catch (const _ASExceptionInfo&) {
      AddSegment(store);
      offset = ASSmallArrayAppendAligned(LastSegment(store), bytes, length);
    }
  }
  // Offset 0x30 in segment 2 gives 0x00020030.
  return (static_cast<ASUns32>(store->segments->count - 1u) << 16) | offset;
}

// Only the segment number is checked; the offset must come from ASSegStoreAppend.
void* ASSegStoreAddress(ASSegStore* store, ASSegRef ref) {
  const ASUns32 index = ref >> 16;
  if (index == 0 || index >= store->segments->count) return nullptr;
  return Segment(store, index)->data + (ref & 0xFFFF);
}

// The segments stay in the list, so appending goes on in the last one.
void ASSegStoreClear(ASSegStore* store) {
  for (ASUns32 i = 1; i < store->segments->count; ++i) ASSmallArrayClear(Segment(store, i));
}

void ASSegStoreDestroy(ASSegStore* store) {
  if (!store) return;
  if (store->segments) {
    // The segments go first, because the list holds the only pointers to them.
    for (ASUns32 i = 1; i < store->segments->count; ++i) ASSmallArrayDestroy(Segment(store, i));
    ASSmallArrayDestroy(store->segments);
  }
  ASFree(store);
}

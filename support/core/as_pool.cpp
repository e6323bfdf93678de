// Fixed-size block pools and circular doubly linked lists.
#include <cstring>

#include "support/core/as_containers_private.h"
#include "support/core/as_memory.h"
#include "support/core/as_thread.h"

namespace {

// A free block's first word links the free chain, so on LP64 a block holds at
// least a pointer and every block stays pointer-aligned.
constexpr ASUns32 kMinElement = sizeof(void*);
constexpr ASInt32 kDefaultChunkBytes = 2172;
constexpr ASUns32 kUnlimitedChunks = 0xFFFFFFFF;

// The mask works because a pointer's size is a power of two. With 8-byte pointers 20 becomes (20 +
// 7) & ~7 = 24, while 3, zero and negative sizes become 8.
ASUns32 RoundElement(ASInt32 size) {
  ASUns32 s = size < static_cast<ASInt32>(kMinElement) ? kMinElement : static_cast<ASUns32>(size);
  return (s + kMinElement - 1) & ~(kMinElement - 1);
}

// New pools go to the head of the calling thread's list, so the head is the one linked pool whose
// prevLive is null.
void LinkLive(ASPool* pool) {
  ASContainerThreadState& state = ASContainerState();
  pool->prevLive = nullptr;
  pool->nextLive = state.livePools;
  if (state.livePools) state.livePools->prevLive = pool;
  state.livePools = pool;
}

// Looks the context up without creating one, so a pool can be destroyed after the thread's state
// is gone. The head test matters after ASPoolListClear: such a pool also has a null prevLive but
// is not the head.
void UnlinkLive(ASPool* pool) {
  ASThreadContext* context = ASGetThreadContext();
  if (!context || !context->containers) return;
  ASContainerThreadState& state = *context->containers;
  if (pool->prevLive)
    pool->prevLive->nextLive = pool->nextLive;
  else if (state.livePools == pool)
    state.livePools = pool->nextLive;
  if (pool->nextLive) pool->nextLive->prevLive = pool->prevLive;
  pool->nextLive = pool->prevLive = nullptr;
}

// chunksMade counts reserved chunks as well as those made on demand, because both use up
// maxChunks. The preallocated block is not counted.
void* NewChunk(ASPool* pool) {
  void* chunk = ASMalloc(pool->chunkSize);
  if (!chunk) return nullptr;
  ++pool->chunksMade;
  return chunk;
}

void FreeChunkList(void* chunk) {
  while (chunk) {
    void* next = *static_cast<void**>(chunk);
    ASFree(chunk);
    chunk = next;
  }
}

// The first word links the chunk and elements follow it. With 8-byte pointers, 10 elements of 24
// bytes make a chunk of 248, with position at offset 8 and end at 248. A spare chunk must be
// popped first, since its link is overwritten here.
void StartChunk(ASPool* pool, void* chunk) {
  *static_cast<void**>(chunk) = pool->chunks;
  pool->chunks = chunk;
  pool->position = static_cast<ASUns8*>(chunk) + sizeof(void*);
  pool->end = pool->position + static_cast<ASSize>(pool->elementSize) * pool->objectsPerChunk;
}

}  // namespace

ASContainerThreadState& ASContainerState() {
  ASThreadContext& context = ASThreadContextOrRaise();
  if (!context.containers) {
    context.containers = static_cast<ASContainerThreadState*>(
        ASProcessCallocOrRaise(1, sizeof(ASContainerThreadState)));
  }
  return *context.containers;
}

ASPool* ASPoolNew(ASInt32 elementSize, ASInt32 objectsPerChunk, ASInt32 maxElements,
                  ASInt32 preallocCount, ASInt32 reserveCount) {
  if (objectsPerChunk < -1 || maxElements < -1 || preallocCount < 0 || reserveCount < 0)
    ASRaise(kASErrBadParm);
  const ASUns32 size = RoundElement(elementSize);
  ASUns32 perChunk = static_cast<ASUns32>(objectsPerChunk);
  // Zero and -1 both select the default. Elements of 24 bytes give 2172 / 24 = 90 per chunk, and
  // an element larger than the default chunk still gets one.
  if (objectsPerChunk <= 0) {
    perChunk = kDefaultChunkBytes / size;
    if (perChunk < 1) perChunk = 1;
  }
  auto* pool = static_cast<ASPool*>(ASCallocOrRaise(1, sizeof(ASPool)));
  pool->elementSize = size;
  pool->objectsPerChunk = perChunk;
  pool->chunkSize = static_cast<ASSize>(size) * perChunk + sizeof(void*);
  pool->maxChunks = kUnlimitedChunks;
  // The cap is kept in whole chunks, after the preallocated elements are taken off. A maximum of
  // 100 with 20 preallocated and 30 per chunk leaves 80, so (80 + 29) / 30 = 3 chunks.
  if (maxElements > 0) {
    const ASInt64 rest = static_cast<ASInt64>(maxElements) - preallocCount;
    pool->maxChunks = rest > 0 ? static_cast<ASUns32>((rest + perChunk - 1) / perChunk) : 0;
  }
  try {
    if (preallocCount > 0) {
      pool->prealloc = ASMallocOrRaise(ASMulSizeOrRaise(size, static_cast<ASUns32>(preallocCount)));
      pool->preallocCount = static_cast<ASUns32>(preallocCount);
      pool->position = static_cast<ASUns8*>(pool->prealloc);
      pool->end = pool->position + static_cast<ASSize>(size) * pool->preallocCount;
    }
    // reserveCount is in elements and is rounded up to whole chunks, but never past maxChunks.
    for (ASInt64 reserved = 0; reserved < reserveCount && pool->chunksMade < pool->maxChunks;
         reserved += perChunk) {
      void* chunk = NewChunk(pool);
      if (!chunk) ASRaise(kASErrNoMemory);
      *static_cast<void**>(chunk) = pool->spareChunks;
      pool->spareChunks = chunk;
    }
  } catch (...) {
    FreeChunkList(pool->spareChunks);
    ASFree(pool->prealloc);
    ASFree(pool);
    throw;
  }
  // Linked only once nothing more can fail, so the handler above can free the pool without
  // unlinking it.
  LinkLive(pool);
  return pool;
}

// Recycled blocks come first, then the current region, then a spare chunk, and only then new
// memory. Blocks are not cleared.
void* ASPoolAllocNoRaise(ASPool* pool) {
  if (void* block = pool->freeChain) {
    pool->freeChain = *static_cast<void**>(block);
    return block;
  }
  // Both pointers are null in a new pool without preallocation, so its first request starts a
  // chunk. Equality is enough because the region is a whole number of elements.
  if (pool->position == pool->end) {
    void* chunk = pool->spareChunks;
    if (chunk) {
      pool->spareChunks = *static_cast<void**>(chunk);
    } else {
      if (pool->chunksMade >= pool->maxChunks) return nullptr;
      chunk = NewChunk(pool);
      if (!chunk) return nullptr;
    }
    StartChunk(pool, chunk);
  }
  void* block = pool->position;
  pool->position += pool->elementSize;
  return block;
}

void* ASPoolAlloc(ASPool* pool) {
  void* block = ASPoolAllocNoRaise(pool);
  if (!block) ASRaise(kASErrPoolExhausted);
  return block;
}

// The link overwrites the block's first word. The block must come from this pool and be freed
// once; its memory returns to the heap only in ASPoolDestroy.
void ASPoolFree(ASPool* pool, void* block) {
  if (!pool || !block) return;
  *static_cast<void**>(block) = pool->freeChain;
  pool->freeChain = block;
}

void ASPoolDestroy(ASPool* pool) {
  if (!pool) return;
  UnlinkLive(pool);
  FreeChunkList(pool->chunks);
  FreeChunkList(pool->spareChunks);
  ASFree(pool->prealloc);
  ASFree(pool);
}

// Only detaches the pools. They stay usable, and each must still be given to ASPoolDestroy.
void ASPoolListClear() {
  ASThreadContext* context = ASGetThreadContext();
  if (!context || !context->containers) return;
  for (ASPool* pool = context->containers->livePools; pool;) {
    ASPool* next = pool->nextLive;
    pool->nextLive = pool->prevLive = nullptr;
    pool = next;
  }
  context->containers->livePools = nullptr;
}

// ---- Circular doubly linked lists ----------------------------------------

void ASDLListInit(ASDLListNode* head) { head->prev = head->next = head; }

// Passing the head inserts at the front, passing head->prev appends. The old successor has to be
// relinked before node->next is overwritten.
ASDLListNode* ASDLListInsertAfter(ASDLListNode* node, ASDLListNode* newNode) {
  newNode->prev = node;
  newNode->next = node->next;
  node->next->prev = newNode;
  node->next = newNode;
  return newNode;
}

// Clearing both links makes a second unlink of the same node do nothing.
void ASDLListUnlink(ASDLListNode* node) {
  if (node->next) node->next->prev = node->prev;
  if (node->prev) node->prev->next = node->next;
  node->prev = node->next = nullptr;
}

// A null node starts the walk at the first element, and null comes back once the walk returns to
// the head.
ASDLListNode* ASDLListNext(ASDLListNode* head, ASDLListNode* node) {
  ASDLListNode* next = node ? node->next : head->next;
  return next == head ? nullptr : next;
}

void ASDLListEnum(ASDLListNode* head, ASDLListEnumProc proc, void* clientData) {
  for (ASDLListNode* node = head->next; node != head;) {
    ASDLListNode* next = node->next;  // proc may unlink or free its node
    if (!proc(node, clientData)) return;
    node = next;
  }
}

// Frees the head too, so it must be a heap block like the nodes. A head with a null next, as in
// zeroed memory, counts as empty.
void ASDLListFreeAll(ASDLListNode* head) {
  if (!head) return;
  for (ASDLListNode* node = head->next; node && node != head;) {
    ASDLListNode* next = node->next;
    ASFree(node);
    node = next;
  }
  ASFree(head);
}

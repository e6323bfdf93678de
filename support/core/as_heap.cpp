// The per-thread small-block heap behind ASMalloc and ASFree.
//
// Layout on LP64 (the original 32-bit numbers restated):
// - Block header, 16 bytes before each payload: {word zeroed when handed out
//   (holds the index colour while free), previous-size 16 bits (bit 0 = this
//   block's free flag), size 16 bits, owning heap}.  The owner pointer takes
//   the room of the 32-bit owner and spare word, so the header stays 16 bytes.
// - A free block indexes itself with its payload: left, right, parent, next
//   and previous of its size chain, five pointers = 40 bytes.  So the minimum
//   payload is 40 (was 24) and a block is split only when it exceeds the
//   request by 40 + 16 = 56 bytes (was 40).
// - Chunk: a 32-byte header {heap, next, previous, spare}, one block header,
//   65,024 payload bytes and an end header: 65,088 bytes (was 65,072).
//   Payloads are 8-byte aligned.
// - Large block: a 48-byte header {pad, previous, size, next, spare, marker 0xFE01,
//   owner} whose last 16 bytes line up with a small block's header, so ASFree
//   tells the two apart by the size field; live large blocks are doubly linked
//   so a release does not search.
// - Free blocks of up to kBinLimit bytes sit in one list per size, found through
//   a bitmap of the non-empty lists; larger ones in a search tree of sizes.  A
//   long job frees and reuses mostly small blocks, so their best fit costs a few
//   bit scans instead of a walk down a tree that grows with the heap.
#include <cstddef>
#include <cstring>

#include "support/core/as_containers_private.h"
#include "support/core/as_memory.h"
#include "support/core/as_thread.h"

namespace {

struct BlockHeader {
  ASUns32 word;
  ASUns16 prevSize;
  ASUns16 size;
  ASSmallBlockHeap* owner;
};
static_assert(sizeof(BlockHeader) == 16);

struct FreeNode {
  FreeNode* left;
  FreeNode* right;
  FreeNode* parent;
  FreeNode* next;  // same-size chain; only a tree node has prev == null
  FreeNode* prev;
};

constexpr ASSize kMinBlock = sizeof(FreeNode);  // 40
constexpr ASSize kHeader = sizeof(BlockHeader);
constexpr ASSize kSplitSlack = kMinBlock + kHeader;  // 56
constexpr ASUns16 kLargeMarker = 0xFE01;
constexpr ASSize kLargeCacheLimit = 0x20000;
constexpr ASUns32 kRed = 0;
constexpr ASUns32 kBlack = 1;

// Payload sizes are multiples of 8, so size / 8 numbers the lists.
constexpr ASSize kBinLimit = 4096;
constexpr ASSize kBins = kBinLimit / 8 + 1;
constexpr ASSize kBinWords = (kBins + 63) / 64;
static_assert(kBinWords <= 64, "one summary word covers the bitmap");

struct Chunk {
  ASSmallBlockHeap* heap;
  Chunk* next;
  Chunk* prev;
  void* spare;
};
static_assert(sizeof(Chunk) == 32);
constexpr ASSize kChunkBytes = sizeof(Chunk) + kHeader + kASHeapMaxSmall + kHeader;  // 65,088

struct LargeHeader {
  void* pad;  // keeps the payload 16-byte aligned
  LargeHeader* prev;
  ASSize size;
  LargeHeader* next;
  ASUns32 spare;
  ASUns16 spare16;
  ASUns16 marker;
  ASSmallBlockHeap* owner;
};
static_assert(sizeof(LargeHeader) == 48);
// The marker and owner must sit where a small block keeps its size and owner.
static_assert(offsetof(LargeHeader, marker) ==
              sizeof(LargeHeader) - sizeof(BlockHeader) + offsetof(BlockHeader, size));
static_assert(offsetof(LargeHeader, owner) ==
              sizeof(LargeHeader) - sizeof(BlockHeader) + offsetof(BlockHeader, owner));

}  // namespace

struct ASSmallBlockHeap {
  FreeNode* root;  // free blocks above kBinLimit
  Chunk* chunks;
  LargeHeader* large;
  LargeHeader* cachedLarge;
  ASSize cachedSize;
  Chunk* spare;
  // Free blocks up to kBinLimit: one list a size, its first block the one the
  // tree would hold as the size's node.
  FreeNode* bins[kBins];
  ASUns64 binBits[kBinWords];
  ASUns64 binSummary;  // bit w: binBits[w] is not zero
};

namespace {

inline BlockHeader* Hdr(const void* payload) {
  return reinterpret_cast<BlockHeader*>(const_cast<char*>(static_cast<const char*>(payload)) -
                                        kHeader);
}
inline LargeHeader* LargeHdr(const void* payload) {
  return reinterpret_cast<LargeHeader*>(const_cast<char*>(static_cast<const char*>(payload)) -
                                        sizeof(LargeHeader));
}
inline char* NextPayload(void* payload) {
  return static_cast<char*>(payload) + Hdr(payload)->size + kHeader;
}
inline bool IsFree(const void* payload) { return Hdr(payload)->prevSize & 1; }
inline ASUns16 PrevSize(const void* payload) { return Hdr(payload)->prevSize & ~1u; }
inline void SetPrevSize(void* payload, ASUns32 size) {
  BlockHeader* h = Hdr(payload);
  h->prevSize = static_cast<ASUns16>(size | (h->prevSize & 1));
}
inline ASUns32& Colour(FreeNode* n) { return Hdr(n)->word; }
inline ASUns16 Size(const FreeNode* n) { return Hdr(n)->size; }

// ---- Free-size index: one tree node per size, same sizes chained --------

void ReplaceChild(ASSmallBlockHeap* heap, FreeNode* parent, FreeNode* old, FreeNode* with) {
  if (!parent)
    heap->root = with;
  else if (parent->left == old)
    parent->left = with;
  else
    parent->right = with;
  if (with) with->parent = parent;
}

void RotateLeft(ASSmallBlockHeap* heap, FreeNode* x) {
  FreeNode* y = x->right;
  x->right = y->left;
  if (y->left) y->left->parent = x;
  ReplaceChild(heap, x->parent, x, y);
  y->left = x;
  x->parent = y;
}

void RotateRight(ASSmallBlockHeap* heap, FreeNode* x) {
  FreeNode* y = x->left;
  x->left = y->right;
  if (y->right) y->right->parent = x;
  ReplaceChild(heap, x->parent, x, y);
  y->right = x;
  x->parent = y;
}

inline bool IsRed(FreeNode* n) { return n && Colour(n) == kRed; }

void TreeInsert(ASSmallBlockHeap* heap, FreeNode* block) {
  const ASUns16 size = Size(block);
  block->left = block->right = block->parent = block->next = block->prev = nullptr;
  FreeNode* parent = nullptr;
  for (FreeNode* at = heap->root; at;) {
    if (Size(at) == size) {
      block->next = at->next;
      block->prev = at;
      if (at->next) at->next->prev = block;
      at->next = block;
      return;
    }
    parent = at;
    at = size < Size(at) ? at->left : at->right;
  }
  block->parent = parent;
  Colour(block) = kRed;
  if (!parent)
    heap->root = block;
  else if (size < Size(parent))
    parent->left = block;
  else
    parent->right = block;
  // Rebalance upward (red parents are never the root).
  FreeNode* x = block;
  while (IsRed(x->parent)) {
    FreeNode* p = x->parent;
    FreeNode* g = p->parent;
    if (!g) break;
    const bool leftSide = (p == g->left);
    FreeNode* uncle = leftSide ? g->right : g->left;
    if (IsRed(uncle)) {
      Colour(p) = kBlack;
      Colour(uncle) = kBlack;
      Colour(g) = kRed;
      x = g;
      continue;
    }
    if (leftSide && x == p->right) {
      RotateLeft(heap, p);
      x = p;
      p = x->parent;
    } else if (!leftSide && x == p->left) {
      RotateRight(heap, p);
      x = p;
      p = x->parent;
    }
    Colour(p) = kBlack;
    Colour(g) = kRed;
    if (leftSide)
      RotateRight(heap, g);
    else
      RotateLeft(heap, g);
  }
  Colour(heap->root) = kBlack;
}

// Removes a free block.  A tree node with a chain hands its place to the
// chain's first block; otherwise plain search-tree deletion (no rebalancing:
// lookups stay correct, and the next insertions restore colour locally).
void TreeRemove(ASSmallBlockHeap* heap, FreeNode* block) {
  if (block->prev) {
    block->prev->next = block->next;
    if (block->next) block->next->prev = block->prev;
    return;
  }
  // A tree node must be where its links say; otherwise the heap is damaged.
  FreeNode* const* slot = !block->parent                 ? &heap->root
                          : block->parent->left == block ? &block->parent->left
                                                         : &block->parent->right;
  if (*slot != block) ASRaise(kASErrGeneral);
  if (FreeNode* heir = block->next) {
    heir->left = block->left;
    heir->right = block->right;
    heir->prev = nullptr;
    Colour(heir) = Colour(block);
    if (heir->left) heir->left->parent = heir;
    if (heir->right) heir->right->parent = heir;
    ReplaceChild(heap, block->parent, block, heir);
    return;
  }
  if (!block->left) {
    ReplaceChild(heap, block->parent, block, block->right);
  } else if (!block->right) {
    ReplaceChild(heap, block->parent, block, block->left);
  } else {
    FreeNode* successor = block->right;
    while (successor->left) successor = successor->left;
    if (successor->parent != block) {
      ReplaceChild(heap, successor->parent, successor, successor->right);
      successor->right = block->right;
      successor->right->parent = successor;
    }
    ReplaceChild(heap, block->parent, block, successor);
    successor->left = block->left;
    successor->left->parent = successor;
    Colour(successor) = Colour(block);
  }
}

// Smallest tree node of at least `request` bytes, or null.
FreeNode* TreeFit(ASSmallBlockHeap* heap, ASSize request) {
  FreeNode* best = nullptr;
  for (FreeNode* at = heap->root; at;) {
    if (Size(at) >= request) {
      best = at;
      if (Size(at) == request) break;
      at = at->left;
    } else {
      at = at->right;
    }
  }
  return best;
}

// ---- Size lists for small free blocks -----------------------------------

inline void MarkBin(ASSmallBlockHeap* heap, ASSize bin) {
  heap->binBits[bin / 64] |= ASUns64(1) << (bin % 64);
  heap->binSummary |= ASUns64(1) << (bin / 64);
}

inline void ClearBin(ASSmallBlockHeap* heap, ASSize bin) {
  ASUns64& word = heap->binBits[bin / 64];
  word &= ~(ASUns64(1) << (bin % 64));
  if (!word) heap->binSummary &= ~(ASUns64(1) << (bin / 64));
}

// First non-empty list of `bin` or above, or kBins.
ASSize FirstBinFrom(const ASSmallBlockHeap* heap, ASSize bin) {
  ASSize word = bin / 64;
  const ASUns64 here = heap->binBits[word] & (~ASUns64(0) << (bin % 64));
  if (here) return word * 64 + static_cast<ASSize>(__builtin_ctzll(here));
  const ASUns64 above = word + 1 < 64 ? heap->binSummary & (~ASUns64(0) << (word + 1)) : 0;
  if (!above) return kBins;
  word = static_cast<ASSize>(__builtin_ctzll(above));
  return word * 64 + static_cast<ASSize>(__builtin_ctzll(heap->binBits[word]));
}

// The same order as a tree node and its chain: a freed block goes second, and
// the second is taken first, so blocks are handed out as they always were.
void BinInsert(ASSmallBlockHeap* heap, FreeNode* block) {
  const ASSize bin = Size(block) / 8;
  block->left = block->right = block->parent = block->next = block->prev = nullptr;
  FreeNode* first = heap->bins[bin];
  if (!first) {
    heap->bins[bin] = block;
    MarkBin(heap, bin);
    return;
  }
  block->next = first->next;
  block->prev = first;
  if (first->next) first->next->prev = block;
  first->next = block;
}

void BinRemove(ASSmallBlockHeap* heap, FreeNode* block) {
  if (block->prev) {
    block->prev->next = block->next;
    if (block->next) block->next->prev = block->prev;
    return;
  }
  const ASSize bin = Size(block) / 8;
  // A list's first block must be the one the list starts with; otherwise the heap is damaged.
  if (heap->bins[bin] != block) ASRaise(kASErrGeneral);
  heap->bins[bin] = block->next;
  if (block->next)
    block->next->prev = nullptr;
  else
    ClearBin(heap, bin);
}

// ---- The free-block index -----------------------------------------------

inline void IndexInsert(ASSmallBlockHeap* heap, FreeNode* block) {
  if (Size(block) <= kBinLimit)
    BinInsert(heap, block);
  else
    TreeInsert(heap, block);
}

inline void IndexRemove(ASSmallBlockHeap* heap, FreeNode* block) {
  if (Size(block) <= kBinLimit)
    BinRemove(heap, block);
  else
    TreeRemove(heap, block);
}

// Smallest free block of at least `request` bytes (of equal ones, the second
// of its list), taken out of the index.
FreeNode* IndexTake(ASSmallBlockHeap* heap, ASSize request) {
  FreeNode* best = nullptr;
  if (request <= kBinLimit) {
    const ASSize bin = FirstBinFrom(heap, request / 8);
    if (bin < kBins) best = heap->bins[bin];
  }
  if (!best) best = TreeFit(heap, request);
  if (!best) return nullptr;
  FreeNode* taken = best->next ? best->next : best;
  IndexRemove(heap, taken);
  return taken;
}

// ---- Blocks ---------------------------------------------------------------

void ReleaseChunk(ASSmallBlockHeap* heap, Chunk* chunk) {
  if (chunk->prev)
    chunk->prev->next = chunk->next;
  else
    heap->chunks = chunk->next;
  if (chunk->next) chunk->next->prev = chunk->prev;
  if (!heap->spare) {
    heap->spare = chunk;
  } else {
    ASProcessFree(chunk);
  }
}

void ReleaseSmall(ASSmallBlockHeap* heap, char* p) {
  BlockHeader* h = Hdr(p);
  char* next = NextPayload(p);
  if (Hdr(next)->size != 0 && IsFree(next)) {
    IndexRemove(heap, reinterpret_cast<FreeNode*>(next));
    h->size = static_cast<ASUns16>(h->size + Hdr(next)->size + kHeader);
    next = NextPayload(p);
    SetPrevSize(next, h->size);
  }
  if (const ASUns16 prevSize = PrevSize(p)) {
    char* prev = p - kHeader - prevSize;
    if (IsFree(prev)) {
      IndexRemove(heap, reinterpret_cast<FreeNode*>(prev));
      BlockHeader* ph = Hdr(prev);
      ph->prevSize &= ~1u;
      ph->size = static_cast<ASUns16>(ph->size + h->size + kHeader);
      p = prev;
      h = ph;
      next = NextPayload(p);
      SetPrevSize(next, h->size);
    }
  }
  if (PrevSize(p) == 0 && Hdr(next)->size == 0) {
    ReleaseChunk(heap, reinterpret_cast<Chunk*>(p - kHeader - sizeof(Chunk)));
    return;
  }
  IndexInsert(heap, reinterpret_cast<FreeNode*>(p));
  h->prevSize |= 1;
}

char* NewChunkBlock(ASSmallBlockHeap* heap) {
  Chunk* chunk = heap->spare;
  if (chunk) {
    heap->spare = nullptr;
  } else {
    chunk = static_cast<Chunk*>(ASProcessMalloc(kChunkBytes));
    if (!chunk) return nullptr;
  }
  chunk->heap = heap;
  chunk->prev = nullptr;
  chunk->next = heap->chunks;
  chunk->spare = nullptr;
  if (heap->chunks) heap->chunks->prev = chunk;
  heap->chunks = chunk;
  char* first = reinterpret_cast<char*>(chunk + 1) + kHeader;
  *Hdr(first) = BlockHeader{0, 1, static_cast<ASUns16>(kASHeapMaxSmall), heap};
  *Hdr(first + kASHeapMaxSmall + kHeader) = BlockHeader{0, 0, 0, heap};
  return first;
}

void* AllocSmall(ASSmallBlockHeap* heap, ASSize n) {
  const ASSize request = ((n < kMinBlock ? kMinBlock : n) + 7) & ~ASSize(7);
  char* p = reinterpret_cast<char*>(IndexTake(heap, request));
  if (!p) {
    p = NewChunkBlock(heap);
    if (!p) return nullptr;
  }
  BlockHeader* h = Hdr(p);
  h->prevSize &= ~1u;
  h->word = 0;
  h->owner = heap;
  if (h->size >= request + kSplitSlack) {
    char* rest = p + request + kHeader;
    const ASUns16 restSize = static_cast<ASUns16>(h->size - request - kHeader);
    *Hdr(rest) = BlockHeader{0, static_cast<ASUns16>(request), restSize, heap};
    SetPrevSize(rest + restSize + kHeader, restSize);
    h->size = static_cast<ASUns16>(request);
    ReleaseSmall(heap, rest);
  }
  return p;
}

void* AllocLarge(ASSmallBlockHeap* heap, ASSize n) {
  LargeHeader* region = nullptr;
  ASSize size = n;
  if (heap && heap->cachedLarge) {
    if (heap->cachedSize >= n) {
      region = heap->cachedLarge;
      size = heap->cachedSize;
    } else {
      ASProcessFree(heap->cachedLarge);
    }
    heap->cachedLarge = nullptr;
    heap->cachedSize = 0;
  }
  if (!region) {
    region = static_cast<LargeHeader*>(ASProcessMalloc(n + sizeof(LargeHeader)));
    if (!region) return nullptr;
  }
  *region = LargeHeader{nullptr, nullptr, size, nullptr, 0, 0, kLargeMarker, heap};
  if (heap) {
    region->next = heap->large;
    if (heap->large) heap->large->prev = region;
    heap->large = region;
  }
  return region + 1;
}

void ReleaseLarge(LargeHeader* region) {
  ASSmallBlockHeap* heap = region->owner;
  if (!heap) {
    ASProcessFree(region);
    return;
  }
  if (region == heap->cachedLarge) return;  // released twice: already cached
  if (region->prev)
    region->prev->next = region->next;
  else
    heap->large = region->next;
  if (region->next) region->next->prev = region->prev;
  if (region->size < kLargeCacheLimit && !heap->cachedLarge) {
    heap->cachedLarge = region;
    heap->cachedSize = region->size;
  } else {
    ASProcessFree(region);
  }
}

ASSmallBlockHeap* ThreadHeap() {
  ASThreadContext* context = ASGetThreadContext();
  return context ? context->heap : nullptr;
}

}  // namespace

// Without a heap (a thread outside the per-thread start) every block is a
// large block with no owner, served and released by the process tier.
void* ASMalloc(ASSize n) {
  if (n > ~ASSize(0) - sizeof(LargeHeader) - 8) ASRaise(kASErrNoMemory);
  ASSmallBlockHeap* heap = ThreadHeap();
  if (heap && n <= kASHeapMaxSmall) return AllocSmall(heap, n);
  return AllocLarge(heap, n);
}

void ASFree(void* block) {
  if (!block) return;
  BlockHeader* h = Hdr(block);
  if (h->size == kLargeMarker) {
    ReleaseLarge(LargeHdr(block));
    return;
  }
  // A block released twice is already in the index; leave it there.
  if (h->prevSize & 1) return;
  ReleaseSmall(h->owner, static_cast<char*>(block));
}

ASSize ASBlockPayloadSize(const void* block) {
  if (!block) return 0;
  const BlockHeader* h = Hdr(block);
  return h->size == kLargeMarker ? LargeHdr(block)->size : h->size;
}

void* ASCalloc(ASSize count, ASSize size) {
  const ASSize bytes = ASMulSizeOrRaise(count, size);
  void* block = ASMalloc(bytes);
  if (block) std::memset(block, 0, bytes);
  return block;
}

void* ASRealloc(void* block, ASSize size) {
  void* fresh = ASMallocOrRaise(size);
  if (block) {
    const ASSize old = ASBlockPayloadSize(block);
    std::memcpy(fresh, block, old < size ? old : size);
    ASFree(block);
  }
  return fresh;
}

void* ASMallocOrRaise(ASSize size) {
  void* block = ASMalloc(size);
  if (!block) ASRaise(kASErrNoMemory);
  return block;
}

void* ASCallocOrRaise(ASSize count, ASSize size) {
  void* block = ASCalloc(count, size);
  if (!block) ASRaise(kASErrNoMemory);
  return block;
}

void* ASReallocOrRaise(void* block, ASSize size) { return ASRealloc(block, size); }

void ASThreadHeapCreate() {
  ASThreadContext& context = ASThreadContextOrRaise();
  if (context.heap) return;
  context.heap =
      static_cast<ASSmallBlockHeap*>(ASProcessCallocOrRaise(1, sizeof(ASSmallBlockHeap)));
}

ASInt32 ASThreadHeapDestroy() {
  ASThreadContext* context = ASGetThreadContext();
  if (!context || !context->heap) return 0;
  ASSmallBlockHeap* heap = context->heap;
  for (Chunk* chunk = heap->chunks; chunk;) {
    Chunk* next = chunk->next;
    ASProcessFree(chunk);
    chunk = next;
  }
  ASProcessFree(heap->spare);
  ASProcessFree(heap->cachedLarge);
  for (LargeHeader* region = heap->large; region;) {
    LargeHeader* next = region->next;
    ASProcessFree(region);
    region = next;
  }
  ASProcessFree(heap);
  context->heap = nullptr;
  // Support-layer state that lived in the heap's blocks went with it.
  if (context->containers) std::memset(context->containers, 0, sizeof(*context->containers));
  context->configList = nullptr;
  context->errorStrings = nullptr;
  return 0;
}

namespace {
// Walks the index in order, checking the search order, the parent links, the
// chains and the free flags on the way.
void CountTree(FreeNode* n, FreeNode* parent, ASSize low, ASSize high, ASHeapStats& stats) {
  if (!n) return;
  if (n->parent != parent || n->prev || Size(n) < low || Size(n) > high)
    stats.indexConsistent = false;
  CountTree(n->left, n, low, Size(n) - 1u, stats);
  for (FreeNode* b = n; b; b = b->next) {
    if (Size(b) != Size(n) || !IsFree(b) || (b != n && b->prev->next != b))
      stats.indexConsistent = false;
    ++stats.freeBlocks;
    stats.freeBytes += Size(b);
    if (Size(b) > stats.largestFree) stats.largestFree = Size(b);
  }
  CountTree(n->right, n, Size(n) + 1u, high, stats);
}

// Walks the size lists, checking each block's size, links and free flag, and
// that the bitmap marks exactly the non-empty lists.
void CountBins(const ASSmallBlockHeap* heap, ASHeapStats& stats) {
  for (ASSize bin = 0; bin < kBins; ++bin) {
    const bool marked = (heap->binBits[bin / 64] >> (bin % 64)) & 1;
    const bool summarised = (heap->binSummary >> (bin / 64)) & 1;
    if (marked != (heap->bins[bin] != nullptr) || (marked && !summarised))
      stats.indexConsistent = false;
    for (FreeNode* b = heap->bins[bin]; b; b = b->next) {
      if (Size(b) != bin * 8 || !IsFree(b) || (b == heap->bins[bin]) != !b->prev ||
          (b->prev && b->prev->next != b))
        stats.indexConsistent = false;
      ++stats.freeBlocks;
      stats.freeBytes += Size(b);
      if (Size(b) > stats.largestFree) stats.largestFree = Size(b);
    }
  }
  for (ASSize word = 0; word < kBinWords; ++word)
    if (((heap->binSummary >> word) & 1) != (heap->binBits[word] != 0))
      stats.indexConsistent = false;
}
}  // namespace

ASHeapStats ASThreadHeapStats() {
  ASHeapStats stats{};
  ASSmallBlockHeap* heap = ThreadHeap();
  if (!heap) return stats;
  for (Chunk* c = heap->chunks; c; c = c->next) ++stats.chunks;
  stats.spareChunk = heap->spare != nullptr;
  stats.indexConsistent = true;
  CountTree(heap->root, nullptr, kBinLimit + 1, kASHeapMaxSmall, stats);
  CountBins(heap, stats);
  for (LargeHeader* l = heap->large; l; l = l->next) ++stats.largeBlocks;
  stats.cachedLargeSize = heap->cachedLarge ? heap->cachedSize : 0;
  return stats;
}

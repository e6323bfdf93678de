// Shared byte blocks: equal records stored once, counted by their holders; and the sized copy
// callers use to hand over records of any length.
#include <cstring>

#include "editing/pde_doc_records.h"
#include "editing/pde_private.h"
#include "support/core/as_containers.h"

namespace {

// Stores equal byte records once per thread, in a hash table of counted blocks. Acquire searches
// by content, adds a block on a miss and returns a pointer to its bytes; Release searches by
// content again and frees the block when its count reaches zero. Both searches pass through Find,
// which leaves the caller's bytes in the thread state as a probe, so that the hash callbacks can
// tell raw bytes from stored blocks. Holders must not change the bytes, since a changed record
// would no longer be found. The table has to be initialised before the first Acquire.
constexpr ASUns16 kBlockBuckets = 211;

// The bytes follow the two words.
struct PDESharedBlock {
  // Zero from the allocation until PDESharedBlockAcquire counts its caller.
  ASInt32 refCount;
  // Compared before the bytes, so a release must give the same length as the acquire.
  ASUns32 length;
};

ASUns8* BytesOf(PDESharedBlock* block) { return reinterpret_cast<ASUns8*>(block + 1); }
// A key is a pointer: the probe of the lookup in progress (the caller's raw bytes) or a stored
// block, whose length comes before its bytes.
void Resolve(const void* key, const ASUns8** bytes, ASUns32* length) {
  // The table hands over the address of its key, and the key is itself a pointer, hence the double
  // indirection.
  const void* pointer = *static_cast<const void* const*>(key);
  EditLayerThreadState* state = PDEState();
  // PDESharedBlockRelease probes with the address of stored bytes. That lies past the block's two
  // words, so it differs from the block pointer kept in the table and the two cases stay apart.
  if (state && pointer == state->probe) {
    *bytes = static_cast<const ASUns8*>(pointer);
    *length = state->probeLength;
    return;
  }
  auto* block = static_cast<PDESharedBlock*>(const_cast<void*>(pointer));
  *bytes = BytesOf(block);
  *length = block->length;
}

ASUns16 BlockHash(const void* key, ASUns16, ASUns16 buckets) {
  const ASUns8* bytes = nullptr;
  ASUns32 length = 0;
  Resolve(key, &bytes, &length);
  ASUns16 hash = 0;
  // Folds whole 16-bit words. With length 5 the words at 0 and 2 count and byte 4 is left out;
  // BlockEqual still compares it. An empty record hashes to 0.
  for (ASUns32 i = 0; i + 1 < length; i += 2) {
    ASUns16 word;
    // Copied out because the bytes may not be aligned for a 16-bit read.
    std::memcpy(&word, bytes + i, sizeof word);
    hash ^= word;
  }
  return static_cast<ASUns16>(hash % buckets);
}

ASInt32 BlockEqual(const void* key, const void* stored, ASUns16) {
  const ASUns8 *a = nullptr, *b = nullptr;
  ASUns32 la = 0, lb = 0;
  Resolve(key, &a, &la);
  Resolve(stored, &b, &lb);
  if (la != lb) return 0;
  // The pointers are equal when a holder releases the very bytes it was given, which saves the
  // comparison.
  return a == b || std::memcmp(a, b, la) == 0 ? 1 : 0;
}

// The stored block with these contents, or null.
PDESharedBlock* Find(EditLayerThreadState& state, const void* bytes, ASUns32 length) {
  state.probe = bytes;
  state.probeLength = length;
  const void* key = bytes;
  auto* found = static_cast<PDESharedBlock**>(ASHashTableFind(state.sharedBlocks, &key));
  // Cleared after the lookup, so that a following add or remove resolves its key as a stored block
  // with its own length.
  state.probe = nullptr;
  state.probeLength = 0;
  return found ? *found : nullptr;
}

}  // namespace

void PDESharedBlocksInit() {
  EditLayerThreadState& state = PDEStartedState();
  if (state.sharedBlocks) return;
  state.sharedBlocks =
      ASHashTableNew(kBlockBuckets, sizeof(void*), sizeof(void*), BlockHash, BlockEqual);
  state.blockCount = 0;
}

void PDESharedBlocksTerm() {
  EditLayerThreadState* state = PDEState();
  if (!state || !state->sharedBlocks) return;
  // Blocks still held are freed with the table: their holders are gone with the layer.
  ASHashTableEnum(
      state->sharedBlocks,
      [](void*, void*, void* value) -> ASInt32 {
        ASFree(*static_cast<PDESharedBlock**>(value));
        return 1;
      },
      nullptr);
  ASHashTableDestroy(state->sharedBlocks);
  state->sharedBlocks = nullptr;
  state->blockCount = 0;
}

void* PDESharedBlockAcquire(const void* bytes, ASUns32 length) {
  EditLayerThreadState& state = PDEStartedState();
  if (!state.sharedBlocks) ASRaise(kASErrGeneral);
  // A null source stands for zeros, which the probe must hold to be compared.
  void* zeros = nullptr;
  if (!bytes) {
    // At least one byte, so that a zero length also yields a real address to probe with.
    zeros = ASCallocOrRaise(1, length ? length : 1);
    bytes = zeros;
  }
  PDESharedBlock* block = nullptr;
  try {
    block = Find(state, bytes, length);
    if (!block) {
      const ASSize size = sizeof(PDESharedBlock) + static_cast<ASSize>(length);
      // Guards a 32-bit size: 8 header bytes plus length 0xFFFFFFFC would wrap to 4, below the
      // length.
      if (size < length) ASRaise(kASErrNoMemory);
      block = static_cast<PDESharedBlock*>(ASCallocOrRaise(1, size));
      block->length = length;
      std::memcpy(BytesOf(block), bytes, length);
      try {
        // The block pointer serves as key and value. Length and bytes are filled in before this
        // because the hash reads them.
        ASHashTableAdd(state.sharedBlocks, &block, &block);
      } catch (...) {
        ASFree(block);
        throw;
      }
      ++state.blockCount;
    }
  } catch (...) {
    ASFree(zeros);
    throw;
  }
  ASFree(zeros);
  // Counted after the steps that can raise, for a found block and a new one alike.
  ++block->refCount;
  return BytesOf(block);
}

void PDESharedBlockRelease(const void* bytes, ASUns32 length) {
  EditLayerThreadState* state = PDEState();
  if (!state || !state->sharedBlocks || !bytes) return;
  PDESharedBlock* block = Find(*state, bytes, length);
  // Bytes that match no block are ignored, and a block with holders left stays.
  if (!block || --block->refCount > 0) return;
  // Removal hashes and compares the block's contents, so it must come before the free.
  ASHashTableRemove(state->sharedBlocks, &block);
  --state->blockCount;
  ASFree(block);
}

void PDESharedBlocksEnum(PDESharedBlocksEnumProc proc, void* clientData) {
  EditLayerThreadState* state = PDEState();
  if (!state || !state->sharedBlocks || !proc) return;
  struct Walk {
    PDESharedBlocksEnumProc proc;
    void* clientData;
  } walk{proc, clientData};
  ASHashTableEnum(
      state->sharedBlocks,
      [](void* data, void*, void* value) -> ASInt32 {
        auto* w = static_cast<Walk*>(data);
        PDESharedBlock* block = *static_cast<PDESharedBlock**>(value);
        return w->proc(BytesOf(block), block->refCount, block->length, w->clientData) ? 1 : 0;
      },
      &walk);
}

ASInt32 PDESharedBlockCount() {
  EditLayerThreadState* state = PDEState();
  return state ? state->blockCount : 0;
}

void PDECopySized(void* destination, ASUns32 destinationLength, const void* source,
                  ASUns32 sourceLength) {
  if (!destination) return;
  // The shorter length is copied and the rest zeroed: 5 bytes into 8 leave 3 zeros, 10 bytes into
  // 4 are cut to the first 4. A null source gives zeros throughout.
  const ASUns32 copied = destinationLength < sourceLength ? destinationLength : sourceLength;
  if (source)
    std::memmove(destination, source, copied);
  else
    std::memset(destination, 0, copied);
  std::memset(static_cast<ASUns8*>(destination) + copied, 0, destinationLength - copied);
}

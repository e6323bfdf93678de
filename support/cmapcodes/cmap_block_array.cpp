// The numbered block array that the CMap parser fills.
#include <cstdint>

#include "support/cmapcodes/cmap_codes.h"

namespace {

// Implements a numbered table of separately allocated blocks, reached through a procedure table
// that a new array points at. A fresh array has no slots, so alloc and get answer null until init
// has made some. The array owns its blocks: refilling a slot, running init again and freeing the
// array all release them.
constexpr ASInt32 kTableRefused = 2;

void FreeBlocks(ASBlockArray* array) {
  for (ASInt32 i = 0; array->blocks && i < array->count; ++i) ASFree(array->blocks[i]);
  ASFree(array->blocks);
  array->blocks = nullptr;
  array->count = 0;
}

ASInt32 Init(ASBlockArray* array, ASInt32 count) {
  // The old blocks go before the count is checked, so a refused init, say with -1, leaves an empty
  // array.
  FreeBlocks(array);
  if (count < 0) return kTableRefused;
  if (count == 0) return 0;
  // Zeroed, so an unfilled slot reads as null.
  array->blocks = static_cast<void**>(ASCalloc(static_cast<ASSize>(count), sizeof(void*)));
  if (!array->blocks) return kTableRefused;
  array->count = count;
  return 0;
}

bool InRange(const ASBlockArray* array, ASInt32 index) {
  return array->blocks && index >= 0 && index < array->count;
}

// A failed allocation leaves the slot null. A block already in the slot is replaced and freed.
void* Alloc(ASBlockArray* array, ASSize size, ASInt32 index) {
  if (!InRange(array, index)) return nullptr;
  void* block = ASMalloc(size);
  ASFree(array->blocks[index]);
  array->blocks[index] = block;
  return block;
}

void* Get(ASBlockArray* array, ASInt32 index) {
  return InRange(array, index) ? array->blocks[index] : nullptr;
}

void Free(ASBlockArray* array) {
  if (!array) return;
  FreeBlocks(array);
  ASFree(array);
}

const ASBlockArrayProcs kBlockArrayProcs = {Init, Alloc, Get, Free};

}  // namespace

ASBlockArray* ASBlockArrayNew() {
  auto* array = static_cast<ASBlockArray*>(ASCalloc(1, sizeof(ASBlockArray)));
  if (array) array->procs = &kBlockArrayProcs;
  return array;
}

// The sorting kit the word finder and the font model share: an in-place quicksort whose element
// size, comparator and swap are kept in the calling thread's state, entries that first check
// whether the array is already in order, and a binary search. A comparator must not sort.
#pragma once

#include "support/core/as_types.h"

// Negative when a sorts before b, 0 when equal, positive after.
using WXECompareProc = ASInt16 (*)(const void* a, const void* b);
using WXESwapProc = void (*)(void* a, void* b);

// ASThreadContext::wordFinder: the sort state (set by each sort and left set) and what text
// extraction keeps per thread.
struct WordFinderThreadState {
  ASUns16 sortElementSize;
  WXECompareProc sortCompare;
  WXESwapProc sortSwap;
  ASInt32 lastStyleIndex;
  void* altTextMap;  // made on first use by the alternate-text lookup
  void (*altTextMapFree)(void* map);  // set with the map; frees it when the thread stops
  void* textItemRegistry;  // made by the core start, freed by its stop (or the thread's)
  void (*textItemRegistryFree)(void* registry);
};
// The calling thread's state, made on first use; null without a thread context or memory.
WordFinderThreadState* WXEThreadState();

// For arrays of pointers: elements of pointer size are exchanged whole.
void WXESortPointers(void* base, ASUns16 count, ASUns16 elementSize, WXECompareProc compare);
// Any element size; swaps byte by byte.
void WXESort(void* base, ASUns16 count, ASUns16 elementSize, WXECompareProc compare);
// The address of a matching element, or null; compare gets (key, element).
void* WXEBinarySearch(const void* key, const void* base, ASUns16 count, ASUns16 elementSize,
                      WXECompareProc compare);

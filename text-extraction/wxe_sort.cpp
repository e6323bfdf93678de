// The per-thread sort state, the quicksort and the binary search.
#include "text-extraction/wxe_sort.h"

#include <cstring>
#include <new>
#include <utility>

#include "support/core/as_thread.h"

namespace {

// Both free procs are read from the state itself, so they run before the delete. Clearing the
// pointer lets a later WXEThreadState on this context make a new state instead of returning the
// freed one.
void StopThread(ASThreadContext* context) {
  if (context->wordFinder && context->wordFinder->altTextMapFree)
    context->wordFinder->altTextMapFree(context->wordFinder->altTextMap);
  if (context->wordFinder && context->wordFinder->textItemRegistryFree)
    context->wordFinder->textItemRegistryFree(context->wordFinder->textItemRegistry);
  delete context->wordFinder;
  context->wordFinder = nullptr;
}

const ASThreadModule kWordFinderThreadModule = {"word_finder", 0, nullptr, kASStopAtoms - 10,
                                                &StopThread};
AS_REGISTER_THREAD_MODULE(kWordFinderThreadModule);

// A thread without a context or without memory for its state still sorts, through this.
thread_local WordFinderThreadState tFallbackState;

WordFinderThreadState& SortState() {
  WordFinderThreadState* state = WXEThreadState();
  return state ? *state : tFallbackState;
}

// A swap proc receives only two addresses, so the element size has to come from the thread's state
// that SortEntry filled.
void SwapBytes(void* a, void* b) {
  auto* x = static_cast<unsigned char*>(a);
  auto* y = static_cast<unsigned char*>(b);
  for (ASUns16 n = SortState().sortElementSize; n > 0; --n) std::swap(*x++, *y++);
}

// The held copy has room for one pointer, so the element size must not exceed it; with 8-byte
// pointers a 12-byte element goes to SwapBytes instead.
void SwapWhole(void* a, void* b) {
  unsigned char held[sizeof(void*)];
  const size_t n = SortState().sortElementSize;
  std::memcpy(held, a, n);
  std::memmove(a, b, n);
  std::memcpy(b, held, n);
}

// Sorts [low, high) in place with the thread's state; recursion takes the smaller part.
void QuickSort(unsigned char* low, unsigned char* high) {
  // Size, comparator and swap are read once per call, but the swap procs read the size again at
  // each exchange. A sort started from inside a comparator would change it halfway.
  const WordFinderThreadState& s = SortState();
  const ptrdiff_t size = s.sortElementSize;
  const WXECompareProc cmp = s.sortCompare;
  const WXESwapProc swap = s.sortSwap;
  // The larger part is handled by this loop and not by recursion, so even 65535 elements need at
  // most about 16 nested calls.
  while (high - low > size) {
    const ptrdiff_t n = (high - low) / size;
    if (n == 2) {
      if (cmp(low, low + size) > 0) swap(low, low + size);
      return;
    }
    unsigned char* middle = low + (n / 2) * size;
    unsigned char* last = high - size;
    // The median of first, middle and last goes to the front.
    if (cmp(low, middle) <= 0) {
      // Keys 3, 9, 5 bring the last element (5) to the front; 5, 9, 3 leave the first where it is,
      // since it is the median already.
      if (cmp(middle, last) <= 0)
        swap(low, middle);
      else if (!(cmp(last, low) < 0))
        swap(low, last);
    } else if (cmp(low, last) > 0) {
      if (cmp(middle, last) > 0)
        swap(low, middle);
      else
        swap(low, last);
    }
    unsigned char* i = low;
    unsigned char* j = high;
    for (;;) {
      // Both scans also stop at keys equal to the pivot, which keeps a long run of equal keys from
      // ending up on one side.
      do {
        i += size;
      } while (i < high && cmp(i, low) < 0);
      do {
        j -= size;
      } while (j > low && cmp(j, low) > 0);
      if (i >= j) break;
      swap(i, j);
    }
    // The scans have crossed, so j is the last element not greater than the pivot. This exchange
    // puts the pivot in its final place, and neither part includes it again.
    if (j != low) swap(low, j);
    if (j - low < high - (j + size)) {
      if (j - low > size) QuickSort(low, j);
      low = j + size;
    } else {
      if (high - (j + size) > size) QuickSort(j + size, high);
      high = j;
    }
  }
}

void SortEntry(void* base, ASUns16 count, ASUns16 elementSize, WXECompareProc compare,
               WXESwapProc swap) {
  WordFinderThreadState& s = SortState();
  s.sortElementSize = elementSize;
  s.sortCompare = compare;
  s.sortSwap = swap;
  if (count < 2 || elementSize == 0) return;
  auto* bytes = static_cast<unsigned char*>(base);
  // One descending pair is enough to sort the whole array. Without one the array stays untouched
  // after count - 1 comparisons; once QuickSort runs, equal elements may change places.
  for (ASUns16 k = 0; k + 1 < count; ++k) {
    if (compare(bytes + k * elementSize, bytes + (k + 1) * elementSize) > 0) {
      QuickSort(bytes, bytes + static_cast<ptrdiff_t>(count) * elementSize);
      return;
    }
  }
}

}  // namespace

WordFinderThreadState* WXEThreadState() {
  ASThreadContext* context = ASGetThreadContext();
  if (!context) return nullptr;
  // The braces zero the state, so StopThread finds null free procs until someone sets them.
  if (!context->wordFinder) context->wordFinder = new (std::nothrow) WordFinderThreadState{};
  return context->wordFinder;
}

void WXESortPointers(void* base, ASUns16 count, ASUns16 elementSize, WXECompareProc compare) {
  // Only elements that fit the held copy can be exchanged whole.
  SortEntry(base, count, elementSize, compare,
            elementSize <= sizeof(void*) ? &SwapWhole : &SwapBytes);
}

void WXESort(void* base, ASUns16 count, ASUns16 elementSize, WXECompareProc compare) {
  SortEntry(base, count, elementSize, compare, &SwapBytes);
}

// The array must already be ordered by the same comparison. Among equal elements the one met first
// is returned, which need not be the first in the array.
void* WXEBinarySearch(const void* key, const void* base, ASUns16 count, ASUns16 elementSize,
                      WXECompareProc compare) {
  const auto* bytes = static_cast<const unsigned char*>(base);
  ASInt32 low = 0;
  // Signed, because high becomes -1 for an empty array or a key before the first element, and that
  // ends the loop.
  ASInt32 high = static_cast<ASInt32>(count) - 1;
  while (high >= low) {
    const ASInt32 mid = (low + high) / 2;
    const void* element = bytes + static_cast<ptrdiff_t>(mid) * elementSize;
    const ASInt16 r = compare(key, element);
    if (r == 0) return const_cast<void*>(element);
    if (r < 0)
      high = mid - 1;
    else
      low = mid + 1;
  }
  return nullptr;
}

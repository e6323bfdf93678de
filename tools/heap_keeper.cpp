#include "tools/heap_keeper.h"

#include <malloc.h>

#include <algorithm>

namespace heapkeeper {

// A conversion allocates and frees pictures (a piece's port, its groups and masks) of a megabyte
// and more again and again, their sizes changing from page to page. Kept in the heap, each left a
// hole that the small objects made while it lived kept from going back, and the next picture
// seldom fitted it: a slide talk's peak held 4 MB of free heap. Such blocks get mappings of their
// own, which the block keeper hands to the next picture, and free space past 512 KiB at the
// heap's top goes back.
void PrepareHeap() {
  mallopt(M_MMAP_THRESHOLD, static_cast<int>(kOwnMapping));
  mallopt(M_TRIM_THRESHOLD, 512 << 10);
}

void* BlockKeeper::Take(size_t size) {
  if (size <= largestLetGo_) cycling_.store(true, std::memory_order_relaxed);
  if (count_ == 0) return nullptr;
  // The smallest block that holds `size`, else the largest: resizing keeps the pages it can.
  int best = 0;
  for (int i = 1; i < count_; ++i) {
    const bool fits = sizes_[i] >= size, bestFits = sizes_[best] >= size;
    if (fits ? !bestFits || sizes_[i] < sizes_[best] : !bestFits && sizes_[i] > sizes_[best])
      best = i;
  }
  const size_t had = sizes_[best];
  void* block = Remove(best);
  void* resized = procs_.resize(block, size);
  if (!resized) LetGo(block, had);
  return resized;
}

void BlockKeeper::Allocated(size_t size) { live_.fetch_add(size, std::memory_order_relaxed); }

void BlockKeeper::Released(size_t size) {
  // Blocks the keeper did not see made (aligned ones) go without the count going below nothing.
  const size_t live = live_.load(std::memory_order_relaxed);
  live_.store(live > size ? live - size : 0, std::memory_order_relaxed);
}

bool BlockKeeper::Freed(void* block, size_t size, size_t heapBytes) {
  Released(size);
  if (count_ == kSlots) {
    largestLetGo_ = std::max(largestLetGo_, size);
    return false;
  }
  blocks_[count_] = block;
  sizes_[count_] = size;
  ++count_;
  idle_.fetch_add(size, std::memory_order_relaxed);
  Watch(heapBytes);
  return true;
}

void BlockKeeper::Watch(size_t heapBytes) {
  const size_t used = heapBytes + live_.load(std::memory_order_relaxed);
  if (used > high_.load(std::memory_order_relaxed)) high_.store(used, std::memory_order_relaxed);
  while (count_ > 0) {
    const size_t want = used + idle_.load(std::memory_order_relaxed) + Margin();
    const size_t high = high_.load(std::memory_order_relaxed);
    if (want <= high) break;
    if (!ShrinkLargest(want - high + kShrinkSlack)) DropSmallest();
  }
}

bool BlockKeeper::ShrinkLargest(size_t excess) {
  int largest = 0;
  for (int i = 1; i < count_; ++i)
    if (sizes_[i] > sizes_[largest]) largest = i;
  const size_t pages = (excess + kPage - 1) / kPage * kPage;
  const size_t size = sizes_[largest];
  if (size < pages || size - pages < kOwnMapping) return false;
  void* shrunk = procs_.resize(blocks_[largest], size - pages);
  if (!shrunk) return false;
  blocks_[largest] = shrunk;
  sizes_[largest] = size - pages;
  idle_.fetch_sub(pages, std::memory_order_relaxed);
  // Given back in part, it counts as let go: a picture as big again is one coming back.
  largestLetGo_ = std::max(largestLetGo_, size);
  return true;
}

void BlockKeeper::DropSmallest() {
  int smallest = 0;
  for (int i = 1; i < count_; ++i)
    if (sizes_[i] < sizes_[smallest]) smallest = i;
  const size_t size = sizes_[smallest];
  LetGo(Remove(smallest), size);
}

void* BlockKeeper::Remove(int i) {
  void* block = blocks_[i];
  idle_.fetch_sub(sizes_[i], std::memory_order_relaxed);
  --count_;
  blocks_[i] = blocks_[count_];
  sizes_[i] = sizes_[count_];
  return block;
}

void BlockKeeper::LetGo(void* block, size_t size) {
  largestLetGo_ = std::max(largestLetGo_, size);
  procs_.release(block);
}

}  // namespace heapkeeper

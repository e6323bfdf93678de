// How sorvex-convert's heap hands pictures out and takes them back.
#pragma once

#include <atomic>
#include <cstddef>

namespace heapkeeper {

// Blocks this big or bigger (a piece's picture, its groups and masks) get mappings of their own.
constexpr size_t kOwnMapping = size_t{1} << 20;

// Sets the heap's thresholds; called first thing in main.
void PrepareHeap();

// Keeps blocks of their own mapping that were freed, for the next such block, so that its pages
// are not given back to the system and faulted in again (a fault costs as much as clearing a few
// hundred pages on some virtual machines). A block stays kept only while the heap's extent, the
// big blocks in use and the kept ones together stay within the most the first two have reached,
// so keeping does not raise the process's peak; until the run asks for a block no bigger than
// one it let go (pictures that come and go), a megabyte within it, for the code and stack pages
// the rest of a run that drew one picture may touch. Over the mark, the largest block first gives
// back pages from its end, and blocks are let go only when that is not enough. Not thread-safe:
// the caller locks.
class BlockKeeper {
 public:
  struct Procs {
    void (*release)(void* block);               // frees a block for good
    void* (*resize)(void* block, size_t size);  // the block at `size`, nullptr on failure
  };
  explicit constexpr BlockKeeper(Procs procs) : procs_(procs) {}

  // A kept block resized to `size` bytes (its contents undefined), or nullptr.
  void* Take(size_t size);
  // A block of its own mapping, `size` bytes usable, is in use.
  void Allocated(size_t size);
  // A block of its own mapping, `size` bytes usable, was given back by realloc.
  void Released(size_t size);
  // A block of its own mapping was freed; true when kept, false when the caller frees it.
  bool Freed(void* block, size_t size, size_t heapBytes);
  // Raises the high mark or lets kept blocks go when the heap has grown over it.
  void Watch(size_t heapBytes);
  // True when Watch has something to do; cheap, and safe to ask without the lock.
  bool NeedsWatch(size_t heapBytes) const {
    const size_t used = heapBytes + live_.load(std::memory_order_relaxed);
    const size_t idle = idle_.load(std::memory_order_relaxed);
    const size_t high = high_.load(std::memory_order_relaxed);
    return used > high || (idle > 0 && used + idle + Margin() > high);
  }

  size_t kept() const { return count_; }
  size_t keptBytes() const { return idle_.load(std::memory_order_relaxed); }

 private:
  static constexpr int kSlots = 8;
  static constexpr size_t kMargin = size_t{1} << 20;
  static constexpr size_t kPage = 4096;
  // A shrunk block leaves this much more room: what the process maps beside the heap and the
  // pictures (code, stacks, libraries' own mappings) is not counted, and shrinking to the mark
  // itself raised a slide talk's peak by 0.2 MiB.
  static constexpr size_t kShrinkSlack = size_t{512} << 10;
  size_t Margin() const { return cycling_.load(std::memory_order_relaxed) ? 0 : kMargin; }
  void DropSmallest();
  // Gives the last pages of the largest kept block back, `excess` bytes or more, when what stays
  // is still a block of its own mapping: the next picture of its size faults in only those.
  bool ShrinkLargest(size_t excess);
  // Takes kept block i out of the keeper's hands and gives it.
  void* Remove(int i);
  void LetGo(void* block, size_t size);

  Procs procs_;
  void* blocks_[kSlots] = {};
  size_t sizes_[kSlots] = {};
  int count_ = 0;
  size_t largestLetGo_ = 0;
  std::atomic<bool> cycling_{false};
  std::atomic<size_t> live_{0}, idle_{0}, high_{0};
};

}  // namespace heapkeeper

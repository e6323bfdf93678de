// A table of procedures through which a lower module calls a higher one, filled by the higher
// module when the library starts. Readers always get a table with every slot set: the owner's own
// when it filled them all, else a copy with each empty slot set to the lower module's unbuilt
// behaviour. Copies are kept for the process, since a caller on another thread may still hold
// the one a later fill replaced.
#pragma once

#include <atomic>
#include <deque>
#include <mutex>

template <class Table>
class ASProcSlots {
 public:
  explicit ASProcSlots(const Table* unbuilt) : unbuilt_(unbuilt), current_(unbuilt) {}
  const Table& Get() const { return *current_.load(std::memory_order_acquire); }
  // fill(table, unbuilt) sets the empty slots of table from unbuilt and answers whether any was
  // empty. A null table restores the unbuilt one.
  template <class Fill>
  void Set(const Table* procs, Fill fill) {
    if (!procs) {
      current_.store(unbuilt_, std::memory_order_release);
      return;
    }
    Table whole = *procs;
    if (!fill(whole, *unbuilt_)) {
      current_.store(procs, std::memory_order_release);
      return;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    copies_.push_back(whole);
    current_.store(&copies_.back(), std::memory_order_release);
  }

 private:
  const Table* unbuilt_;
  std::atomic<const Table*> current_;
  std::mutex mutex_;
  std::deque<Table> copies_;
};

// Sets an empty slot to the unbuilt one; true when it was empty.
template <class Proc>
bool ASFillSlot(Proc& slot, Proc unbuilt) {
  if (slot) return false;
  slot = unbuilt;
  return true;
}

// Addresses in one array probed linearly, at most half full. The stand-in asks whether an object
// is its own for every call that names one, and a flattened page holds a hundred thousand: a set
// of nodes cost two cache misses and a division a lookup. An erase moves the entries after it back
// into the gap, so no markers of erased entries build up.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace grafon {

class PointerSet {
 public:
  bool Contains(const void* p) const {
    if (slots_.empty() || !p) return false;
    for (size_t at = SlotOf(p);; at = (at + 1) & mask_) {
      if (slots_[at] == p) return true;
      if (!slots_[at]) return false;
    }
  }
  // Adds p (not null) unless it is there.
  void Insert(const void* p) {
    if (!p) return;
    if (2 * (count_ + 1) > slots_.size()) Grow();
    size_t at = SlotOf(p);
    for (; slots_[at]; at = (at + 1) & mask_)
      if (slots_[at] == p) return;
    slots_[at] = p;
    ++count_;
  }
  void Erase(const void* p) {
    if (slots_.empty() || !p) return;
    size_t hole = SlotOf(p);
    for (; slots_[hole] != p; hole = (hole + 1) & mask_)
      if (!slots_[hole]) return;
    // An entry after the gap moves into it when the gap lies between its first slot and it.
    for (size_t next = (hole + 1) & mask_; slots_[next]; next = (next + 1) & mask_) {
      const size_t home = SlotOf(slots_[next]);
      if (((next - home) & mask_) >= ((next - hole) & mask_)) {
        slots_[hole] = slots_[next];
        hole = next;
      }
    }
    slots_[hole] = nullptr;
    --count_;
  }
  size_t Size() const { return count_; }

 private:
  size_t SlotOf(const void* p) const {
    return static_cast<size_t>((uint64_t{reinterpret_cast<uintptr_t>(p)} * 0x9E3779B97F4A7C15ull) >>
                               shift_);
  }
  void Grow() {
    std::vector<const void*> old(std::max<size_t>(64, 2 * slots_.size()), nullptr);
    old.swap(slots_);
    mask_ = slots_.size() - 1;
    shift_ = 64 - std::countr_zero(slots_.size());
    for (const void* p : old) {
      if (!p) continue;
      size_t at = SlotOf(p);
      while (slots_[at]) at = (at + 1) & mask_;
      slots_[at] = p;
    }
  }
  std::vector<const void*> slots_;
  size_t count_ = 0, mask_ = 0;
  int shift_ = 64;
};

}  // namespace grafon

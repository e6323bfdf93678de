// Keys to 32-bit values in one array probed linearly: every pixel of a picture or of a mark may
// be looked up, and most make a new entry, which a map of nodes paid for with an allocation each.
// A key's first slot comes from the top bits of its hash, so a table twice the size puts it at
// twice the place (or one on): growing walks the old table in order and fills the new one in
// order. The value ~0 marks an empty slot and cannot be kept.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace grafon {

template <class Key>
class ProbedTable {
 public:
  static constexpr uint32_t kNone = ~uint32_t{0};

  // Room for so many more keys without growing: the table is kept at most three quarters full,
  // so probes stay short.
  void Reserve(size_t more) {
    if (4 * (count_ + more) <= 3 * slots_.size()) return;
    size_t size = std::max<size_t>(64, 2 * slots_.size());
    while (3 * size < 4 * (count_ + more)) size *= 2;
    std::vector<Slot> old(size, Slot{Key{}, kNone});
    old.swap(slots_);
    mask_ = slots_.size() - 1;
    shift_ = 64 - std::countr_zero(slots_.size());
    for (const Slot& o : old)
      if (o.value != kNone) slots_[Free(o.key)] = o;
  }
  // The value kept for key, or kNone.
  uint32_t Find(Key key) const {
    if (slots_.empty()) return kNone;
    for (size_t at = SlotOf(key);; at = (at + 1) & mask_)
      if (slots_[at].value == kNone || slots_[at].key == key) return slots_[at].value;
  }
  // Keeps value for a new key and answers it with true; the value already kept and false
  // otherwise.
  std::pair<uint32_t, bool> Emplace(Key key, uint32_t value) {
    Reserve(1);
    size_t at = SlotOf(key);
    for (; slots_[at].value != kNone; at = (at + 1) & mask_)
      if (slots_[at].key == key) return {slots_[at].value, false};
    slots_[at] = Slot{key, value};
    ++count_;
    return {value, true};
  }
  // Fetches the key's first slot into the processor's caches ahead of its lookup.
  void Prefetch(Key key) const {
    if (!slots_.empty()) __builtin_prefetch(&slots_[SlotOf(key)]);
  }
  size_t Size() const { return count_; }
  size_t Bytes() const { return slots_.size() * sizeof(Slot); }
  void Clear() {
    std::fill(slots_.begin(), slots_.end(), Slot{Key{}, kNone});
    count_ = 0;
  }

 private:
  struct Slot {
    Key key;
    uint32_t value;
  };
  size_t SlotOf(Key key) const {
    return static_cast<size_t>((uint64_t{key} * 0x9E3779B97F4A7C15ull) >> shift_);
  }
  size_t Free(Key key) const {
    size_t at = SlotOf(key);
    while (slots_[at].value != kNone) at = (at + 1) & mask_;
    return at;
  }
  std::vector<Slot> slots_;
  size_t count_ = 0, mask_ = 0;
  int shift_ = 64;
};

}  // namespace grafon

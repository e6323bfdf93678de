// The engine's live objects' addresses, in a table of open addressing: a set of nodes cost an
// allocation at each object's making and a free at its end (a host font list makes hundreds a
// job), and a node's look-up a miss or two. Not locked: the caller locks.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace kernova {

template <class T>
class LiveSet {
 public:
  void Insert(const T* o) {
    if ((count_ + 1) * 2 > slots_.size()) Grow();
    const size_t i = IndexOf(o);
    if (!slots_[i]) {
      slots_[i] = o;
      ++count_;
    }
  }
  bool Contains(const T* o) const { return !slots_.empty() && slots_[IndexOf(o)] == o; }
  // Removes o; the entries after it in its run move back, so that no look-up stops short.
  void Erase(const T* o) {
    if (slots_.empty()) return;
    const size_t mask = slots_.size() - 1;
    size_t hole = IndexOf(o);
    if (!slots_[hole]) return;
    slots_[hole] = nullptr;
    --count_;
    for (size_t i = (hole + 1) & mask; slots_[i]; i = (i + 1) & mask) {
      // An entry moves into the hole when the hole lies between its home and where it sits.
      if (((i - Home(slots_[i])) & mask) >= ((i - hole) & mask)) {
        slots_[hole] = slots_[i];
        slots_[i] = nullptr;
        hole = i;
      }
    }
  }
  size_t size() const { return count_; }
  template <class Fn>
  void ForEach(Fn fn) const {
    for (const T* o : slots_)
      if (o) fn(const_cast<T*>(o));
  }

 private:
  size_t Home(const T* o) const {
    const uint64_t h = (reinterpret_cast<uintptr_t>(o) >> 4) * 0x9E3779B97F4A7C15ull;
    return static_cast<size_t>(h >> 32) & (slots_.size() - 1);
  }
  // Where o sits, or the empty slot its look-up ends at.
  size_t IndexOf(const T* o) const {
    const size_t mask = slots_.size() - 1;
    size_t i = Home(o);
    while (slots_[i] && slots_[i] != o) i = (i + 1) & mask;
    return i;
  }
  void Grow() {
    std::vector<const T*> old = std::move(slots_);
    slots_.assign(std::max<size_t>(kFirstSlots, old.size() * 2), nullptr);
    for (const T* o : old)
      if (o) slots_[IndexOf(o)] = o;
  }

  // A job's host font list holds some hundreds of objects at once: room for them from the start.
  static constexpr size_t kFirstSlots = 1024;
  std::vector<const T*> slots_;  // a power of two long, at most half full
  size_t count_ = 0;
};

}  // namespace kernova

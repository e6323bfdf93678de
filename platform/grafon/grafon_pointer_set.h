// Addresses kept in a linearly probed table. The stand-in asks whether an object is its own for
// every call that names one, and a flattened page holds a hundred thousand: a set of nodes cost
// two cache misses and a division a lookup.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/grafon/grafon_probed_table.h"

namespace grafon {

class PointerSet {
 public:
  bool Contains(const void* p) const { return p && table_.Find(Key(p)) != Table::kNone; }
  // Adds p (not null) unless it is there.
  void Insert(const void* p) {
    if (p) table_.Emplace(Key(p), 0);
  }
  void Erase(const void* p) {
    if (p) table_.Erase(Key(p));
  }
  size_t Size() const { return table_.Size(); }

 private:
  using Table = ProbedTable<uintptr_t>;
  static uintptr_t Key(const void* p) { return reinterpret_cast<uintptr_t>(p); }
  Table table_;
};

}  // namespace grafon

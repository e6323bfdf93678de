// A heap array whose element count is fixed when it is made.
#pragma once

#include <cstdint>

#include "support/core/as_errors.h"
#include "support/core/as_memory.h"

// One template for every layer: the document and imaging layers once each had a float array of
// this name, and a program linking both took one layer's constructor for the other's layout.
// A count at or above 2^32 / element size fails with the out-of-memory error before anything
// is allocated (on every pointer width).
template <class T>
class dynamicArray {
 public:
  explicit dynamicArray(uint64_t n) {
    if (n >= (uint64_t{1} << 32) / sizeof(T)) ASRaise(kASErrNoMemory);
    if (n != 0) data = static_cast<T*>(ASCallocOrRaise(static_cast<ASSize>(n), sizeof(T)));
    count = static_cast<ASUns32>(n);
  }
  dynamicArray(const dynamicArray&) = delete;
  dynamicArray& operator=(const dynamicArray&) = delete;
  ~dynamicArray() { ASFree(data); }

  T* Get() const { return data; }
  T& operator[](ASUns32 i) { return data[i]; }
  const T& operator[](ASUns32 i) const { return data[i]; }

  ASUns32 count = 0;
  T* data = nullptr;
};

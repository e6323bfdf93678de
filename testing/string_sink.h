// A write stream that appends everything written to it to a string: for tests, fuzz targets and
// benchmarks that look at what a writer produced.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "support/streams/as_stm_proc.h"

namespace lark_testing {

// The stream keeps `out`, which must outlive it.
inline ASStm OpenStringSink(std::string* out) {
  return ASStmOpenOnWriteProc(
      [](const uint8_t* bytes, int32_t count, void* data) {
        static_cast<std::string*>(data)->append(reinterpret_cast<const char*>(bytes),
                                                static_cast<std::size_t>(count));
      },
      nullptr, out);
}

}  // namespace lark_testing

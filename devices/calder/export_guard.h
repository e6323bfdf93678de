// Exports of the device libraries call one operation of the API object and
// let nothing escape into the host: any exception becomes the failure value.
#pragma once

#include <cstdint>
#include <type_traits>
#include <utility>

#define DEVICE_EXPORT extern "C" __attribute__((visibility("default")))

namespace calder {

// Byte booleans of the exports: 1 true, 0 false.
using ByteBool = uint8_t;

template <class Fallback, class Op>
auto Guarded(Fallback fallback, Op&& op) noexcept {
  using R = decltype(op());
  using Out = std::conditional_t<std::is_same_v<R, bool>, ByteBool, R>;
  try {
    return static_cast<Out>(std::forward<Op>(op)());
  } catch (...) {
    return static_cast<Out>(fallback);
  }
}

}  // namespace calder

// The C library's additive-feedback generator (the default rand() state of
// glibc), kept per call so the host's own generator is left alone.
#pragma once

#include <cstdint>

namespace sequora {

class RandomSource {
 public:
  explicit RandomSource(uint32_t seed) { Seed(seed); }

  void Seed(uint32_t seed) {
    if (seed == 0) seed = 1;
    int32_t word = static_cast<int32_t>(seed);
    state_[0] = word;
    for (int i = 1; i < kDegree; ++i) {
      // 16807 * word mod (2^31 - 1) without overflowing 32 bits.
      const int32_t hi = word / 127773;
      const int32_t lo = word % 127773;
      word = 16807 * lo - 2836 * hi;
      if (word < 0) word += 2147483647;
      state_[i] = word;
    }
    front_ = kSeparation;
    rear_ = 0;
    for (int i = 0; i < kDegree * 10; ++i) Next();
  }

  // A value in [0, 2^31 - 1], as rand() would give.
  int32_t Next() {
    const uint32_t val =
        static_cast<uint32_t>(state_[front_]) + static_cast<uint32_t>(state_[rear_]);
    state_[front_] = static_cast<int32_t>(val);
    if (++front_ == kDegree) front_ = 0;
    if (++rear_ == kDegree) rear_ = 0;
    return static_cast<int32_t>(val >> 1);
  }

  // rand() % k for k > 0.
  int32_t Below(int32_t k) { return Next() % k; }

 private:
  static constexpr int kDegree = 31;
  static constexpr int kSeparation = 3;
  int32_t state_[kDegree];
  int front_ = 0;
  int rear_ = 0;
};

}  // namespace sequora

// The message sequence both ends of a test exchange derive from a seed.
#pragma once

#include <cstdint>
#include <string>

namespace kavrin_peer {

// xorshift64*: the same numbers in every process and build.
class MessageSource {
 public:
  explicit MessageSource(std::uint64_t seed) : state_(seed * 2654435761u + 1) {}
  std::uint64_t Next() {
    state_ ^= state_ >> 12;
    state_ ^= state_ << 25;
    state_ ^= state_ >> 27;
    return state_ * 2685821657736338717ull;
  }
  // A message of random length 0..max_size with random bytes.
  std::string Message(int max_size) {
    std::string m(static_cast<std::size_t>(Next() % (static_cast<std::uint64_t>(max_size) + 1)),
                  '\0');
    for (char& c : m) c = static_cast<char>(Next() >> 56);
    return m;
  }

 private:
  std::uint64_t state_;
};

}  // namespace kavrin_peer

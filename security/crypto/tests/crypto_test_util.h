// Helpers of the algorithm tests: hex text, objects made through the entries, and a fixture
// parameter that runs each case on the portable routines and on the instruction-set ones.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "security/crypto/crypto.h"
#include "security/crypto/crypto_methods.h"
#include "support/core/tests/thread_env.h"

namespace crypto_test {

inline std::vector<uint8_t> Bytes(const std::string& hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  return out;
}

inline std::string Hex(const uint8_t* data, size_t length) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < length; ++i) {
    out += kDigits[data[i] >> 4];
    out += kDigits[data[i] & 15];
  }
  return out;
}
inline std::string Hex(const std::vector<uint8_t>& data) { return Hex(data.data(), data.size()); }

// Deterministic filler bytes.
inline std::vector<uint8_t> Filler(size_t length, uint32_t seed) {
  std::vector<uint8_t> out(length);
  for (auto& b : out) {
    seed = seed * 1103515245u + 12345u;
    b = static_cast<uint8_t>(seed >> 16);
  }
  return out;
}

// Runs the test once with the instruction-set routines allowed (where the processor has them)
// and once with the portable routines only.
class AccelTest : public ::testing::TestWithParam<bool> {
 protected:
  AccelTest() : env_(false, 0, false) { CryptoSetAccelAllowed(GetParam()); }
  ~AccelTest() override { CryptoSetAccelAllowed(true); }
  ThreadEnv env_;
};

inline std::string AccelName(const ::testing::TestParamInfo<bool>& info) {
  return info.param ? "Accelerated" : "Portable";
}

}  // namespace crypto_test

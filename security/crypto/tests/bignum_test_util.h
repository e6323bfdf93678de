// Helpers of the multi-precision and curve tests: records made from hex text and read back.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "security/crypto/crypto_bignum.h"
#include "security/crypto/tests/crypto_test_util.h"

namespace bignum_test {

// A record freed with the test's scope.
class Num {
 public:
  Num() { CryptoBigNumInit(&n_); }
  explicit Num(const std::string& hex) : Num() { Set(hex); }
  ~Num() { CryptoBigNumFree(&n_); }
  Num(const Num&) = delete;
  Num& operator=(const Num&) = delete;
  void Set(const std::string& hex) {
    std::string even = hex.size() % 2 ? "0" + hex : hex;
    const std::vector<uint8_t> bytes = crypto_test::Bytes(even);
    EXPECT_EQ(CryptoBigNumFromBytes(bytes.data(), static_cast<uint32_t>(bytes.size()), &n_), 0);
  }
  // Lower-case hex without leading zeros ("0" for zero).
  std::string Hex() const {
    std::vector<uint8_t> out(4 * static_cast<size_t>(n_.length) + 4);
    uint32_t length = 0;
    if (CryptoBigNumToBytes(&n_, static_cast<uint32_t>(out.size()), &length, out.data()) != 0)
      return "<bad>";
    std::string hex = crypto_test::Hex(out.data(), length);
    const size_t first = hex.find_first_not_of('0');
    return first == std::string::npos ? "0" : hex.substr(first);
  }
  CryptoBigNum* get() { return &n_; }

 private:
  CryptoBigNum n_;
};

// Hex of `words` random words whose top word is non-zero.
inline std::string RandomHex(uint32_t& seed, int words, bool topBit = false) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (int i = 0; i < words * 8; ++i) {
    seed = seed * 1103515245u + 12345u;
    hex += kDigits[(seed >> 16) & 15];
  }
  if (hex[0] == '0') hex[0] = '1';
  if (topBit) hex[0] = kDigits[8 | (hex[0] - '0' <= 9 ? hex[0] - '0' : hex[0] - 'a' + 10)];
  return hex;
}

}  // namespace bignum_test

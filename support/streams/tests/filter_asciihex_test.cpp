#include <gtest/gtest.h>

#include "support/streams/as_filter_asciihex.h"
#include "support/streams/tests/filter_test_util.h"

using namespace stream_testing;

namespace {

std::string Encode(const std::string& data, uint16_t noEndMarker = 0) {
  ASASCIIEncodeParams params{0, noEndMarker};
  return EncodeWith(
      [&](ASStm s) { return ASCIIHexEncodeFilterOpen(s, &params, nullptr, nullptr); }, data);
}

TEST(ASCIIHexEncode, LineLayout) {
  EXPECT_EQ(Encode("\x01\xAB"), "01AB>");
  EXPECT_EQ(Encode("\x01\xAB", 1), "01AB");
  EXPECT_EQ(Encode(""), ">");
  const std::string enc = Encode(std::string(40, '\x5C'));
  std::string expect;
  for (int i = 0; i < 32; ++i) expect += "5C";
  expect += "\n";
  for (int i = 0; i < 8; ++i) expect += "5C";
  expect += ">";
  EXPECT_EQ(enc, expect);
  // Exactly 32 bytes end their line, so the end marker starts a new one.
  EXPECT_EQ(Encode(std::string(32, '\0')), std::string(64, '0') + "\n>");
}

}  // namespace

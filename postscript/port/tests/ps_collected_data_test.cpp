/*
 * Feeds a collector the same data cut into writes of chosen sizes, then checks that its pieces
 * join up to the input and that the end text is noticed wherever a cut falls, while a partial end
 * text is not.
 */
#include "postscript/port/ps_collected_data.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <string>
#include <vector>

namespace {

// The data handed over in writes of the given sizes (the last write takes the rest).
PSCollectedData Collect(const std::string& data, const std::vector<size_t>& writes) {
  PSCollectedData collected("%%EndOfPassThruData");
  size_t at = 0;
  for (size_t i = 0; at < data.size(); ++i) {
    const size_t n = i < writes.size() ? std::min(writes[i], data.size() - at) : data.size() - at;
    collected.Append(reinterpret_cast<const uint8_t*>(data.data()) + at, n);
    at += n;
  }
  return collected;
}

TEST(PSCollectedDataTest, KeepsTheBytesAndFindsTheEndTextWhereverTheWritesCutIt) {
  std::string bytes;
  // The i / 251 term shifts the pattern as it goes, so it does not simply repeat every 256 bytes
  // and a lost or swapped piece can show up in the comparison.
  for (int i = 0; i < 3 * static_cast<int>(PSCollectedData::kPiece) + 77; ++i)
    bytes += static_cast<char>((i * 37 + i / 251) & 0xff);
  const std::string end = "%%EndOfPassThruData";
  const struct {
    size_t endAt;  // npos: no end text
    std::vector<size_t> writes;
  } cases[] = {
      {std::string::npos, {4096, 4096}},
      {std::string::npos, {1, 1, 1, 100000}},
      {0, {}},
      {100, {110}},                                              // cut inside the text
      {100, {101, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}},             // a byte a write through it
      {PSCollectedData::kPiece - 5, {PSCollectedData::kPiece}},  // across two pieces
      {bytes.size() - end.size(), {7}},
  };
  for (const auto& c : cases) {
    std::string data = bytes;
    if (c.endAt != std::string::npos) data.replace(c.endAt, end.size(), end);
    SCOPED_TRACE(c.endAt);
    const PSCollectedData collected = Collect(data, c.writes);
    EXPECT_EQ(collected.HoldsEnd(), c.endAt != std::string::npos);
    EXPECT_EQ(collected.Size(), data.size());
    std::string joined;
    for (const std::string& piece : collected.Pieces()) {
      EXPECT_LE(piece.size(), PSCollectedData::kPiece);
      joined += piece;
    }
    EXPECT_EQ(joined, data);
  }
}

TEST(PSCollectedDataTest, APartOfTheEndTextIsNotTheEndText) {
  const std::string data = "abc%%EndOfPassThruDat" + std::string(50, 'x') + "%%EndOfPass";
  // The writes are "abc", "%%End" and "OfPassThruDat", so the 18 matching characters stop exactly
  // at a write's end. The next write starts with x, where a match carried over has to be dropped.
  EXPECT_FALSE(Collect(data, {3, 5, 13}).HoldsEnd());
}

}  // namespace

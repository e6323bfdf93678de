#include "platform/grafon/grafon_colour_cache.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace grafon {
namespace {

// A picture's row of colours: runs of one colour, colours met again later, and more distinct
// colours than the table first holds, so it grows between rows and within the first.
std::vector<uint8_t> Row(int32_t components, int row, int width) {
  std::vector<uint8_t> samples;
  for (int x = 0; x < width; ++x) {
    const int colour = x % 7 == 0 ? 3 : (x / 2) * 31 + row * 5;  // pairs make runs
    for (int32_t c = 0; c < components; ++c)
      samples.push_back(static_cast<uint8_t>((colour >> (3 * c)) + c * 17));
  }
  return samples;
}

TEST(ColourCacheTest, RowsGiveTheIndicesColourByColourLookupsGive) {
  for (const int32_t components : {1, 3, 4, 5}) {
    SCOPED_TRACE(components);
    ColourCache byRow(nullptr, components, nullptr, 3);
    ColourCache byColour(nullptr, components, nullptr, 3);
    for (int row = 0; row < 40; ++row) {
      const int width = 300 + row;
      const std::vector<uint8_t> samples = Row(components, row, width);
      std::vector<uint32_t> indices(width);
      byRow.AddRow(samples.data(), indices.size(), indices.data());
      for (int x = 0; x < width; ++x)
        ASSERT_EQ(indices[x], byColour.Add(&samples[static_cast<size_t>(x) * components]))
            << "row " << row << " pixel " << x;
    }
    EXPECT_EQ(byRow.Size(), byColour.Size());
    EXPECT_GT(byRow.Size(), 64u);
  }
}

TEST(ColourCacheTest, AColourKeepsItsIndexAndAnEmptyRowAddsNothing) {
  ColourCache cache(nullptr, 4, nullptr, 3);
  const uint8_t cyan[4] = {255, 0, 0, 0}, black[4] = {0, 0, 0, 255};
  const uint32_t first = cache.Add(cyan);
  cache.AddRow(nullptr, 0, nullptr);
  const uint8_t row[12] = {0, 0, 0, 255, 255, 0, 0, 0, 0, 0, 0, 255};
  uint32_t indices[3] = {};
  cache.AddRow(row, 3, indices);
  EXPECT_EQ(indices[1], first);
  EXPECT_EQ(indices[0], indices[2]);
  EXPECT_EQ(indices[0], cache.Add(black));
  EXPECT_EQ(cache.Size(), 2u);
}

}  // namespace
}  // namespace grafon

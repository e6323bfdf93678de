// Pattern search in memory blocks and the fixed-range test.
#include <gtest/gtest.h>

#include <cstring>

#include "support/core/as_fixed.h"
#include "support/core/as_memory.h"

namespace {

// The word startxref begins at offsets 5 and 19 of the 28 bytes, and its x at 24 is the last one.
TEST(MemSearch, FirstAndLastOccurrence) {
  const char text[] = "xrefAstartxref%%EOFstartxref";
  const ASSize n = std::strlen(text);
  EXPECT_EQ(ASMemSearch(text, n, "startxref", 9), text + 5);
  EXPECT_EQ(ASMemSearchLast(text, n, "startxref", 9), text + 19);
  EXPECT_EQ(ASMemSearch(text, n, "xref", 4), text);
  EXPECT_EQ(ASMemSearchLast(text, n, "x", 1), text + 24);
  // The pattern may end exactly at the block's end, never beyond it.
  EXPECT_EQ(ASMemSearch(text + 19, 9, "startxref", 9), text + 19);
  // One byte less cuts the final f, so the search falls back to the match at 5.
  EXPECT_EQ(ASMemSearchLast(text, n - 1, "startxref", 9), text + 5);
  EXPECT_EQ(ASMemSearch(text, 3, "xref", 4), nullptr);
  EXPECT_EQ(ASMemSearch(text, n, "trailer", 7), nullptr);
  EXPECT_EQ(ASMemSearchLast(text, n, "trailer", 7), nullptr);
  // An empty pattern is not found here, whereas ASMemFind returns the block's start for one.
  EXPECT_EQ(ASMemSearch(text, n, "", 0), nullptr);
  EXPECT_EQ(ASMemSearchLast(nullptr, 0, "a", 1), nullptr);
}

TEST(DoubleFitsFixed, InclusiveBounds) {
  EXPECT_TRUE(ASDoubleFitsFixed(32768.0));
  EXPECT_TRUE(ASDoubleFitsFixed(-32768.0));
  EXPECT_TRUE(ASDoubleFitsFixed(0.5));
  EXPECT_FALSE(ASDoubleFitsFixed(32768.0001));
  EXPECT_FALSE(ASDoubleFitsFixed(-32768.5));
  // NaN fails ordered comparisons, so the check has to ask whether the value is inside the bounds,
  // not whether it is outside.
  EXPECT_FALSE(ASDoubleFitsFixed(__builtin_nan("")));
}

}  // namespace

// PDF date text: the formatter's zone suffixes and cut, and the parser's answers.
#include "document/date/pd_date.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(PDDate, FormatZonesAndCut) {
  struct Case {
    ASInt16 offset;
    const char* text;
  };
  const Case cases[] = {{0, "D:20260102030405Z"},
                        {3, "D:20260102030405+01'30'"},
                        {-10, "D:20260102030405-05'00'"},
                        {-47, "D:20260102030405-23'30'"},
                        {kASTimeNoOffset, "D:20260102030405"}};
  for (const Case& c : cases) {
    ASTimeRec date{2026, 1, 2, 3, 4, 5, 0, 5, c.offset};
    char buffer[64];
    EXPECT_STREQ(PDDate_Format(&date, buffer, sizeof buffer), c.text);
    ASTimeRec back{};
    ASSERT_TRUE(PDDate_Parse(buffer, &back)) << c.text;
    EXPECT_EQ(back.year, 2026);
    EXPECT_EQ(back.month, 1);
    EXPECT_EQ(back.date, 2);
    EXPECT_EQ(back.hour, 3);
    EXPECT_EQ(back.second, 5);
    EXPECT_EQ(back.gmtOffset, c.offset);
  }
  ASTimeRec date{2026, 1, 2, 3, 4, 5, 0, 5, 0};
  char small[6];
  EXPECT_STREQ(PDDate_Format(&date, small, sizeof small), "D:202");
}

TEST(PDDate, ParseRefusesWhatIsNotADate) {
  ASTimeRec date{};
  for (const char* text : {"", "D:", "yesterday", "D:2026133", "D:20260230", "D:2026+5"}) {
    EXPECT_FALSE(PDDate_Parse(text, &date)) << text;
  }
  EXPECT_FALSE(PDDate_Parse(nullptr, &date));
  EXPECT_TRUE(PDDate_Parse("D:2026", &date));
  EXPECT_EQ(date.month, 1);
}

}  // namespace

// PDF date text: the formatter's zone suffixes and cut, the parser's answers and field limits,
// and the two-digit-year repair.
#include "document/date/pd_date.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Offsets count half hours, so -11 is 330 minutes and prints as -05'30'. Each case is formatted
// and then parsed back, which holds both functions to the same reading of the zone;
// kASTimeNoOffset lies below -47 and so leaves no suffix.
TEST(PDDate, FormatZonesAndCut) {
  struct Case {
    ASInt16 offset;
    const char* text;
  };
  const Case cases[] = {{0, "D:20240131235959Z"},
                        {-11, "D:20240131235959-05'30'"},
                        {1, "D:20240131235959+00'30'"},
                        {3, "D:20240131235959+01'30'"},
                        {-47, "D:20240131235959-23'30'"},
                        {kASTimeNoOffset, "D:20240131235959"}};
  for (const Case& c : cases) {
    ASTimeRec date{2024, 1, 31, 23, 59, 59, 0, 0, c.offset};
    char buffer[64];
    EXPECT_STREQ(PDDate_Format(&date, buffer, sizeof buffer), c.text);
    ASTimeRec back{};
    ASSERT_TRUE(PDDate_Parse(buffer, &back)) << c.text;
    EXPECT_EQ(back.year, 2024);
    EXPECT_EQ(back.month, 1);
    EXPECT_EQ(back.date, 31);
    EXPECT_EQ(back.hour, 23);
    EXPECT_EQ(back.minute, 59);
    EXPECT_EQ(back.second, 59);
    // A date without a zone reads back as zone 0.
    EXPECT_EQ(back.gmtOffset, c.offset == kASTimeNoOffset ? 0 : c.offset);
  }
  // Ten bytes hold nine characters and the terminator, so the cut falls inside the day and keeps
  // only its first digit, 3.
  ASTimeRec date{2024, 1, 31, 23, 59, 59, 0, 0, 0};
  char ten[10];
  EXPECT_STREQ(PDDate_Format(&date, ten, sizeof ten), "D:2024013");
}

TEST(PDDate, FormatOutOfRangeFieldsStaysInsideTheBuffer) {
  // Every field at its widest makes 45 characters; the buffer ends with its terminator.
  ASTimeRec date{-32768, -32768, -32768, -32768, -32768, -32768, 0, 0, -32};
  // The buffer is longer than the 32 bytes the formatter is told about, and the filler makes a
  // write past that limit show at index 32.
  char buffer[40];
  std::memset(buffer, 'x', sizeof buffer);
  PDDate_Format(&date, buffer, 32);
  EXPECT_EQ(std::strlen(buffer), 31u);
  EXPECT_EQ(buffer[32], 'x');
  char wide[64];
  PDDate_Format(&date, wide, sizeof wide);
  // Two characters for "D:", six fields of six characters (-32768) and seven for -16'00' add up to
  // 45.
  EXPECT_EQ(std::strlen(wide), 45u);
}

TEST(PDDate, ParseFieldsZonesAndFailures) {
  struct Case {
    const char* text;
    bool ok;
    ASInt16 month, day, hour, zone;
  };
  // Month 00 is accepted while day 00 is not. A zone of +05 without its apostrophe is too short to
  // be read and leaves 0. +24'00' passes the hour check with 48 half hours and fails at the
  // stricter check after the minutes.
  const Case cases[] = {
      {"D:2024", true, 1, 1, 0, 0},
      {"2024", true, 1, 1, 0, 0},
      {"D:202400", true, 0, 1, 0, 0},
      {"D:20240131235959+05'30'", true, 1, 31, 23, 11},
      {"D:20240131235959-05'30'", true, 1, 31, 23, -11},
      {"D:20240131235959-05'", true, 1, 31, 23, -10},
      {"D:20240131235959Z", true, 1, 31, 23, 0},
      {"D:20240131235959+05", true, 1, 31, 23, 0},
      {"D:202413", false, 0, 0, 0, 0},
      {"D:20240100", false, 0, 0, 0, 0},
      {"D:2024013124", false, 0, 0, 0, 0},
      {"D:202401312360", false, 0, 0, 0, 0},
      {"D:20240131235960", false, 0, 0, 0, 0},
      {"D:20240131235959+24'00'", false, 0, 0, 0, 0},
      {"D:20240131235959+25'", false, 0, 0, 0, 0},
      {"D:20240131235959*05'00'", false, 0, 0, 0, 0},
      {"D:20240131235959+05:00'", false, 0, 0, 0, 0},
      {"D:202", false, 0, 0, 0, 0},
      {"yesterday", false, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ASTimeRec date{};
    ASSERT_EQ(PDDate_Parse(c.text, &date) != 0, c.ok);
    // A failed parse may leave some fields filled, so fields are compared for accepted texts only.
    if (!c.ok) continue;
    EXPECT_EQ(date.year, 2024);
    EXPECT_EQ(date.month, c.month);
    EXPECT_EQ(date.date, c.day);
    EXPECT_EQ(date.hour, c.hour);
    EXPECT_EQ(date.gmtOffset, c.zone);
  }
  ASTimeRec date{};
  EXPECT_FALSE(PDDate_Parse(nullptr, &date));
  EXPECT_FALSE(PDDate_Parse("D:2024", nullptr));
}

TEST(PDDate, TwoDigitYearRepair) {
  char repaired[] = "D:191000101120000";
  EXPECT_TRUE(PDDateRepairTwoDigitYear(repaired));
  EXPECT_STREQ(repaired, "D:20000101120000");
  // These are refused for their length (18 and 16 characters) or, at the right 17, for starting
  // with D:199 instead of D:191; a refused text must stay unchanged.
  for (const char* text : {"D:1910001011200000", "D:20000101120000", "D:19900101120000Z"}) {
    std::string copy = text;
    EXPECT_FALSE(PDDateRepairTwoDigitYear(copy.data())) << text;
    EXPECT_EQ(copy, text);
  }
}

}  // namespace

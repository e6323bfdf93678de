/*
 * Exercises the date, time span and PDF date functions against fixed expected values and, for
 * seconds-to-calendar conversion, against Python's datetime. At and Utc build date records from a
 * count of seconds or from one-based calendar fields; Fields and Span turn results into text, so
 * one string comparison covers a whole record. Text without a zone is read as local time, so the
 * tests that depend on it hold a ZoneScope while they run. Random inputs come from generators with
 * constant seeds.
 */
#include <cstdlib>
#include <ctime>
#include <random>
#include <string>

#include "support/core/as_dates.h"
#include "support/core/tests/thread_env.h"
#include "test_support.h"

namespace {

// Pins the process time zone for one test.
class ZoneScope {
 public:
  // Copies the old value into a string before setenv runs, because the pointer from getenv can be
  // invalidated by a later change to the environment.
  explicit ZoneScope(const char* tz) {
    const char* old = std::getenv("TZ");
    // Tells an unset variable from one set to an empty string, so the destructor can restore
    // either state exactly.
    had_ = old != nullptr;
    if (had_) old_ = old;
    setenv("TZ", tz, 1);
    // The C library keeps its own parsed zone data; tzset makes it read the new TZ at once.
    tzset();
  }
  // Puts back the earlier zone or removes the variable. TZ belongs to the whole process, so nested
  // scopes must end in reverse order and no other thread may use local time meanwhile.
  ~ZoneScope() {
    if (had_) {
      setenv("TZ", old_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  bool had_;
  std::string old_;
};

// Months and days are stored from zero, so one is added to each for printing. The weekday is
// printed as stored, with Monday as 0: the epoch, a Thursday, gives w3. The offset is left out,
// since the stored fields are in UTC.
std::string Fields(const ASDateRec& d) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d w%d", d.year, d.month + 1,
                d.day + 1, d.hour, d.minute, d.second, d.weekday);
  return buf;
}

// The offset is set after the fields are filled and does not move them: it affects how the date is
// shown, not which instant it is.
ASDateRec At(ASInt64 seconds, ASInt32 offset = 0) {
  ASDateRec d{};
  ASDateSetSeconds(&d, seconds);
  d.offset = offset;
  return d;
}

// Takes month and day counted from 1, unlike the stored record. kASTimeNoOffset makes the fields
// count as UTC whatever the process zone is. The casts are needed because brace initialization
// refuses to narrow int to 16 bits.
ASDateRec Utc(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
  ASTimeRec rec = {static_cast<ASInt16>(y),
                   static_cast<ASInt16>(mo),
                   static_cast<ASInt16>(d),
                   static_cast<ASInt16>(h),
                   static_cast<ASInt16>(mi),
                   static_cast<ASInt16>(s),
                   0,
                   0,
                   kASTimeNoOffset};
  ASDateRec date{};
  ASDateSetTimeRec(&date, &rec);
  return date;
}

// Prints each component with its own sign and without normalizing, so an odd result such as -1
// days stays visible.
std::string Span(const ASTimeSpanRec& s) {
  return std::to_string(s.years) + "y " + std::to_string(s.months) + "m " + std::to_string(s.days) +
         "d " + std::to_string(s.hours) + "h " + std::to_string(s.minutes) + "min " +
         std::to_string(s.seconds) + "s";
}

TEST(DatesLayout, RecordSizes) {
  EXPECT_EQ(sizeof(ASTimeRec), 18u);  // nine 16-bit fields
  // Six 32-bit counts, from years to seconds, with no padding.
  EXPECT_EQ(sizeof(ASTimeSpanRec), 24u);
}

TEST(Dates, LeapYearsAndMonthLengths) {
  // A century is a leap year only when 400 divides it, so 1900 and 2100 fail while 2000 passes.
  EXPECT_FALSE(ASIsLeapYear(1900));
  EXPECT_TRUE(ASIsLeapYear(2000));
  EXPECT_TRUE(ASIsLeapYear(2004));
  EXPECT_FALSE(ASIsLeapYear(2100));
  // The rule also holds below zero: -4 is divisible by 4 and not by 100.
  EXPECT_TRUE(ASIsLeapYear(-4));
  // The month index starts at zero, so 1 is February, 8 is September and 11 is December.
  EXPECT_EQ(ASDaysInMonth(1, 2008), 29);
  EXPECT_EQ(ASDaysInMonth(1, 2007), 28);
  EXPECT_EQ(ASDaysInMonth(8, 2007), 30);
  EXPECT_EQ(ASDaysInMonth(11, 2007), 31);
  // An index past December yields 30 instead of an error.
  EXPECT_EQ(ASDaysInMonth(12, 2007), 30);
  // Both end years are left out of the count: 1996 and 2004 are leap years themselves, yet only
  // 2000 is counted.
  EXPECT_EQ(ASLeapYearsBetween(1996, 2004), 1);  // 2000
  // The order of the two years makes no difference.
  EXPECT_EQ(ASLeapYearsBetween(2004, 1996), 1);
  EXPECT_EQ(ASLeapYearsBetween(1899, 1905), 1);  // 1904, not 1900
  EXPECT_EQ(ASLeapYearsBetween(2000, 2001), 0);
}

TEST(Dates, SecondsToFieldsAgreesWithPython) {
  EXPECT_EQ(Fields(At(0)), "1970-01-01 00:00:00 w3");
  EXPECT_EQ(Fields(At(951782400)), "2000-02-29 00:00:00 w1");
  std::mt19937_64 rng(7);
  // These limits are 0001-01-01 00:00:00 and 9999-12-31 23:59:59, the range that Python's datetime
  // can represent.
  std::uniform_int_distribution<ASInt64> pick(-62135596800LL, 253402300799LL);  // years 1..9999
  std::string input, ours;
  for (int i = 0; i < 300; ++i) {
    // The first four values are -1, 86399, 172799 and 259199, each the last second of a day. The
    // first lies before the epoch, where division that truncates toward zero would pick the wrong
    // day.
    ASInt64 s = i < 4 ? ASInt64{-1} + i * 86400 : pick(rng);
    input += std::to_string(s) + "\n";
    ASDateRec d = At(s);
    ours += Fields(d) + "\n";
    // And back: the fields give the same seconds.
    ASDateRec again = Utc(d.year, d.month + 1, d.day + 1, d.hour, d.minute, d.second);
    EXPECT_EQ(again.seconds, s);
  }
  // All 300 values go through one Python process. Adding a timedelta to a plain epoch keeps the
  // local zone out of the reference, and Python's weekday() also counts from Monday as 0.
  std::string python = lark_testing::RunPython(
      "import sys, datetime\n"
      "epoch = datetime.datetime(1970, 1, 1)\n"
      "for line in sys.stdin:\n"
      "    d = epoch + datetime.timedelta(seconds=int(line))\n"
      "    print('%04d-%02d-%02d %02d:%02d:%02d w%d' % (d.year, d.month, d.day, d.hour, d.minute,"
      " d.second, d.weekday()))\n",
      input);
  EXPECT_EQ(ours, python);
}

TEST(Dates, TimeRecordsAreValidatedAndCarryTheirOffset) {
  // The last field counts half hours: 4 becomes an offset of 120 minutes, and 13:05:09 local is
  // stored as 11:05:09 UTC.
  ASTimeRec rec = {2008, 6, 30, 13, 5, 9, 0, 0, 4};  // +2 hours
  ASDateRec d{};
  ASDateSetTimeRec(&d, &rec);
  EXPECT_EQ(d.offset, 120);
  EXPECT_EQ(Fields(d), "2008-06-30 11:05:09 w0");
  ASTimeRec back{};
  // Reading back adds the offset again, so the hour is 13. This record counts weekdays from
  // Sunday, so the same Monday is 1 here and w0 in Fields.
  ASDateGetTimeRec(&d, &back);
  EXPECT_EQ(back.hour, 13);
  EXPECT_EQ(back.gmtOffset, 4);
  EXPECT_EQ(back.dayOfWeek, 1);  // Monday, counted from Sunday
  // The UTC variant ignores the stored offset and reports zero for it.
  ASDateGetTimeRecUTC(&d, &back);
  EXPECT_EQ(back.hour, 11);
  EXPECT_EQ(back.gmtOffset, 0);

  // Each entry breaks one field: 29 February in a common year, months 13 and 0, hour 24, minute
  // 60, second 60 and a negative year. Second 60 is refused, so leap seconds cannot be expressed.
  const ASTimeRec kBad[] = {
      {2007, 2, 29, 0, 0, 0, 0, 0, 0}, {2008, 13, 1, 0, 0, 0, 0, 0, 0},
      {2008, 0, 1, 0, 0, 0, 0, 0, 0},  {2008, 1, 1, 24, 0, 0, 0, 0, 0},
      {2008, 1, 1, 0, 60, 0, 0, 0, 0}, {2008, 1, 1, 0, 0, 60, 0, 0, 0},
      {-1, 1, 1, 0, 0, 0, 0, 0, 0},
  };
  for (const ASTimeRec& bad : kBad) {
    EXPECT_EQ(RaisedBy([&] { ASDateSetTimeRec(&d, &bad); }), kASErrBadParm)
        << bad.year << "-" << bad.month << "-" << bad.date;
  }
}

TEST(Dates, SpanArithmeticRollsThroughMonths) {
  ASDateRec d = Utc(2008, 1, 31);
  ASTimeSpanRec oneMonth = {0, 1, 0, 0, 0, 0};
  // The month is added before the day is resolved: 31 February 2008 is two days past the 29th,
  // which makes it 2 March.
  ASDateAddSpan(&d, &oneMonth);
  EXPECT_EQ(Fields(d), "2008-03-02 00:00:00 w6") << "31 February rolls into March";
  ASDateRec e = Utc(2007, 12, 31, 23, 59, 59);
  // Traced from 2007-12-31 23:59:59: one year and 13 months lead to 2010-01-31, the day to 1
  // February, and the last second carries over midnight to 2 February.
  ASTimeSpanRec carry = {1, 13, 1, 0, 0, 1};
  ASDateAddSpan(&e, &carry);
  EXPECT_EQ(Fields(e), "2010-02-02 00:00:00 w1");
  // Undoing the span happens to be exact here: back to 2008-01-02 by years and months, then one
  // day and one second. Month arithmetic is not reversible in general, as the 31 January case
  // shows.
  ASDateSubtractSpan(&e, &carry);
  EXPECT_EQ(Fields(e), "2007-12-31 23:59:59 w0");
  ASDateRec early = Utc(1, 3, 1);
  ASTimeSpanRec years = {5, 0, 0, 0, 0, 0};
  ASDateSubtractSpan(&early, &years);
  EXPECT_EQ(early.year, 0) << "a year below 0 becomes 0";
  ASDateAddSeconds(&d, 86400);
  EXPECT_EQ(d.day + 1, 3);
  // Instants whose calendar fields would not fit are refused, and the date is left as it was.
  EXPECT_EQ(RaisedBy([&] { ASDateAddSeconds(&d, INT64_MAX); }), kASErrOverflow);
  // INT64_MIN has no positive counterpart, so subtraction cannot be done by simply negating the
  // argument.
  EXPECT_EQ(RaisedBy([&] { ASDateSubtractSeconds(&d, INT64_MIN); }), kASErrOverflow);
  ASTimeSpanRec huge = {INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX};
  EXPECT_EQ(RaisedBy([&] { ASDateAddSpan(&d, &huge); }), kASErrOverflow);
  // Still 3 March: the three refused calls changed nothing.
  EXPECT_EQ(d.day + 1, 3);
  ASDateSubtractSeconds(&d, 3 * 86400);
  EXPECT_EQ(Fields(d), "2008-02-29 00:00:00 w4");
}

TEST(Dates, DifferenceBorrowsInBothOrders) {
  // The span is the same whichever date comes first. Going from 31 January to 1 March gives 2
  // months and -30 days; one borrowed month of 29 days leaves 1 month and -1 day, so a day count
  // can remain negative.
  struct Case {
    ASDateRec a, b;
    const char* span;
  } kCases[] = {
      {Utc(2008, 1, 15), Utc(2008, 3, 10), "0y 1m 24d 0h 0min 0s"},  // February 2008 lends 29 days
      {Utc(2007, 12, 31, 23), Utc(2008, 1, 1, 1), "0y 0m 0d 2h 0min 0s"},
      {Utc(2008, 1, 31), Utc(2008, 3, 1), "0y 1m -1d 0h 0min 0s"},
      {Utc(2000, 5, 20, 10, 30, 15), Utc(2008, 5, 20, 10, 30, 15), "8y 0m 0d 0h 0min 0s"},
      {Utc(2008, 3, 1, 0, 0, 0), Utc(2008, 3, 1, 0, 0, 1), "0y 0m 0d 0h 0min 1s"},
      // A borrow from the seconds that cascades to a month measures it from the earlier date.
      {Utc(2008, 2, 1, 0, 0, 30), Utc(2008, 3, 1, 0, 0, 10), "0y 0m 28d 23h 59min 40s"},
  };
  for (const Case& c : kCases) {
    ASTimeSpanRec forward, backward;
    ASDateDifference(&c.a, &c.b, &forward);
    ASDateDifference(&c.b, &c.a, &backward);
    EXPECT_EQ(Span(forward), c.span) << Fields(c.a) << " .. " << Fields(c.b);
    EXPECT_EQ(Span(backward), c.span) << Fields(c.b) << " .. " << Fields(c.a);
  }
  ASDateRec base = Utc(2008, 1, 31);
  ASTimeSpanRec month = {0, 1, 0, 0, 0, 0}, days = {0, 0, 30, 0, 0, 0};
  // The spans are compared by the dates they reach from the base: 2 March for one month, 1 March
  // for 30 days.
  EXPECT_EQ(ASTimeSpanCompare(&month, &days, &base), 1) << "31 Jan + 1 month is 2 March";
  // Without a base the spans start at 1 January 1970, where one month is 31 days.
  EXPECT_EQ(ASTimeSpanCompare(&month, &days, nullptr), 1) << "from the epoch: 31 vs 30 days";
  ASTimeSpanRec between;
  ASTimeSpanDifference(&month, &days, &base, &between);
  EXPECT_EQ(Span(between), "0y 0m 1d 0h 0min 0s") << "2 March against 1 March";
}

TEST(DatesText, FormatsWithAndWithoutOffset) {
  ASTimeRec rec = {2008, 6, 30, 13, 5, 9, 0, 0, 4};
  ASDateRec local{};
  ASDateSetTimeRec(&local, &rec);
  // Changing only the offset keeps the instant. All three dates are 11:05:09 UTC, and the western
  // one at -330 minutes shows 05:35:09.
  ASDateRec utc = local;
  utc.offset = 0;
  ASDateRec west = local;
  west.offset = -(5 * 60 + 30);
  // A zero offset is written as Z. With it the dashed format uses dots between the date parts, and
  // its parser must accept that text as well.
  struct Case {
    const ASDateRec* date;
    ASInt32 format;
    const char* text;
  } kCases[] = {
      {&local, kASDatePDF, "D:20080630130509+02'00'"},
      {&utc, kASDatePDF, "D:20080630110509Z"},
      {&west, kASDatePDF, "D:20080630053509-05'30'"},
      {&local, kASDateDotted, "2008.06.30 13:05:09 +02'00'"},
      {&utc, kASDateDotted, "2008.06.30 11:05:09 Z"},
      {&local, kASDateDashed, "2008-06-30 13:05:09 +02'00'"},
      {&utc, kASDateDashed, "2008.06.30 11:05:09 Z"},
      {&local, kASDateUTCTime, "080630130509+0200"},
      {&utc, kASDateUTCTime, "080630110509Z"},
      {&west, kASDateGeneralizedTime, "20080630053509-0530"},
      {&utc, kASDateGeneralizedTime, "20080630110509Z"},
  };
  for (const Case& c : kCases) {
    char* text = nullptr;
    // Stops the test on a raise, because the lines below would use a null text.
    ASSERT_EQ(RaisedBy([&] { text = ASDateToString(c.date, c.format); }), 0u);
    EXPECT_STREQ(text, c.text);
    // And back to the same instant.
    ASDateRec parsed{};
    EXPECT_TRUE(ASDateSetFromString(&parsed, text, c.format)) << text;
    // Compares the instant alone; the offset the parser stored is not checked.
    EXPECT_EQ(parsed.seconds, c.date->seconds) << text;
    // The returned text belongs to the caller and is released with ASFree.
    ASFree(text);
  }
  EXPECT_EQ(RaisedBy([&] { ASDateToString(&utc, 6); }), kASErrBadParm);
  EXPECT_EQ(RaisedBy([&] { ASDateToString(&utc, 0); }), kASErrBadParm);
}

class DatesThreadTest : public SupportThreadTest {};

TEST_F(DatesThreadTest, ParsingAcceptsTheFormsAndRejectsEverythingElse) {
  // POSIX zone strings count hours west of UTC as positive, so a minus sign means east.
  ZoneScope zone("XXX-3");  // three hours east of UTC, no daylight time
  // Missing parts take their lowest value, so "2008" is local midnight on 1 January, or 21:00 UTC
  // the day before. Two-digit years up to 49 fall in the 2000s and 50 starts the 1900s. Fractions
  // of a second are dropped. A malformed offset is rejected in the PDF form but read as UTC in the
  // dotted form.
  struct Case {
    const char* text;
    ASInt32 format;
    const char* utcFields;  // null: rejected
  } kCases[] = {
      {"D:20080630", kASDatePDF, "2008-06-29 21:00:00 w6"},  // local midnight
      {"2008", kASDatePDF, "2007-12-31 21:00:00 w0"},
      {"D:200806301305Z", kASDatePDF, "2008-06-30 13:05:00 w0"},
      {"D:20080630130509Z00'00'", kASDatePDF, "2008-06-30 13:05:09 w0"},
      {"D:20080630130509-01'30'", kASDatePDF, "2008-06-30 14:35:09 w0"},
      {"D:20080630130509+01'30", kASDatePDF, nullptr},  // apostrophe missing
      {"D:2008063013050", kASDatePDF, nullptr},         // odd digit
      {"D:20081330", kASDatePDF, nullptr},              // month 13
      {"D:20070229", kASDatePDF, nullptr},              // no 29 February in 2007
      {"D:20080630240000Z", kASDatePDF, nullptr},
      {"D:20080630130509+24'00'", kASDatePDF, nullptr},
      {"D:20080630130509Zjunk", kASDatePDF, nullptr},
      {"D:08", kASDatePDF, nullptr},
      {"2008.06.30 13:05:09 +02'00'", kASDateDotted, "2008-06-30 11:05:09 w0"},
      {"2008.06.30 13:05:09 +2", kASDateDotted, "2008-06-30 13:05:09 w0"},  // bad offset: UTC
      {"2008.06.30 13:05", kASDateDotted, nullptr},
      {"490101000000Z", kASDateUTCTime, "2049-01-01 00:00:00 w4"},
      {"500101000000Z", kASDateUTCTime, "1950-01-01 00:00:00 w6"},
      {"0806301305Z", kASDateUTCTime, "2008-06-30 13:05:00 w0"},
      {"080630130509.123Z", kASDateUTCTime, "2008-06-30 13:05:09 w0"},
      {"080630130509,5-0100", kASDateUTCTime, "2008-06-30 14:05:09 w0"},
      {"0806301305", kASDateUTCTime, "2008-06-30 10:05:00 w0"},  // local
      {"080630130509Zx", kASDateUTCTime, nullptr},
      {"080631000000Z", kASDateUTCTime, nullptr},
      {"20080630130509Z", kASDateGeneralizedTime, "2008-06-30 13:05:09 w0"},
      {"20080630130509+2400", kASDateGeneralizedTime, nullptr},
      {"", kASDatePDF, nullptr},
      {"D:20080630", 9, nullptr},
  };
  for (const Case& c : kCases) {
    // Starts from a nonzero date so that a failed parse which left it untouched would show.
    ASDateRec d = Utc(2001, 1, 1);
    bool ok = ASDateSetFromString(&d, c.text, c.format);
    EXPECT_EQ(ok, c.utcFields != nullptr) << c.text;
    if (c.utcFields) {
      EXPECT_EQ(Fields(d), c.utcFields) << c.text;
    } else {
      // A failed parse resets the seconds to zero, so callers cannot rely on the old date
      // surviving.
      EXPECT_EQ(d.seconds, 0) << "not cleared: " << c.text;
      EXPECT_EQ(RaisedBy([&] { ASDateSetFromStringOrRaise(&d, c.text, c.format); }), kASErrBadParm)
          << c.text;
    }
  }
}

TEST_F(DatesThreadTest, RandomTextsNeverMisparse) {
  // Whatever a parser accepts must be a real instant that survives a trip through a text form.
  ZoneScope zone("XXX+4");
  std::mt19937 rng(11);
  // Digits fill 40 of the 49 places, which gives random texts a fair chance of looking like dates.
  const char kAlphabet[] = "0123456789012345678901234567890123456789D:Z+-'., ";
  int accepted = 0;
  for (int i = 0; i < 4000; ++i) {
    // Every second text starts with a PDF prefix and a plausible century; the others are random
    // from the first character.
    std::string text = i % 2 ? "D:20" : "";
    for (int n = rng() % 22; n > 0; --n) text += kAlphabet[rng() % (sizeof kAlphabet - 1)];
    // Relies on the five format constants being consecutive from kASDatePDF.
    ASInt32 format = kASDatePDF + static_cast<ASInt32>(rng() % 5);
    ASDateRec d{};
    if (!ASDateSetFromString(&d, text.c_str(), format)) continue;
    ++accepted;
    // This form has a four-digit year and an explicit zone, so reading it back depends neither on
    // a century rule nor on the local zone.
    char* again = ASDateToString(&d, kASDateGeneralizedTime);
    ASDateRec back{};
    EXPECT_TRUE(ASDateSetFromString(&back, again, kASDateGeneralizedTime)) << text;
    EXPECT_EQ(back.seconds, d.seconds) << text << " -> " << again;
    ASFree(again);
  }
  // Keeps the test from passing without checking anything, should the parser reject nearly every
  // text.
  EXPECT_GT(accepted, 20);
}

// Passes 1 to the base fixture, under which the local clock reports a fixed instant.
class DeterministicDatesTest : public SupportThreadTest {
 protected:
  DeterministicDatesTest() : SupportThreadTest(1) {}
};

TEST_F(DeterministicDatesTest, LocalTimeIsTheFixedInstant) {
  ZoneScope zone("XXX-1");
  ASTimeRec rec;
  // Months and days count from 1 in this record. One hour east appears as two half hours, and
  // Friday is 5 when Sunday is 0.
  ASGetLocalTimeRec(&rec);
  EXPECT_EQ(rec.year, 1999);
  EXPECT_EQ(rec.month, 1);
  EXPECT_EQ(rec.date, 1);
  EXPECT_EQ(rec.hour, 10);
  EXPECT_EQ(rec.minute, 1);
  EXPECT_EQ(rec.second, 1);
  EXPECT_EQ(rec.gmtOffset, 2);
  EXPECT_EQ(rec.dayOfWeek, 5);  // Friday
}

TEST(DatesClock, CurrentTimeAndObjects) {
  ZoneScope zone("XXX-2");
  EXPECT_EQ(ASGetLocalOffsetMinutes(), 120);
  // Sampled before the call, while the upper bound below is sampled after it, so the stored time
  // must lie between the two.
  ASUns32 before = static_cast<ASUns32>(std::time(nullptr));
  ASDateRec d{};
  ASDateSetToCurrentLocalTime(&d);
  EXPECT_EQ(d.offset, 120);
  EXPECT_GE(static_cast<ASUns32>(d.seconds), before);
  // Also shows that the seconds are UTC: adding the two-hour offset to them would exceed this
  // bound.
  EXPECT_LE(static_cast<ASUns32>(d.seconds), ASGetTimeSeconds());
}

TEST_F(DatesThreadTest, ObjectsStartAtTheEpoch) {
  ASDate d = ASDateNew();
  EXPECT_EQ(Fields(*d), "1970-01-01 00:00:00 w3");
  ASDateSetSeconds(d, 951782400);
  d->offset = 60;
  ASDate copy = ASDateCopy(d);
  EXPECT_EQ(copy->seconds, 951782400);
  EXPECT_EQ(copy->offset, 60);
  // Clearing resets the offset along with the instant.
  ASDateClear(copy);
  EXPECT_EQ(Fields(*copy), "1970-01-01 00:00:00 w3");
  EXPECT_EQ(copy->offset, 0);
  ASTimeSpan s = ASTimeSpanNew();
  s->days = 3;
  ASTimeSpan t = ASTimeSpanCopy(s);
  EXPECT_EQ(t->days, 3);
  // New and copied objects are separate allocations, each freed once.
  ASFree(d);
  ASFree(copy);
  ASFree(s);
  ASFree(t);
}

TEST_F(DatesThreadTest, SmallPdfDatesCompareBySeconds) {
  ZoneScope zone("XXX-1");
  // The expected value is a minus b in seconds, limited to 32 bits. The last pair is 29220 days
  // apart, or 2524608000 seconds, which exceeds 0x7FFFFFFF. This parser differs from
  // ASDateSetFromString, which rejects an offset of 24 hours.
  struct Case {
    const char* a;
    const char* b;
    ASInt32 difference;
  } kCases[] = {
      {"D:20080630130509Z", "D:20080630130508Z", 1},
      {"D:20080630130509+02'00'", "D:20080630110509Z", 0},
      {"D:20080630130509+05'30'", "D:20080630073509Z", 0},
      {"D:20080630130509+24'00'", "D:20080629130509Z", 0},  // 48 half hours is allowed
      {"D:20080630130509-12'", "D:20080701010509Z", 0},     // minutes are optional
      {"D:20080630", "D:20080629230000Z", 0},               // no zone: local time, one hour east
      {"2008", "D:20071231230000Z", 0},
      {"D:20400101000000Z", "D:19600101000000Z", 0x7FFFFFFF},  // clamped, ordered exactly
  };
  for (const Case& c : kCases) {
    ASPDFDateValue a, b;
    ASPDFDateInit(&a, c.a);
    ASPDFDateInit(&b, c.b);
    ASInt32 diff = 0;
    ASSERT_EQ(RaisedBy([&] { diff = ASPDFDateCompare(&a, &b); }), 0u) << c.a;
    EXPECT_EQ(diff, c.difference) << c.a << " vs " << c.b;
    EXPECT_EQ(bool(ASPDFDateIsLater(&a, &b)), c.difference > 0);
  }
  ASPDFDateValue epoch;
  ASPDFDateInit(&epoch, "D:19700101000000Z");
  EXPECT_EQ(ASPDFDateSeconds(&epoch), 0u);

  // These cover month 13, hour 60, a date in 1752, a three-digit year, plain junk, an offset
  // without its apostrophe, and one beyond 24 hours.
  const char* kInvalid[] = {"D:20081301", "D:20080630600000Z",   "D:17520913",          "D:200",
                            "junk",       "D:20080630130509+12", "D:20080630130509+25'"};
  for (const char* text : kInvalid) {
    ASPDFDateValue bad, good;
    // Initializing with bad text does not report the problem; the error is raised when the value
    // is compared or converted.
    ASPDFDateInit(&bad, text);
    ASPDFDateInit(&good, "D:20080630");
    EXPECT_EQ(RaisedBy([&] { ASPDFDateCompare(&bad, &good); }), kASErrBadParm) << text;
    EXPECT_EQ(RaisedBy([&] { ASPDFDateSeconds(&bad); }), kASErrBadParm) << text;
  }

  ASTimeRec fields = {2008, 6, 30, 13, 5, 9, 0, 1, 4};
  ASPDFDateValue set;
  // A null text is accepted here because the fields are set right afterwards.
  ASPDFDateInit(&set, nullptr);
  ASPDFDateSetFields(&set, &fields);
  EXPECT_EQ(set.state, kASPDFDateWithZone);
  ASPDFDateValue same;
  ASPDFDateInit(&same, "D:20080630110509Z");
  // 13:05:09 at four half hours east is 11:05:09 UTC, so the two values are equal.
  EXPECT_EQ(ASPDFDateCompare(&set, &same), 0);
}

}  // namespace

/*
 * Converts between a 64-bit count of seconds since 1970 and calendar fields, and does calendar
 * arithmetic on top of that. The seconds are the master value: changes to an instant go through
 * ASDateSetSeconds, which checks the range and has ASDateRecompute derive the UTC fields again.
 * The offset is kept beside them and matters only when a broken-down local time is read or set.
 * Spans are applied months first and fixed-length units second, while differences are taken field
 * by field with borrowing from the next larger unit.
 */
#include "support/core/as_dates.h"

#include <ctime>

#include "support/core/as_dates_private.h"
#include "support/core/as_errors.h"
#include "support/core/as_memory.h"
#include "support/core/as_thread.h"

namespace {

constexpr ASInt64 kSecondsPerDay = 86400;
constexpr ASInt64 kMaxSeconds = 30000000000000000;  // about 950 million years either way

// Division rounding down, where C++ rounds toward zero. FloorDiv(-1, 86400) is -1, so the second
// before the epoch falls on the day before it and not on day 0.
ASInt64 FloorDiv(ASInt64 a, ASInt64 b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Inverse of ASDaysFromCivil: year, month 0-11, day 0-based.
void CivilFromDays(ASInt64 z, ASInt64* year, ASInt32* month, ASInt32* day) {
  // Counts days from 1 March of year 0, so that a leap day comes last in its year and the month
  // formula need not know about it.
  z += 719468;
  // 146097 is the number of days in 400 Gregorian years, after which the calendar repeats.
  const ASInt64 era = FloorDiv(z, 146097);
  const ASInt64 doe = z - era * 146097;
  // Takes out the leap days seen so far so that dividing by 365 gives the year of the era, 0 to
  // 399. Day 0 gives doe 135080, yoe 369, doy 306, mp 10 and d 0: January, in a March-based year
  // 1969, which the last step turns into 1970.
  const ASInt64 yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const ASInt64 doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // From March on, each run of five months has 153 days; mp is 0 for March and 11 for February.
  const ASInt64 mp = (5 * doy + 2) / 153;
  const ASInt64 d = doy - (153 * mp + 2) / 5;
  const ASInt64 m = mp < 10 ? mp + 3 : mp - 9;
  *year = yoe + era * 400 + (m <= 2);
  *month = static_cast<ASInt32>(m - 1);
  *day = static_cast<ASInt32>(d);
}

// Month and day are both 0-based. A day past the end of its month is not rejected but runs on into
// the next one.
ASInt64 FieldsToSeconds(ASInt64 year, ASInt64 month, ASInt64 day, ASInt64 hour, ASInt64 minute,
                        ASInt64 second) {
  return ASDaysFromCivil(year, month, day) * kSecondsPerDay + hour * 3600 + minute * 60 + second;
}

// Years and months of a span, with month overflow or borrow carried into the year.
void ShiftMonths(ASDate date, ASInt64 years, ASInt64 months) {
  // Works in whole months so that carry and borrow are one floor division. The day is kept as it
  // is: 31 January 2023 plus one month becomes day 31 of February, which is 3 March.
  ASInt64 total = ASInt64{date->year} * 12 + date->month + years * 12 + months;
  ASInt64 year = FloorDiv(total, 12);
  ASInt64 month = total - year * 12;
  // Results before year 0 are held at year 0, with the month kept.
  if (year < 0) year = 0;
  ASInt64 seconds = FieldsToSeconds(year, month, date->day, date->hour, date->minute, date->second);
  ASDateSetSeconds(date, seconds);
}

// Months move first, then days and smaller units are added as plain seconds. Subtracting a span
// therefore need not undo adding it: 31 January 2023 plus one month is 3 March, and minus one
// month that is 3 February.
void AddSpan(ASDate date, const ASTimeSpanRec* span, ASInt64 sign) {
  if (!date || !span) return;
  ASDateRec work = *date;  // a span that overflows leaves the date untouched
  ShiftMonths(&work, sign * span->years, sign * span->months);
  ASInt64 rest = span->days * kSecondsPerDay + ASInt64{span->hours} * 3600 +
                 ASInt64{span->minutes} * 60 + span->seconds;
  ASDateSetSeconds(&work, work.seconds + sign * rest);
  *date = work;
}

// Borrowing for ASDateDifference. Each step takes one from the next larger unit, going further up
// when that unit is 0, so the larger fields must be filled in before a smaller one borrows.
struct SpanBuilder {
  ASTimeSpanRec& span;
  const ASDateRec& earlier;

  void BorrowYear() {
    if (span.years > 0) {
      --span.years;
      span.months += 12;
    }
  }
  void BorrowMonth() {
    if (span.months == 0) BorrowYear();
    --span.months;
    // The borrowed month is the one reached from the earlier date after the remaining years and
    // months. From 15 January to 10 March 2023, months drop from 2 to 1, February lends 28 days,
    // and the day difference of -5 leaves 23.
    ASInt64 index = ASInt64{earlier.month} + span.months;
    ASInt64 year = ASInt64{earlier.year} + span.years + FloorDiv(index, 12);
    span.days += ASDaysInMonth(static_cast<ASInt32>(index - FloorDiv(index, 12) * 12),
                               static_cast<ASInt32>(year));
  }
  void BorrowDay() {
    if (span.days == 0) BorrowMonth();
    --span.days;
    span.hours += 24;
  }
  void BorrowHour() {
    if (span.hours == 0) BorrowDay();
    --span.hours;
    span.minutes += 60;
  }
  void BorrowMinute() {
    if (span.minutes == 0) BorrowHour();
    --span.minutes;
    span.seconds += 60;
  }
};

// base + s1 and base + s2, from the epoch when there is no base.
void SpansFrom(const ASDateRec* base, const ASTimeSpanRec* s1, const ASTimeSpanRec* s2,
               ASDateRec* a, ASDateRec* b) {
  if (base) {
    *a = *base;
  } else {
    ASDateClear(a);
  }
  *b = *a;
  ASDateAddSpan(a, s1);
  ASDateAddSpan(b, s2);
}

}  // namespace

// Inverse of CivilFromDays, with month and day 0-based. Months outside 0 to 11 carry into the
// year, and the day is simply added, so callers may pass one beyond the month's end.
ASInt64 ASDaysFromCivil(ASInt64 year, ASInt64 month, ASInt64 day) {
  year += FloorDiv(month, 12);
  month -= FloorDiv(month, 12) * 12;
  const ASInt64 m = month + 1;
  const ASInt64 y = year - (m <= 2);
  const ASInt64 era = FloorDiv(y, 400);
  const ASInt64 yoe = y - era * 400;
  const ASInt64 doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + day;
  const ASInt64 doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// Rebuilds each calendar field from seconds and leaves offset alone; the fields are UTC. For -1
// second, days is -1 and rest 86399, giving 31 December 1969, 23:59:59.
void ASDateRecompute(ASDate date) {
  ASInt64 days = FloorDiv(date->seconds, kSecondsPerDay);
  ASInt64 rest = date->seconds - days * kSecondsPerDay;
  ASInt64 year;
  CivilFromDays(days, &year, &date->month, &date->day);
  date->year = static_cast<ASInt32>(year);
  date->hour = static_cast<ASInt32>(rest / 3600);
  date->minute = static_cast<ASInt32>(rest % 3600 / 60);
  date->second = static_cast<ASInt32>(rest % 60);
  // Day 0 was a Thursday, which is 3 when Monday is 0.
  date->weekday = static_cast<ASInt32>(FloorDiv(days + 3, 7) * -7 + days + 3);
}

// The zone offset in force at the given instant, daylight saving included; 0 when the conversion
// fails.
ASInt32 ASSystemOffsetMinutes(ASInt64 seconds) {
  time_t t = static_cast<time_t>(seconds);
  struct tm local;
  if (!localtime_r(&t, &local)) return 0;
  return static_cast<ASInt32>(local.tm_gmtoff / 60);
}

ASDate ASDateNew() {
  auto* d = static_cast<ASDate>(ASCallocOrRaise(1, sizeof(ASDateRec)));
  ASDateClear(d);
  return d;
}

ASDate ASDateCopy(const ASDateRec* date) {
  auto* d = static_cast<ASDate>(ASCallocOrRaise(1, sizeof(ASDateRec)));
  if (date) {
    *d = *date;
  } else {
    ASDateClear(d);
  }
  return d;
}

// Zeroed fields alone would say year 0, so they are recomputed to 1 January 1970.
void ASDateClear(ASDate date) {
  if (!date) return;
  *date = ASDateRec{};
  ASDateRecompute(date);
}

ASTimeSpan ASTimeSpanNew() {
  return static_cast<ASTimeSpan>(ASCallocOrRaise(1, sizeof(ASTimeSpanRec)));
}

ASTimeSpan ASTimeSpanCopy(const ASTimeSpanRec* span) {
  ASTimeSpan s = ASTimeSpanNew();
  if (span) *s = *span;
  return s;
}

bool ASIsLeapYear(ASInt32 year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

ASInt32 ASDaysInMonth(ASInt32 month, ASInt32 year) {
  switch (month) {
    case 1:
      return ASIsLeapYear(year) ? 29 : 28;
    case 3:
    case 5:
    case 8:
    case 10:
      return 30;
    case 0:
    case 2:
    case 4:
    case 6:
    case 7:
    case 9:
    case 11:
      return 31;
    default:
      return 30;
  }
}

// Counts strictly between the two years, in either order. For 1996 and 2004 it is upTo(2003) -
// upTo(1996) = 485 - 484 = 1, the year 2000.
ASInt32 ASLeapYearsBetween(ASInt32 y1, ASInt32 y2) {
  if (y1 > y2) {
    ASInt32 t = y1;
    y1 = y2;
    y2 = t;
  }
  // Leap years up to and including y, for any sign of y.
  auto upTo = [](ASInt64 y) { return FloorDiv(y, 4) - FloorDiv(y, 100) + FloorDiv(y, 400); };
  if (y2 - ASInt64{y1} < 2) return 0;
  return static_cast<ASInt32>(upTo(ASInt64{y2} - 1) - upTo(y1));
}

void ASDateSetSeconds(ASDate date, ASInt64 seconds) {
  // Far enough out that years, and differences of years, still fit their 32 bits.
  if (seconds > kMaxSeconds || seconds < -kMaxSeconds) ASRaise(kASErrOverflow);
  date->seconds = seconds;
  ASDateRecompute(date);
}

void ASDateSetToCurrentUTCTime(ASDate date) {
  ASDateSetSeconds(date, static_cast<ASInt64>(std::time(nullptr)));
  date->offset = 0;
}

void ASDateSetToCurrentLocalTime(ASDate date) {
  ASDateSetToCurrentUTCTime(date);
  ASDateSetLocalOffset(date);
}

// Uses the offset in force now, not at the date's own instant, and leaves the seconds unchanged.
void ASDateSetLocalOffset(ASDate date) {
  date->offset = ASSystemOffsetMinutes(static_cast<ASInt64>(std::time(nullptr)));
}

void ASDateSetTimeRec(ASDate date, const ASTimeRec* r) {
  if (!date || !r) ASRaise(kASErrBadParm);
  // The month is tested before ASDaysInMonth uses it. Milliseconds and day of week are only
  // checked for being negative and are not stored.
  const bool bad = r->year < 0 || r->month < 1 || r->month > 12 || r->date < 1 ||
                   r->date > ASDaysInMonth(r->month - 1, r->year) || r->hour < 0 || r->hour >= 24 ||
                   r->minute < 0 || r->minute >= 60 || r->second < 0 || r->second >= 60 ||
                   r->millisecond < 0 || r->dayOfWeek < 0 || r->gmtOffset < -48 ||
                   r->gmtOffset > 48;
  if (bad) ASRaise(kASErrBadParm);
  ASInt64 local =
      FieldsToSeconds(r->year, r->month - 1, r->date - 1, r->hour, r->minute, r->second);
  // Without a known offset the fields are taken as UTC. Otherwise they are local: 12:00 with
  // gmtOffset 2 stores offset 60 and the instant 11:00 UTC.
  if (r->gmtOffset == kASTimeNoOffset) {
    date->offset = 0;
    ASDateSetSeconds(date, local);
  } else {
    date->offset = r->gmtOffset * 30;
    ASDateSetSeconds(date, local - ASInt64{date->offset} * 60);
  }
}

void ASDateGetTimeRecUTC(const ASDateRec* date, ASTimeRec* rec) {
  rec->year = static_cast<ASInt16>(date->year);
  rec->month = static_cast<ASInt16>(date->month + 1);
  rec->date = static_cast<ASInt16>(date->day + 1);
  rec->hour = static_cast<ASInt16>(date->hour);
  rec->minute = static_cast<ASInt16>(date->minute);
  rec->second = static_cast<ASInt16>(date->second);
  rec->millisecond = 0;
  // Turns Monday-first numbering into Sunday-first: 6 becomes 0.
  rec->dayOfWeek = static_cast<ASInt16>((date->weekday + 1) % 7);
  rec->gmtOffset = 0;
}

void ASDateGetTimeRec(const ASDateRec* date, ASTimeRec* rec) {
  ASDateRec local = *date;
  // Shifting a copy by the offset makes its UTC fields read as local time, and the caller's date
  // stays as it was.
  ASDateSetSeconds(&local, date->seconds + ASInt64{date->offset} * 60);
  ASDateGetTimeRecUTC(&local, rec);
  ASInt32 halfHours = date->offset / 30;
  if (halfHours < -32768 || halfHours > 32767) ASRaise(kASErrOverflow);
  rec->gmtOffset = static_cast<ASInt16>(halfHours);
}

void ASDateAddSeconds(ASDate date, ASInt64 seconds) {
  ASInt64 sum;
  // Signed overflow is undefined, so the sum is checked before ASDateSetSeconds can test its
  // range.
  if (__builtin_add_overflow(date->seconds, seconds, &sum)) ASRaise(kASErrOverflow);
  ASDateSetSeconds(date, sum);
}

void ASDateSubtractSeconds(ASDate date, ASInt64 seconds) {
  ASInt64 difference;
  if (__builtin_sub_overflow(date->seconds, seconds, &difference)) ASRaise(kASErrOverflow);
  ASDateSetSeconds(date, difference);
}
void ASDateAddSpan(ASDate date, const ASTimeSpanRec* span) { AddSpan(date, span, 1); }
void ASDateSubtractSpan(ASDate date, const ASTimeSpanRec* span) { AddSpan(date, span, -1); }

// Compares instants only; two dates with different offsets are equal when their seconds are.
ASInt32 ASDateCompare(const ASDateRec* d1, const ASDateRec* d2) {
  return (d1->seconds > d2->seconds) - (d1->seconds < d2->seconds);
}

void ASDateDifference(const ASDateRec* d1, const ASDateRec* d2, ASTimeSpan span) {
  const ASDateRec& later = ASDateCompare(d1, d2) >= 0 ? *d1 : *d2;
  const ASDateRec& earlier = &later == d1 ? *d2 : *d1;
  *span = ASTimeSpanRec{};
  // Every borrow measures months from the earlier date, so the order of the arguments never
  // matters.
  SpanBuilder b{*span, earlier};
  // Largest unit first, as the borrows need. From 23:00 to 01:00 the next day, days is 1 and the
  // hour difference -22; the borrow leaves 0 days and 2 hours.
  span->years = later.year - earlier.year;
  ASInt32 diff = later.month - earlier.month;
  if (diff < 0) b.BorrowYear();
  span->months += diff;
  diff = later.day - earlier.day;
  if (diff < 0) b.BorrowMonth();
  span->days += diff;
  diff = later.hour - earlier.hour;
  if (diff < 0) b.BorrowDay();
  span->hours += diff;
  diff = later.minute - earlier.minute;
  if (diff < 0) b.BorrowHour();
  span->minutes += diff;
  diff = later.second - earlier.second;
  if (diff < 0) b.BorrowMinute();
  span->seconds += diff;
}

// Months vary in length, so the base can decide the result: one month is longer than 30 days from
// the epoch, but shorter from 1 February 2023.
ASInt32 ASTimeSpanCompare(const ASTimeSpanRec* s1, const ASTimeSpanRec* s2, const ASDateRec* base) {
  ASDateRec a, b;
  SpansFrom(base, s1, s2, &a, &b);
  return ASDateCompare(&a, &b);
}

void ASTimeSpanDifference(const ASTimeSpanRec* s1, const ASTimeSpanRec* s2, const ASDateRec* base,
                          ASTimeSpan span) {
  ASDateRec a, b;
  SpansFrom(base, s1, s2, &a, &b);
  ASDateDifference(&a, &b, span);
}

ASUns32 ASGetTimeSeconds() { return static_cast<ASUns32>(std::time(nullptr)); }

ASInt32 ASGetLocalOffsetMinutes() {
  return ASSystemOffsetMinutes(static_cast<ASInt64>(std::time(nullptr)));
}

void ASTimeRecFromSeconds(ASInt64 seconds, ASTimeRec* rec) {
  ASDateRec d{};
  d.offset = ASSystemOffsetMinutes(seconds);
  ASDateSetSeconds(&d, seconds);
  ASDateGetTimeRec(&d, rec);
}

void ASGetLocalTimeRec(ASTimeRec* rec) {
  // A thread without a context gets the real clock. The fixed instant is still shown in the
  // system's time zone.
  bool fixed = ASGetThreadContext() && ASGetDeterministicMode();
  ASTimeRecFromSeconds(fixed ? ASInt64{kASDeterministicInstant} : ASInt64{std::time(nullptr)}, rec);
}

// The small PDF date value: a date text parsed once, compared by its seconds.
#include <cstring>
#include <ctime>

#include "support/core/as_dates.h"
#include "support/core/as_dates_private.h"
#include "support/core/as_errors.h"

namespace {

constexpr ASInt64 kLastInvalidDayNumber = 2361221;  // before 1752-09-14
constexpr ASInt64 kEpochDayNumber = 2440588;        // 1970-01-01

// Reads exactly two digits and moves p only on success. Testing p[0] first keeps it from reading
// past the terminator.
bool Two(const char*& p, ASInt32* v) {
  if (p[0] < '0' || p[0] > '9' || p[1] < '0' || p[1] > '9') return false;
  *v = (p[0] - '0') * 10 + (p[1] - '0');
  p += 2;
  return true;
}

// Julian day number of a Gregorian date, month and day 1-based, with years starting in March. 1
// January 1970 gives 1 + 306 + 25202 + 693960 + 1721119 = 2440588.
ASInt64 DayNumber(ASInt64 year, ASInt64 month, ASInt64 day) {
  ASInt64 m = month > 2 ? month - 3 : month + 9;
  ASInt64 y = month > 2 ? year : year - 1;
  return day + (153 * m + 2) / 5 + 1461 * (y % 100) / 4 + 146097 * (y / 100) / 4 + 1721119;
}

// Caches the current offset in the value itself, so later clock or zone changes do not affect it.
void LookUpLocalZone(ASPDFDateValue* v) {
  if (v->localLooked) return;
  time_t now = std::time(nullptr);
  struct tm local;
  if (localtime_r(&now, &local)) {
    v->localZoneWest = static_cast<ASInt32>(-local.tm_gmtoff / 60);
    v->localDaylight = local.tm_isdst > 0;
  }
  v->localLooked = 1;
}

// Parses the text on first use; false when it is not a valid date.
bool Ensure(ASPDFDateValue* v) {
  if (v->state == kASPDFDateInvalid) return false;
  if (v->state != kASPDFDateUnparsed) return true;
  // Set ahead of the parse so that each early return leaves the value invalid and the text is not
  // parsed again.
  v->state = kASPDFDateInvalid;
  const char* p = v->text;
  if (p[0] == 'D' && p[1] == ':') p += 2;
  // Defaults for parts the text leaves out: "D:2020" means 1 January 2020, 00:00:00.
  ASInt32 year = 0, month = 1, day = 1, hour = 0, minute = 0, second = 0, zone = 0;
  for (int i = 0; i < 4; ++i) {
    if (p[i] < '0' || p[i] > '9') return false;
    year = year * 10 + (p[i] - '0');
  }
  p += 4;
  struct Field {
    ASInt32* value;
    ASInt32 low, high;
  } fields[] = {{&month, 1, 12}, {&day, 1, 31}, {&hour, 0, 59}, {&minute, 0, 59}, {&second, 0, 59}};
  for (const Field& f : fields) {
    // Fields can only be dropped from the end; the first non-digit must start the zone, if there
    // is one.
    if (*p < '0' || *p > '9') break;
    if (!Two(p, f.value) || *f.value < f.low || *f.value > f.high) return false;
  }
  bool hasZone = false;
  if (*p == 'Z') {
    hasZone = true;
    ++p;
  } else if (*p == '+' || *p == '-') {
    int sign = *p++ == '-' ? -1 : 1;
    ASInt32 hh, mm;
    if (!Two(p, &hh) || (hh * 2 > 46 && hh * 2 != 48) || *p++ != '\'') return false;
    zone = hh * 2;
    if (*p >= '0' && *p <= '9') {
      if (!Two(p, &mm) || mm > 59 || *p++ != '\'') return false;
      // Zones are kept in half hours, rounded down: +05'45' gives 11, which counts as 5:30.
      zone += mm / 30;
    }
    zone *= sign;
    hasZone = true;
  }
  ASInt64 jdn = DayNumber(year, month, day);
  if (jdn <= kLastInvalidDayNumber) return false;
  ASInt64 zoneSeconds;
  if (hasZone) {
    zoneSeconds = ASInt64{zone} * 1800;
  } else {
    // A text without a zone is read as local time, so its seconds depend on the machine's zone;
    // the zone field stays 0.
    LookUpLocalZone(v);
    zoneSeconds = -ASInt64{v->localZoneWest} * 60;
  }
  // The zone is east of UTC and so is subtracted: 12:00 at +01'00' is 11:00 UTC.
  v->seconds = (jdn - kEpochDayNumber) * 86400 + hour * 3600 + minute * 60 + second - zoneSeconds;
  v->year = static_cast<ASInt16>(year);
  v->month = static_cast<ASInt16>(month);
  v->day = static_cast<ASInt16>(day);
  v->hour = static_cast<ASInt16>(hour);
  v->minute = static_cast<ASInt16>(minute);
  v->second = static_cast<ASInt16>(second);
  v->dayOfWeek = static_cast<ASInt16>((jdn + 1) % 7);  // 0 Sunday
  v->zone = static_cast<ASInt16>(zone);
  v->state = hasZone ? kASPDFDateWithZone : kASPDFDateNoZone;
  return true;
}

ASInt64 SecondsOrRaise(ASPDFDateValue* v) {
  // An invalid date is reported as a bad parameter, never as code 0 (which reads as success).
  if (!v || !Ensure(v)) ASRaise(kASErrBadParm);
  return v->seconds;
}

}  // namespace

// The zeroed state means unparsed. A null text leaves an empty one, which Ensure later rejects for
// lack of a year.
void ASPDFDateInit(ASPDFDateValue* value, const char* text) {
  *value = ASPDFDateValue{};
  if (text) {
    std::strncpy(value->text, text, sizeof value->text - 1);
    value->text[sizeof value->text - 1] = '\0';
  }
}

// Setting the state here keeps Ensure from parsing text, which is left unchanged. An unknown
// offset counts as UTC, unlike a parsed text without a zone.
void ASPDFDateSetFields(ASPDFDateValue* value, const ASTimeRec* f) {
  value->year = f->year;
  value->month = f->month;
  value->day = f->date;
  value->hour = f->hour;
  value->minute = f->minute;
  value->second = f->second;
  value->dayOfWeek = f->dayOfWeek;
  value->zone = f->gmtOffset == kASTimeNoOffset ? 0 : f->gmtOffset;
  value->state = value->zone != 0 ? kASPDFDateWithZone : kASPDFDateNoZone;
  value->seconds = ASDaysFromCivil(f->year, f->month - 1, f->date - 1) * 86400 + f->hour * 3600 +
                   f->minute * 60 + f->second - ASInt64{value->zone} * 1800;
}

ASUns32 ASPDFDateSeconds(ASPDFDateValue* value) {
  return static_cast<ASUns32>(SecondsOrRaise(value));
}

ASInt32 ASPDFDateCompare(ASPDFDateValue* first, ASPDFDateValue* second) {
  // Compared exactly, so dates on both sides of 2038 or 1970 still order correctly.
  ASInt64 d = SecondsOrRaise(first) - SecondsOrRaise(second);
  // Differences beyond 32 bits are clamped, since a plain cast could flip the sign and reverse the
  // order.
  if (d > 0x7FFFFFFF) return 0x7FFFFFFF;
  if (d < -0x7FFFFFFFLL - 1) return static_cast<ASInt32>(0x80000000u);
  return static_cast<ASInt32>(d);
}

// Equal instants are not later; an invalid date raises instead of returning false.
ASBool ASPDFDateIsLater(ASPDFDateValue* first, ASPDFDateValue* second) {
  return ASPDFDateCompare(first, second) > 0;
}

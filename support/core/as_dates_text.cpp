// The five text forms of a date: PDF, dotted, dashed, ASN.1 UTC time and generalized time.
#include <cstdio>
#include <cstring>
#include <ctime>

#include "support/core/as_dates.h"
#include "support/core/as_dates_private.h"
#include "support/core/as_errors.h"
#include "support/core/as_memory.h"

namespace {

// Reads exactly n decimal digits.
bool Digits(const char*& p, int n, ASInt32* value) {
  // A text that ends early is not read past its end, because the terminating zero fails the digit
  // test. The cursor and *value change only when all n digits were read.
  ASInt32 v = 0;
  for (int i = 0; i < n; ++i) {
    if (p[i] < '0' || p[i] > '9') return false;
    v = v * 10 + (p[i] - '0');
  }
  p += n;
  *value = v;
  return true;
}

// The defaults are what a shortened text leaves in place: a PDF date of "D:2024" means 1 January
// 2024, 00:00:00. Month and day count from 1 here, but from 0 in the date record.
struct Parsed {
  ASInt32 year = 0, month = 1, day = 1, hour = 0, minute = 0, second = 0;
  bool hasZone = false;
  ASInt32 offset = 0;  // minutes east
};

// The month is tested before it is used to look up the length of the month. The time fields need
// no lower bound, as Digits cannot produce a negative number. A second of 60 is rejected.
bool InRange(const Parsed& f) {
  return f.month >= 1 && f.month <= 12 && f.day >= 1 &&
         f.day <= ASDaysInMonth(f.month - 1, f.year) && f.hour <= 23 && f.minute <= 59 &&
         f.second <= 59;
}

// +HH'mm' / -HH'mm' (apostrophes required) or Z, optionally followed by 00 or 00'00'.
bool PdfZone(const char*& p, Parsed* f) {
  if (*p == 'Z') {
    ++p;
    // The longer form is tried first: "00" also begins "00'00'", and taking just those two digits
    // would leave an apostrophe that fails the caller's end-of-text check.
    if (std::strncmp(p, "00'00'", 6) == 0) {
      p += 6;
    } else if (std::strncmp(p, "00", 2) == 0) {
      p += 2;
    }
    f->hasZone = true;
    f->offset = 0;
    return true;
  }
  if (*p != '+' && *p != '-') return false;
  int sign = *p++ == '-' ? -1 : 1;
  ASInt32 hh, mm;
  if (!Digits(p, 2, &hh) || *p++ != '\'' || !Digits(p, 2, &mm) || *p++ != '\'') return false;
  if (hh > 23 || mm > 59) return false;
  f->hasZone = true;
  // The sign covers hours and minutes together, so -05'30' gives -(5 * 60 + 30) = -330.
  f->offset = sign * (hh * 60 + mm);
  return true;
}

// +HHmm / -HHmm or Z, the last thing in an ASN.1 time.
bool Asn1Zone(const char*& p, Parsed* f) {
  if (*p == 'Z') {
    ++p;
    // The offset is left at its default of 0, so f must come in freshly constructed.
    f->hasZone = true;
    return true;
  }
  if (*p != '+' && *p != '-') return false;
  int sign = *p++ == '-' ? -1 : 1;
  ASInt32 hh, mm;
  if (!Digits(p, 2, &hh) || !Digits(p, 2, &mm) || hh > 23 || mm > 59) return false;
  f->hasZone = true;
  f->offset = sign * (hh * 60 + mm);
  return true;
}

bool ParsePdf(const char* p, Parsed* f) {
  if (p[0] == 'D' && p[1] == ':') p += 2;
  if (!Digits(p, 4, &f->year)) return false;
  // Fields may be left off from the right. The first non-digit ends the loop, but a lone digit
  // fails: "D:202403" is 1 March 2024, while "D:2024031" is refused.
  ASInt32* rest[] = {&f->month, &f->day, &f->hour, &f->minute, &f->second};
  for (ASInt32* field : rest) {
    if (*p < '0' || *p > '9') break;
    if (!Digits(p, 2, field)) return false;
  }
  // Whatever follows the digits must be one complete zone that reaches the end of the text.
  if (*p && !PdfZone(p, f)) return false;
  return *p == '\0';
}

bool ParseDotted(const char* p, Parsed* f) {
  // Steps over the separator only when it matches either character. Each separator is tested by
  // itself, so "2024.03-05" with mixed ones is accepted too.
  auto sep = [&](char a, char b) { return *p == a || *p == b ? (++p, true) : false; };
  if (!Digits(p, 4, &f->year) || !sep('.', '-') || !Digits(p, 2, &f->month) || !sep('.', '-') ||
      !Digits(p, 2, &f->day) || !sep(' ', ' ') || !Digits(p, 2, &f->hour) || !sep(':', ':') ||
      !Digits(p, 2, &f->minute) || !sep(':', ':') || !Digits(p, 2, &f->second)) {
    return false;
  }
  // The fields are UTC unless a well-formed offset follows.
  f->hasZone = true;
  f->offset = 0;
  // After a space the parse succeeds whatever follows, and a malformed offset just leaves UTC. The
  // zone is read into a scratch record through its own cursor, so "+02'00'x" cannot leave a
  // half-accepted offset in f.
  if (*p == ' ') {
    const char* q = p + 1;
    Parsed zone;
    if (*q == 'Z' && q[1] == '\0') return true;
    if ((*q == '+' || *q == '-') && PdfZone(q, &zone) && *q == '\0') f->offset = zone.offset;
    return true;
  }
  return *p == '\0';
}

bool ParseAsn1(const char* p, Parsed* f, bool fullYear) {
  if (fullYear) {
    if (!Digits(p, 4, &f->year)) return false;
  } else {
    ASInt32 yy;
    if (!Digits(p, 2, &yy)) return false;
    // Two-digit years split at 50: 49 becomes 2049 and 50 becomes 1950.
    f->year = yy < 50 ? 2000 + yy : 1900 + yy;
  }
  if (!Digits(p, 2, &f->month) || !Digits(p, 2, &f->day) || !Digits(p, 2, &f->hour)) return false;
  // Minutes are optional, and seconds can appear only after minutes; fields left out stay 0.
  if (*p >= '0' && *p <= '9') {
    if (!Digits(p, 2, &f->minute)) return false;
    if (*p >= '0' && *p <= '9' && !Digits(p, 2, &f->second)) return false;
  }
  // The fraction needs at least one digit after its mark. Its digits are skipped and have no
  // effect on the result.
  if (*p == '.' || *p == ',') {
    ++p;
    if (*p < '0' || *p > '9') return false;
    while (*p >= '0' && *p <= '9') ++p;
  }
  if (*p && !Asn1Zone(p, f)) return false;
  return *p == '\0';
}

// Dotted and dashed share a parser because it takes either separator. An unknown format counts as
// a failed parse, so ASDateSetFromString clears the date rather than raising.
bool Parse(const char* text, ASInt32 format, Parsed* f) {
  switch (format) {
    case kASDatePDF:
      return ParsePdf(text, f);
    case kASDateDotted:
    case kASDateDashed:
      return ParseDotted(text, f);
    case kASDateUTCTime:
      return ParseAsn1(text, f, false);
    case kASDateGeneralizedTime:
      return ParseAsn1(text, f, true);
    default:
      return false;
  }
}

}  // namespace

// Prints the date in its own offset, not in UTC. The result is a fresh allocation that passes to
// the caller. The format is checked up front because the switch has no default case and would
// leave buf unset.
char* ASDateToString(const ASDateRec* date, ASInt32 format) {
  if (!date || format < kASDatePDF || format > kASDateGeneralizedTime) ASRaise(kASErrBadParm);
  ASDateRec local = *date;
  // The stored seconds are UTC, so the offset is added to get local fields. This is done on a
  // copy, leaving the caller's date untouched.
  ASDateSetSeconds(&local, date->seconds + ASInt64{date->offset} * 60);
  const ASDateRec& f = date->offset ? local : *date;
  const ASInt32 y = f.year, mo = f.month + 1, d = f.day + 1;
  const char sign = date->offset < 0 ? '-' : '+';
  // Sign and size are split before dividing: -330 becomes '-' with 330 / 60 = 5 and 330 % 60 = 30,
  // whereas dividing -330 itself would make both parts negative.
  const ASInt32 magnitude = date->offset < 0 ? -date->offset : date->offset;
  const ASInt32 zh = magnitude / 60, zm = magnitude % 60;
  char buf[96];
  const bool utc = date->offset == 0;
  switch (format) {
    case kASDatePDF:
      if (utc) {
        std::snprintf(buf, sizeof buf, "D:%04d%02d%02d%02d%02d%02dZ", y, mo, d, f.hour, f.minute,
                      f.second);
      } else {
        std::snprintf(buf, sizeof buf, "D:%04d%02d%02d%02d%02d%02d%c%02d'%02d'", y, mo, d, f.hour,
                      f.minute, f.second, sign, zh, zm);
      }
      break;
    case kASDateDotted:
    case kASDateDashed:
      if (utc) {
        std::snprintf(buf, sizeof buf, "%04d.%02d.%02d %02d:%02d:%02d Z", y, mo, d, f.hour,
                      f.minute, f.second);
      } else {
        char s = format == kASDateDashed ? '-' : '.';
        std::snprintf(buf, sizeof buf, "%04d%c%02d%c%02d %02d:%02d:%02d %c%02d'%02d'", y, s, mo, s,
                      d, f.hour, f.minute, f.second, sign, zh, zm);
      }
      break;
    case kASDateUTCTime:
    case kASDateGeneralizedTime: {
      const bool two = format == kASDateUTCTime;
      // The second remainder keeps the result in 0-99 for negative years as well: -1 gives (-1 +
      // 100) % 100 = 99, and 2024 gives 24.
      const ASInt32 year = two ? ((y % 100) + 100) % 100 : y;
      // n is the length written so far; the zone is then printed over the terminator at that
      // position.
      int n = std::snprintf(buf, sizeof buf,
                            two ? "%02d%02d%02d%02d%02d%02d" : "%04d%02d%02d%02d%02d%02d", year, mo,
                            d, f.hour, f.minute, f.second);
      if (utc) {
        std::snprintf(buf + n, sizeof buf - n, "Z");
      } else {
        std::snprintf(buf + n, sizeof buf - n, "%c%02d%02d", sign, zh, zm);
      }
      break;
    }
  }
  size_t length = std::strlen(buf);
  char* out = static_cast<char*>(ASMallocOrRaise(length + 1));
  std::memcpy(out, buf, length + 1);
  return out;
}

// A null date returns false at once. A null, malformed or out-of-range text also returns false,
// but clears the date first, so its former value is lost.
ASBool ASDateSetFromString(ASDate date, const char* text, ASInt32 format) {
  if (!date) return false;
  Parsed f;
  if (!text || !Parse(text, format, &f) || !InRange(f)) {
    ASDateClear(date);
    return false;
  }
  ASInt64 local = ASDaysFromCivil(f.year, f.month - 1, f.day - 1) * 86400 + f.hour * 3600 +
                  f.minute * 60 + f.second;
  // Without a zone the fields are local time at the system's current offset.
  ASInt32 offset =
      f.hasZone ? f.offset : ASSystemOffsetMinutes(static_cast<ASInt64>(std::time(nullptr)));
  date->offset = offset;
  // Subtracting the eastward offset turns local time into UTC, the reverse of ASDateToString. For
  // 1970-01-02 01:00:00 at +01'00', local is 86400 + 3600 = 90000 and the stored value is 90000 -
  // 3600 = 86400.
  ASDateSetSeconds(date, local - ASInt64{offset} * 60);
  return true;
}

// By the time this raises, a non-null date has already been cleared.
void ASDateSetFromStringOrRaise(ASDate date, const char* text, ASInt32 format) {
  if (!ASDateSetFromString(date, text, format)) ASRaise(kASErrBadParm);
}

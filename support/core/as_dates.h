// Dates and times: an instant (64-bit seconds since 1970-01-01 00:00:00 UTC) with its UTC
// calendar fields and a time-zone offset, calendar spans, five text forms, the system clock
// (fixed in the deterministic-output mode), and a small PDF date value for comparing dates.
#pragma once

#include "support/core/as_types.h"

struct ASDateRec {
  ASInt64 seconds;
  ASInt32 year;   // full year
  ASInt32 month;  // 0-11
  ASInt32 day;    // 0-based day of month
  ASInt32 hour, minute, second;
  ASInt32 weekday;  // 0 Monday ... 6 Sunday
  ASInt32 offset;   // minutes east of UTC
};
using ASDate = ASDateRec*;

struct ASTimeSpanRec {
  ASInt32 years, months, days, hours, minutes, seconds;
};
using ASTimeSpan = ASTimeSpanRec*;

// The broken-down time exchanged with callers.
struct ASTimeRec {
  ASInt16 year;
  ASInt16 month;  // 1-12
  ASInt16 date;   // 1-31
  ASInt16 hour, minute, second;
  ASInt16 millisecond;  // always 0
  ASInt16 dayOfWeek;    // 0 Sunday
  ASInt16 gmtOffset;    // half hours east of UTC; kASTimeNoOffset when unknown
};
constexpr ASInt16 kASTimeNoOffset = -48;

enum ASDateFormat : ASInt32 {
  kASDatePDF = 1,
  kASDateDotted = 2,
  kASDateDashed = 3,
  kASDateUTCTime = 4,
  kASDateGeneralizedTime = 5,
};

constexpr ASUns32 kASDeterministicInstant = 915181261;  // 1999-01-01 09:01:01 UTC

// Objects from the thread tier (raise 0x40000002); free with ASFree.
ASDate ASDateNew();
ASDate ASDateCopy(const ASDateRec* date);
void ASDateClear(ASDate date);
ASTimeSpan ASTimeSpanNew();
ASTimeSpan ASTimeSpanCopy(const ASTimeSpanRec* span);

bool ASIsLeapYear(ASInt32 year);
ASInt32 ASDaysInMonth(ASInt32 month, ASInt32 year);  // month 0-11; 30 above 11
ASInt32 ASLeapYearsBetween(ASInt32 y1, ASInt32 y2);  // strictly between

void ASDateSetToCurrentUTCTime(ASDate date);
void ASDateSetToCurrentLocalTime(ASDate date);
void ASDateSetLocalOffset(ASDate date);
// Raises 0x40000003 for a record out of range.
void ASDateSetTimeRec(ASDate date, const ASTimeRec* rec);
void ASDateGetTimeRec(const ASDateRec* date, ASTimeRec* rec);
void ASDateGetTimeRecUTC(const ASDateRec* date, ASTimeRec* rec);
void ASDateSetSeconds(ASDate date, ASInt64 seconds);
void ASDateAddSeconds(ASDate date, ASInt64 seconds);
void ASDateSubtractSeconds(ASDate date, ASInt64 seconds);
void ASDateAddSpan(ASDate date, const ASTimeSpanRec* span);
void ASDateSubtractSpan(ASDate date, const ASTimeSpanRec* span);
ASInt32 ASDateCompare(const ASDateRec* d1, const ASDateRec* d2);
// The calendar span from the earlier to the later date, whatever the order of the arguments.
void ASDateDifference(const ASDateRec* d1, const ASDateRec* d2, ASTimeSpan span);
ASInt32 ASTimeSpanCompare(const ASTimeSpanRec* s1, const ASTimeSpanRec* s2, const ASDateRec* base);
void ASTimeSpanDifference(const ASTimeSpanRec* s1, const ASTimeSpanRec* s2, const ASDateRec* base,
                          ASTimeSpan span);

// A new text made with ASMallocOrRaise; raises 0x40000003 for an unknown format.
char* ASDateToString(const ASDateRec* date, ASInt32 format);
// False (and the date cleared to the epoch) when the text is not a date of that format.
ASBool ASDateSetFromString(ASDate date, const char* text, ASInt32 format);
void ASDateSetFromStringOrRaise(ASDate date, const char* text, ASInt32 format);

ASUns32 ASGetTimeSeconds();
// The current local time (the fixed instant in the deterministic-output mode).
void ASGetLocalTimeRec(ASTimeRec* rec);
void ASTimeRecFromSeconds(ASInt64 seconds, ASTimeRec* rec);  // local time
ASInt32 ASGetLocalOffsetMinutes();                           // now, east of UTC

// A PDF date text with its lazily parsed value, for comparing modification dates.
struct ASPDFDateValue {
  ASInt64 seconds;  // exact; ASPDFDateSeconds gives it modulo 2^32
  ASInt16 year, month, day, hour, minute, second, dayOfWeek;
  ASInt16 zone;  // half hours east of UTC
  char text[64];
  ASInt16 state;  // kASPDFDateUnparsed, kASPDFDateNoZone, kASPDFDateWithZone, or invalid
  ASInt16 parseError;
  ASInt32 localZoneWest;  // minutes west of UTC, looked up once
  ASInt16 localDaylight;
  ASInt16 localLooked;
};
enum : ASInt16 {
  kASPDFDateUnparsed = 0,
  kASPDFDateInvalid = 1,
  kASPDFDateNoZone = 2,
  kASPDFDateWithZone = 3,
};
// Starts a value from a text (truncated to 63 bytes); parsed on first use.
void ASPDFDateInit(ASPDFDateValue* value, const char* text);
void ASPDFDateSetFields(ASPDFDateValue* value, const ASTimeRec* fields);
// Raise 0x40000003 when a text is not a valid date.
ASUns32 ASPDFDateSeconds(ASPDFDateValue* value);
ASInt32 ASPDFDateCompare(ASPDFDateValue* first, ASPDFDateValue* second);
ASBool ASPDFDateIsLater(ASPDFDateValue* first, ASPDFDateValue* second);

// PDF date text of a broken-down time, and back. A small library of its own so that the support
// layer can store dates as PDF text without linking the document model.
#pragma once

#include "support/core/as_dates.h"

// Writes "D:YYYYMMDDHHmmSS" and the zone ("Z", or "+HH'mm'" / "-HH'mm'"; none when the offset is
// below -47 half hours) into buffer, cut to bufferLength-1 characters; returns buffer.
char* PDDate_Format(const ASTimeRec* date, char* buffer, ASInt32 bufferLength);
// False when text is not a PDF date (the fields read so far stay); a date without a zone gets
// zone 0, missing fields 1 January, 00:00:00.
ASBool PDDate_Parse(const char* text, ASTimeRec* date);
// Rewrites a 17-character "D:191yy..." date (a year written as 19 and three digits) as
// "D:20yy..." in place; true when it did.
ASBool PDDateRepairTwoDigitYear(char* text);

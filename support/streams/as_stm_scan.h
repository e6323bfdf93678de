// scanf-style reading from streams and strings, and formatted printing into a stream.
#pragma once

#include <cstdarg>

#include "support/core/as_types.h"
#include "support/streams/as_stm_record.h"

// Conversions d o x e f s c [ (upper case: the long form), "*" suppresses the assignment, a width
// limits the bytes read, "h" stores 16 bits and "l" a double for e and f. White space is bytes
// 9, 10 and 32. Returns the number of assignments, or -1 when the input ended before any.
ASInt32 ASStmVScanf(ASStm stm, const char* format, va_list args);
ASInt32 ASStmFScanf(ASStm stm, const char* format, ...);
ASInt32 ASStrVSScanf(const char* text, const char* format, va_list args);
ASInt32 ASStrSScanf(const char* text, const char* format, ...);

// Runs the formatted-output engine into the stream; returns its result.
ASInt32 ASStmFPrintf(ASStm stm, const char* format, ...);

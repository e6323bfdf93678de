// The formatted-output engine that writes into a stream record, and the floating-point digit
// generation it shares with the stream formatter.
#pragma once

#include <cstdarg>

#include "support/core/as_types.h"
#include "support/streams/as_stm_record.h"

// Writes formatted text to a write stream; returns the number of characters written.
// Flags " #+-0^" ("^" drops trailing zeros of f), width and precision (digits or "*"), "h"
// ignored, "l" reads a long but keeps 32 bits; conversions d D u U o O x X c s f e E g G, any other
// character prints itself. Integers are 32-bit; a null %s prints "(null)"; infinities print
// "Infinity" and NaNs "NaN"; g uses f while the exponent is in -4..precision.
ASInt32 ASStmFormat(ASStm stm, const char* format, va_list args);
ASInt32 ASStmFormatF(ASStm stm, const char* format, ...);

// The first `count` significant decimal digits of |value| (at most 17 real ones, the rest '0'),
// NUL-terminated in buffer (count + 1 bytes). *exponent receives the decimal exponent of the first
// digit; zero gives all '0' and exponent 0.
void ASDoubleDigits(char* buffer, ASInt32 count, double value, ASInt32* exponent, bool* negative);
// The digits of |value| rounded half up to `fractionDigits` places (at most 17 real digits, then
// '0'), without leading zeros, NUL-terminated; *exponent is the decimal exponent of the first
// digit (a carry can add a leading "1"). Empty when the value rounds to zero.
void ASDoubleFixedDigits(char* buffer, ASSize size, double value, ASInt32 fractionDigits,
                         ASInt32* exponent, bool* negative);
bool ASDoubleIsInfinite(double value);
bool ASDoubleIsNaN(double value);
// 10^e for -304 <= e <= 304 (clamped outside).
double ASPowerOfTen(ASInt32 e);
// The largest e in -304..304 with 10^e <= value.
ASInt32 ASDecimalExponent(double value);

// The support layer's conversions under the names the object layer uses for them.
#pragma once

#include "support/core/as_fixed.h"
#include "support/core/as_format.h"

inline ASFixed ASInt32ToFixedChecked(ASInt32 n) { return ASFixedFromInt32Checked(n); }
inline ASFixed ASInt64ToFixedChecked(ASInt64 n) { return ASFixedFromInt64Checked(n); }
inline float ASInt64ToFloatChecked(ASInt64 n) { return ASFloatFromInt64Checked(n); }
inline ASInt32 ASDoubleToInt32Checked(double x) { return ASInt32RoundChecked(x); }
inline ASInt64 ASDoubleToInt64Checked(double x) { return ASInt64RoundChecked(x); }

// The first `digits` significant digits of |value|, cut to what a buffer of `size` bytes holds
// with its terminating NUL; the exponent of the first digit and the sign through the pointers.
inline void ASRealDigits(char* buffer, ASInt32 size, double value, ASInt32 digits,
                         ASInt32* exponent, bool* negative) {
  if (!buffer || size <= 0) return;
  if (digits > size - 1) digits = size - 1;
  ASDoubleDigits(buffer, digits, value, exponent, negative);
}

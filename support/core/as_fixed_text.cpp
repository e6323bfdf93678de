// Decimal text of fixed-point values.
#include <cctype>
#include <cstring>

#include "support/core/as_fixed.h"

namespace {

constexpr ASUns32 kFracMask = 0xFFFFFFF;  // 28-bit fraction
constexpr ASUns32 kFracOne = 0x10000000;
// Entry p is one unit of the p-th decimal place in 28-bit fraction units, cut to a whole number:
// 2^28 / 10 gives 26843545. Entry 0 is one short of a whole.
constexpr ASUns32 kTolerance[10] = {268435455, 26843545, 2684354, 268435, 26843,
                                    2684,      268,      26,      2,      0};
constexpr ASUns32 kWeights[8] = {26843545, 2684354, 268435, 26843, 2684, 268, 26, 2};

}  // namespace

void ASFixedToCString(ASFixed value, char* buffer, ASSize size, ASInt32 precision) {
  if (!buffer || size == 0) return;
  if (precision < 0) precision = 0;
  if (precision > 9) precision = 9;
  const bool negative = value < 0;
  const ASUns32 magnitude =
      negative ? 0u - static_cast<ASUns32>(value) : static_cast<ASUns32>(value);
  ASUns32 whole = magnitude >> 16;
  ASUns32 fraction = (magnitude & 0xFFFF) << 12;
  const ASUns32 tolerance = kTolerance[precision];
  // Adds half a unit of the last printed place. For 1.5 at precision 0, 134217728 + 134217728
  // reaches kFracOne, so the carry below makes it 2.
  fraction += tolerance / 2 + 1;
  if (fraction >= kFracOne) {
    ++whole;
    fraction -= kFracOne;
  }
  if (fraction <= tolerance) fraction = 0;
  // Rounding can carry a positive value up to 32768, which is pulled back to the largest fraction
  // below it; -32768 is representable and stays.
  if (whole > 32767) {
    if (negative) {
      whole = 32768;
      fraction = 0;
    } else {
      whole = 32767;
      fraction = kFracMask;
    }
  }
  char text[32];
  ASSize n = 0;
  // Checked after rounding, so a tiny negative value prints as 0 rather than -0.
  if (negative && (whole || fraction)) text[n++] = '-';
  bool started = false;
  for (ASUns32 divisor = 10000; divisor; divisor /= 10) {
    const ASUns32 digit = whole / divisor;
    whole %= divisor;
    if (digit || started || divisor == 1) {
      text[n++] = static_cast<char>('0' + digit);
      started = true;
    }
  }
  if (fraction) {
    text[n++] = '.';
    // Stops once the remainder is below the last place, which drops trailing zeros. Each digit
    // scales the remainder by ten, so the matching tolerance moves down one entry.
    for (ASInt32 left = precision; left > 0 && fraction > kTolerance[left]; --left) {
      const ASUns64 scaled = static_cast<ASUns64>(fraction) * 10;
      text[n++] = static_cast<char>('0' + (scaled >> 28));
      fraction = static_cast<ASUns32>(scaled & kFracMask);
    }
  }
  // Without room for a fraction digit the point is dropped too.
  ASSize keep = n < size - 1 ? n : size - 1;
  if (keep && text[keep - 1] == '.') --keep;
  std::memcpy(buffer, text, keep);
  buffer[keep] = 0;
}

ASFixed ASCStringToFixed(const char* text) {
  if (!text) return 0;
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  while (std::isspace(*p)) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  const ASFixed saturated = negative ? fixedNegativeInfinity : fixedPositiveInfinity;
  while (*p == '0') ++p;
  ASUns32 whole = 0;
  for (int digits = 0; std::isdigit(*p); ++p) {
    // Leading zeros are already skipped, so a sixth digit is certainly out of range, and stopping
    // here keeps whole from overflowing.
    if (++digits > 5) return saturated;
    whole = whole * 10 + (*p - '0');
  }
  if (whole > 32767) return saturated;
  ASUns32 fraction = 0;
  if (*p == '.') {
    ++p;
    for (int i = 0; std::isdigit(*p); ++p, ++i)
      if (i < 8) fraction += (*p - '0') * kWeights[i];
  }
  // Half of one 16.16 step, to round rather than cut. The weights are cut down, so 0.5 sums to
  // 134217725; without this it would become 0x7FFF instead of 0x8000.
  fraction += 2048;
  whole += fraction >> 28;
  fraction &= kFracMask;
  if (whole > 32767) return saturated;
  const ASInt32 result = static_cast<ASInt32>((whole << 16) | (fraction >> 12));
  return negative ? -result : result;
}

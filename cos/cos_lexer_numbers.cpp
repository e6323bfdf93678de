// Number tokens: integers in 32 or 64 bits, reals without exponent.
#include "cos/cos_errors.h"
#include "cos/cos_lexer_private.h"

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

constexpr int kMaxRealIntegerDigits = 308;

}  // namespace

void CosConvertInteger(CosToken& token) {
  const char* p = token.Text();
  const char* const end = p + token.TextLength();
  bool negative = false;
  if (p < end && (*p == '-' || *p == '+')) negative = *p++ == '-';
  while (p < end && *p == '0') ++p;

  // Holds the magnitude without its sign; unsigned, it has room for 2147483648, the magnitude of
  // the lowest 32-bit integer.
  ASUns32 value = 0;
  ASUns64 wide = 0;  // unsigned, so digits past 64 bits wrap instead of overflowing
  bool isWide = false;
  for (; p < end && IsDigit(*p); ++p) {
    const ASUns32 digit = static_cast<ASUns32>(*p - '0');
    if (!isWide) {
      // Tests before multiplying, so value cannot overflow. After 214748364, a final 8 stays in 32
      // bits for -2147483648, while 2147483648 without the minus moves to 64 bits.
      if (value < 214748364 || (value == 214748364 && digit <= (negative ? 8u : 7u))) {
        value = value * 10 + digit;
        continue;
      }
      isWide = true;
      wide = value;
    }
    wide = wide * 10 + digit;
  }

  if (isWide) {
    token.kind = kCosTokenInteger64;
    token.flags |= kCosTokenWide;
    token.value.i64 = static_cast<ASInt64>(negative ? 0 - wide : wide);
  } else {
    token.kind = kCosTokenInteger;
    token.flags &= ~kCosTokenWide;
    token.value.i32 = static_cast<ASInt32>(negative ? 0u - value : value);
  }
}

void CosConvertReal(CosToken& token) {
  const char* p = token.Text();
  const char* const end = p + token.TextLength();
  bool negative = false;
  // A run of minus signs counts as one: "--5.2" gives -5.2, not 5.2.
  if (p < end && *p == '-') {
    while (p < end && *p == '-') ++p;
    negative = true;
  } else if (p < end && *p == '+') {
    ++p;
  }
  while (p < end && *p == '0') ++p;

  double value = 0;
  for (int digits = 0; p < end && IsDigit(*p); ++p) {
    // Leading zeros were skipped above and do not count. 308 digits stay below 1e308, which a
    // double can hold, so value never becomes infinite.
    if (++digits > kMaxRealIntegerDigits) ASRaise(CosSyntaxError(kCosSynErrUnknownToken));
    value = value * 10 + (*p - '0');
  }
  if (p < end && *p == '.') {
    double factor = 0.1;
    for (++p; p < end && IsDigit(*p); ++p) {
      // A zero adds nothing but must still shrink factor: in ".05" the 0 moves it from 0.1 to
      // 0.01, and the 5 then adds 0.05.
      if (*p != '0') value += (*p - '0') * factor;
      factor /= 10;
    }
    // A '-' after the digits ends the number; anything else is not one.
    if (p < end && *p != '-') ASRaise(CosSyntaxError(kCosSynErrUnknownToken));
  } else if (p < end) {
    ASRaise(CosSyntaxError(kCosSynErrUnknownToken));
  }

  token.kind = kCosTokenReal;
  token.flags |= kCosTokenWide;
  token.value.real = negative ? -value : value;
}

/*
 * Writes printf-style formatted text to a stream and supplies the decimal digit routines behind
 * it. ASStmFormat parses each conversion into a Spec, fetches its argument and hands the pieces to
 * a Writer, which pads them and counts the bytes. Real numbers are first reduced to a digit string
 * and a decimal exponent, then laid out in fixed or exponent notation, with the sign handled
 * apart. The power-of-ten helpers at the end stand on their own and share no state with the
 * formatter.
 */
#include "support/core/as_format.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Seventeen significant digits are enough to tell any two doubles apart; places beyond them are
// filled with zeros.
constexpr ASInt32 kMaxRealDigits = 17;
constexpr ASInt32 kMaxFractionDigits = 60;
// A %s without a precision is therefore cut at 32767 bytes.
constexpr ASInt32 kDefaultStringPrecision = 0x7FFF;
// Widths and precisions beyond this are cut, so a stray argument cannot ask for gigabytes.
constexpr ASInt32 kMaxFieldSize = 100000;

struct Spec {
  bool space = false, alternate = false, plus = false, left = false, zero = false, trim = false;
  ASInt32 width = 0;
  // -1 means that no precision was given, which differs from 0: each conversion then picks its own
  // default.
  ASInt32 precision = -1;
};

class Writer {
 public:
  explicit Writer(ASStm stm) : stm_(stm) {}
  void Put(char c) {
    ASStmPutByte(static_cast<unsigned char>(c), stm_);
    ++count_;
  }
  void Put(const std::string& s) {
    for (char c : s) Put(c);
  }
  void Repeat(char c, ASInt32 n) {
    for (ASInt32 i = 0; i < n; ++i) Put(c);
  }
  // sign/prefix, zero fill, body, with space padding to the width.
  void Field(const Spec& spec, const std::string& prefix, ASInt32 zeros, const std::string& body) {
    // Padding is measured over prefix, zeros and body together. The zeros go between prefix and
    // body so that a sign or 0x stays in front of them.
    ASInt32 length = static_cast<ASInt32>(prefix.size() + body.size()) + zeros;
    ASInt32 pad = spec.width > length ? spec.width - length : 0;
    if (!spec.left) Repeat(' ', pad);
    Put(prefix);
    Repeat('0', zeros);
    Put(body);
    if (spec.left) Repeat(' ', pad);
  }
  ASInt32 count() const { return count_; }

 private:
  ASStm stm_;
  ASInt32 count_ = 0;
};

// Zero yields an empty string. Integer supplies the 0 through its default precision of 1, so an
// explicit precision of 0 prints nothing for a zero value.
std::string ToBase(ASUns32 v, unsigned base, bool upper) {
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string s;
  while (v) {
    s.insert(s.begin(), digits[v % base]);
    v /= base;
  }
  return s;
}

// Zeros that fill the field after the prefix when "0" is given without "-".
ASInt32 ZeroFillToWidth(const Spec& spec, size_t used) {
  if (!spec.zero || spec.left) return 0;
  return spec.width > static_cast<ASInt32>(used) ? spec.width - static_cast<ASInt32>(used) : 0;
}

void Integer(Writer& w, Spec spec, char conv, ASUns32 bits) {
  std::string prefix, digits;
  switch (conv) {
    case 'd': {
      ASInt32 v = static_cast<ASInt32>(bits);
      // Negating in unsigned arithmetic gives the right magnitude even for the most negative
      // value, which has no positive counterpart in 32 bits.
      ASUns32 magnitude = v < 0 ? 0u - bits : bits;
      if (const char sign = v < 0 ? '-' : spec.plus ? '+' : spec.space ? ' ' : 0; sign != 0)
        prefix.push_back(sign);
      digits = ToBase(magnitude, 10, false);
      break;
    }
    case 'u':
      digits = ToBase(bits, 10, false);
      break;
    case 'o':
      digits = ToBase(bits, 8, false);
      break;
    case 'x':
    case 'X':
      digits = ToBase(bits, 16, conv == 'X');
      if (spec.alternate && bits) prefix = conv == 'X' ? "0X" : "0x";
      break;
  }
  ASInt32 precision = spec.precision < 0 ? 1 : spec.precision;
  ASInt32 zeros = precision > static_cast<ASInt32>(digits.size())
                      ? precision - static_cast<ASInt32>(digits.size())
                      : 0;
  // The alternate octal form needs one leading zero, and adds it only when the precision has not
  // already put one there.
  if (conv == 'o' && spec.alternate && zeros == 0 && (digits.empty() || digits[0] != '0'))
    zeros = 1;
  // An explicit precision turns off the 0 flag. Without one, %05d of -42 has three characters in
  // use and gets two zeros after the sign: -0042.
  if (spec.precision < 0) {
    ASInt32 fill = ZeroFillToWidth(spec, prefix.size() + digits.size());
    if (fill > zeros) zeros = fill;
  }
  w.Field(spec, prefix, zeros, digits);
}

std::string SignOf(const Spec& spec, bool negative) {
  return negative ? "-" : spec.plus ? "+" : spec.space ? " " : "";
}

// Fixed notation of |value| with `fraction` digits (at most 60 produced, the rest zeros).
std::string FixedBody(double value, ASInt32 fraction, bool keepPoint) {
  ASInt32 produced = fraction < kMaxFractionDigits ? fraction : kMaxFractionDigits;
  char digits[420];
  ASInt32 e;
  bool negative;
  ASDoubleFixedDigits(digits, sizeof digits, value, produced, &e, &negative);
  std::string s(digits), whole, part;
  // No digits means that the value rounds to zero at this many places.
  if (s.empty()) {
    whole = "0";
    part.assign(static_cast<size_t>(produced), '0');
  } else if (e >= 0) {
    whole = s.substr(0, static_cast<size_t>(e) + 1);
    part = s.substr(static_cast<size_t>(e) + 1);
  } else {
    whole = "0";
    // A negative exponent needs zeros between the point and the first digit: 0.05 at two places
    // comes as digits 5 with e = -2, so one zero goes in front.
    part = std::string(static_cast<size_t>(-e - 1), '0') + s;
  }
  part.resize(static_cast<size_t>(produced), '0');
  part.append(static_cast<size_t>(fraction - produced), '0');
  return part.empty() && !keepPoint ? whole : whole + "." + part;
}

std::string ExpBody(double value, ASInt32 fraction, bool keepPoint, bool upper) {
  // One digit before the point, the fraction digits, and room for the terminator, which the resize
  // below removes again.
  std::string digits(static_cast<size_t>(fraction) + 2, '\0');
  ASInt32 e;
  bool negative;
  ASDoubleDigits(digits.data(), fraction + 1, value, &e, &negative);
  digits.resize(static_cast<size_t>(fraction) + 1);
  std::string body(1, digits[0]);
  if (fraction > 0 || keepPoint) {
    body += '.';
    body.append(digits, 1);
  }
  char exp[16];
  std::snprintf(exp, sizeof exp, "%c%c%02d", upper ? 'E' : 'e', e < 0 ? '-' : '+', e < 0 ? -e : e);
  return body + exp;
}

// Drops trailing fraction zeros, and the point when nothing is left after it.
void TrimZeros(std::string& body) {
  size_t point = body.find('.');
  // Without a point the zeros belong to the integer, and trimming would turn 100 into 1.
  if (point == std::string::npos) return;
  // An exponent is set aside first, so 1.500e+10 becomes 1.5e+10 and keeps the zero of its
  // exponent.
  size_t expAt = body.find_first_of("eE", point);
  std::string tail = expAt == std::string::npos ? "" : body.substr(expAt);
  std::string mantissa = body.substr(0, expAt);
  while (mantissa.back() == '0') mantissa.pop_back();
  if (mantissa.back() == '.') mantissa.pop_back();
  body = mantissa + tail;
}

void Real(Writer& w, const Spec& spec, char conv, double value) {
  if (ASDoubleIsNaN(value)) {
    // NaN and infinity are padded with spaces even when the 0 flag is set.
    w.Field(spec, "", 0, "NaN");
    return;
  }
  // The sign bit is read rather than comparing with zero, so negative zero keeps its minus.
  std::string sign = SignOf(spec, std::signbit(value));
  if (ASDoubleIsInfinite(value)) {
    w.Field(spec, sign, 0, "Infinity");
    return;
  }
  double magnitude = std::fabs(value);
  std::string body;
  const bool upper = conv == 'E' || conv == 'G';
  if (conv == 'f') {
    body = FixedBody(magnitude, spec.precision < 0 ? 6 : spec.precision, spec.alternate);
    if (spec.trim && !spec.alternate) TrimZeros(body);
  } else if (conv == 'e' || conv == 'E') {
    body = ExpBody(magnitude, spec.precision < 0 ? 6 : spec.precision, spec.alternate, upper);
  } else {
    ASInt32 p = spec.precision < 0 ? 6 : spec.precision == 0 ? 1 : spec.precision;
    ASInt32 e = 0;
    if (magnitude != 0) {
      std::string digits(static_cast<size_t>(p) + 1, '\0');
      bool negative;
      // The exponent is taken after rounding to p digits, because rounding can raise it: 9.9999996
      // at six digits becomes 10.0000, with e = 1 instead of 0.
      ASDoubleDigits(digits.data(), p, magnitude, &e, &negative);
    }
    if (e >= -4 && e <= p) {
      // p counts significant digits, so the integer digits are taken off: 123.456 with p = 6 and e
      // = 2 leaves three places.
      body = FixedBody(magnitude, p - 1 - e > 0 ? p - 1 - e : 0, spec.alternate);
    } else {
      body = ExpBody(magnitude, p - 1, spec.alternate, upper);
    }
    if (!spec.alternate) TrimZeros(body);
  }
  w.Field(spec, sign, ZeroFillToWidth(spec, sign.size() + body.size()), body);
}

}  // namespace

ASInt32 ASStmFormat(ASStm stm, const char* format, va_list args) {
  Writer w(stm);
  for (const char* p = format; p && *p; ++p) {
    if (*p != '%') {
      w.Put(*p);
      continue;
    }
    Spec spec;
    for (bool more = true; more;) {
      // The step comes before the test, so p ends on the first character that is not a flag.
      switch (*++p) {
        case ' ':
          spec.space = true;
          break;
        case '#':
          spec.alternate = true;
          break;
        case '+':
          spec.plus = true;
          break;
        case '-':
          spec.left = true;
          break;
        case '0':
          spec.zero = true;
          break;
        case '^':
          spec.trim = true;
          break;
        default:
          more = false;
      }
    }
    if (*p == '*') {
      ASInt32 width = va_arg(args, int);
      // A negative width argument means left alignment with its magnitude. INT32_MIN cannot be
      // negated and is replaced by the largest value, which the cap then cuts.
      if (width < 0) {
        spec.left = true;
        width = width == INT32_MIN ? INT32_MAX : -width;
      }
      spec.width = width < kMaxFieldSize ? width : kMaxFieldSize;
      ++p;
    } else {
      while (*p >= '0' && *p <= '9') {
        // Growth stops at the cap, which prevents overflow, while the remaining digits are still
        // consumed.
        spec.width = spec.width < kMaxFieldSize ? spec.width * 10 + (*p - '0') : spec.width;
        ++p;
      }
    }
    if (*p == '.') {
      ++p;
      if (*p == '*') {
        ASInt32 precision = va_arg(args, int);
        spec.precision = precision < 0 ? -1 : precision < kMaxFieldSize ? precision : kMaxFieldSize;
        ++p;
      } else {
        spec.precision = 0;
        while (*p >= '0' && *p <= '9') {
          if (spec.precision < kMaxFieldSize) spec.precision = spec.precision * 10 + (*p - '0');
          ++p;
        }
      }
    }
    bool isLong = false;
    // h needs no action, since a short argument arrives promoted to int.
    for (; *p == 'h' || *p == 'l'; ++p) isLong |= *p == 'l';
    char conv = *p;
    if (conv == 'D' || conv == 'U' || conv == 'O') {
      isLong = true;
      conv = static_cast<char>(conv - 'A' + 'a');
    }
    // Takes the next argument at the width it was passed with, which must match the format, and
    // keeps the low 32 bits. Each call consumes an argument, so a conversion calls it once.
    auto integer = [&]() -> ASUns32 {
      return isLong ? static_cast<ASUns32>(va_arg(args, long))
                    : static_cast<ASUns32>(va_arg(args, int));
    };
    switch (conv) {
      case '\0':
        // The format ended inside a conversion; returning here keeps the loop from stepping past
        // the terminator.
        return w.count();
      case 'd':
      case 'i':
        Integer(w, spec, 'd', integer());
        break;
      case 'u':
      case 'o':
      case 'x':
      case 'X':
        Integer(w, spec, conv, integer());
        break;
      case 'c':
        w.Field(spec, "", 0, std::string(1, static_cast<char>(va_arg(args, int))));
        break;
      case 's': {
        const char* s = va_arg(args, const char*);
        if (!s) s = "(null)";
        ASInt32 limit = spec.precision < 0 ? kDefaultStringPrecision : spec.precision;
        // strnlen looks at no more than limit bytes, so a precision allows printing a buffer that
        // has no terminator.
        w.Field(spec, "", 0, std::string(s, strnlen(s, static_cast<size_t>(limit))));
        break;
      }
      case 'f':
      case 'e':
      case 'E':
      case 'g':
      case 'G':
        Real(w, spec, conv, va_arg(args, double));
        break;
      default:
        // Covers %% as well as unknown letters: the character is written as it is and no argument
        // is consumed.
        w.Put(conv);
    }
  }
  return w.count();
}

ASInt32 ASStmFormatF(ASStm stm, const char* format, ...) {
  va_list args;
  va_start(args, format);
  ASInt32 n = ASStmFormat(stm, format, args);
  va_end(args);
  return n;
}

void ASDoubleDigits(char* buffer, ASInt32 count, double value, ASInt32* exponent, bool* negative) {
  if (negative) *negative = std::signbit(value);
  if (exponent) *exponent = 0;
  if (count <= 0) {
    buffer[0] = '\0';
    return;
  }
  double v = std::fabs(value);
  // buffer must hold count + 1 bytes. Filling it with zeros first gives the result for zero and
  // non-finite values, and the padding after the seventeenth digit.
  std::memset(buffer, '0', static_cast<size_t>(count));
  buffer[count] = '\0';
  if (v == 0 || !std::isfinite(v)) return;
  ASInt32 real = count < kMaxRealDigits ? count : kMaxRealDigits;
  char text[40];
  // The precision of %e counts the digits after the point, hence one less than the digits wanted.
  std::snprintf(text, sizeof text, "%.*e", real - 1, v);
  // text is "d.ddddde+XX" (no point when real is 1)
  ASInt32 at = 0;
  for (const char* p = text; *p && *p != 'e'; ++p) {
    if (*p != '.') buffer[at++] = *p;
  }
  if (exponent) *exponent = std::atoi(std::strchr(text, 'e') + 1);
}

void ASDoubleFixedDigits(char* buffer, ASSize size, double value, ASInt32 fractionDigits,
                         ASInt32* exponent, bool* negative) {
  if (negative) *negative = std::signbit(value);
  if (exponent) *exponent = 0;
  if (size == 0) return;
  buffer[0] = '\0';
  double v = std::fabs(value);
  if (v == 0 || !std::isfinite(v)) return;
  char d[kMaxRealDigits + 1];
  ASInt32 e;
  ASDoubleDigits(d, kMaxRealDigits, v, &e, nullptr);
  // The number of leading digits that reach the last wanted place; 0.05 with e = -2 and two places
  // keeps one. Below zero, the value is too small to round up to that place.
  ASInt64 keep = ASInt64{e} + 1 + fractionDigits;
  std::string out;
  if (keep < 0) return;
  // The first digit lies just past the last place and decides alone: 0.007 at two places has a 7
  // there and becomes a single 1 with e = -2, or 0.01.
  if (keep == 0) {
    if (d[0] < '5') return;
    out = "1";
    e += 1;
  } else if (keep >= kMaxRealDigits) {
    out.assign(d, kMaxRealDigits);
    out.append(static_cast<size_t>(keep - kMaxRealDigits), '0');
  } else {
    out.assign(d, static_cast<size_t>(keep));
    if (d[keep] >= '5') {
      ASInt64 i = keep - 1;
      // Carries through a run of nines. For 9.96 at one place, 99 turns into 00 and gains a
      // leading 1, so the digits are 100 and the exponent rises to 1.
      for (; i >= 0 && out[i] == '9'; --i) out[i] = '0';
      if (i >= 0) {
        ++out[i];
      } else {
        out.insert(out.begin(), '1');
        e += 1;
      }
    }
  }
  if (out.size() >= size) out.resize(size - 1);
  std::memcpy(buffer, out.c_str(), out.size() + 1);
  if (exponent) *exponent = e;
}

bool ASDoubleIsInfinite(double value) { return std::isinf(value); }
bool ASDoubleIsNaN(double value) { return std::isnan(value); }

double ASPowerOfTen(ASInt32 e) {
  static const double kOnes[10] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9};
  static const double kTens[10] = {1e0, 1e10, 1e20, 1e30, 1e40, 1e50, 1e60, 1e70, 1e80, 1e90};
  static const double kHundreds[4] = {1e0, 1e100, 1e200, 1e300};
  // The limit keeps the index into kHundreds at 3 or less and the result finite. The exponent is
  // then split by digits: 237 is 1e200 * 1e30 * 1e7.
  if (e > 304) e = 304;
  if (e < -304) e = -304;
  ASInt32 m = e < 0 ? -e : e;
  double p = kHundreds[m / 100] * kTens[(m % 100) / 10] * kOnes[m % 10];
  return e < 0 ? 1.0 / p : p;
}

// Binary search for the largest exponent in -304..304 whose power of ten does not exceed value;
// 250 gives 2.
ASInt32 ASDecimalExponent(double value) {
  ASInt32 low = -304, high = 304;
  // Written as a negated comparison so that NaN, like zero and negative values, returns the lowest
  // exponent.
  if (!(value >= ASPowerOfTen(low))) return low;
  while (low < high) {
    // Rounds up, because with high = low + 1 a midpoint equal to low would never shrink the range.
    ASInt32 mid = low + (high - low + 1) / 2;
    if (ASPowerOfTen(mid) <= value) {
      low = mid;
    } else {
      high = mid - 1;
    }
  }
  return low;
}

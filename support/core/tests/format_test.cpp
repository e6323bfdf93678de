/*
 * Sends format strings through ASStmFormatF into a small in-memory stream and compares the text
 * with snprintf's output, or with literals where the two follow different rules. SinkStream
 * carries the output: bytes fill its 8-byte buffer, FlushBuf empties it into a string whenever it
 * is full, and Text collects the remainder. Later tests call the digit and exponent helpers
 * directly, without a stream.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

#include "support/core/as_format.h"

namespace {

// A write stream with an 8-byte buffer that empties into a string, so long output passes through
// the buffer-flush entry many times.
struct SinkStream {
  // Must stay the first member: FlushBuf casts the stream pointer straight back to SinkStream,
  // which works only while both share an address.
  _t_ASStmRec rec{};
  uint8_t buffer[8];
  std::string out;

  // Receives the byte that found no room, so the buffer is drained before that byte is stored and
  // counted, leaving 7 free places. The mask keeps the result in 0..255 even if the byte arrives
  // sign-extended.
  static int FlushBuf(int byte, ASStm s) {
    SinkStream* self = reinterpret_cast<SinkStream*>(s);
    self->Drain();
    *s->ptr++ = static_cast<uint8_t>(byte);
    --s->cnt;
    return byte & 0xFF;
  }
  void Drain() {
    out.append(reinterpret_cast<char*>(rec.base), rec.ptr - rec.base);
    rec.ptr = rec.base;
    rec.cnt = sizeof buffer;
  }
  SinkStream() {
    // Static because the record holds only a pointer to it. The null entries mean the sink can
    // serve nothing but buffered writes.
    static const ASStmProcs kProcs = {nullptr, FlushBuf, nullptr, nullptr, nullptr,
                                      nullptr, nullptr,  nullptr, nullptr, nullptr,
                                      nullptr, nullptr,  nullptr, "Sink"};
    rec.procs = &kProcs;
    rec.flags = kASStmWritable;
    rec.base = rec.ptr = buffer;
    rec.cnt = sizeof buffer;
  }
  // Call this after formatting, as the last partial block is still in the buffer until drained.
  std::string Text() {
    Drain();
    return out;
  }
};

template <class... Args>
std::string Ours(const char* format, Args... args) {
  SinkStream sink;
  ASInt32 n = ASStmFormatF(&sink.rec, format, args...);
  std::string text = sink.Text();
  // Each use of Ours therefore also checks the returned count.
  EXPECT_EQ(n, static_cast<ASInt32>(text.size())) << format;
  return text;
}

template <class... Args>
std::string System(const char* format, Args... args) {
  // Expected text must stay below 512 characters, or snprintf cuts it and the comparison fails.
  char buf[512];
  std::snprintf(buf, sizeof buf, format, args...);
  return buf;
}

// Evaluates its arguments twice, so they must have no side effects.
#define EXPECT_LIKE_PRINTF(format, ...) \
  EXPECT_EQ(Ours(format, __VA_ARGS__), System(format, __VA_ARGS__)) << (format)

// Avoids values lying exactly on a rounding half, where the two formatters disagree.
TEST(Format, AgreesWithPrintfWhereTheyShareRules) {
  EXPECT_LIKE_PRINTF("%d|%5d|%-5d|%05d|%+d|% d|%.3d", 42, 42, 42, -42, 42, 42, 7);
  EXPECT_LIKE_PRINTF("%d %d %u", INT32_MIN, INT32_MAX, 4294967295u);
  EXPECT_LIKE_PRINTF("%x %X %#x %#X %#o %o %08x", 255, 255, 255, 255, 8, 0, 0xBEEF);
  EXPECT_LIKE_PRINTF("%#x %#o", 0, 0);
  EXPECT_LIKE_PRINTF("%*d|%-*d|%.*d", 6, 1, 6, 2, 4, 3);
  // A negative star width means left-justify: -6 gives 5 and five blanks.
  EXPECT_LIKE_PRINTF("%*d|", -6, 5);
  EXPECT_LIKE_PRINTF("%c%c|%3c|%-3c|", 'a', 'b', 'c', 'd');
  EXPECT_LIKE_PRINTF("%s|%8s|%-8s|%.2s|%8.3s", "abc", "abc", "abc", "abc", "abcdef");
  EXPECT_LIKE_PRINTF("%5.2f|%f|%.0f|%#.0f|%10.4f|%-10.1f|%010.3f", 3.14159, 1.5, 1.25, 7.0, -2.5,
                     0.05, -3.14159);
  EXPECT_LIKE_PRINTF("%f %f %.10f", 1e20, 123456789.125, 1.0 / 3);
  EXPECT_LIKE_PRINTF("%e|%E|%.2e|%.0e|%#.0e|%12.3e|%e", 12345.0, 0.000123, -9.999, 5e100, 3.0, 1e-7,
                     0.0);
  EXPECT_LIKE_PRINTF("%g|%g|%g|%G|%.3g|%#g|%g", 0.0001, 123.456, 1e-5, 2.5e-10, 3.14159, 1.5, 0.0);
  EXPECT_LIKE_PRINTF("%+.1f|% .1f|%+e", 2.26, 2.76, 1.0);
  EXPECT_LIKE_PRINTF("100%% %hd %ld", 5, 6L);
}

TEST(Format, FollowsItsOwnRulesWhereTheyDifferFromPrintf) {
  EXPECT_EQ(Ours("%5.2f", 3.14159), " 3.14");
  // The ^ flag drops trailing zeros and then a bare point, so 2.000000 becomes 2.
  EXPECT_EQ(Ours("%^f|%^f|%^.3f", 2.5, 2.0, 0.125), "2.5|2|0.125");
  EXPECT_EQ(Ours("%e", 12345.0), "1.234500e+04");
  EXPECT_EQ(Ours("%#x", 255), "0xff");
  EXPECT_EQ(Ours("%s|%3.1s", static_cast<const char*>(nullptr), static_cast<const char*>(nullptr)),
            "(null)|  (");
  // Halves round up on the decimal digits.
  EXPECT_EQ(Ours("%.0f|%.2f", 2.5, 0.125), "3|0.13");
  // g keeps fixed notation up to an exponent equal to the precision.
  EXPECT_EQ(Ours("%g|%g", 1e6, 1e7), "1000000|1e+07");
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(Ours("%f|%e|%g|%8f|%f", inf, -inf, inf, inf, std::nan("")),
            "Infinity|-Infinity|Infinity|Infinity|NaN");
  // Integers are 32-bit even when a long is passed.
  EXPECT_EQ(Ours("%ld|%D", 0x100000005L, 0x1FFFFFFFFL), "5|-1");
  // Unknown conversions print themselves; a lone % at the end prints nothing.
  EXPECT_EQ(Ours("%q %"), "q ");
  // More than 17 significant digits come out as zeros; more than 60 decimals are zero-filled.
  EXPECT_EQ(Ours("%.0f", 123456789012345678901.0), "123456789012345680000");
  EXPECT_EQ(Ours("%.62f", 0.5), "0." + std::string("5") + std::string(61, '0'));
}

TEST(Format, HugeFieldSizesAreCut) {
  // Taken literally, the two sizes would ask for over four billion characters.
  std::string out = Ours("%.*f|%*d", 0x7FFFFFFF, 1.0, 0x7FFFFFFF, 1);
  EXPECT_LT(out.size(), 300000u);
  EXPECT_EQ(out.substr(0, 3), "1.0");
}

TEST(Format, LongOutputCountsEveryCharacter) {
  std::string big(3000, 'z');
  EXPECT_EQ(Ours("<%s>%40d", big.c_str(), 1), "<" + big + ">" + std::string(39, ' ') + "1");
}

TEST(FormatDigits, SignificantAndFixedDigits) {
  char buf[64];
  ASInt32 e;
  bool negative;
  // Rounds to 1.2346e3: the digits carry no point, the exponent belongs to the first digit, and
  // the sign is reported separately.
  ASDoubleDigits(buf, 5, -1234.5678, &e, &negative);
  EXPECT_STREQ(buf, "12346");
  EXPECT_EQ(e, 3);
  EXPECT_TRUE(negative);
  ASDoubleDigits(buf, 20, 0.1, &e, &negative);
  EXPECT_STREQ(buf, "10000000000000001000") << "17 real digits, then zeros";
  EXPECT_EQ(e, -1);
  ASDoubleDigits(buf, 3, 0.0, &e, &negative);
  EXPECT_STREQ(buf, "000");
  EXPECT_EQ(e, 0);

  // For 9.996 with two decimals the result is 10.00, hence four digits and exponent 1. For 0.005
  // it is 0.01, a single digit at exponent -2.
  struct Case {
    double value;
    ASInt32 fraction;
    const char* digits;
    ASInt32 exponent;
  } kCases[] = {
      {9.996, 2, "1000", 1},  // carry adds a leading 1
      {0.004, 2, "", 0},      // below the rounding position
      {0.005, 2, "1", -2},    // exactly at half: rounds up
      {123.456, 0, "123", 2}, {1e-300, 60, "", 0},
  };
  for (const Case& c : kCases) {
    ASDoubleFixedDigits(buf, sizeof buf, c.value, c.fraction, &e, &negative);
    EXPECT_STREQ(buf, c.digits) << c.value;
    // With no digits left, the exponent is not checked.
    if (*c.digits) {
      EXPECT_EQ(e, c.exponent) << c.value;
    }
  }
}

TEST(FormatDigits, PowersAndExponents) {
  EXPECT_EQ(ASPowerOfTen(0), 1.0);
  EXPECT_EQ(ASPowerOfTen(23), 1e23);
  EXPECT_DOUBLE_EQ(ASPowerOfTen(-7), 1e-7);
  EXPECT_DOUBLE_EQ(ASPowerOfTen(304), 1e304);
  // Powers stop at 1e304, so 400 gives that ceiling; ASDecimalExponent likewise answers 304 for
  // 1e305.
  EXPECT_DOUBLE_EQ(ASPowerOfTen(400), 1e304);
  const std::pair<double, ASInt32> kExponents[] = {
      {1.0, 0}, {9.99, 0}, {10.0, 1}, {0.05, -2}, {123456.0, 5}, {1e-300, -300}, {1e305, 304}};
  for (const auto& [value, e] : kExponents) EXPECT_EQ(ASDecimalExponent(value), e) << value;
  EXPECT_TRUE(ASDoubleIsInfinite(-std::numeric_limits<double>::infinity()));
  EXPECT_FALSE(ASDoubleIsInfinite(1e308));
  EXPECT_TRUE(ASDoubleIsNaN(std::nan("")));
}

}  // namespace

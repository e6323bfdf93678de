/*
 * Compares what the stream formatter writes for numbers, strings, names and printf directives with
 * exact expected bytes. Most tests write into a recording stream without a buffer, which keeps the
 * output and can run out of room, so that short writes can be provoked; ASCatchToCode turns a
 * raised error into a code to compare. One test lets Ghostscript read the strings and names back,
 * and the last repeats a mix of tokens through the stream object interface.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "support/streams/as_stm_adaptor.h"
#include "support/streams/as_stm_formatter.h"
#include "support/streams/tests/filter_test_util.h"
#include "test_support.h"

using namespace stream_testing;

namespace {

// A write stream that records every write call and every byte put one at a time; it can be
// told to take fewer bytes than it is given.
struct Recorder {
  // Holds only what arrives through Write; single bytes from FlushBuf go to bytes alone. Tests use
  // it to see where one write call ended and the next began.
  std::vector<std::string> writes;
  std::string bytes;
  uint32_t limit = UINT32_MAX;  // bytes it still accepts
  ASStm stm;

  // aux1 holds the recorder's address from the constructor on, so a Recorder must not be copied or
  // moved while its stream is in use.
  static Recorder* Self(ASStm s) { return reinterpret_cast<Recorder*>(s->aux1); }
  static uint32_t Write(const void* buf, uint32_t size, uint32_t count, ASStm s) {
    Recorder* r = Self(s);
    uint32_t n = size * count;
    if (n > r->limit) n = r->limit;
    r->limit -= n;
    r->writes.emplace_back(static_cast<const char*>(buf), n);
    r->bytes.append(static_cast<const char*>(buf), n);
    // Returns whole items, not bytes. With limit 3, five one-byte items store "hel" and return 3,
    // which the caller sees as a short write.
    return n / size;
  }
  static int FlushBuf(int byte, ASStm s) {
    Recorder* r = Self(s);
    // A count of 0 leaves no room in a buffer, so the next single byte comes back here as well.
    s->cnt = 0;
    if (r->limit == 0) return -1;
    --r->limit;
    r->bytes.push_back(static_cast<char>(byte));
    // The mask keeps byte 255 from looking like the -1 that means failure.
    return byte & 0xFF;
  }
  static constexpr ASStmProcs kProcs = {ASProcReturnMinusOne, FlushBuf,
                                        ASProcReturnZero,     Write,
                                        ASProcReturnMinusOne, ASProcReturnMinusOne,
                                        ASStmDefaultClose,    ASProcReturnMinusOne,
                                        ASProcReturnMinusOne, ASProcReturnMinusOne,
                                        ASProcReturnMinusOne, ASProcReturnMinusOne,
                                        ASProcReturnZero,     "Recorder"};
  Recorder() {
    stm = ASStmNewWithProcs(&kProcs, ASStmGetDefaultAllocator(), 0);
    stm->flags = kASStmWritable;
    stm->aux1 = reinterpret_cast<intptr_t>(this);
  }
  ~Recorder() { ASStmFree(stm); }
};

template <class Body>
std::string Written(Body body) {
  // The recorder lives only for this call, so body must not keep the stream; the bytes are copied
  // out on return.
  Recorder r;
  body(r.stm);
  return r.bytes;
}

std::string Real(double v) {
  char text[kASRealTextMax];
  ASFormatReal(v, text);
  return text;
}

TEST(FormatterNumbers, Reals) {
  // Values keep six significant digits, rounded half up, lose trailing zeros but keep one digit
  // after the point. In 999999.5 the digits 9999995 round to six places with a carry through every
  // nine, which makes the whole part one digit longer. Negative zero loses its sign.
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {0, "0.0"},
      {1, "1.0"},
      {2.5, "2.5"},
      {100, "100.0"},
      {-2, "-2.0"},
      {0.5, "0.5"},
      {0.001234, "0.001234"},
      {1e-7, "0.0000001"},
      {0.1 + 0.2, "0.3"},
      {123.4567, "123.457"},
      {1e20, "100000000000000000000.0"},
      {1234567, "1234570.0"},
      {1234565, "1234570.0"},  // half up
      {999999.5, "1000000.0"},
      {-0.000123456789, "-0.000123457"},
      {-0.0, "0.0"},
  };
  for (const auto& c : cases) EXPECT_EQ(Real(c.value), c.text) << c.value;
  // The extremes have no exponent either: all their digits are written.
  const std::string big = Real(1.7976931348623157e308);
  // The six digits kept are 179769; the seventh character is the first of the zeros that fill the
  // number up to 309 digits.
  EXPECT_EQ(big.substr(0, 7), "1797690");
  EXPECT_EQ(big.substr(big.size() - 2), ".0");
  EXPECT_EQ(big.size(), 309u + 2u);
  const std::string tiny = Real(std::numeric_limits<double>::denorm_min());
  EXPECT_EQ(tiny.substr(tiny.size() - 7), "0494066");
  // "0." takes two characters, then come 323 zeros and the six digits 494066.
  EXPECT_EQ(tiny.size(), 2u + 323u + 6u);
  for (double bad : {std::numeric_limits<double>::infinity(), -HUGE_VAL, std::nan("")}) {
    EXPECT_EQ(ASCatchToCode([&] { Written([&](ASStm s) { ASStmPutReal(s, bad); }); }),
              kASErrNumberRange);
  }
}

TEST(FormatterNumbers, IntegersAndFixed) {
  // The smallest value has no positive counterpart in its type, so a writer that simply negates it
  // would overflow.
  EXPECT_EQ(Written([](ASStm s) { ASStmPrintf(s, "%d", INT32_MIN); }), "-2147483648");
  EXPECT_EQ(Written([](ASStm s) { ASStmPrintf(s, "%B", INT64_MIN); }), "-9223372036854775808");
  EXPECT_EQ(Written([](ASStm s) { ASStmPrintf(s, "%U", UINT64_MAX); }), "18446744073709551615");
  EXPECT_EQ(Written([](ASStm s) { ASStmPrintf(s, "%u", 4000000000u); }), "4000000000");
  EXPECT_EQ(Written([](ASStm s) { ASStmPutInt(s, 0); }), "0");
  EXPECT_EQ(Written([](ASStm s) { ASStmPutUInt64(s, 10); }), "10");
  // Fixed numbers count in 1/65536: 0x18000 is 98304, or 1.5. Unlike reals, whole values are
  // written without a point.
  EXPECT_EQ(Written([](ASStm s) { ASStmPrintf(s, "%f %f", 0x18000, 0x10000); }), "1.5 1");
  EXPECT_EQ(Written([](ASStm s) { ASStmPutFixed(s, -0x8000); }), "-0.5");
  // The exact value is 32767.99998474, rounded to five decimals. In the same way 1/65536 =
  // 0.0000153 becomes 0.00002 on the next line.
  EXPECT_EQ(Written([](ASStm s) { ASStmPutFixed(s, 0x7FFFFFFF); }), "32767.99998");
  EXPECT_EQ(Written([](ASStm s) { ASStmPutFixed(s, 1); }), "0.00002");
}

TEST(FormatterPrintf, RunsDirectivesAndFailures) {
  Recorder r;
  ASStmPrintf(r.stm, "%d %u\n", -5, 7u);
  EXPECT_EQ(r.bytes, "-5 7\n");
  EXPECT_EQ(r.writes.back(), "\n");  // the newline is a write of its own
  Recorder s;
  // A doubled percent sign writes one, and a lone one at the end of the format writes nothing.
  ASStmPrintf(s.stm, "a%%b %s %a %S%", "str", ASAtomFromString("Name"), "(x)");
  EXPECT_EQ(s.bytes, "a%b str Name (\\(x\\))");
  // An unknown directive raises after what came before it went out.
  Recorder q;
  EXPECT_EQ(ASCatchToCode([&] { ASStmPrintf(q.stm, "ok %q never", 1); }), kASErrStmWrite);
  EXPECT_EQ(q.bytes, "ok ");
  // A short write raises too; the bytes taken stay written.
  Recorder shortTarget;
  shortTarget.limit = 3;
  EXPECT_EQ(ASCatchToCode([&] { ASStmPutString(shortTarget.stm, "hello"); }), kASErrStmWrite);
  EXPECT_EQ(shortTarget.bytes, "hel");
  Recorder full;
  // With no room at all, both Write and FlushBuf refuse, so the error must come whichever way the
  // character takes.
  full.limit = 0;
  EXPECT_EQ(ASCatchToCode([&] { ASStmPutChar(full.stm, 'x'); }), kASErrStmWrite);
  // The binary variant: two five-byte tokens, the space between them swallowed.
  const std::string bin = Written([](ASStm s) { ASStmPrintfBinary(s, "%F %F|", 1.0, -2.0); });
  // Each token is the byte 8b and an IEEE single, low byte first: 1.0 is 3F800000 and goes out as
  // 00 00 80 3f. The last byte, 7c, is the bar from the format.
  EXPECT_EQ(Hex(bin),
            "8b0000803f"
            "8b000000c0"
            "7c");
}

TEST(FormatterStrings, LiteralsAndNames) {
  const char two[] = {1, static_cast<char>(255)};
  EXPECT_EQ(Written([&](ASStm s) { ASStmPutPSString(s, two, 2, false); }), "(\\001\\377)");
  // The last flag leaves bytes outside printable ASCII as they are. It does not cover everything:
  // the next check shows newlines, parentheses and backslashes escaped even so, while a tab
  // passes.
  EXPECT_EQ(Written([&](ASStm s) { ASStmPutPSString(s, two, 2, true); }),
            std::string("(") + two[0] + two[1] + ")");
  EXPECT_EQ(Written([](ASStm s) { ASStmPutPSString(s, "a\n\t(\\", 5, true); }), "(a\\n\t\\(\\\\)");
  EXPECT_EQ(Written([](ASStm s) { ASStmPutPSString(s, "a\n\t\b\f\r", 6, false); }),
            "(a\\n\\t\\b\\f\\r)");
  // DEL is escaped too without the raw flag, in strings and in DSC text alike.
  EXPECT_EQ(Written([](ASStm s) { ASStmPutPSString(s, "M\x7Fo", 3, false); }), "(M\\177o)");
  EXPECT_EQ(Written([](ASStm s) { ASStmPutPSString(s, "M\x7Fo", 3, true); }), "(M\x7Fo)");
  EXPECT_EQ(Written([](ASStm s) { ASStmPutDSCText(s, "M\x7Fo", 3); }), "(M\\177o)");
  // %S continues the line after 255 columns.
  const std::string long300(300, 'x');
  const std::string lit = Written([&](ASStm s) { ASStmPrintf(s, "%S", long300.c_str()); });
  // PostScript drops a backslash followed by a line end inside a string, so the break does not
  // change the value.
  EXPECT_EQ(lit, "(" + std::string(255, 'x') + "\\\n" + std::string(45, 'x') + ")");
  // Octal escapes have three digits even for small values; with fewer, a digit that follows in the
  // text would be read as part of the escape.
  EXPECT_EQ(Written([](ASStm s) { ASStmPutOctalEscape(s, 8); }), "\\010");

  EXPECT_EQ(Written([](ASStm s) { ASStmPutPSName(s, "Helvetica", 9, false, false); }),
            "/Helvetica ");
  // A space would end a name written with a slash, so the name is built from a string instead. The
  // empty name takes the same way, and with the last flag set the string is left unconverted.
  EXPECT_EQ(Written([](ASStm s) { ASStmPutPSName(s, "a b", 3, false, false); }),
            "(a b) cvn cvlit ");
  EXPECT_EQ(Written([](ASStm s) { ASStmPutPSName(s, "", 0, false, false); }), "() cvn cvlit ");
  EXPECT_EQ(Written([](ASStm s) { ASStmPutPSName(s, "a/b", 3, false, true); }), "(a/b) ");
  // The number sign starts an escape in PDF names, so it must itself be written as its code, 23.
  EXPECT_EQ(Written([](ASStm s) { ASStmPutPDFNameAtom(s, ASAtomFromString("A#B")); }), "A#23B");
  EXPECT_EQ(Written([](ASStm s) { ASStmPutPDFNameAtom(s, ASAtomFromString("a b(\xE9")); }),
            "a#20b#28#E9");
  EXPECT_EQ(Written([](ASStm s) { ASStmPutPSNameAtom(s, ASAtomFromString("F1"), false, false); }),
            "/F1 ");

  // DSC text goes on in "%%+ (" lines past 229 columns.
  const std::string dsc = Written([](ASStm s) {
    const std::string t(240, 'y');
    ASStmPutDSCText(s, t.data(), static_cast<uint32_t>(t.size()));
  });
  EXPECT_EQ(dsc, "(" + std::string(230, 'y') + ")\n%%+ (" + std::string(10, 'y') + ")");
}

TEST(FormatterStrings, GhostscriptReadsBackStringsAndNames) {
  if (!lark_testing::HaveProgram("gs")) GTEST_SKIP() << "no gs";
  lark_testing::TempDir dir;
  // Collects the plain bytes in the order the program writes them, so one comparison at the end
  // covers all rounds.
  std::string expect;
  // The prologue opens the output file and defines two helpers: w writes a string to it, and n
  // first turns a name back into a string of the same length.
  std::string program = "/out (" + (dir / "out.bin").string() +
                        ") (w) file def\n"
                        "/w { out exch writestring } def\n"
                        "/n { dup length string cvs w } def\n";
  const std::string body = Written([&](ASStm s) {
    for (int i = 0; i < 40; ++i) {
      // Random bytes, rich in parentheses, backslashes, line ends and 8-bit bytes.
      std::string bytes = RandomBytes(static_cast<size_t>(i * 7 % 200), static_cast<uint32_t>(i));
      for (size_t k = 0; k < bytes.size(); k += 5) bytes[k] = "()\\\r\n"[k % 5];
      const bool raw = i % 2 == 1;
      ASStmPutPSString(s, bytes.data(), static_cast<uint32_t>(bytes.size()), raw);
      ASStmPutString(s, " w\n");
      expect += bytes;
      // Only round 0 has no bytes; it is tested as a string but not as a name.
      if (!bytes.empty()) {
        ASStmPutPSName(s, bytes.data(), static_cast<uint32_t>(bytes.size()), raw, false);
        // Needs no space in front, unlike the w after a string above, because the name writer
        // already ends with one.
        ASStmPutString(s, "n\n");
        expect += bytes;
      }
      ASStmPutPSName(s, "Plain_Name.1", 12, raw, false);
      ASStmPutString(s, "n\n");
      expect += "Plain_Name.1";
    }
  });
  // The file is closed inside the program so that all its bytes are on disk before the test reads
  // them.
  program += body + "out closefile\n";
  lark_testing::WriteFile(dir / "run.ps", program);
  std::string ignored;
  // NOSAFER allows the program to open a file for writing, and BATCH makes gs exit instead of
  // waiting for input.
  ASSERT_EQ(lark_testing::RunProcess({"gs", "-q", "-dNODISPLAY", "-dNOSAFER", "-dBATCH",
                                      "-dNOPAUSE", (dir / "run.ps").string()},
                                     "", &ignored),
            0)
      << ignored;
  EXPECT_EQ(Hex(lark_testing::ReadFile(dir / "out.bin")), Hex(expect));
}

TEST(FormatterStreamObjects, SameTokens) {
  std::string out(200, '\0');
  ASStm mem = ASStmOpenOnMemory(out.data(), 200, 0);
  {
    ASIOStm obj = ASIOStmFromASStm(mem, 1);
    ASIOStmPrintf(obj, "%d %F ", -3, 0.25);
    ASIOStmPutHexString(obj, "\x01\xAB", 2);
    ASIOStmPutSpace(obj);
    ASIOStmPutStringLiteral(obj, "(a)", 3, false, 72);
    ASIOStmPutPDFNameAtom(obj, ASAtomFromString("x y"));
    ASIOStmPutLine(obj, "");
    ASIOStmPutInt64(obj, INT64_MIN);
    ASIOStmPutNewlineChar(obj);
    ASIOStmPutFixed(obj, 0x28000);
    ASIOStmPutReal(obj, 1e-7);
    obj->Flush();
    EXPECT_EQ(ASCatchToCode([&] { ASIOStmPrintf(obj, "%z"); }), kASErrStmWrite);
  }
  // The calls add no separators of their own, so 2.5 (0x28000 / 65536) runs straight into
  // 0.0000001.
  const std::string expect = "-3 0.25 <01AB> (\\(a\\))x#20y\n-9223372036854775808\n2.50.0000001";
  // Only the start is compared, since the rest of the 200 bytes was never written.
  EXPECT_EQ(out.substr(0, expect.size()), expect);
  ASStmClose(mem);
}

}  // namespace

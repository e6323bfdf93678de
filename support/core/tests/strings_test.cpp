/*
 * Pins down the edge cases of the string helpers: null arguments, full buffers, number parsing and
 * searches in memory. Most cases are plain calls with no thread context. The last two tests
 * differ: duplicates need the heap that the fixture provides, and the fatal error path runs in a
 * child process because it ends the process.
 */
#include <cmath>
#include <cstring>
#include <string>

#include "support/core/as_strings.h"
#include "support/core/tests/thread_env.h"

namespace {

// A null first argument compares as 0 and a null second one as 1, so a result of 0 does not prove
// equality; ASStrEqual does. ASStrCmp gives -1, 0 or 1, but ASStrICmp gives the difference of the
// upper-cased bytes: "ab" against "abc" is 0 - 'C', and 0xE9 against "a" is 233 - 65 = 168.
TEST(Strings, NullTolerantComparisons) {
  struct Case {
    const char *a, *b;
    ASInt32 cmp, icmp;
    bool equal;
  } kCases[] = {
      {nullptr, "x", 0, 0, false},         {"x", nullptr, 1, 1, false},
      {nullptr, nullptr, 0, 0, true},      {"abc", "abc", 0, 0, true},
      {"abc", "abd", -1, -1, false},       {"b", "a", 1, 1, false},
      {"ABC", "abc", -1, 0, false},        {"ab", "abc", -1, -'C', false},
      {"\xE9", "a", 1, 0xE9 - 'A', false},  // bytes compare unsigned
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(ASStrCmp(c.a, c.b), c.cmp) << (c.a ? c.a : "null") << " " << (c.b ? c.b : "null");
    EXPECT_EQ(ASStrICmp(c.a, c.b), c.icmp) << (c.a ? c.a : "null") << " " << (c.b ? c.b : "null");
    EXPECT_EQ(bool(ASStrEqual(c.a, c.b)), c.equal);
  }
  EXPECT_EQ(ASStrNCmp("abcX", "abcY", 3), 0);
  EXPECT_EQ(ASStrNCmp(nullptr, "a", 1), 0);
  EXPECT_EQ(ASStrNCmp("a", nullptr, 1), 1);
  EXPECT_EQ(ASStrNICmp("HELLOx", "helloy", 5), 0);
  EXPECT_EQ(ASMemCmp("\x01\xFF", "\x01\x00", 2), 1);
  EXPECT_EQ(ASMemCmp(nullptr, "a", 1), 0);
  EXPECT_EQ(ASMemCmp("a", nullptr, 1), 1);
}

TEST(Strings, BoundedCopiesAlwaysStayInTheBuffer) {
  char buf[8];
  std::memset(buf, '#', sizeof buf);
  // The result is the full source length, so 6 for a size of 4 tells the caller that the text was
  // cut.
  EXPECT_EQ(ASStrLCopy(buf, "abcdef", 4), 6u);
  EXPECT_STREQ(buf, "abc");
  EXPECT_EQ(buf[4], '#');
  ASStrLCopy(buf, "abc", 0);  // nothing
  EXPECT_STREQ(buf, "abc");
  // The size is that of the whole buffer: three characters are there, four more fit, and the last
  // byte holds the terminator.
  ASStrLCat(buf, "defghijk", sizeof buf);
  EXPECT_STREQ(buf, "abcdefg");
  std::strcpy(buf, "ab");
  ASStrNCat(buf, "cdef", 2);
  EXPECT_STREQ(buf, "abcd");
  std::memset(buf, '#', sizeof buf);
  ASStrNCopy(buf, "abcdef", 3);
  EXPECT_EQ(std::string(buf, 4), "abc#") << "no terminator added";
  EXPECT_EQ(ASStrCopy(nullptr, "x"), nullptr);
  // At this point buf has no terminator, so a null source must be noticed before the end of the
  // text is looked for.
  EXPECT_EQ(ASStrCat(buf, nullptr), buf);
  EXPECT_EQ(ASStrLen(nullptr), 0u);
  EXPECT_EQ(ASStrChr(nullptr, 'a'), nullptr);
  EXPECT_EQ(ASStrStr("abc", nullptr), nullptr);
  EXPECT_EQ(ASMemChr(nullptr, 0, 4), nullptr);
}

TEST(Strings, FormattingIntoCallerBuffers) {
  char buf[6];
  // Returns the 5 characters stored, where the standard snprintf would return the 11 that were
  // wanted.
  EXPECT_EQ(ASSnprintf(buf, sizeof buf, "%s", "overflowing"), 5);
  EXPECT_STREQ(buf, "overf");
  char dec[16];
  // Written as a subtraction because 2147483648 does not fit an int literal.
  EXPECT_STREQ(ASIntToDecString(-2147483647 - 1, dec, sizeof dec), "-2147483648");
  char small[4];
  EXPECT_STREQ(ASUnsToDecString(4294967295u, small, sizeof small), "429");
}

TEST(Strings, ParseInt) {
  struct Case {
    const char* text;
    ASInt32 value;
    size_t consumed;
  } kCases[] = {
      {" - 42x", -42, 5}, {"+7", 7, 2}, {"abc", 0, 0},
      {"  12 34", 12, 4}, {"-", 0, 1},  {"4294967297", 1, 10},  // wraps, no overflow check
  };
  for (const Case& c : kCases) {
    // The 99 shows that the value is written even when no digit is found.
    ASInt32 value = 99;
    const char* end = ASParseInt(c.text, &value);
    EXPECT_EQ(value, c.value) << c.text;
    EXPECT_EQ(static_cast<size_t>(end - c.text), c.consumed) << c.text;
  }
  EXPECT_EQ(ASParseIntValue("\t-15"), -15);
}

TEST(Strings, Classification) {
  EXPECT_TRUE(ASIsSpace(0x120));  // low byte is a space
  EXPECT_TRUE(ASIsDigit('7'));
  EXPECT_FALSE(ASIsDigit('a'));
  EXPECT_TRUE(ASIsAlpha('Q'));
  EXPECT_TRUE(ASIsAlnum('5'));
  EXPECT_EQ(ASToLower('Q'), 'q');
  char text[] = "mixed Case 1";
  ASStrUpper(text);
  EXPECT_STREQ(text, "MIXED CASE 1");
  ASStrUpper(nullptr);
}

TEST(Strings, Atof) {
  EXPECT_DOUBLE_EQ(ASAtof("2.5e3"), 2500.0);
  EXPECT_EQ(ASAtof("1e999"), HUGE_VAL) << "range errors pass silently";
  // Text without a number gives 0.0, just as "0" would, so a caller cannot tell them apart.
  EXPECT_EQ(ASAtof("junk"), 0.0);
}

TEST(Strings, MemFind) {
  const char text[] = "abcabcab";
  EXPECT_EQ(ASMemFind(text, 8, "cab", 3), text + 2);
  // The match at 5 ends exactly at the eighth byte, the last position a three-byte pattern can
  // take.
  EXPECT_EQ(ASMemFindLast(text, 8, "cab", 3), text + 5);
  EXPECT_EQ(ASMemFind(text, 8, "abd", 3), nullptr);
  EXPECT_EQ(ASMemFindLast(text, 8, "abd", 3), nullptr);
  EXPECT_EQ(ASMemFind(text, 8, "x", 0), text);
  EXPECT_EQ(ASMemFind(text, 2, "abc", 3), nullptr);
  EXPECT_EQ(ASMemFindLast(text, 3, "abc", 3), text);
}

using StringsThreadTest = SupportThreadTest;

TEST_F(StringsThreadTest, DuplicatesAreLibraryBlocks) {
  char* copy = ASStrDup("hello");
  EXPECT_STREQ(copy, "hello");
  ASFree(copy);
  // Null becomes an allocated empty string, which has to be released like any copy; the fixture
  // fails a test that leaves blocks behind.
  char* empty = ASStrDupOrRaise(nullptr);
  EXPECT_STREQ(empty, "");
  ASFree(empty);
  EXPECT_EQ(RaisedBy([] { ASAtof(nullptr); }), kASErrBadParm);
}

TEST(StringsDeathTest, FatalCallsTheHookAndStops) {
  EXPECT_DEATH(
      {
        ASTlsInit();
        ASThreadContextCreate();
        static ASFatalErrorHook hook = {
            [](ASInt32 a, ASInt32 b) { std::fprintf(stderr, "hook %d %d\n", a, b); }};
        ASGetThreadContext()->fatalErrorHook = &hook;
        ASFatal();
      },
      "hook 0 0");
}

}  // namespace

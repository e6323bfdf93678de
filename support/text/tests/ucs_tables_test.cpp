/*
 * Checks the character tables: upper-casing, class flags, mirrors, Greek and Thai mappings, and
 * fallback spellings. Fixed rows pin single answers, while sweeps over ranges compare the tables
 * with ICU and with Python's unicodedata. The cache test alone does without the fixture, because
 * its first answers must come from a thread that has no context yet. Units pass through the BE
 * helpers around the big-endian calls, so expectations are written in host order.
 */
#include <unicode/uchar.h>

#include <sstream>

#include "support/text/tests/text_fixture.h"
#include "testing/test_support.h"

namespace {

using UCSTablesTest = TextThreadTest;

ASUns16 Upper(ASUns16 v) { return BEValue(ASUCS2ToUpperBE(BE(v))); }

// Some rows pin departures from Unicode: 0x00B5, 0x0562 and 0x24D0 have upper-case forms there but
// stay unchanged here.
TEST_F(UCSTablesTest, UpperCaseOfSingleUnits) {
  const struct {
    ASUns16 in, out;
  } cases[] = {
      {'a', 'A'},       {'Z', 'Z'},       {0x00E9, 0x00C9}, {0x00F7, 0x00F7}, {0x00FF, 0x0178},
      {0x00B5, 0x00B5}, {0x0100, 0x0100}, {0x0101, 0x0100}, {0x03B1, 0x0391}, {0x0561, 0x0531},
      {0x0258, 0x018E}, {0x0562, 0x0562}, {0x24D0, 0x24D0}, {0xFF41, 0xFF21}, {0xFF5A, 0xFF3A},
      {0xFF5B, 0xFF5B}, {0x0430, 0x0410},
  };
  for (const auto& c : cases) EXPECT_EQ(Upper(c.in), c.out) << std::hex << c.in;
}

// Every change the table makes is a simple upper-case mapping of the Unicode
// data, and every such mapping of the table's range is in it.
TEST_F(UCSTablesTest, UpperCaseRowsAreUnicodePairs) {
  int changed = 0;
  for (UChar32 c = 0xFF; c <= 0x24E9; ++c) {
    ASUns16 got = Upper(static_cast<ASUns16>(c));
    if (c == 0x0258) continue;  // the library's own row
    UChar32 want = u_toupper(c);
    // A changed unit must agree with ICU wherever it lies. An unchanged one counts as a missing
    // row only up to 0x0561, so 0x0562 passes although ICU maps it to 0x0532.
    if (got != c) {
      ++changed;
      EXPECT_EQ(got, want) << std::hex << c;
    } else if (c <= 0x0561 && want <= 0xFFFF) {
      EXPECT_EQ(want, c) << "missing row for " << std::hex << c;
    }
  }
  // Rows lost above 0x0561 would pass the loop unseen; this lower bound on the number of changes
  // catches them.
  EXPECT_GE(changed, 296);
}

TEST_F(UCSTablesTest, ClassFlags) {
  const struct {
    ASUns32 cp, flags;
  } cases[] = {
      {'A', 0x6 | 0x20000},        {',', 0x208210 | 0x10000},
      {0x05D0, 0x40002},           {0x0627, 0x80002},
      {':', 0x208010 | 0x10000},   {'0', 0x8 | 0x20000},
      {0x0000, 0x1000 | 0x20000},  {0x05B0, 0x440002},
      {0x4E00, 0x1000 | 0x20000},  {0xFB01, 0x82 | 0x20000},
      {0xFF0C, 0x8210 | 0x10000},  {0xE004, 0x1000 | 0x10000},
      {0xFF5F, 0x1000 | 0x20000},  {0x0E01, 0x40008002 | 0x20000},
      {0x10000, 0x1000 | 0x20000}, {0xFB50, 0x80080002},
  };
  for (const auto& c : cases) EXPECT_EQ(ASUCSClassFlags(c.cp), c.flags) << std::hex << c.cp;
}

// The per-thread caches (including a restart of the bounded one) give the
// same answers as the uncached lookup of a thread without a context.
TEST(UCSTablesNoContext, CachedClassFlagsMatchUncached) {
  std::vector<ASUns32> uncached(0x11000);
  ASSERT_EQ(ASGetThreadContext(), nullptr);
  // Must run before ThreadEnv exists, since a context would bring the caches into play and leave
  // nothing independent to compare with.
  for (ASUns32 cp = 0; cp < uncached.size(); ++cp) uncached[cp] = ASUCSClassFlags(cp);
  ThreadEnv env(true);
  ASUCSTablesInit();
  // The first pass fills the caches, the second reads them warm and then frees them, and the third
  // starts again from nothing. The 69632 code points far exceed the 8192 limit of the bounded
  // cache.
  for (int pass = 0; pass < 3; ++pass) {
    for (ASUns32 cp = 0; cp < uncached.size(); ++cp)
      ASSERT_EQ(ASUCSClassFlags(cp), uncached[cp]) << std::hex << cp;
    if (pass == 1) ASUCSTablesFree();  // the next lookups make fresh tables
  }
  for (ASUns32 cp = 0xA0; cp < 0x10000; ++cp) {
    ASUns16 m1 = 0, m2 = 0;
    ASBool has = ASUCSMirror(cp, &m1);
    ASSERT_EQ(has, u_charMirror(cp) != static_cast<UChar32>(cp)) << std::hex << cp;
    if (has) {
      // The partner must have an entry too, so a pair entered from one side only fails.
      ASSERT_EQ(ASUCSMirror(m1, &m2), 1);
    }
  }
}

// Where a character is also in ClassFlags, the coarse answer equals the low 16 bits of the full
// one: ',' gives 0x8210 here and 0x218210 there.
TEST_F(UCSTablesTest, CoarseClassFlags) {
  const struct {
    ASUns16 unit, flags;
  } cases[] = {{0, 0x1000},      {'A', 6},         {' ', 0x100},
               {',', 0x8210},    {0x00D7, 0x1000}, {0xFF0E, 0x8210},
               {0xFF5E, 0x8010}, {0xFF5F, 0x1000}, {0xFC00, 0x82}};
  for (const auto& c : cases)
    EXPECT_EQ(ASUCSClassFlagsCoarseBE(BE(c.unit)), c.flags) << std::hex << c.unit;
}

TEST_F(UCSTablesTest, MirrorGreekAndThai) {
  ASUns16 out = 0;
  EXPECT_TRUE(ASUCSMirror('(', &out));
  EXPECT_EQ(out, ')');
  EXPECT_TRUE(ASUCSMirror(0xFF63, &out));
  EXPECT_EQ(out, 0xFF62);
  EXPECT_FALSE(ASUCSMirror('a', &out));

  EXPECT_TRUE(ASUCSGreekLetter(0x00B5, &out));
  EXPECT_EQ(out, 0x03BC);
  EXPECT_TRUE(ASUCSGreekLetter(0x2126, &out));
  EXPECT_EQ(out, 0x03A9);
  // A plain Greek letter is not mapped to itself; the answer is no.
  EXPECT_FALSE(ASUCSGreekLetter(0x03A9, &out));

  EXPECT_TRUE(ASUCSThaiFromGlyphCode(0x0E01, 0xF700, &out));
  EXPECT_EQ(out, 0x0E10);
  // The output may be null when only the yes or no matters. With the 0xF71B case below, this pins
  // the last accepted glyph code.
  EXPECT_TRUE(ASUCSThaiFromGlyphCode(0x0E7F, 0xF71A, nullptr));
  EXPECT_FALSE(ASUCSThaiFromGlyphCode(0x0041, 0xF700, &out));
  EXPECT_FALSE(ASUCSThaiFromGlyphCode(0x0E01, 0xF71B, &out));
  EXPECT_FALSE(ASUCSThaiFromGlyphCode(0x0E01, 0x0E10, &out));
}

TEST_F(UCSTablesTest, Fallbacks) {
  using V = std::vector<ASUns16>;
  const struct {
    ASUns32 cp;
    V want;
  } cases[] = {
      {0x00A0, {0x20}},
      {0x00A8, {0x20, 0x0308}},
      {0x00BC, {'1', '/', '4'}},
      {0x00C6, {'A', 'E'}},
      {0x0152, {'O', 'E'}},
      {0x00DF, {0x03B2}},
      {0x0131, {'i'}},
      {0x0386, {0x0391, 0x030D}},
      {0x1F60, {0x03C9, 0x0313}},
      {0x33FE, {'3', '1', 0x65E5}},
      {0xFB01, {'f', 'i'}},
      {0xFFE9, {0x2190}},
      {0xFFEE, {0x25CB}},
  };
  for (const auto& c : cases) EXPECT_EQ(BEString(ASUCSFallback(c.cp)), c.want) << std::hex << c.cp;
  // 0x9F and 0xFFEF lie just outside the range swept in the next test; 0x1D400 has a Unicode
  // decomposition but no fallback here.
  for (ASUns32 none : {0x41u, 0x9Fu, 0xD7u, 0x3400u, 0xFAFFu, 0xFFEFu, 0x1D400u})
    EXPECT_EQ(ASUCSFallback(none), nullptr) << std::hex << none;
  EXPECT_EQ(BEString(ASUCSFallbackBE(BE(0xFB02))), (V{'f', 'l'}));
}

// The generated rows against Python's own Unicode data: full compatibility
// decompositions, with the library's spellings on top.
TEST_F(UCSTablesTest, FallbacksMatchPythonDecompositions) {
  // One line per fallback, all in hexadecimal: the code point, then its units, as in "fb01 66 69".
  std::ostringstream rows;
  for (ASUns32 cp = 0xA0; cp <= 0xFFEE; ++cp) {
    const ASUns16* s = ASUCSFallback(cp);
    if (!s) continue;
    rows << std::hex << cp;
    for (ASUns16 u : BEString(s)) rows << ' ' << u;
    rows << '\n';
  }
  const std::string script = R"(
import sys, unicodedata
own = {0xC6: 'AE', 0x152: 'OE', 0xDF: '\u03b2', 0x131: 'i', 0x2044: '/'}
bad = 0
for line in sys.stdin:
    f = [int(x, 16) for x in line.split()]
    cp, got = f[0], ''.join(map(chr, f[1:]))
    if unicodedata.category(chr(cp)) == 'Cn':
        continue  # newer than Python's data
    want = own.get(cp)
    if want is None:
        want = unicodedata.normalize('NFKD', chr(cp)).replace('\u2044', '/')
        if 0x370 <= cp <= 0x3FF and chr(cp).isalpha():
            want = want.replace('\u0301', '\u030d')
    if got != want:
        bad += 1
        print('%04X' % cp)
print('bad', bad)
)";
  std::string out = lark_testing::RunPython(script, rows.str());
  // The script prints the failing code points before the total, so the message names them.
  EXPECT_NE(out.find("bad 0"), std::string::npos) << out;
}

}  // namespace

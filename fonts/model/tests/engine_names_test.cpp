// Font names: style suffixes, escaping, subset tags, slants, collections and the Japan1
// supplement rule.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "fonts/model/pd_font_names.h"
#include "frame/binder/tessel_binding.h"
#include "frame/binder/tests/binder_env.h"
#include "platform/kernova/testing/kernova_double.h"
#include "support/core/as_atoms.h"
#include "support/core/tests/thread_env.h"

namespace {

// These tests work on plain strings and atoms and need no more than the thread environment. The
// supplement tests below derive from this class and add the engine binding.
class FontNamesTest : public ::testing::Test {
 protected:
  ThreadEnv env_{true};
};

TEST_F(FontNamesTest, SplitStyleFindsTheLongestStyleFirstWhereTheyShareAPrefix) {
  // The style is a sum of 1 for italic and 2 for bold. BoldItalic must give 3; a search that
  // settled for the shared start Bold would give 2.
  const struct {
    const char* name;
    const char* base;
    ASInt32 style;
    bool found;
  } cases[] = {{"Foo,BoldItalic", "Foo", 3, true},
               {"Foo,Bold", "Foo", 2, true},
               {"Foo,Italic", "Foo", 1, true},
               {"Foo", "Foo", 0, false}};
  for (const auto& c : cases) {
    char out[128];
    // Starting from -1 shows that a name without a style still gets 0 written.
    ASInt32 style = -1;
    EXPECT_EQ(FontNameSplitStyle(c.name, out, &style), c.found) << c.name;
    EXPECT_STREQ(out, c.base) << c.name;
    EXPECT_EQ(style, c.style) << c.name;
  }
  // Source and destination may be the same buffer, which the split then shortens in place.
  char inPlace[] = "Arial,Bold";
  ASInt32 style = 0;
  EXPECT_TRUE(FontNameSplitStyle(inPlace, inPlace, &style));
  EXPECT_STREQ(inPlace, "Arial");
}

TEST_F(FontNamesTest, EscapeWritesSpecialBytesAsHexAndStopsThreeShortOfTheEnd) {
  // Hex digits come out in lower case. Bytes from 0x80 up are escaped, as 0xE9 is here, while 0x7F
  // passes unchanged.
  const struct {
    const char* name;
    const char* escaped;
  } cases[] = {{"A(B)", "A#28B#29"},
               {"A B", "A#20B"},
               {"x/y%#", "x#2fy#25#23"},
               {"\xE9t\x7F", "#e9t\x7F"},
               {"", ""}};
  for (const auto& c : cases) {
    char out[64];
    PSNameEscape(sizeof out, c.name, out);
    EXPECT_STREQ(out, c.escaped) << c.name;
  }
  const std::string longName(200, 'N');
  char out[64];
  std::memset(out, 'x', sizeof out);
  PSNameEscape(sizeof out, longName.c_str(), out);
  // Of 64 bytes, positions 0 to 60 may start a character, which gives 61 letters.
  EXPECT_EQ(std::strlen(out), 61u);
  // An escape begun at the last free position still fits with its terminator.
  const std::string spaces(200, ' ');
  PSNameEscape(sizeof out, spaces.c_str(), out);
  // Twenty escapes fill 60 positions; one more may still begin at position 60 and ends at 62, so
  // the length is 63 and the terminator takes the last byte.
  EXPECT_EQ(std::strlen(out), 63u);
  char tiny[2];
  PSNameEscape(sizeof tiny, "ABC", tiny);
  EXPECT_STREQ(tiny, "");
}

TEST_F(FontNamesTest, SubsetTagsCountInBase26FromTheFirstLetter) {
  // The first letter is the lowest digit: 26 is 0 + 1 * 26 and gives AB, not BA. The last number
  // is 26 to the sixth less one, the highest that six letters can hold.
  const struct {
    ASUns32 number;
    const char* tag;
  } cases[] = {
      {0, "AAAAAA+"}, {1, "BAAAAA+"}, {26, "ABAAAA+"}, {25, "ZAAAAA+"}, {308915775u, "ZZZZZZ+"}};
  for (const auto& c : cases) {
    char out[8] = {};
    // The tag takes all seven bytes offered, so the terminator read below is the zeroed eighth
    // byte.
    FontSubsetTagMake(out, c.number, 7);
    EXPECT_STREQ(out, c.tag) << c.number;
  }
  // Six bytes can't hold the seven of a tag, and the buffer is then left untouched rather than
  // given a shortened one.
  char small[6] = {'q', 'q', 'q', 'q', 'q', 0};
  FontSubsetTagMake(small, 1, 6);
  EXPECT_STREQ(small, "qqqqq");
}

TEST_F(FontNamesTest, SlantOfAnUprightFontIsTheDefaultAndSteepAnglesClamp) {
  EXPECT_NEAR(PDFontSlantFromAngle(0), -0.24674f, 1e-5);
  EXPECT_FLOAT_EQ(PDFontSlantFromAngle(-90), -1.0f);
  EXPECT_FLOAT_EQ(PDFontSlantFromAngle(90), 1.0f);
  EXPECT_NEAR(PDFontSlantFromAngle(-12), -0.22776f, 1e-5);
}

TEST_F(FontNamesTest, BlanksSuffixesAndLists) {
  char out[64];
  FontNameRemoveBlanks("MS Mincho ", out);
  EXPECT_STREQ(out, "MSMincho");
  FontNameCompact("@MS Gothic", out);
  EXPECT_STREQ(out, "MSGothic");
  char name[] = "MingLiU-Big5";
  EXPECT_TRUE(FontNameStripSuffix(kFontRegisterSuffixes, name));
  EXPECT_STREQ(name, "MingLiU");
  // A name that is nothing but a suffix is kept, since stripping it would leave an empty name.
  char shortName[] = "-Big5";
  EXPECT_FALSE(FontNameStripSuffix(kFontRegisterSuffixes, shortName));
  EXPECT_EQ(FontNameBase14Index(ASAtomFromString("Helvetica")), 4);
  EXPECT_EQ(FontNameBase14Index(ASAtomFromString("ZapfDingbats")), 13);
  EXPECT_EQ(FontNameBase14Index(ASAtomFromString("Arial")), -1);
  EXPECT_EQ(FontNameCJKBaseIndex(ASAtomFromString("STSong-Light-UniGB-UCS2-H")), 4);
  EXPECT_TRUE(FontNameIsExtendedJapan1("HiraMinPro-W6"));
  EXPECT_FALSE(FontNameIsExtendedJapan1("HiraMinPro"));
  const char* const* fixed = CMapSuffixesForOrdering(ASAtomFromString("Adobe-Japan1"), true);
  ASSERT_NE(fixed, nullptr);
  EXPECT_STREQ(fixed[2], "-90ms-RKSJ-H");
  EXPECT_EQ(CMapSuffixesForOrdering(ASAtomFromString("Adobe-GB1"), false), nullptr);
}

TEST_F(FontNamesTest, CollectionsMapToScripts) {
  const struct {
    const char* collection;
    ASInt32 script;
  } cases[] = {{"Adobe-Japan1", 1},
               {"Adobe-Korea1", 3},
               {"Adobe-GB1", 25},
               {"Adobe-CNS1", 2},
               {"Adobe-Identity", 0x40000000}};
  for (const auto& c : cases)
    EXPECT_EQ(OrderingToScript(ASAtomFromString(c.collection)), c.script) << c.collection;
  EXPECT_EQ(OrderingToScript(0), 0x40000000);
}

// The supplement rule reads the name of an engine font, so the binding runs over the test double
// here. The live count in TearDown also checks that the references made by the test were given
// back.
class Japan1SupplementTest : public FontNamesTest {
 protected:
  void SetUp() override {
    kernova_double::Reset();
    ASSERT_NE(
        TesselStart(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 1, 1),
        nullptr);
    ASSERT_TRUE(TesselBindStart(&kernova_double::GetProc));
  }
  void TearDown() override {
    EXPECT_EQ(kernova_double::Live(), 0);
    StopBinderForTest();
    kernova_double::Reset();
  }
};

TEST_F(Japan1SupplementTest, OnlyAListedFontWithMoreThan15444GlyphsMovesTo5) {
  const ASAtom japan1 = ASAtomFromString("Adobe-Japan1");
  // The first two rows sit on either side of the limit, 15445 and 15444. Each later row breaks one
  // other condition: an unlisted name, a supplement other than 4, another collection.
  const struct {
    const char* name;
    ASAtom collection;
    ASInt32 glyphs, supplement, expected;
  } cases[] = {{"HiraMinPro-W3", japan1, 15445, 4, 5},
               {"HiraMinPro-W3", japan1, 15444, 4, 4},
               {"KozMinPro", japan1, 20000, 4, 4},
               {"HiraMinPro-W3", japan1, 20000, 3, 3},
               {"HiraMinPro-W3", ASAtomFromString("Adobe-GB1"), 20000, 4, 4}};
  for (const auto& c : cases) {
    // The test never releases this reference; the call takes it over, or TearDown would find it
    // alive.
    KVObject font = kernova_double::New(kernova_double::Kind::FontDict, c.name);
    EXPECT_EQ(FontAdjustJapan1Supplement(c.collection, font, c.glyphs, c.supplement), c.expected)
        << c.name << " " << c.glyphs;
  }
}

}  // namespace

#include <gtest/gtest.h>

#include <string>

#include "fonts/model/pd_font_name_analyze.h"

namespace {

struct Analysis {
  std::string spaced, family;
  ASInt32 width = 0, weight = 0;
  ASUns32 flags = 0;
};

Analysis Analyze(const char* name) {
  char spaced[1024] = {}, family[1024] = {};
  Analysis a;
  PDFontNameAnalyze(name, spaced, sizeof spaced, family, sizeof family, &a.width, &a.weight,
                    &a.flags);
  a.spaced = spaced;
  a.family = family;
  return a;
}

struct Case {
  const char* name;
  const char* spaced;
  const char* family;
  ASInt32 width, weight;
  ASUns32 flags;
};

TEST(FontNameAnalyze, NamesGiveWidthWeightStyleAndReadableNames) {
  const Case cases[] = {
      {"ABCDEF+Times-BoldItalic", "Times", "Times", 5, 700, 0x4},
      {"HelveticaNeue-CondensedBlack", "Helvetica Neue", "Helvetica Neue", 3, 900, 0},
      {"Plain", "Plain", "Plain", 5, 400, 0},
      {"Garamond 3", "Garamond 3", "Garamond", 5, 400, 0},
      // Abbreviations expand before the words are taken: Bd and It at a word's end.
      {"HelveticaBdIt", "Helvetica Bold Italic", "Helvetica Bold Italic", 5, 700, 0x4},
      // It followed by a lower-case letter is part of a word and stays.
      {"Itsy", "Itsy", "Itsy", 5, 400, 0},
      // A run of capitals keeps together; the capital that starts a word is split off.
      {"ABCFont", "ABC Font", "ABC Font", 5, 400, 0},
      // The character after one given a space is copied untested.
      {"Font12b", "Font 12b", "Font 12b", 5, 400, 0},
      // The capital pass spaces the final B; the digit pass then splits the run before the 5.
      {"A12345B", "A 1234 5 B", "A 1234 5 B", 5, 400, 0},
      // A leading foundry abbreviation is spelt out in the spaced name, dropped from the family.
      {"MTExtra", "Monotype Extra", "Extra", 5, 400, 0},
      {"Univers-LightUltraCondensed", "Univers", "Univers", 1, 300, 0},
      {"ArialMT", "Arial MT", "Arial", 5, 400, 0},
      // Qualifiers and numbers at the end go, repeatedly.
      {"MinionMM", "Minion MM", "Minion", 5, 400, 0},
      {"Foo Mono Alt 2", "Foo Mono Alternate 2", "Foo", 5, 400, 0x40},
      {"ZapfDingbats", "Zapf Dingbats", "Zapf Dingbats", 5, 400, 0x100},
      {"Times-Roman", "Times", "Times", 5, 400, 0x4008},
      {"CourierOblique", "Courier Oblique", "Courier Oblique", 5, 400, 0x2},
      {"", "", "", 5, 400, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Analysis a = Analyze(c.name);
    EXPECT_EQ(a.spaced, c.spaced);
    EXPECT_EQ(a.family, c.family);
    EXPECT_EQ(a.width, c.width);
    EXPECT_EQ(a.weight, c.weight);
    EXPECT_EQ(a.flags, c.flags);
  }
}

TEST(FontNameAnalyze, OutputsAreBoundedAndTerminated) {
  char spaced[5] = {'x', 'x', 'x', 'x', 'x'};
  char family[1] = {'x'};
  ASInt32 width = 0;
  PDFontNameAnalyze("HelveticaNeue", spaced, sizeof spaced, family, sizeof family, &width, nullptr,
                    nullptr);
  EXPECT_STREQ(spaced, "Helv");
  EXPECT_EQ(family[0], '\0');
  EXPECT_EQ(width, 5);
  // Many insertions never grow the work text past the name plus its 200 spare bytes.
  const std::string dense(600, 'A');
  std::string digits;
  for (int i = 0; i < 300; ++i) digits += "a1";
  char big[2048];
  PDFontNameAnalyze(digits.c_str(), big, sizeof big, nullptr, 0, nullptr, nullptr, nullptr);
  EXPECT_LE(std::string(big).size(), digits.size() + 200);
  PDFontNameAnalyze(dense.c_str(), big, sizeof big, nullptr, 0, nullptr, nullptr, nullptr);
  EXPECT_EQ(std::string(big), dense);
}

}  // namespace

// The font dictionary checker over a table of descriptions: its findings, its three repairs with
// and without a reporter, and its texts.
#include "fonts/programs/toolkit/font_checker.h"

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace {

using Finding = std::pair<int32_t, int32_t>;  // code, font dictionary index

// A description with its dictionaries, built so that the checker finds nothing; a test then spoils
// one thing and sees just that finding. desc points into the object's own fds, so a copy would
// still point at the original: build each Font in place.
struct Font {
  FontDesc desc;
  FontDictRec fds[2];

  explicit Font(bool cid = false) {
    FontDescInit(&desc);
    FontDictInit(&fds[0]);
    FontDictInit(&fds[1]);
    // A clean dictionary: stems and blues that pass every check.
    for (FontDictRec& fd : fds) {
      PrivateDict& pd = fd.Private;
      pd.BlueValues = {4, {-15, 0, 700, 715}};
      pd.StdHW = 70;
      pd.StdVW = 80;
    }
    desc.fdArray = fds;
    // Both dictionaries are filled in either way, but the checker is shown the second only in a
    // CID-keyed font.
    desc.fdCount = cid ? 2 : 1;
    if (cid) desc.flags |= kFontDescCID;
  }
  PrivateDict& P(int i = 0) { return fds[i].Private; }

  // Runs the checker with a reporter and returns the findings in the order reported, which the
  // tests compare too. The checker also repairs some values as it goes, so desc may differ
  // afterwards.
  std::vector<Finding> Check() {
    std::vector<Finding> found;
    // The callback is a plain function pointer and can't capture, so the list travels through ctx.
    FontCheckReporter reporter{&found, [](FontCheckReporter* r, int32_t code, int32_t fd) {
                                 static_cast<std::vector<Finding>*>(r->ctx)->push_back({code, fd});
                               }};
    FontDescCheck(&desc, &reporter);
    return found;
  }
};

// A template because the blue and stem arrays are of different types. It replaces what was there
// and checks no bounds: the values must fit the array.
template <class Array>
void Set(Array& a, std::initializer_list<float> values) {
  a.cnt = 0;
  for (float v : values) a.array[a.cnt++] = v;
}

// change is applied to a clean Font; expected lists the findings in order, and an empty list means
// the change is allowed. Index -1 stands for a name-keyed font or for the font as a whole.
struct Case {
  const char* what;
  std::function<void(Font&)> change;
  std::vector<Finding> expected;
};

TEST(FontChecker, FindingsOfATableOfDescriptions) {
  const std::vector<Case> cases = {
      {"clean", [](Font&) {}, {}},
      {"FSType 2", [](Font& f) { f.desc.FSType = 2; }, {}},
      {"FSType 4", [](Font& f) { f.desc.FSType = 4; }, {}},
      {"FSType 8", [](Font& f) { f.desc.FSType = 8; }, {}},
      {"FSType 0x100", [](Font& f) { f.desc.FSType = 0x100; }, {}},
      {"FSType 0x200", [](Font& f) { f.desc.FSType = 0x200; }, {}},
      {"FSType 1", [](Font& f) { f.desc.FSType = 1; }, {{8, -1}}},
      {"FSType 0x10", [](Font& f) { f.desc.FSType = 0x10; }, {{8, -1}}},
      {"UniqueID beyond 24 bits", [](Font& f) { f.desc.UniqueID = 0x1000000; }, {{25, -1}}},
      {"UnderlinePosition 10", [](Font& f) { f.desc.UnderlinePosition = 10; }, {{31, -1}}},
      {"UnderlineThickness 0", [](Font& f) { f.desc.UnderlineThickness = 0; }, {{32, -1}}},
      {"ForceBold 3", [](Font& f) { f.P().ForceBold = 3; }, {{34, -1}}},
      {"isFixedPitch 2", [](Font& f) { f.desc.isFixedPitch = 2; }, {{33, -1}}},
      {"LanguageGroup 5", [](Font& f) { f.P().LanguageGroup = 5; }, {{35, -1}}},
      {"StdHW 80 with StemSnapH [70 90]",
       [](Font& f) {
         // 80 isn't among the snap widths 70 and 90, and the standard width has to be one of them.
         f.P().StdHW = 80;
         Set(f.P().StemSnapH, {70, 90});
       },
       {{11, -1}}},
      {"StdHW 70 with StemSnapH [90 70]",
       [](Font& f) {
         // StdHW stays at 70, which is in the list, so the descending order is the only thing
         // wrong.
         Set(f.P().StemSnapH, {90, 70});
       },
       {{13, -1}}},
      {"StdHW 600 beyond half an em", [](Font& f) { f.P().StdHW = 600; }, {{11, -1}}},
      {"StemSnapH without StdHW",
       [](Font& f) {
         f.P().StdHW = -1;
         Set(f.P().StemSnapH, {70});
       },
       {{9, -1}}},
      {"StemSnapV without StdVW",
       [](Font& f) {
         f.P().StdVW = -1;
         Set(f.P().StemSnapV, {80});
       },
       {{10, -1}}},
      {"StdVW 80 with StemSnapV [70 90]",
       [](Font& f) {
         // StdVW keeps its 80 from the constructor and is missing from this list.
         Set(f.P().StemSnapV, {70, 90});
       },
       {{12, -1}}},
      {"OtherBlues well apart",
       [](Font& f) {
         Set(f.P().OtherBlues, {-200, -190});
         f.P().BlueFuzz = 1;
       },
       {}},
      {"OtherBlues overlapping the baseline zone",
       [](Font& f) {
         // The zone reaches up to -14, past the bottom of the baseline zone at -15.
         Set(f.P().OtherBlues, {-16, -14});
       },
       {{20, -1}}},
      {"odd BlueValues",
       [](Font& f) {
         Set(f.P().BlueValues, {-15, 0, 700});
       },
       {{15, -1}}},
      {"odd BlueValues stops the blue checks before a bad OtherBlues",
       [](Font& f) {
         // Three faults at once, one finding: with an odd count the values can't be paired, so the
         // later blue checks don't run.
         Set(f.P().BlueValues, {-15, 0, 700});
         Set(f.P().OtherBlues, {-190, -200});
         f.P().BlueScale = 1;
       },
       {{15, -1}}},
      {"reversed OtherBlues pair",
       [](Font& f) {
         Set(f.P().OtherBlues, {-190, -200});
       },
       {{16, -1}}},
      {"odd FamilyBlues", [](Font& f) { Set(f.P().FamilyBlues, {1}); }, {{17, -1}}},
      {"odd FamilyOtherBlues", [](Font& f) { Set(f.P().FamilyOtherBlues, {1}); }, {{18, -1}}},
      {"BlueValues [-25 0 700 715] fit BlueScale",
       [](Font& f) {
         // At the usual BlueScale of 0.039625 a zone may be at most 1 / 0.039625 = 25.2 units
         // tall. This one is 25; the next case, with 26, is the first whole number beyond.
         Set(f.P().BlueValues, {-25, 0, 700, 715});
       },
       {}},
      {"BlueValues [-26 0 700 715] are too tall for BlueScale (247)",
       [](Font& f) {
         Set(f.P().BlueValues, {-26, 0, 700, 715});
       },
       {{19, -1}}},
      {"a value beyond four ems",
       [](Font& f) {
         // Both 4001 and 4002 lie beyond 4000, and each value is reported by itself.
         Set(f.P().BlueValues, {-15, 0, 4001, 4002});
       },
       {{27, -1}, {27, -1}}},
      {"family zones overlap",
       [](Font& f) {
         // FamilyBlues repeats the clean BlueValues, so the overlap is met only between the two
         // family arrays and has its own code.
         Set(f.P().FamilyBlues, {-15, 0, 700, 715});
         Set(f.P().FamilyOtherBlues, {-16, -14});
       },
       {{21, -1}}},
      {"top zones may lie close to bottom zones",
       [](Font& f) {
         Set(f.P().BlueValues, {-15, 0, 1, 10});
       },
       {}},
      {"empty Private with BlueScale 0.05",
       [](Font& f) {
         // Without zones BlueScale has nothing to act on, so a changed value is reported as stray,
         // not as too large.
         f.P().BlueValues.cnt = 0;
         f.P().BlueScale = 0.05f;
       },
       {{22, -1}}},
      {"empty Private with BlueShift and BlueFuzz changed",
       [](Font& f) {
         f.P().BlueValues.cnt = 0;
         f.P().BlueShift = 6;
         f.P().BlueFuzz = 0;
       },
       {{23, -1}, {24, -1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new Font for each case, since both the change and the checker's repairs alter it.
    Font f;
    c.change(f);
    EXPECT_EQ(f.Check(), c.expected);
  }
}

TEST(FontChecker, CIDKeyedFontsReportByDictionaryIndex) {
  // Findings about the whole font come first, with index -1, then those of the dictionary, with
  // its index 1; dictionary 0 is clean and stays silent.
  Font f(true);
  f.desc.cid_UIDBase = -5;
  f.P(1).ForceBold = 2;
  Set(f.P(1).OtherBlues, {-16, -14});
  EXPECT_EQ(f.Check(), (std::vector<Finding>{{26, -1}, {34, 1}, {20, 1}}));
  // Reporting a value doesn't stop its repair: ForceBold is back at 0 after the check.
  EXPECT_EQ(f.P(1).ForceBold, 0);

  Font named;  // UIDBase is looked at only in CID-keyed fonts
  named.desc.cid_UIDBase = -5;
  EXPECT_TRUE(named.Check().empty());
}

TEST(FontChecker, RepairsHappenWithoutAReporterAndNothingElseIsLookedAt) {
  Font f(true);
  f.desc.isFixedPitch = 2;
  f.P(0).ForceBold = 3;
  f.P(1).LanguageGroup = 7;
  f.P(1).LanguageGroup = 7;
  f.P(0).BlueValues.cnt = 3;  // would be a finding with a reporter
  // Without a reporter the call is used for its repairs alone: values outside the allowed ones are
  // set to 0.
  FontDescCheck(&f.desc, nullptr);
  EXPECT_EQ(f.desc.isFixedPitch, 0);
  EXPECT_EQ(f.P(0).ForceBold, 0);
  EXPECT_EQ(f.P(1).LanguageGroup, 0);

  // The counterpart: 1 is a valid value in all three fields, so the repair must leave it as it is.
  Font kept;
  kept.desc.isFixedPitch = 1;
  kept.P().ForceBold = 1;
  kept.P().LanguageGroup = 1;
  FontDescCheck(&kept.desc, nullptr);
  EXPECT_EQ(kept.desc.isFixedPitch, 1);
  EXPECT_EQ(kept.P().ForceBold, 1);
  EXPECT_EQ(kept.P().LanguageGroup, 1);

  Font reported;  // with a reporter the repair is reported once, by the dictionary that met it
  reported.desc.isFixedPitch = 2;
  reported.P().ForceBold = 3;
  EXPECT_EQ(reported.Check(), (std::vector<Finding>{{33, -1}, {34, -1}}));
  EXPECT_EQ(reported.P().ForceBold, 0);
}

// 35 is the last code tested with a text of its own; 36 just above and -1 below get the general
// text, so a code out of range still yields a string.
TEST(FontChecker, Texts) {
  EXPECT_STREQ(CheckerErrorText(8), "reserved /FSType bit(s) set");
  EXPECT_STREQ(CheckerErrorText(19), "/BlueScale too large");
  EXPECT_STREQ(CheckerErrorText(35), "/LanguageGroup invalid");
  EXPECT_STREQ(CheckerErrorText(36), "unknown error");
  EXPECT_STREQ(CheckerErrorText(-1), "unknown error");
}

}  // namespace

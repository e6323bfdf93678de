// CJK font substitution: name splitting and cleaning, lookups with variant digits,
// classification, the relaxing search over installed fixture faces, and default names.
#include <cstring>

#include "fonts/model/engine/host_cjk.h"
#include "fonts/model/tests/engine_binding_env.h"
#include "support/core/as_atoms.h"

namespace {

using engine_env::EngineDocTest;
using engine_env::Face;

TEST(CJKNames, SplittingAndCleaning) {
  const struct {
    const char* name;
    const char* base;
    ASInt32 value;
  } splits[] = {{"Base-83pv-RKSJ-H", "Base", 1},
                {"Base-Ext-RKSJ-H", "Base", 0},
                {"Ryumin-Light-90ms-RKSJ-H", "Ryumin-Light", 1},
                {"HeiseiMin-W3", "HeiseiMin-W3", -1},
                {"MSung-Light-B5PC-H", "MSung-Light", 1},
                {"Name-GB-EUC-H", "Name-GB", 1},
                {"", "", -1}};
  for (const auto& s : splits) {
    char out[64];
    EXPECT_EQ(HostCJKSplitName(s.name, out, sizeof out), s.value) << s.name;
    EXPECT_STREQ(out, s.base) << s.name;
  }
  const struct {
    const char* name;
    const char* clean;
  } faces[] = {{"@Face (x)", "Face"}, {"Face,Bold", "Face"}, {"@@Two", "@Two"}, {"Plain", "Plain"}};
  for (const auto& f : faces) {
    char out[64];
    HostCJKCleanFaceName(f.name, out, sizeof out);
    EXPECT_STREQ(out, f.clean) << f.name;
  }
  // Long names stop at the buffer.
  const std::string longName(200, 'x');
  char small[64];
  HostCJKSplitName(longName.c_str(), small, sizeof small);
  EXPECT_EQ(std::strlen(small), 63u);
  HostCJKCleanFaceName(longName.c_str(), small, sizeof small);
  EXPECT_EQ(std::strlen(small), 63u);
}

// Rows of the tests' own table for code page 932.
const HostCJKSourceEntry kRows[] = {
    {"TestMin-W3", "Test Mincho", {1, 5, 2, 2, 3}, 0x00},
    {"TestPMin-W3", "Test P Mincho", {1, 5, 2, 2, 3}, 0x10},
    {"TestGo-W1", "Test Gothic", {8, 1, 2, 11, 1}, 0x00},
    {"TestMaru-W4", nullptr, {8, 9, 2, 15, 4}, 0x00},
    {"TestGone-W5", nullptr, {8, 1, 2, 11, 5}, 0x40},
};

class CJKSubstTest : public EngineDocTest {
 protected:
  void SetUp() override {
    EngineDocTest::SetUp();
    HostCJKSetTableForTest(932, kRows, static_cast<ASInt32>(std::size(kRows)));
  }
  void TearDown() override {
    HostCJKSetTableForTest(932, nullptr, 0);
    EngineDocTest::TearDown();
  }
  static ASAtom Japan1() { return ASAtomFromString("Adobe-Japan1"); }
};

TEST_F(CJKSubstTest, ClassificationOfKnownAndUnknownNames) {
  StartFontSet();
  const struct {
    const char* ps;
    const char* host;
    bool known;
    ASUns8 c[5];
    ASUns8 proportion;
  } cases[] = {
      {"TestMin-W3", nullptr, true, {1, 5, 2, 2, 3}, 9},
      {"TestPMin-W3-83pv-RKSJ-H", nullptr, true, {1, 5, 2, 2, 3}, 0},
      // Listed only as W1: variant 7, c5 raised by 6.
      {"TestGo-W7", nullptr, true, {8, 1, 2, 11, 7}, 9},
      {"Nothing", "@Test Gothic (x)", true, {8, 1, 2, 11, 1}, 9},
      {"Unknown-W3", "Unknown", false, {1, 5, 2, 2, 5}, 9},
  };
  for (const auto& c : cases) {
    HostCJKClassification out{};
    ASBool known = false;
    ASSERT_EQ(RaisedBy([&] { known = HostCJKClassify(Japan1(), c.ps, c.host, &out); }), 0u);
    EXPECT_EQ(known, c.known) << c.ps;
    EXPECT_EQ(std::vector<ASUns8>(out.c, out.c + 5), std::vector<ASUns8>(c.c, c.c + 5)) << c.ps;
    EXPECT_EQ(out.proportion, c.proportion) << c.ps;
    EXPECT_EQ(out.script, 1) << c.ps;
  }
  HostCJKDatabase* database = HostCJKDatabaseFind(Japan1());
  ASSERT_NE(database, nullptr);
  HostCJKEntry entry{};
  ASSERT_TRUE(HostCJKLookup("TestGo-W7", nullptr, database, &entry));
  EXPECT_EQ(entry.variant, '7');
  EXPECT_EQ(entry.c[4], 7);
  // Collections without a table have no database.
  EXPECT_EQ(HostCJKDatabaseNew(ASAtomFromString("Adobe-Identity")), nullptr);
}

TEST_F(CJKSubstTest, NoInstalledMatchGivesAnEmptyName) {
  Install({{"Unlisted-W3", "Unlisted", "Regular", 0x1}});
  StartFontSet();
  Register({"Unlisted-W3"});
  char name[64] = "stale";
  ASUns8 classByte = 0;
  const HostCJKClassification wanted{1, {1, 5, 2, 2, 3}, 0};
  ASSERT_EQ(RaisedBy([&] {
              HostCJKSubstituteName(name, sizeof name, &wanted, 0, Japan1(), &classByte);
            }),
            0u);
  EXPECT_STREQ(name, "");
  EXPECT_EQ(classByte, 5);
}

TEST_F(CJKSubstTest, TheRelaxingSearchPicksTheClosestInstalledFace) {
  // TestGone is listed as never matching; TestGo is installed as W7, listed as W1.
  Install({{"TestMin-W3", "Test Min", "Regular", 0x1},
           {"TestPMin-W3", "Test PMin", "Regular", 0x1},
           {"TestGo-W7", "Test Go", "Regular", 0x1},
           {"TestMaru-W4", "Test Maru", "Regular", 0x1},
           {"TestGone-W5", "Test Gone", "Regular", 0x1},
           {"Latin-W3", "Latin W", "Regular", 0x0}});
  StartFontSet();
  Register({"TestMin-W3", "TestPMin-W3", "TestGo-W7", "TestMaru-W4", "TestGone-W5", "Latin-W3"});
  const struct {
    ASUns8 c[5];
    ASUns8 proportion;
    const char* name;
    ASUns8 classByte;
  } cases[] = {
      {{1, 5, 2, 2, 3}, 0, "TestMin-W3", 3},   // the first of two equal faces
      {{1, 5, 2, 2, 3}, 1, "TestPMin-W3", 3},  // proportional wanted
      {{1, 5, 2, 2, 3}, 9, "TestMin-W3", 3},   // fixed pitch wanted
      {{8, 1, 2, 11, 5}, 0, "TestGo-W7", 7},   // the variant digit goes back into the name
      {{8, 9, 2, 15, 4}, 0, "TestMaru-W4", 4},
      {{8, 1, 2, 15, 0}, 0, "TestGo-W7", 7},   // c2 narrows first; c4 cannot be met
      {{3, 0, 4, 11, 5}, 0, "TestGo-W7", 7},   // family kind 4 with c4 11: c1 8, c2 1
      {{3, 0, 4, 15, 5}, 0, "TestMaru-W4", 4}, // with c4 15: c1 8, c2 9
      {{3, 0, 4, 2, 5}, 0, "TestMin-W3", 3},   // otherwise c1 1, c2 5
      {{10, 1, 2, 15, 5}, 0, "TestMaru-W4", 4},
      {{10, 1, 2, 2, 5}, 0, "TestMin-W3", 3},
      {{5, 3, 3, 3, 3}, 0, "TestMin-W3", 3},
  };
  for (const auto& c : cases) {
    char name[64] = {};
    ASUns8 classByte = 0;
    ASInt32 result = -1;
    const HostCJKClassification wanted{1, {c.c[0], c.c[1], c.c[2], c.c[3], c.c[4]}, c.proportion};
    ASSERT_EQ(RaisedBy([&] {
                result = HostCJKSubstituteName(name, sizeof name, &wanted, 0, Japan1(),
                                               &classByte);
              }),
              0u);
    EXPECT_STREQ(name, c.name) << int(c.c[0]) << "," << int(c.c[1]) << "," << int(c.c[2]) << ","
                               << int(c.c[3]) << " " << int(c.proportion);
    EXPECT_EQ(classByte, c.classByte) << c.name;
    EXPECT_EQ(result, 0);  // TrueType faces are not CID-keyed
  }
  // The matches were filled once: a face registered later is not among them.
  HostCJKDatabase* database = HostCJKDatabaseFind(Japan1());
  ASSERT_NE(database, nullptr);
  EXPECT_EQ(database->matches.size(), 4u);
}

TEST_F(CJKSubstTest, ADefaultSlotCachesOnlyAFoundName) {
  Install({{"Other-W3", "Other", "Regular", 0x1}});
  StartFontSet();
  const char* name = "stale";
  ASSERT_EQ(RaisedBy([&] { name = HostCJKDefaultFontName(Japan1(), true); }), 0u);
  EXPECT_EQ(name, nullptr);
  TesselErrorRelease(TesselTakePendingError());
  // A font of a candidate name joins the set: the next call finds it and keeps it.
  CKVFontDict other = Find("Other-W3");
  ASSERT_TRUE(other.IsSet());
  CKVFontDict gothic;
  ASSERT_EQ(RaisedBy([&] { gothic = KVFontMakeNamedCopy(other, "IPAGothic"); }), 0u);
  ASSERT_TRUE(gothic.IsSet());
  Set().AddFont(gothic, 0);
  ASSERT_EQ(RaisedBy([&] { name = HostCJKDefaultFontName(Japan1(), true); }), 0u);
  EXPECT_STREQ(name, "IPAGothic");
  Set().RemoveFont(gothic);
  ASSERT_EQ(RaisedBy([&] { name = HostCJKDefaultFontName(Japan1(), true); }), 0u);
  EXPECT_STREQ(name, "IPAGothic");
  EXPECT_EQ(HostCJKDefaultFontName(ASAtomFromString("Adobe-Identity"), true), nullptr);
}

TEST(CJKData, TablesAndSlotsKeepTheirSizes) {
  // Records with names hold pointers: 16 bytes on the original platform, two pointers and eight
  // bytes here.
  static_assert(sizeof(HostCJKSourceEntry) == 2 * sizeof(void*) + 8);
  static_assert(sizeof(HostCJKEntry) == 2 * sizeof(void*) + 16);
  const struct {
    ASInt32 codePage, rows;
  } tables[] = {{932, 43}, {936, 16}, {949, 23}, {950, 16}, {1252, 0}};
  for (const auto& t : tables) {
    ASInt32 count = -1;
    const HostCJKSourceEntry* rows = HostCJKSourceTable(t.codePage, &count);
    EXPECT_EQ(count, t.rows) << t.codePage;
    for (ASInt32 i = 0; i < count; ++i) {
      EXPECT_TRUE(rows[i].psName && *rows[i].psName) << t.codePage << " " << i;
      EXPECT_NE(rows[i].c[4], 0) << rows[i].psName;
    }
  }
  const ASInt32 sizes[] = {10, 6, 6, 6, 8, 5, 5, 5};
  for (ASInt32 slot = 0; slot < 8; ++slot) {
    ASInt32 count = -1;
    HostCJKDefaultCandidates(slot, &count);
    EXPECT_EQ(count, sizes[slot]) << slot;
  }
}

}  // namespace

// Defaults of the abstract font's records and the equality tests that decide whether two fonts
// may share one CFF font record.
#include "fonts/programs/toolkit/font_desc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>

namespace {

// Checks what the init functions store in font, font dictionary, private dictionary and glyph
// records, then which fields make two of them count as different. The compare functions return 0
// for equal and 1 for different, and the tests change one thing at a time from an equal pair. The
// fixture at the end wires two fonts to their own font dictionaries. Its tests show that
// name-keyed fonts are compared through that dictionary, while CID-keyed ones are compared through
// registry, ordering and matrix.
TEST(FontDescTest, InitSetsTheDefaults) {
  FontDesc d;
  // The fill pattern gives the fields nonzero bytes first, so a zero or null found later was
  // stored by FontDescInit and wasn't there by luck.
  std::memset(&d, 0x5A, sizeof d);
  FontDescInit(&d);
  EXPECT_EQ(d.UnderlinePosition, -100);
  EXPECT_EQ(d.UnderlineThickness, 50);
  EXPECT_EQ(d.UniqueID, -1);
  EXPECT_EQ(d.FSType, -1);
  EXPECT_EQ(d.OrigFontType, -1);
  EXPECT_EQ(d.cid_CIDCount, 8720);
  EXPECT_EQ(d.unitsPerEm, 1000);
  EXPECT_EQ(d.cid_Supplement, -1);
  EXPECT_EQ(d.cid_UIDBase, -1);
  EXPECT_EQ(d.sourceKind, -1);
  EXPECT_EQ(d.isFixedPitch, 0);
  EXPECT_EQ(d.ItalicAngle, 0);
  EXPECT_EQ(d.XUID.cnt, 0);
  EXPECT_EQ(d.BaseFontBlend.cnt, 0);
  EXPECT_EQ(d.cid_FontMatrix.cnt, 0);
  EXPECT_EQ(d.fdArray, nullptr);
  EXPECT_EQ(d.flags, 0u);
  for (const FontString* s :
       {&d.version, &d.Notice, &d.Copyright, &d.FullName, &d.FamilyName, &d.Weight, &d.PostScript,
        &d.BaseFontName, &d.reserved, &d.cid_CIDFontName, &d.cid_Registry, &d.cid_Ordering}) {
    EXPECT_EQ(s->ptr, nullptr);
    EXPECT_EQ(s->sid, -1);
  }
}

TEST(FontDescTest, PrivateAndFontDictDefaults) {
  FontDictRec fd;
  std::memset(&fd, 0x5A, sizeof fd);
  FontDictInit(&fd);
  // The private dictionary is embedded in the font dictionary, so FontDictInit has to set its
  // defaults as well; no separate PrivateDictInit call is made here.
  const PrivateDict& p = fd.Private;
  EXPECT_FLOAT_EQ(p.BlueScale, 0.039625f);
  EXPECT_EQ(p.BlueShift, 7);
  EXPECT_EQ(p.BlueFuzz, 1);
  EXPECT_EQ(p.StdHW, -1);
  EXPECT_EQ(p.StdVW, -1);
  EXPECT_FLOAT_EQ(p.ExpansionFactor, 0.06f);
  EXPECT_EQ(p.initialRandomSeed, 0);
  EXPECT_EQ(p.BlueValues.cnt + p.OtherBlues.cnt + p.FamilyBlues.cnt + p.FamilyOtherBlues.cnt +
                p.StemSnapH.cnt + p.StemSnapV.cnt + p.ForceBold + p.LanguageGroup,
            0);
  EXPECT_EQ(fd.FontName.ptr, nullptr);
  EXPECT_EQ(fd.FontName.sid, -1);
  EXPECT_EQ(fd.PaintType, 0);
  EXPECT_EQ(fd.FontMatrix.cnt, 0);

  GlyphInfo g;
  std::memset(&g, 0x5A, sizeof g);
  GlyphInfoInit(&g);
  EXPECT_EQ(g.flags, 0);
  EXPECT_EQ(g.gname.ptr, nullptr);
  EXPECT_EQ(g.gname.sid, -1);
  EXPECT_EQ(g.encoding.code, -1);
  EXPECT_EQ(g.encoding.next, nullptr);
  EXPECT_EQ(g.iFD, 0);
  EXPECT_EQ(g.sup.begin, -1);
  EXPECT_EQ(g.sup.end, -1);
}

// Starts from one filled dictionary and applies a table of single changes to fresh copies of it. A
// field added to the comparison needs a row here.
TEST(FontDescTest, PrivateDictionariesCompareEveryEntryButTheSeed) {
  PrivateDict base;
  PrivateDictInit(&base);
  base.BlueValues.cnt = 4;
  const float blues[] = {-15, 0, 700, 715};
  std::copy(std::begin(blues), std::end(blues), base.BlueValues.array);

  PrivateDict same = base;
  same.initialRandomSeed = 12345;
  // BlueValues.cnt is 4, so entries 0 to 3 count and entry 10 is leftover storage that must not
  // make two dictionaries differ.
  same.BlueValues.array[10] = 99;  // beyond the count: not compared
  EXPECT_EQ(PrivateDictDiffer(&base, &same), 0);

  struct Change {
    const char* what;
    // The lambdas capture nothing, so they convert to this plain function pointer.
    void (*apply)(PrivateDict*);
  };
  const Change changes[] = {
      {"BlueValues count", [](PrivateDict* p) { p->BlueValues.cnt = 2; }},
      {"BlueValues value", [](PrivateDict* p) { p->BlueValues.array[3] = 716; }},
      {"OtherBlues", [](PrivateDict* p) { p->OtherBlues.cnt = 2; }},
      {"FamilyBlues", [](PrivateDict* p) { p->FamilyBlues.cnt = 2; }},
      {"FamilyOtherBlues", [](PrivateDict* p) { p->FamilyOtherBlues.cnt = 2; }},
      {"StemSnapH", [](PrivateDict* p) { p->StemSnapH.cnt = 1; }},
      {"StemSnapV", [](PrivateDict* p) { p->StemSnapV.cnt = 1; }},
      {"BlueScale", [](PrivateDict* p) { p->BlueScale = 0.04f; }},
      {"BlueShift", [](PrivateDict* p) { p->BlueShift = 8; }},
      {"BlueFuzz", [](PrivateDict* p) { p->BlueFuzz = 0; }},
      {"StdHW", [](PrivateDict* p) { p->StdHW = 80; }},
      {"StdVW", [](PrivateDict* p) { p->StdVW = 90; }},
      {"ForceBold", [](PrivateDict* p) { p->ForceBold = 1; }},
      {"LanguageGroup", [](PrivateDict* p) { p->LanguageGroup = 1; }},
      {"ExpansionFactor", [](PrivateDict* p) { p->ExpansionFactor = 0.07f; }},
  };
  for (const Change& c : changes) {
    // A fresh copy per row keeps an earlier change from hiding a comparison that misses the
    // current one.
    PrivateDict other = base;
    c.apply(&other);
    EXPECT_EQ(PrivateDictDiffer(&base, &other), 1) << c.what;
    // The swapped call shows that the result doesn't depend on which dictionary comes first.
    EXPECT_EQ(PrivateDictDiffer(&other, &base), 1) << c.what;
  }
}

TEST(FontDescTest, FontDictionariesDifferingOnlyInTheSeedAreEqual) {
  FontDictRec a, b;
  FontDictInit(&a);
  FontDictInit(&b);
  b.Private.initialRandomSeed = 7;
  b.FontName.ptr = "Other";  // the name takes no part either
  EXPECT_EQ(FontDictDiffer(&a, &b), 0);

  // Copying a also takes back the seed and name set above, so PaintType is the one difference
  // left.
  b = a;
  b.PaintType = 2;
  EXPECT_EQ(FontDictDiffer(&a, &b), 1);
  b = a;
  b.Private.StdVW = 88;
  EXPECT_EQ(FontDictDiffer(&a, &b), 1);

  a.FontMatrix = {6, {0.001f, 0, 0, 0.001f, 0, 0}};
  b = a;
  EXPECT_EQ(FontDictDiffer(&a, &b), 0);
  b.FontMatrix.array[3] = 0.002f;
  EXPECT_EQ(FontDictDiffer(&a, &b), 1);
  // A count of 0 against 6 is a difference by itself: a missing matrix isn't taken as equal to one
  // that is written out.
  b.FontMatrix = {0, {}};
  EXPECT_EQ(FontDictDiffer(&a, &b), 1);
}

class FontDescDifferTest : public ::testing::Test {
 protected:
  // Each font gets a dictionary of its own, so a test can change fdB and affect b alone. The
  // pointers lead into the fixture, so assigning to fdB later changes what b sees without setting
  // fdArray again.
  void SetUp() override {
    FontDictInit(&fdA);
    FontDictInit(&fdB);
    FontDescInit(&a);
    FontDescInit(&b);
    a.fdCount = b.fdCount = 1;
    a.fdArray = &fdA;
    b.fdArray = &fdB;
  }
  // Gives both fonts the same CID identity. The flag is or-ed in, so other flag bits stay as they
  // were.
  void MakeCID() {
    for (FontDesc* d : {&a, &b}) {
      d->flags |= kFontDescCID;
      d->cid_Registry = {"Adobe", -1};
      d->cid_Ordering = {"Japan1", -1};
      d->cid_FontMatrix = {6, {0.001f, 0, 0, 0.001f, 0, 0}};
    }
  }
  FontDictRec fdA, fdB;
  FontDesc a, b;
};

TEST_F(FontDescDifferTest, NameKeyedFontsCompareTheirFirstFontDictionary) {
  EXPECT_EQ(FontDescDiffer(&a, &b), 0);
  fdB.Private.BlueValues.cnt = 2;  // differing BlueValues counts
  EXPECT_EQ(FontDescDiffer(&a, &b), 1);
  // Makes the dictionaries equal again, so that the result below depends on the font's own fields.
  fdB = fdA;
  b.FullName = {"Another Name", 391};  // names may differ
  b.UnderlinePosition = -50;
  EXPECT_EQ(FontDescDiffer(&a, &b), 0);
  // The unary plus turns the lambdas into function pointers of one type; without it their types
  // differ and the list can't be deduced.
  for (auto change :
       {+[](FontDesc* d) { d->isFixedPitch = 1; }, +[](FontDesc* d) { d->ItalicAngle = -12; },
        +[](FontDesc* d) { d->StrokeWidth = 40; }}) {
    // The copy shares b's fdArray, so the dictionaries stay equal and the changed field alone
    // decides.
    FontDesc other = b;
    change(&other);
    EXPECT_EQ(FontDescDiffer(&a, &other), 1);
  }
}

TEST_F(FontDescDifferTest, NameKeyedAndCIDKeyedAlwaysDiffer) {
  b.flags |= kFontDescCID;
  EXPECT_EQ(FontDescDiffer(&a, &b), 1);
  EXPECT_EQ(FontDescDiffer(&b, &a), 1);
  // Now both fonts have full CID data and a loses just its flag, so the flag must decide even
  // where the other fields match.
  MakeCID();
  a.flags &= ~kFontDescCID;
  EXPECT_EQ(FontDescDiffer(&a, &b), 1);
}

TEST_F(FontDescDifferTest, CIDKeyedFontsCompareRegistryOrderingAndMatrix) {
  MakeCID();
  fdB.Private.StdVW = 77;  // font dictionaries are not compared for CID-keyed fonts
  EXPECT_EQ(FontDescDiffer(&a, &b), 0);

  b.cid_Ordering = {nullptr, -1};  // one lacks Ordering: equal on Ordering
  EXPECT_EQ(FontDescDiffer(&a, &b), 0);
  EXPECT_EQ(FontDescDiffer(&b, &a), 0);
  b.cid_Ordering = {"GB1", -1};
  EXPECT_EQ(FontDescDiffer(&a, &b), 1);
  // Restored before the registry changes, since a leftover ordering difference would give 1 on its
  // own.
  b.cid_Ordering = a.cid_Ordering;
  b.cid_Registry = {"Other", -1};
  EXPECT_EQ(FontDescDiffer(&a, &b), 1);
  b.cid_Registry = a.cid_Registry;

  b.cid_FontMatrix.array[0] = 0.002f;  // FontMatrix values
  EXPECT_EQ(FontDescDiffer(&a, &b), 1);
  b.cid_FontMatrix = {0, {}};
  EXPECT_EQ(FontDescDiffer(&a, &b), 1);
}

}  // namespace

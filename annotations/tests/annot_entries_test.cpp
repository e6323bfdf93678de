// Entry readers and setters of annotations over dictionaries written as PDF text, with the
// change notifications they send.
#include <cstring>
#include <string>
#include <vector>

#include "annotations/pd_annot_entries.h"
#include "annotations/tests/annot_doc_env.h"
#include "frame/colour/colour_state.h"
#include "frame/core/core_globals.h"
#include "support/notify/as_notify.h"

namespace {

// Each test parses small dictionaries into the fixture's scratch Cos document, calls annotation
// readers or setters on them, and compares what comes back. Two procs registered in SetUp append
// each will-change and did-change notice to one shared log, so a setter test can check the
// dictionary and the notices together. The log grows through a whole test, which is why loops over
// setter cases clear it first. Expected notices are written in the order sent, a 40 before its 41.
ASAtom A(const char* text) { return ASAtomFromString(text); }

struct Notice {
  int number;
  ASAtom key;
  ASErrorCode error;
  bool operator==(const Notice&) const = default;
};
// The will-change proc is handed no error code, so its entry records 0 and compares equal to the
// first half of Changed().
void OnWill(CosObj, ASAtom key, void* data) {
  static_cast<std::vector<Notice>*>(data)->push_back({40, key, 0});
}
void OnDid(CosObj, ASAtom key, ASErrorCode error, void* data) {
  static_cast<std::vector<Notice>*>(data)->push_back({41, key, error});
}

class AnnotEntriesTest : public AnnotDocTest {
 protected:
  // The log is passed as client data, so registrations point into this fixture object. They must
  // be gone before the object is, which is why TearDown ends notifications first, then drops the
  // thread's core record, and closes the document last.
  void SetUp() override {
    AnnotDocTest::SetUp();
    ASSERT_EQ(RaisedBy([&] {
                CoreEnsureThreadGlobals();
                Notify_Init();
                Notify_RegisterProc(40, this, NotifyProcOf(OnWill), &notices);
                Notify_RegisterProc(41, this, NotifyProcOf(OnDid), &notices);
              }),
              0u);
  }
  void TearDown() override {
    RaisedBy([] {
      Notify_Terminate();
      CoreDestroyThreadGlobals();
    });
    AnnotDocTest::TearDown();
  }
  // The log of one successful write: the notice before it, then the notice after it with error 0,
  // both for the same key.
  std::vector<Notice> Changed(const char* key) { return {{40, A(key), 0}, {41, A(key), 0}}; }
  std::vector<Notice> notices;
};

TEST_F(AnnotEntriesTest, PopupReadsItsParentsTitleContentsColourAndDate) {
  // The popup has a title of its own, so reading "Ann" instead of "own" shows that the parent wins
  // and is not just a fallback.
  const CosObj popup = Parse(
      "<< /Subtype /Popup /Rect [0 0 1 1] /T (own) /Parent << /Subtype /Text /Rect [0 0 1 1] "
      "/T (Ann) /Contents (note) /C [0 0.5 1] /M (D:20240102030405Z) >> >>");
  char text[16];
  // The answer counts characters without the terminator: 3 for "Ann".
  EXPECT_EQ(PDAnnotGetTitle(popup, text, sizeof text), 3);
  EXPECT_STREQ(text, "Ann");
  EXPECT_EQ(PDAnnotGetContents(popup, text, sizeof text), 4);
  EXPECT_STREQ(text, "note");
  PDAnnotColor color{};
  EXPECT_TRUE(PDAnnotGetColor(popup, &color));
  EXPECT_EQ(color.space, kPDAnnotColorRGB);
  // Components are 16.16 fixed numbers, so 0.5 becomes 0.5 * 65536 = 32768, which is 0x8000.
  EXPECT_EQ(color.value[1], 0x8000);
  EXPECT_EQ(color.value[2], fixedOne);
  ASTimeRec date{};
  EXPECT_TRUE(PDAnnotGetModDate(popup, &date));
  EXPECT_EQ(date.year, 2024);
  EXPECT_EQ(date.second, 5);
  EXPECT_FALSE(PDAnnotGetCreationDate(popup, &date)) << "absent";
  // Without a dictionary Parent a popup answers for itself.
  const CosObj alone = Parse("<< /Subtype /Popup /Rect [0 0 1 1] /T (own) /Parent 3 >>");
  EXPECT_EQ(PDAnnotGetTitle(alone, text, sizeof text), 3);
  EXPECT_STREQ(text, "own");
  // An absent date answers false, but an M that is present and no string raises.
  EXPECT_EQ(RaisedBy([&] { PDAnnotGetModDate(Parse("<< /M 12 >>"), &date); }), kPDErrBadAnnotation);
}

// False means that C is absent, yet the colour is still filled in, so a caller can use it either
// way. The Text and Popup default is a pale yellow whose blue is 0x9999, or 39321 / 65536, about
// 0.6; the other cases give black.
TEST_F(AnnotEntriesTest, ColourWithoutCIsTheSubtypesDefault) {
  struct Case {
    const char* dict;
    ASFixed r, g, b;
  } cases[] = {
      {"<< /Subtype /Text >>", fixedOne, fixedOne, 0x9999},
      {"<< /Subtype /Popup >>", fixedOne, fixedOne, 0x9999},
      {"<< /Subtype /Square >>", 0, 0, 0},
      {"<< >>", 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dict);
    PDAnnotColor color{};
    EXPECT_FALSE(PDAnnotGetColor(Parse(c.dict), &color));
    EXPECT_EQ(color.space, kPDAnnotColorRGB);
    EXPECT_EQ(color.value[0], c.r);
    EXPECT_EQ(color.value[1], c.g);
    EXPECT_EQ(color.value[2], c.b);
  }
}

// The setter compares the new colour with the one in effect, default included, and accepts small
// differences as equal. A Text without C already counts as pale, so nothing is written. Setting
// pale over /C [0 0 1] removes C instead of spelling out the default, and that removal is
// notified. Being off by 200 / 65536, about 0.003, leaves the old array alone.
TEST_F(AnnotEntriesTest, SetColorWritesOnlyChanges) {
  const PDAnnotColor pale{kPDAnnotColorRGB, {fixedOne, fixedOne, 0x9999, 0}};
  const PDAnnotColor red{kPDAnnotColorRGB, {fixedOne, 0, 0, 0}};
  const PDAnnotColor nearlyRed{kPDAnnotColorRGB, {fixedOne - 200, 200, 0, 0}};
  struct Case {
    const char* dict;
    PDAnnotColor color;
    bool notified;
    const char* c;  // C afterwards as PDF text, or null when absent
  } cases[] = {
      {"<< /Subtype /Text >>", pale, false, nullptr},
      {"<< /Subtype /Text >>",
       {kPDAnnotColorRGB, {fixedOne, fixedOne, 0x9999 + 255, 0}},
       false,
       nullptr},
      {"<< /Subtype /Text /C [0 0 1] >>", pale, true, nullptr},
      {"<< /Subtype /Square /C [1 0 0] >>", nearlyRed, false, "[1 0 0]"},
      {"<< /Subtype /Square >>", red, true, "[1 0 0]"},
      {"<< /Subtype /Square /C [0 1 0] >>", red, true, "[1 0 0]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dict);
    notices.clear();
    const CosObj annot = Parse(c.dict);
    ASSERT_EQ(RaisedBy([&] { PDAnnotSetColor(annot, &c.color); }), 0u);
    // A call that changes nothing must also stay silent, since listeners would take a notice for
    // an edit.
    EXPECT_EQ(notices, c.notified ? Changed("C") : std::vector<Notice>{});
    const CosObj now = CosDictGet(annot, A("C"));
    if (!c.c) {
      EXPECT_TRUE(CosObjIsNull(now));
      continue;
    }
    const CosObj want = Parse(c.c);
    ASSERT_EQ(CosArrayLength(now), 3);
    for (ASInt32 i = 0; i < 3; ++i)
      EXPECT_NEAR(CosFloatValue(CosArrayGet(now, i)), CosFloatValue(CosArrayGet(want, i)), 0.01);
  }
  notices.clear();
  const CosObj square = Parse("<< /Subtype /Square >>");
  // Both refusals come before the will-change notice, so listeners never see a change announced
  // that does not follow.
  const PDAnnotColor cmyk{kPDAnnotColorCMYK, {0, 0, 0, fixedOne}};
  EXPECT_EQ(RaisedBy([&] { PDAnnotSetColor(square, &cmyk); }), kPDErrAnnotColorSpace);
  EXPECT_EQ(RaisedBy([&] { PDAnnotSetColor(square, nullptr); }), kASErrBadParm);
  EXPECT_TRUE(notices.empty());
}

// Zero is stored as the absence of F, which the reader gives back as 0. Removing the key is a
// change like any other: the calls with 0 and then 6 each send a full pair of notices.
TEST_F(AnnotEntriesTest, FlagsZeroRemovesF) {
  const CosObj annot = Parse("<< /Rect [0 0 1 1] /F 4 >>");
  PDAnnotSetFlags(annot, 0);
  EXPECT_FALSE(CosDictKnown(annot, A("F")));
  EXPECT_EQ(PDAnnotGetFlags(annot), 0);
  PDAnnotSetFlags(annot, 6);
  EXPECT_EQ(PDAnnotGetFlags(annot), 6);
  std::vector<Notice> twice = Changed("F");
  twice.insert(twice.end(), twice.begin(), twice.end());
  EXPECT_EQ(notices, twice);
}

TEST_F(AnnotEntriesTest, SetOpenWritesChangesAndKeepsTheDirtyFlag) {
  // Both starting states are needed: with one alone, a setter that forced the flag to that value
  // would pass too.
  for (bool dirty : {false, true}) {
    SCOPED_TRACE(dirty);
    const CosObj annot = Parse("<< /Subtype /Text /Rect [0 0 1 1] >>");
    // Set after parsing, so that only PDAnnotSetOpen stands between this value and the check at
    // the end.
    CosDocSetDirty(doc_, dirty);
    notices.clear();
    // The reader gives false for an absent Open as well as for a stored false, so only the key's
    // presence shows that this call wrote something.
    PDAnnotSetOpen(annot, 0);  // absent counts as different
    EXPECT_TRUE(CosDictKnown(annot, A("Open")));
    EXPECT_FALSE(PDAnnotIsOpen(annot));
    PDAnnotSetOpen(annot, 1);
    EXPECT_TRUE(PDAnnotIsOpen(annot));
    PDAnnotSetOpen(annot, 1);  // equal: nothing
    std::vector<Notice> twice = Changed("Open");
    twice.insert(twice.end(), twice.begin(), twice.end());
    EXPECT_EQ(notices, twice);
    EXPECT_EQ(CosDocIsDirty(doc_) != 0, dirty);
  }
}

// BS is preferred over Border when both are there, and with neither the width is 1 with no dashes.
// A D array in BS counts only under style /D, so /S /S with /D [2] stays solid. The dash list
// holds at most ten entries here: the twelve given are cut after 10.
TEST_F(AnnotEntriesTest, BorderFromBSOrBorder) {
  struct Case {
    const char* dict;
    ASInt32 width;
    std::vector<ASFixed> dashes;
  } cases[] = {
      {"<< >>", 1, {}},
      {"<< /Border [0 0 2 [3 1]] >>", 2, {3 * fixedOne, fixedOne}},
      {"<< /Border [0 0 5] >>", 5, {}},
      {"<< /BS << /W 3 /S /D /D [2] >> /Border [0 0 2 [3 1]] >>", 3, {2 * fixedOne}},
      {"<< /BS << /W 4 /S /S /D [2] >> >>", 4, {}},
      {"<< /Border [0 0 1 [1 2 3 4 5 6 7 8 9 10 11 12]] >>",
       1,
       {1 * fixedOne, 2 * fixedOne, 3 * fixedOne, 4 * fixedOne, 5 * fixedOne, 6 * fixedOne,
        7 * fixedOne, 8 * fixedOne, 9 * fixedOne, 10 * fixedOne}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dict);
    PDAnnotBorder border{};
    ASSERT_EQ(RaisedBy([&] { PDAnnotGetBorder(Parse(c.dict), &border); }), 0u);
    EXPECT_EQ(border.hCornerRadius, 0);
    EXPECT_EQ(border.vCornerRadius, 0);
    EXPECT_EQ(border.width, c.width);
    // Building the vector from dashCount checks the count and the values in one comparison.
    EXPECT_EQ(std::vector<ASFixed>(border.dashes, border.dashes + border.dashCount), c.dashes);
  }
  PDAnnotBorder border{};
  EXPECT_NE(RaisedBy([&] { PDAnnotGetBorder(Parse("<< /BS << /W 1 >> >>"), &border); }), 0u)
      << "BS without S";
}

// A null buffer with size 0 asks for the full length, 100. With a real buffer the size includes
// the terminator, so 10 leaves room for 9 characters and the answer is 9, the length copied and
// not the length available.
TEST_F(AnnotEntriesTest, StringsIntoBuffers) {
  const std::string hundred(100, 'x');
  const CosObj annot = Parse("<< /T (" + hundred + ") /Contents (" + hundred + ") >>");
  for (auto get : {&PDAnnotGetTitle, &PDAnnotGetContents}) {
    // Two bytes longer than the size passed below, so that a write past the stated end would hit a
    // '#' and be seen.
    char buffer[12];
    std::memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(get(annot, nullptr, 0), 100);
    EXPECT_EQ(get(annot, buffer, 10), 9);
    EXPECT_EQ(std::string(buffer), std::string(9, 'x'));
    EXPECT_EQ(buffer[10], '#') << "nothing past the buffer";
    // No room even for the terminator: nothing is written.
    buffer[0] = '#';
    EXPECT_EQ(get(annot, buffer, 0), 0);
    EXPECT_EQ(get(annot, buffer, -4), 0);
    EXPECT_EQ(buffer[0], '#');
  }
  // Starts non-empty, so that the empty string afterwards proves the terminator was written.
  char buffer[4] = "abc";
  EXPECT_EQ(PDAnnotGetTitle(Parse("<< /T 5 >>"), buffer, sizeof buffer), 0);
  EXPECT_STREQ(buffer, "") << "a title that is no string reads empty";
  EXPECT_EQ(PDAnnotGetContents(Parse("<< >>"), nullptr, 0), 0);
  // The two readers differ on a value of the wrong type: the title reads as empty, while Contents
  // raises.
  EXPECT_NE(RaisedBy([&] { PDAnnotGetContents(Parse("<< /Contents 5 >>"), nullptr, 0); }), 0u);
}

TEST_F(AnnotEntriesTest, HighlightModeAndDestOrAction) {
  struct Case {
    const char* dict;
    const char* mode;
  } cases[] = {
      {"<< >>", "I"},
      {"<< /H /P >>", "P"},
      {"<< /InvisibleRect /N >>", "N"},
      {"<< /H 3 /InvisibleRect /N >>", "I"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(PDAnnotGetHighlightMode(Parse(c.dict)), A(c.mode)) << c.dict;
  const CosObj annot = Parse("<< /Rect [0 0 1 1] /InvisibleRect /N >>");
  // Setting the mode also drops InvisibleRect, but only the change of H is notified.
  PDAnnotSetHighlightMode(annot, A("O"));
  EXPECT_EQ(PDAnnotGetHighlightMode(annot), A("O"));
  EXPECT_FALSE(CosDictKnown(annot, A("InvisibleRect")));
  EXPECT_EQ(notices, Changed("H"));

  // Dest wins when both entries are present; with neither, the answer is a null object and not an
  // error.
  EXPECT_EQ(CosObjGetType(PDAnnotGetDestOrAction(Parse("<< /Dest [1 /Fit] /A << /S /URI >> >>"))),
            CosArray);
  EXPECT_EQ(CosObjGetType(PDAnnotGetDestOrAction(Parse("<< /A << /S /URI >> >>"))), CosDict);
  EXPECT_TRUE(CosObjIsNull(PDAnnotGetDestOrAction(Parse("<< >>"))));
}

// A global because the purge proc is a plain function pointer that receives only the document, so
// its lambda can capture nothing.
std::vector<CosDoc> gPurged;
TEST_F(AnnotEntriesTest, ChangedAppearancePurgesTheDocumentsResources) {
  gPurged.clear();
  PDAnnotSetResCachePurgeProc([](CosDoc doc) { gPurged.push_back(doc); });
  const CosObj valid = Parse("<< /Rect [0 0 1 1] >>");
  PDAnnotNotifyDidChange(valid, A("C"), 0);
  PDAnnotNotifyDidChange(Parse("<< /F 4 >>"), A("AP"), 0);
  EXPECT_TRUE(gPurged.empty()) << "another key, or no valid annotation";
  PDAnnotNotifyWillChange(valid, A("AP"));
  PDAnnotNotifyDidChange(valid, A("AP"), 0);
  // One entry after the will and did calls together: the pair purges once.
  EXPECT_EQ(gPurged, std::vector<CosDoc>{doc_});
  // The notice for the dictionary without Rect is still delivered; its missing validity stops only
  // the purge.
  const std::vector<Notice> sent = {
      {41, A("C"), 0}, {41, A("AP"), 0}, {40, A("AP"), 0}, {41, A("AP"), 0}};
  EXPECT_EQ(notices, sent);
  // The proc stays set beyond this test's objects unless cleared, and later tests also send change
  // notices.
  PDAnnotSetResCachePurgeProc(nullptr);
}

}  // namespace

// The Type 3 font cache: one record per font, the limit on fonts holding parsed glyph procedures,
// and the purges of parsed content that spare busy fonts.
#include <gtest/gtest.h>

#include "imaging/ip_drawing_purges.h"
#include "imaging/tests/type3_env.h"
#include "support/core/as_memory.h"

namespace {

class Type3CacheTest : public Type3Test {
 protected:
  // Seven Type 3 fonts, objects 10 to 16, sharing the glyph procedure of object 17.
  void OpenSeven() {
    std::vector<std::string> bodies(7, Type3FontBody("<< /A 17 0 R >>"));
    bodies.push_back(StreamBody(kGlyphA));
    OpenFonts(bodies);
  }
  void GiveParser(Type3FontRec* rec) {
    ASSERT_EQ(RaisedBy([&] {
                rec->parser = SmartPointer<IPParser>(
                    new IPParser(PDDocGetCosDoc(doc_), nullptr, CosNewNull()));
              }),
              0u);
  }
  void CheckSeventh(bool busy);
};

TEST_F(Type3CacheTest, OneRecordPerFontWithItsSlotSetOnce) {
  OpenSeven();
  PDFont font = Font(10);
  EXPECT_EQ(font->type3Slot, -1);
  SmartPointer<Type3Font> first = PDFontAcquireType3Font(font);
  const ASInt32 slot = font->type3Slot;
  SmartPointer<Type3Font> second = PDFontAcquireType3Font(font);
  EXPECT_EQ(first.get(), second.get());
  EXPECT_EQ(font->type3Slot, slot);
  EXPECT_EQ(PDDocGetResourcesRec(doc_)->type3Fonts.size(), 1u);
  // The vector's use and ours.
  EXPECT_EQ(first.shares(), 3);
}

// Six fonts holding parsers, busy or not, then a seventh acquired: which keep their parsers.
void Type3CacheTest::CheckSeventh(bool busy) {
  OpenSeven();
  std::vector<Type3FontRec*> recs;
  for (int n = 10; n < 16; ++n) {
    recs.push_back(Rec(Font(n)));
    GiveParser(recs.back());
    if (busy) recs.back()->busy = 1;
  }
  ASSERT_NE(Rec(Font(16)), nullptr);
  EXPECT_EQ(Font(16)->type3Slot, 6);
  for (size_t i = 0; i < recs.size(); ++i)
    EXPECT_EQ(static_cast<bool>(recs[i]->parser), busy || i >= 2) << i;
  for (Type3FontRec* rec : recs) rec->busy = 0;
}

TEST_F(Type3CacheTest, ASeventhFontFreesTheFirstTwoIdleParsedFonts) { CheckSeventh(false); }
TEST_F(Type3CacheTest, ASeventhFontFreesNothingWhileAllAreBusy) { CheckSeventh(true); }

TEST_F(Type3CacheTest, PurgesSpareBusyFontsAndReportWhatTheyHeld) {
  OpenSeven();
  PDFont font = Font(10);
  EXPECT_EQ(Compile(font, "A"), 1);
  Type3FontRec* rec = Rec(font);
  ASSERT_TRUE(rec->parser);
  // In the middle of one of its glyphs.
  rec->busy = 1;
  EXPECT_EQ(PurgeType3ContentProc(1000, nullptr), 0);
  EXPECT_FALSE(PDFontPurgeType3Content(font));
  EXPECT_TRUE(rec->parser);
  rec->busy = 0;
  EXPECT_TRUE(PDFontPurgeType3Content(font));
  EXPECT_FALSE(rec->parser);
  EXPECT_EQ(rec->glyphStarts, nullptr);
  EXPECT_EQ(rec->codeToGlyph, nullptr);
  EXPECT_EQ(rec->glyphCount, 0);
  // Nothing parsed: nothing held.
  EXPECT_FALSE(Rec(Font(11))->FreeParsedContent());
  // Freed content is compiled again on demand.
  EXPECT_EQ(Compile(font, "A"), 1);
  EXPECT_EQ(rec->codeToGlyph[size_t{'A'}], 0);
}

TEST_F(Type3CacheTest, FreeingTheCachesTakesABusyFontsParsedContent) {
  OpenSeven();
  PDFont font = Font(10);
  ASSERT_EQ(Compile(font, "A"), 1);
  Type3FontRec* rec = Rec(font);
  // Left raised, as by a run that never finished: the resources going is no time to keep it.
  rec->busy = 1;
  ASSERT_EQ(RaisedBy([&] { PDFontFreeCaches(font); }), 0u);
  EXPECT_FALSE(rec->parser);
  EXPECT_EQ(rec->busy, 0);
  EXPECT_EQ(rec->glyphStarts, nullptr);
  EXPECT_EQ(rec->codeToGlyph, nullptr);
  // A font that never parsed, and one freed already, go without harm.
  EXPECT_EQ(RaisedBy([&] { PDFontFreeCaches(Font(11)); }), 0u);
  EXPECT_EQ(RaisedBy([&] { PDFontFreeCaches(font); }), 0u);
}

// Available memory as the host reports it: each reading rises by the step.
ASSize gAvailable = 0;
ASSize gStep = 0;
ASSize Available(void*) {
  gAvailable += gStep;
  return gAvailable;
}

TEST_F(Type3CacheTest, DocumentPurgeAnswersTheMeasuredRiseOfAvailableMemory) {
  OpenSeven();
  ASSERT_EQ(Compile(Font(10), "A"), 1);
  ASErrorCode installed = 1;
  ASProcessMemSetProcs(nullptr, nullptr, nullptr, &Available, nullptr, &installed);
  ASSERT_EQ(installed, 0u);
  gAvailable = 1000;
  gStep = 0;
  EXPECT_EQ(PDDocPurgeType3Content(doc_), 0u);
  ASSERT_EQ(Compile(Font(10), "A"), 1);
  gStep = 250;
  EXPECT_EQ(PDDocPurgeType3Content(doc_), 250u);
  gStep = 0;
  EXPECT_EQ(PurgeType3ContentProc(1, nullptr), 0);
  ASProcessMemResetProcs();
}

}  // namespace

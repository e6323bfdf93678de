// Glyph runs: placement along the run's displacements and the end point, the CID path, one
// sub-font's adoption and re-encoding in batches, the glyph limit, font-engine failures and their
// warnings, the Unicode text of ports that carry text, and the machine's engine font.
#include <gtest/gtest.h>

#include <cstdlib>

#include "fonts/model/cmap/cmap.h"
#include "imaging/tests/glyph_run_env.h"
#include "test_support.h"

namespace {

// With no scaling or turning, a glyph's expected place is simply 5 plus the sum of the
// displacements before it.
constexpr ASRealMatrix kShift{1, 0, 0, 1, 5, 5};

// Displacements 10, 12 and 8 put the glyphs at 0, 10 and 22 with the end at 30, before the matrix.
// The plain shift gives 5, 15, 27 and 35; the doubling matrix gives 5, 25, 49 and 65; the quarter
// turn sends the same distances up the vertical axis while the horizontal stays at 5.
TEST_F(GlyphRunTest, GlyphsSitAlongTheDisplacementsMappedThroughTheMatrix) {
  Open({kFontAB, kFontABDescriptor});
  PDFont font = UseFont(10);
  gFakeQuery.flags = kIEShowReported;
  struct Case {
    ASRealMatrix matrix;
    float positions[3][2];
    float end[2];
  };
  const Case cases[] = {
      {kShift, {{5, 5}, {15, 5}, {27, 5}}, {35, 5}},
      {{2, 0, 0, 2, 5, 5}, {{5, 5}, {25, 5}, {49, 5}}, {65, 5}},
      {{0, 1, -1, 0, 5, 5}, {{5, 5}, {5, 15}, {5, 27}}, {5, 35}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.matrix.a);
    auto args = Args(font, "ABA", {{10, 0}, {12, 0}, {8, 0}});
    Built b = Build(font, args, c.matrix);
    ASSERT_EQ(b.raised, 0u);
    ASSERT_EQ(b.glyphs.size(), 3u);
    for (int i = 0; i < 3; ++i)
      EXPECT_TRUE(At(b.glyphs[i], i == 1 ? 'B' : 'A', c.positions[i][0], c.positions[i][1])) << i;
    EXPECT_TRUE(NearPoint(b.point, c.end[0], c.end[1]));
    EXPECT_EQ(b.outFlag, 1);
    // The chunk end counts codes, so 3 means that the whole string was taken in one chunk.
    EXPECT_EQ(args->chunkEnd, 3);
  }
  // The run's glyph space has its second row negated.
  Built plain = Build(font, Args(font, "A", {{10, 0}}), kShift);
  const float expected[6] = {1, 0, 0, -1, 5, 5};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(plain.matrix[i], expected[i]);
}

// A chunk that starts past the first code takes its origin from the point passed in, not from the
// matrix's translation. 'B' therefore sits at 100, 'A' at 100 + 12 = 112, and the end is 112 + 8 =
// 120, all at height 7.
TEST_F(GlyphRunTest, LaterChunksStartAtThePointAndEmptyChunksPlaceNothing) {
  Open({kFontAB, kFontABDescriptor});
  PDFont font = UseFont(10);
  auto args = Args(font, "ABA", {{10, 0}, {12, 0}, {8, 0}});
  // Skips the first 'A' together with its displacement of 10, which must not show up in any
  // position below.
  args->chunkStart = 1;
  const float point[2] = {100, 7};
  Built later = Build(font, args, kShift, 2, 0, nullptr, point);
  ASSERT_EQ(later.glyphs.size(), 2u);
  EXPECT_TRUE(At(later.glyphs[0], 'B', 100, 7));
  EXPECT_TRUE(At(later.glyphs[1], 'A', 112, 7));
  EXPECT_TRUE(NearPoint(later.point, 120, 7));

  // A chunk without codes still reports an end point, which is the matrix's translation (5, 5) and
  // not the (100, 7) passed in. The replacement text "41" has no glyph to hang on, so no text kind
  // is set either.
  auto empty = Args(font, "", {});
  Built none = Build(font, empty, kShift, 3, 0, "41", point);
  EXPECT_EQ(none.raised, 0u);
  EXPECT_TRUE(none.glyphs.empty());
  EXPECT_TRUE(NearPoint(none.point, 5, 5));
  EXPECT_EQ(none.unicodeKind, 0);
  EXPECT_EQ(FakeEngine::live, 0);
}

// Displacements are indexed by byte, but a two-byte code uses only the entry of its first byte.
// The 99s belong to second bytes and must have no effect: the glyphs sit at 5 and 5 + 10 = 15, and
// the end is 15 + 20 = 35.
TEST_F(GlyphRunTest, CIDsGoThroughTheCIDToGlyphMapAndStepByWholeCodes) {
  Open({Type0Font("Identity-H", 11), kCidFont});
  PDFont font = UseFont(10);
  gFakeQuery.flags = kIEShowCIDs;
  // The explicit length is needed because the first byte is zero, and a plain C string would end
  // there.
  const std::string codes("\x00\x41\x01\x02", 4);
  Built b = Build(font, Args(font, codes, {{10, 0}, {99, 0}, {20, 0}, {99, 0}}), kShift);
  ASSERT_EQ(b.raised, 0u);
  ASSERT_EQ(b.glyphs.size(), 2u);
  EXPECT_TRUE(At(b.glyphs[0], 0x41, 5, 5));
  EXPECT_TRUE(At(b.glyphs[1], 0x102, 15, 5));
  EXPECT_TRUE(NearPoint(b.point, 35, 5));
}

// The limit is exclusive: with a limit of 100, code 0x64 (100) becomes glyph 0, while 0x63 (99)
// passes unchanged.
TEST_F(GlyphRunTest, TwoByteCodesPastTheGlyphLimitBecomeZeroWithOneWarning) {
  Open({Type0Font("Identity-H", 11), kCidFont});
  PDFont font = UseFont(10);
  ForgetWarnings();  // the font's own, taken when it was acquired
  IEFontSet set;
  set.glyphLimit = 100;
  gFakeQuery.flags = kIEShowCIDs;
  gFakeQuery.set = &set;
  const std::string codes("\x00\x64\x00\x63", 4);
  // The second round meets the same code past the limit again, which is what shows that the
  // warning is not repeated.
  for (int run = 0; run < 2; ++run) {
    Built b = Build(font, Args(font, codes, {{1, 0}}), kShift);
    ASSERT_EQ(b.glyphs.size(), 2u);
    EXPECT_EQ(b.glyphs[0].glyph, 0u);
    EXPECT_EQ(b.glyphs[1].glyph, 0x63u);
  }
  EXPECT_EQ(Warnings(), std::vector<ASErrorCode>{0x2003004F});
  // The shown codes themselves are left as they were.
  EXPECT_EQ(kept_.front(), codes);
}

// Gives the query a font set of two sub-fonts chosen by a code map. Tests call SetUpFonts
// themselves, then Build with the fifth argument at 1 to keep a chunk within one sub-font, or at 0
// to let it cover several.
class SubFontTest : public GlyphRunTest {
 protected:
  // The fake query gets pointers to members of the fixture, so the set, its sub-fonts, offsets and
  // code map have to stay in place until the last Build of the test.
  void SetUpFonts() {
    Open({kFontAB, kFontABDescriptor});
    font_ = UseFont(10);
    ASSERT_EQ(RaisedBy([&] {
                // Codes 41 to 43 count up from 65 in sub-font 0, so 'B' gives 66. After "1
                // usefont", codes 61 to 63 count up from 257 in sub-font 1, so 'b' gives 258,
                // which is 0x102.
                const std::string text =
                    "1 begincodespacerange <00> <FF> endcodespacerange "
                    "1 begincidrange <41> <43> 65 endcidrange 1 usefont "
                    "1 begincidrange <61> <63> 257 endcidrange";
                ASIOStm stream = ASIOMemRdStmNew(text.data(), static_cast<int32_t>(text.size()));
                codeMap_ = CMapParse(stream, nullptr, 0);
              }),
              0u);
    ASSERT_NE(codeMap_, nullptr);
    // This one use belongs to the fixture, and TearDown gives it back through the map's own
    // Release.
    codeMap_->useCount = 1;
    codeMap_->flags = kCMapUncached;
    const char* path = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
    // All three handles come from the same file, since the tests look only at which handle a
    // finished run carries, not at differences between the fonts.
    queried_ = EngineFont(path);
    subFonts_[0] = EngineFont(path);
    subFonts_[1] = EngineFont(path);
    ASSERT_TRUE(queried_.IsSet() && subFonts_[0].IsSet() && subFonts_[1].IsSet());
    set_.subFontCount = 2;
    set_.subFonts = subFonts_;
    set_.codeMap = codeMap_;
    set_.offsets = offsets_;
    gFakeQuery.flags = kIEShowReencode;
    gFakeQuery.set = &set_;
    gFakeQuery.dict = queried_;
  }
  void TearDown() override {
    // The map is still null when SetUpFonts stopped before the parse, hence the check.
    if (codeMap_) codeMap_->procs->Release(codeMap_);
    for (auto& f : subFonts_) f.Reset();
    queried_.Reset();
    GlyphRunTest::TearDown();
  }
  PDFont font_ = nullptr;
  CMapRec* codeMap_ = nullptr;
  Tessel_NT_MT::CKVFontDict queried_;
  Tessel_NT_MT::CKVFontDict subFonts_[2];
  const float offset1_[2] = {3, 1};
  // Indexed by sub-font number. A null entry means that glyphs of that sub-font are not moved;
  // those of sub-font 1 move by (3, 1).
  const float* offsets_[2] = {nullptr, offset1_};
  IEFontSet set_;
};

// 'A', 'B' and 'C' belong to sub-font 0 and 'a' to sub-font 1, so the first chunk stops after
// three codes although five were given. Its end, 5 + 10 + 20 + 30 = 65, is the origin of the
// second chunk.
TEST_F(SubFontTest, OneSubFontPerRunEndsTheChunkWhereTheSubFontChanges) {
  SetUpFonts();
  auto args = Args(font_, "ABCab", {{10, 0}, {20, 0}, {30, 0}, {40, 0}, {50, 0}});
  Built first = Build(font_, args, kShift, 2, 1);
  ASSERT_EQ(first.raised, 0u);
  ASSERT_EQ(first.glyphs.size(), 3u);
  EXPECT_TRUE(At(first.glyphs[0], 65, 5, 5));
  EXPECT_TRUE(At(first.glyphs[1], 66, 15, 5));
  EXPECT_TRUE(At(first.glyphs[2], 67, 35, 5));
  // The run takes over the sub-font's handle in place of the queried font's, so its glyph ids need
  // no sub-font number.
  EXPECT_EQ(first.dict, subFonts_[0].Get());
  EXPECT_EQ(first.encoding, nullptr);
  EXPECT_TRUE(NearPoint(first.point, 65, 5));
  EXPECT_EQ(args->chunkEnd, 3);

  // The rest is the next chunk: sub-font 1 with plain ids, moved by its offset, the end point
  // without it.
  args->NextChunk();
  Built second = Build(font_, args, kShift, 2, 1, nullptr, first.point);
  ASSERT_EQ(second.glyphs.size(), 2u);
  // The pen is at 65, and the offset (3, 1) makes that (68, 6). The next glyph is at 65 + 40 + 3 =
  // 108, while the end point 65 + 40 + 50 = 155 leaves the offset out, so it does not pile up from
  // chunk to chunk.
  EXPECT_TRUE(At(second.glyphs[0], 0x101, 68, 6));
  EXPECT_TRUE(At(second.glyphs[1], 0x102, 108, 6));
  EXPECT_EQ(second.dict, subFonts_[1].Get());
  EXPECT_TRUE(NearPoint(second.point, 155, 5));
  EXPECT_EQ(args->chunkEnd, 5);
  // The chunk end has reached the length of five codes, so moving on leaves nothing to build.
  args->NextChunk();
  EXPECT_TRUE(args->IsDone());
}

// The sub-font changes twice within these four codes, yet they form a single chunk. The sub-font
// number travels in the upper 16 bits of the glyph id, and the run keeps the queried font's
// handle.
TEST_F(SubFontTest, WithoutOneSubFontEverySubFontIsABatchOfTheSameRun) {
  SetUpFonts();
  auto args = Args(font_, "AbaC", {{10, 0}, {20, 0}, {30, 0}, {40, 0}});
  Built b = Build(font_, args, kShift, 2, 0);
  ASSERT_EQ(b.raised, 0u);
  // 'b' is 0x102 in sub-font 1, which gives 0x10000 + 0x102 = 0x10102; ids from sub-font 0 look
  // unchanged. The sub-font's offset is not applied here: 'b' is at 15, not 18, and the height
  // stays 5.
  const uint32_t ids[] = {65, 0x10102, 0x10101, 67};
  const float h[] = {5, 15, 35, 65};
  ASSERT_EQ(b.glyphs.size(), 4u);
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(At(b.glyphs[i], ids[i], h[i], 5)) << i;
  EXPECT_EQ(b.dict, queried_.Get());
  EXPECT_EQ(args->chunkEnd, 4);
}

// No glyph or advance may be lost or doubled where one batch ends and the next begins. The single
// displacement of 1 serves every code, so glyph 299 is at 5 + 299 = 304 and the end is at 305.
TEST_F(SubFontTest, LongRunsAreReencodedInBatchesOfTheCodeBuffer) {
  SetUpFonts();
  const std::string codes(300, 'A');
  Built b = Build(font_, Args(font_, codes, {{1, 0}}), kShift, 2, 0);
  ASSERT_EQ(b.glyphs.size(), 300u);
  EXPECT_TRUE(At(b.glyphs[299], 65, 304, 5));
  EXPECT_TRUE(NearPoint(b.point, 305, 5));
}

// Three codes give four glyphs. Both halves of the ligature sit at 15, and its displacement of 6
// is counted once, so 'B' is at 21 and the end at 25. The literal is split after \xAE because a
// following B would be read as another hex digit.
TEST_F(GlyphRunTest, LigaturesSplitIntoTwoGlyphsThatShareTheLigaturesAdvance) {
  Open({kFontAB, kFontABDescriptor});
  PDFont font = UseFont(10);
  gFakeQuery.flags = kIEShowLigatures;
  // 0xAE is "fi" in the standard encoding: f (no width of its own here) and i take its advance.
  auto args = Args(font,
                   "A\xAE"
                   "B",
                   {{10, 0}, {6, 0}, {4, 0}});
  Built b = Build(font, args, kShift);
  ASSERT_EQ(b.raised, 0u);
  ASSERT_EQ(b.glyphs.size(), 4u);
  EXPECT_TRUE(At(b.glyphs[0], 'A', 5, 5));
  EXPECT_TRUE(At(b.glyphs[1], 'f', 15, 5));
  EXPECT_TRUE(At(b.glyphs[2], 'i', 15, 5));
  EXPECT_TRUE(At(b.glyphs[3], 'B', 21, 5));
  EXPECT_TRUE(NearPoint(b.point, 25, 5));
  // Counts codes and not glyphs, so the extra glyph of the ligature does not move the chunk end.
  EXPECT_EQ(args->chunkEnd, 3);
}

TEST_F(GlyphRunTest, EngineGlyphsComeFromAnInstanceOfTheRunsFont) {
  Open({kFontAB, kFontABDescriptor});
  PDFont font = UseFont(10);
  // Takes the fake glyph engine out, so that lookups go to the machine's engine font.
  IESetGlyphEngineProcs(nullptr);
  gFakeQuery.dict = EngineFont("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
  ASSERT_TRUE(gFakeQuery.dict.IsSet());
  Built b = Build(font, Args(font, "ABA", {{10, 0}}), kShift);
  ASSERT_EQ(b.raised, 0u);
  ASSERT_EQ(b.glyphs.size(), 3u);
  // Glyph ids depend on the font file, so the test only asks that 'A' is found, that 'B' differs
  // from it and that the second 'A' matches the first.
  EXPECT_NE(b.glyphs[0].glyph, 0u);
  EXPECT_NE(b.glyphs[0].glyph, b.glyphs[1].glyph);
  EXPECT_EQ(b.glyphs[0].glyph, b.glyphs[2].glyph);
  EXPECT_EQ(b.dict, gFakeQuery.dict.Get());
  EXPECT_TRUE(Warnings().empty());
}

// Failing to make an instance is not raised to the caller: the build ends normally with no glyphs
// and records a warning. The second font fails in the same document and must not add another
// entry.
TEST_F(GlyphRunTest, FontsWithoutInstanceGiveNoGlyphsAndOneWarningPerDocument) {
  Open({kFontAB, kFontABDescriptor, kFontDefaultBox});
  PDFont embedded = UseFont(10);
  PDFont other = UseFont(12);
  embedded->embeddedState = 1;
  other->embeddedState = 2;
  ForgetWarnings();  // the fonts' own, taken when they were acquired
  IESetGlyphEngineProcs(nullptr);
  gFakeQuery.dict = EngineFont("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
  KernovaTestFailMaker("NewFontInstance");
  Built b = Build(embedded, Args(embedded, "AB", {{10, 0}}), kShift);
  EXPECT_EQ(b.raised, 0u);
  EXPECT_TRUE(b.glyphs.empty());
  EXPECT_EQ(Warnings(), std::vector<ASErrorCode>{0x20030031});
  // Armed again, because each of the two builds has to meet a failure of its own.
  KernovaTestFailMaker("NewFontInstance");
  b = Build(other, Args(other, " ", {{10, 0}}), kShift);
  EXPECT_TRUE(b.glyphs.empty());
  EXPECT_EQ(Warnings(), std::vector<ASErrorCode>{0x20030031});
  // The font engine's error is taken, not left pending.
  EXPECT_EQ(TesselTakePendingError(), nullptr);

  // A font-engine error left by a lookup records the warning too and is dropped.
  ForgetWarnings();
  IESetGlyphEngineProcs(FakeEngine::Procs());
  // The lookup now succeeds but leaves an error behind, so the glyph is still delivered and the
  // warning has a different code from that of a missing instance.
  FakeEngine::noteKV = true;
  b = Build(other, Args(other, "A", {{10, 0}}), kShift);
  EXPECT_EQ(b.glyphs.size(), 1u);
  EXPECT_EQ(Warnings(), std::vector<ASErrorCode>{0x20030032});
  EXPECT_EQ(TesselTakePendingError(), nullptr);
}

// The text is a list of hex values, stored as UTF-16 units. The value 1f600 becomes the surrogate
// pair D83D DE00, yet its map starts with 1: in these cases the first map entry counts values, not
// units.
TEST_F(GlyphRunTest, PortsCarryingTextGetTheReplacementTextOnTheFirstGlyph) {
  Open({kFontAB, kFontABDescriptor});
  PDFont font = UseFont(10);
  struct Case {
    const char* text;
    const char* codes;
    ASInt32 port;
    std::vector<ASUns16> unicode;  // empty: nothing attached
    std::vector<ASUns32> map;
  };
  // An oversized value is dropped and its neighbours are kept. Zero, a value past the last code
  // point 10FFFF and a lone surrogate leave no text at all when they stand alone. Port 5 gets
  // nothing for the same input that port 3 accepts.
  const Case cases[] = {
      {"41 42", "ABA", 3, {0x41, 0x42}, {2, 0, 2, 0, 0}},
      {"41", "A", 3, {0x41}, {1, 0}},
      {"1f600", "A", 3, {0xD83D, 0xDE00}, {1, 0}},
      {"41 FFFFFFFFFFFFFFFF 42", "AB", 3, {0x41, 0x42}, {2, 0, 2, 0}},
      {"00", "A", 3, {}, {}},
      {"110000", "A", 3, {}, {}},
      {"D800", "A", 3, {}, {}},
      {"41", "A", 5, {}, {}},
      // Five values do not fit the room of one glyph: nothing rather than a part.
      {"41 42 43 44 45", "A", 3, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " on " + c.codes);
    Built b = Build(font, Args(font, c.codes, {{10, 0}}), kShift, c.port, 0, c.text);
    ASSERT_EQ(b.raised, 0u);
    EXPECT_EQ(b.unicode, c.unicode);
    EXPECT_EQ(b.map, c.map);
    EXPECT_EQ(b.unicodeKind, c.unicode.empty() ? 0 : 2);
  }
}

TEST_F(GlyphRunTest, ToUnicodeValuesGiveOneGroupPerCode) {
  // The target of 41 is one character written as a UTF-16 surrogate pair, so a single code yields
  // two units.
  const std::string cmap =
      "1 begincodespacerange <00> <FF> endcodespacerange "
      "2 beginbfchar <41> <D83DDE00> <42> <0042> endbfchar";
  // Objects are numbered from 10 in the order given, which is why the font refers to its
  // descriptor as 11 and to the map stream as 12. Changing the order breaks these references.
  Open(
      {"<< /Type /Font /Subtype /Type1 /BaseFont /Fake /FirstChar 65 /LastChar 66 "
       "/Widths [667 667] /FontDescriptor 11 0 R /ToUnicode 12 0 R >>",
       kFontABDescriptor,
       "<< /Length " + std::to_string(cmap.size()) + " >>\nstream\n" + cmap + "\nendstream"});
  PDFont font = UseFont(10);
  Built b = Build(font, Args(font, "A", {{10, 0}}), kShift, 3);
  ASSERT_EQ(b.raised, 0u);
  EXPECT_EQ(b.unicode, (std::vector<ASUns16>{0xD83D, 0xDE00}));
  EXPECT_EQ(b.map, (std::vector<ASUns32>{2, 0, 2}));
  EXPECT_EQ(b.unicodeKind, 2);
  // 'B' gives one unit and 'A' two, and they follow the order of the codes shown, not that of the
  // map's entries.
  b = Build(font, Args(font, "BA", {{10, 0}}), kShift, 3);
  EXPECT_EQ(b.unicode, (std::vector<ASUns16>{0x42, 0xD83D, 0xDE00}));
  EXPECT_EQ(b.map, (std::vector<ASUns32>{1, 0, 2, 2, 4}));
  // Other ports get no text.
  b = Build(font, Args(font, "A", {{10, 0}}), kShift, 2);
  EXPECT_TRUE(b.unicode.empty());
}

// Port 5 is given a copy of the codes: the query sees the same bytes at another address. Port 2 is
// given the caller's own buffer.
TEST_F(GlyphRunTest, CopyingPortsGetTheirOwnCodesAndLongChunksAreBuiltWhole) {
  Open({kFontAB, kFontABDescriptor});
  PDFont font = UseFont(10);
  auto args = Args(font, "AB", {{10, 0}});
  Build(font, args, kShift, 5);
  EXPECT_EQ(gFakeQuery.seen, "AB");
  EXPECT_NE(gFakeQuery.codes, args->codes);
  Build(font, args, kShift, 2);
  EXPECT_EQ(gFakeQuery.codes, args->codes);

  // The length is more than a signed 16-bit count can hold. The last glyph is at 5 + 39999 =
  // 40004, and a single chunk covers all the codes.
  const std::string codes(40000, 'B');
  auto longArgs = Args(font, codes, {{1, 0}});
  Built b = Build(font, longArgs, kShift, 5);
  ASSERT_EQ(b.raised, 0u);
  ASSERT_EQ(b.glyphs.size(), 40000u);
  EXPECT_TRUE(At(b.glyphs.back(), 'B', 40004, 5));
  EXPECT_EQ(longArgs->chunkEnd, 40000);
}

// Uses port 5, which needs its own copy of the codes. When that block is refused, the error is
// raised and the query is never called.
TEST_F(GlyphRunTest, ACopyOfTheCodesThatCannotBeHadFailsBeforeTheQuery) {
  Open({kFontAB, kFontABDescriptor});
  PDFont font = UseFont(10);
  // Large blocks come from the process tier, which refuses blocks of the copy's size here.
  static constexpr ASSize kCodes = 300001;
  const std::string codes(kCodes, 'A');
  auto args = Args(font, codes, {{1, 0}});
  ASProcessMemResetProcs();
  // Starts as nonzero, so the zero checked later must have been written by the call that installs
  // the procedures.
  ASErrorCode installed = 1;
  ASProcessMemSetProcs(
      [](void*, ASSize size) -> void* {
        // Refuses only sizes from 300001 up to 300256, which leaves room for some overhead on top
        // of the codes, and serves other requests normally. A size of zero is raised to 1 because
        // malloc may answer zero with null.
        return size >= kCodes && size < kCodes + 256 ? nullptr : std::malloc(size ? size : 1);
      },
      [](void*, void* block, ASSize size) -> void* { return std::realloc(block, size ? size : 1); },
      [](void*, void* block) { std::free(block); }, nullptr, nullptr, &installed);
  Built b = Build(font, args, kShift, 5);
  // Put back before the checks, since a failing ASSERT leaves the test at once and would keep the
  // refusing procedures installed.
  ASProcessMemResetProcs();
  ASSERT_EQ(installed, 0u);
  EXPECT_EQ(b.raised, 0x40000002u);
  EXPECT_EQ(gFakeQuery.calls, 0);
  EXPECT_TRUE(b.glyphs.empty());
}

// With the option set and the arriving callback true, the override follows the font's state during
// the call: 1 for embedded, 0 for not. If either is off, the earlier value stays. In all cases the
// earlier value is back afterwards, even when the callback raises.
TEST_F(GlyphRunTest, TheEmbeddedFontOverrideHoldsOnlyDuringTheQuery) {
  Open({kFontAB, kFontABDescriptor});
  PDFont font = UseFont(10);
  // These are static because the callbacks are plain function pointers and cannot capture locals.
  static int seen;
  static bool arriving;
  static ASErrorCode raise;
  static const IEEngineFontProcs procs = {
      [](PDFont f) -> ASInt32 {
        seen = PDFontGetNotEmbeddedOverride(f) ? 1 : 0;
        // Raised only after the override has been noted, so the raising cases can check it too.
        if (raise) ASRaise(raise);
        return 7;
      },
      [](const IPMachine*, PDFont) -> ASBool { return arriving; }};
  IESetEngineFontProcs(&procs);
  struct Case {
    ASUns8 option;
    bool arriving;
    ASInt32 embedded;  // 1 embedded, 2 not
    bool before;
    ASErrorCode raise;
    int during;
  };
  const Case cases[] = {
      {1, true, 1, false, 0, 1},          {1, true, 2, true, 0, 0},
      {1, true, 1, false, 0x40000003, 1}, {1, true, 2, true, 0x40000003, 0},
      {0, true, 1, false, 0, 0},          {1, false, 2, true, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.option) << c.arriving << c.embedded << c.raise);
    machine_->embeddedFontOption = c.option;
    arriving = c.arriving;
    raise = c.raise;
    font->embeddedState = c.embedded;
    PDFontSetNotEmbeddedOverride(font, c.before);
    // Neither 0 nor 1, so a call that never reaches the callback fails the check below.
    seen = -1;
    ASInt32 handle = 0;
    EXPECT_EQ(RaisedBy([&] { handle = machine_->GetEngineFont(font); }), c.raise);
    if (!c.raise) {
      EXPECT_EQ(handle, 7);
    }
    EXPECT_EQ(seen, c.during);
    EXPECT_EQ(PDFontGetNotEmbeddedOverride(font) != 0, c.before);
  }
  IESetEngineFontProcs(nullptr);
}

}  // namespace

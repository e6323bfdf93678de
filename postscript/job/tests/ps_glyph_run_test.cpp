// Glyph-run fonts over a test engine: the glyph-to-code map of split fonts, whole downloads with
// global VM, the split of CFF fonts into pieces with their batches of glyphs, showing by
// "-Identity-H" hex strings, by translated codes and by piece, and the page end.
#include <algorithm>
#include <cstring>
#include <functional>
#include <set>
#include <string>

#include "postscript/job/ps_glyph_run_fonts.h"
#include "postscript/job/tests/ps_glyph_run_env.h"
#include "support/streams/as_stm_formatter.h"

namespace {

TEST(GidMapTest, CodesFillPiecesInOrderAndStay) {
  PSGidMap map;
  // Glyph 0 holds code 0 of piece 0, so the first piece takes 255 new glyphs.
  EXPECT_EQ(map.Assign(0).code, 0);
  for (ASInt32 g = 1; g <= 300; ++g) {
    const PSGidMapEntry e = map.Assign(g * 2);
    if (g <= 255) {
      EXPECT_EQ(e.piece, 0) << g;
      EXPECT_EQ(e.code, g) << g;
    } else {
      EXPECT_EQ(e.piece, 1) << g;
      EXPECT_EQ(e.code, g - 256) << g;
    }
  }
  EXPECT_EQ(map.PieceCount(), 2u);
  EXPECT_EQ(map.Table(0)[255], 510);
  EXPECT_EQ(map.Table(1)[44], 600);
  // Known glyphs keep their entries.
  EXPECT_EQ(map.Assign(2).code, 1);
  EXPECT_EQ(map.Assign(600).piece, 1);
  EXPECT_EQ(map.GlyphCount(), 301u);
}

TEST(GidMapTest, ChunksEndAtAPieceChangeAndMapWildIdsToZero) {
  PSGidMap map;
  std::vector<ASInt32> ids;
  for (ASInt32 g = 1; g <= 300; ++g) ids.push_back(g);
  PSSplitChunk chunk;
  ASSERT_TRUE(PSGidMapTakeChunk(map, ids.data(), 300, 1000, &chunk));
  EXPECT_EQ(chunk.consumed, 255);
  EXPECT_EQ(chunk.piece, 0);
  EXPECT_EQ(chunk.codes.front(), 1);
  EXPECT_EQ(chunk.codes.back(), 255);
  ASSERT_TRUE(PSGidMapTakeChunk(map, ids.data() + 255, 45, 1000, &chunk));
  EXPECT_EQ(chunk.consumed, 45);
  EXPECT_EQ(chunk.piece, 1);
  EXPECT_EQ(chunk.codes.front(), 0);
  EXPECT_EQ(chunk.codes.back(), 44);
  // Ids at or above the glyph count, and negative ones, are glyph 0 of piece 0.
  const ASInt32 wild[] = {1000, -5, 7};
  ASSERT_TRUE(PSGidMapTakeChunk(map, wild, 3, 1000, &chunk));
  EXPECT_EQ(chunk.consumed, 3);
  EXPECT_EQ(chunk.glyphs, (std::vector<ASInt32>{0, 0, 7}));
  EXPECT_EQ(chunk.codes, (std::vector<ASUns8>{0, 0, 7}));
  EXPECT_FALSE(PSGidMapTakeChunk(map, wild, 0, 1000, &chunk));
}

TEST_F(GlyphRunTest, CourierAltIsShownWithThePrintersCourier) {
  KVObject font = gf::NewFont("CourierAlt", {});
  KVObject encoding = gf::NewEncoding({});
  IEGlyphRun& run = Run(font, encoding, {1, 2, 40});
  EXPECT_EQ(PSFontShowGlyphRun(stream_, run, &client_), 1);
  // Nothing downloaded; glyph 40 has no code and drops out of the string.
  EXPECT_EQ(Take(), "/Courier 12.0 selectfont\n0.0 20.0 moveto (AB)show\n");
  EXPECT_TRUE(gf::E().generators.empty());
  EXPECT_TRUE(state_->pageFonts.empty());
}

TEST_F(GlyphRunTest, TrueTypeRunsShowIdentityHexStrings) {
  KVObject font = gf::NewFont("Foo", {1});
  IEGlyphRun& run = Run(font, gf::NewEncoding({}), {36, 0x1234});
  EXPECT_EQ(PSFontShowGlyphRun(stream_, run, &client_), 1);
  EXPECT_EQ(Take(),
            "%font Foo\n/Foo-Identity-H 12.0 selectfont\n0.0 20.0 moveto <0024> show\n"
            "10.0 20.0 moveto <1234> show\n");
  ASSERT_EQ(gf::E().batches.size(), 1u);
  EXPECT_EQ(gf::E().batches[0].ids, (std::vector<int32_t>{36, 0x1234}));
  // The VM of the glyphs is the client's; the font is a page font until the page ends.
  EXPECT_EQ(client_.vmUsed, 2 + PSFontEstimateVM(font, 0, 1, 0));
  ASSERT_EQ(state_->pageFonts.size(), 1u);
  PSFontUndefinePageFonts(stream_, 1, &client_);
  EXPECT_EQ(Take(),
            "/Foo /CIDFont _pdfUndefineResource\n/Foo-Identity-H /Font _pdfUndefineResource\n");
  // A run without glyphs asks for nothing.
  IEGlyphRun& empty = Run(font, nullptr, {});
  EXPECT_EQ(PSFontShowGlyphRun(stream_, empty, &client_), 1);
  EXPECT_EQ(Take(), "");
  IEGlyphRun none;
  EXPECT_EQ(PSFontShowGlyphRun(stream_, none, &client_), 0);
}

TEST_F(GlyphRunTest, BinaryJobsWriteNumbersAsBinaryTokens) {
  // Levels 2 and 3 with 8-bit output: each moveto number is a 32-bit real token (139, little
  // endian); level 1 keeps the text.
  params_.allowBinary = 1;
  KVObject font = gf::NewFont("Foo", {1});
  for (int32_t level : {3, 2, 1}) {
    params_.psLevel = level;
    IEGlyphRun& run = Run(font, gf::NewEncoding({}), {36});
    EXPECT_EQ(PSFontShowGlyphRunOnly(stream_, run, &client_), 1);
    const std::string text = Take();
    if (level == 1) {
      EXPECT_NE(text.find("0.0 20.0 moveto <0024> show\n"), std::string::npos);
      continue;
    }
    const float y = 20.0f;
    std::string expected = "\x8b";
    expected.append(4, '\0');
    expected += '\x8b';
    expected.append(reinterpret_cast<const char*>(&y), 4);
    expected += "moveto <0024> show\n";
    EXPECT_NE(text.find(expected), std::string::npos) << level;
  }
}

TEST_F(GlyphRunTest, GlobalVMEnclosesTheDownloadEvenWhenItFails) {
  params_.globalVMDownload = 1;
  KVObject font = gf::NewFont("Foo", {1});
  IEGlyphRun& run = Run(font, nullptr, {5});
  EXPECT_EQ(PSFontPrepareGlyphRun(stream_, run, &client_), 1);
  EXPECT_EQ(Take(),
            "userdict /pdf_svglb currentglobal put true setglobal\n%font Foo\n"
            "\nuserdict /pdf_svglb get setglobal\n");
  gf::E().refuseGenerator = true;
  IEGlyphRun& other = Run(gf::NewFont("Bar", {1}), nullptr, {5});
  EXPECT_EQ(PSFontPrepareGlyphRun(stream_, other, &client_), 0);
  EXPECT_EQ(Take(),
            "userdict /pdf_svglb currentglobal put true setglobal\n"
            "\nuserdict /pdf_svglb get setglobal\n");
  EXPECT_EQ(state_->pageFonts.size(), 1u);
  // Level 1 has no global VM, and neither has an EPS file.
  gf::E().refuseGenerator = false;
  for (bool level1 : {true, false}) {
    params_.psLevel = level1 ? 1 : 3;
    params_.eps = level1 ? 0 : 1;
    IEGlyphRun& plain = Run(gf::NewFont(level1 ? "L1" : "Eps", {1}), nullptr, {5});
    EXPECT_EQ(PSFontPrepareGlyphRun(stream_, plain, &client_), 1);
    EXPECT_EQ(Take().find("setglobal"), std::string::npos);
  }
}

TEST_F(GlyphRunTest, SplitCffFontsShowPieceByPiece) {
  KVObject font = gf::NewFont("NimbusSans-Regular", {0, true, 855});
  KVObject encoding = gf::NewEncoding({2});
  std::vector<uint32_t> glyphs;
  for (uint32_t g = 1; g <= 300; ++g) glyphs.push_back(g);
  IEGlyphRun& run = Run(font, encoding, glyphs);
  EXPECT_EQ(PSFontShowGlyphRun(stream_, run, &client_), 1);

  PSFontRecord* record = PSFontPageRecordFind(state_, font);
  ASSERT_NE(record, nullptr);
  ASSERT_EQ(record->entries.size(), 4u);
  EXPECT_EQ(record->flags, 0x101u);
  std::set<std::string> names(record->pieceNames.begin(), record->pieceNames.end());
  EXPECT_EQ(names.size(), 4u);
  for (const std::string& name : names) {
    ASSERT_EQ(name.size(), 7 + std::strlen("NimbusSans-Regular"));
    for (int i = 0; i < 6; ++i) EXPECT_TRUE(name[i] >= 'A' && name[i] <= 'Z') << name;
    EXPECT_EQ(name.substr(6), "+NimbusSans-Regular");
  }
  // Every piece is a font of its own without glyphs; the run's glyphs go to the first two.
  EXPECT_EQ(BatchSizes(), (std::vector<size_t>{100, 100, 55, 45}));
  EXPECT_EQ(gf::E().batches[0].font, record->pieceNames[0]);
  EXPECT_EQ(gf::E().batches[3].font, record->pieceNames[1]);
  EXPECT_EQ(gf::E().batches[3].ids.front(), 256);

  const std::string text = Take();
  const std::string select0 = "/" + record->pieceNames[0] + " 12.0 selectfont\n0.0 20.0 moveto (";
  const std::string select1 =
      "/" + record->pieceNames[1] + " 12.0 selectfont\n2550.0 20.0 moveto (\\000\\001";
  const size_t at0 = text.find(select0), at1 = text.find(select1);
  ASSERT_NE(at0, std::string::npos) << text;
  ASSERT_NE(at1, std::string::npos) << text;
  EXPECT_LT(at0, at1);
  EXPECT_EQ(text.substr(text.size() - 6), " show\n");

  // The same font on the same page is not split again; known glyphs keep their codes.
  gf::E().batches.clear();
  IEGlyphRun& again = Run(font, encoding, {300, 1});
  EXPECT_EQ(PSFontShowGlyphRun(stream_, again, &client_), 1);
  EXPECT_EQ(PSFontPageRecordFind(state_, font), record);
  EXPECT_NE(Take().find("selectfont\n0.0 20.0 moveto (,) show\n"),
            std::string::npos);  // code 44, piece 1

  // The page end undefines the pieces and forgets the record.
  PSFontUndefinePageFonts(stream_, 1, &client_);
  const std::string undefined = Take();
  for (const std::string& name : names)
    EXPECT_NE(undefined.find("/" + name + " /Font _pdfUndefineResource\n"), std::string::npos);
  EXPECT_TRUE(state_->pageRecords.empty());
}

TEST_F(GlyphRunTest, PageEndUndefinesSplitFontsInFirstUseOrder) {
  // The page uses its fonts from the highest address down: the undefines must still follow
  // first use, or the same document gives different jobs from run to run.
  std::vector<KVObject> fonts;
  for (const char* name : {"A", "B", "C", "D"}) fonts.push_back(gf::NewFont(name, {0, true, 300}));
  std::sort(fonts.begin(), fonts.end(), std::greater<>());
  KVObject encoding = gf::NewEncoding({2});
  std::vector<std::string> firstPieces;
  for (KVObject font : fonts) {
    ASSERT_EQ(PSFontShowGlyphRun(stream_, Run(font, encoding, {1, 2}), &client_), 1);
    const PSFontRecord* record = PSFontPageRecordFind(state_, font);
    ASSERT_NE(record, nullptr);
    firstPieces.push_back(record->pieceNames.at(0));
  }
  Take();
  PSFontUndefinePageFonts(stream_, 1, &client_);
  const std::string undefined = Take();
  size_t last = 0;
  for (const std::string& name : firstPieces) {
    const size_t at = undefined.find("/" + name + " /Font _pdfUndefineResource\n");
    ASSERT_NE(at, std::string::npos) << name << "\n" << undefined;
    EXPECT_GE(at, last) << name << "\n" << undefined;
    last = at;
  }
}

TEST_F(GlyphRunTest, AWriteFailingAtThePageEndFreesEachRecordOnce) {
  // Two split fonts of one piece each; the stream takes the first font's undefine and fails in
  // the second's. The state frees what is left when the test ends (under the address checker a
  // record freed twice fails the test there).
  KVObject encoding = gf::NewEncoding({2});
  std::string firstLine;
  for (const char* name : {"A", "B"}) {
    KVObject font = gf::NewFont(name, {0, true, 100});
    ASSERT_EQ(PSFontShowGlyphRun(stream_, Run(font, encoding, {1}), &client_), 1);
    const PSFontRecord* record = PSFontPageRecordFind(state_, font);
    ASSERT_NE(record, nullptr);
    ASSERT_EQ(record->pieceNames.size(), 1u);
    firstLine = "/" + record->pieceNames[0] + " /Font _pdfUndefineResource\n";
  }
  Take();
  struct Failing {
    std::string bytes;
    size_t limit;
    uint8_t cell = 0;
  } failing{{}, firstLine.size() + 4};
  ASStm stream = ASStmOpenOnBufferProc(
      [](uint8_t** base, int32_t used, int closing, void* data) -> int32_t {
        auto* f = static_cast<Failing*>(data);
        if (used > 0) f->bytes.append(reinterpret_cast<const char*>(*base), used);
        if (closing) return 0;
        if (f->bytes.size() >= f->limit) return -1;
        *base = &f->cell;
        return 1;
      },
      1, &failing);
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(ASCatchToCode([&] { PSFontUndefinePageFonts(stream, 1, &client_); }),
            kASErrStmWrite);
  ASStmClose(stream);
  EXPECT_EQ(failing.bytes.substr(0, firstLine.size()).find(" /Font _pdfUndefineResource\n"),
            firstLine.size() - std::strlen(" /Font _pdfUndefineResource\n"));
  EXPECT_TRUE(state_->pageRecords.empty());
}

TEST_F(GlyphRunTest, PieceCountsFollowTheGlyphCount) {
  const struct {
    int32_t glyphs;
    size_t pieces;
  } cases[] = {{1, 1}, {254, 1}, {255, 2}, {507, 2}, {508, 3}, {855, 4}};
  for (const auto& c : cases) {
    KVObject font = gf::NewFont("F", {0, true, c.glyphs});
    PSFontRecord record;
    EXPECT_EQ(PSFontSplitDownload(state_, &record, font, nullptr), 1) << c.glyphs;
    EXPECT_EQ(record.entries.size(), c.pieces) << c.glyphs;
  }
  // Only CFF fonts of Type 1 technology are split.
  PSFontRecord record;
  EXPECT_EQ(PSFontSplitDownload(state_, &record, gf::NewFont("T1", {0, false}), nullptr), 0);
  EXPECT_EQ(PSFontSplitDownload(state_, &record, gf::NewFont("TT", {1, true}), nullptr), 0);
  EXPECT_TRUE(record.entries.empty());
  // A refused piece fails the split; the other pieces are still made.
  gf::E().refuseGenerator = true;
  EXPECT_EQ(PSFontSplitDownload(state_, &record, gf::NewFont("F", {0, true, 300}), nullptr), 0);
  EXPECT_EQ(record.entries.size(), 2u);
  EXPECT_FALSE(record.entries[1].generator.IsSet());
}

TEST_F(GlyphRunTest, TranslatedCodesNeedAZeroPredefinedAnswer) {
  // Type 1 (not CFF) through a predefined encoding shows by glyph id; without one, by code.
  KVObject font = gf::NewFont("T1", {0});
  IEGlyphRun& predefined = Run(font, gf::NewEncoding({2}), {3});
  EXPECT_EQ(PSFontShowGlyphRunOnly(stream_, predefined, &client_), 1);
  EXPECT_EQ(Take(), "/T1-Identity-H 12.0 selectfont\n0.0 20.0 moveto <0003> show\n");
  IEGlyphRun& own = Run(font, gf::NewEncoding({0}), {3, 4});
  EXPECT_EQ(PSFontShowGlyphRunOnly(stream_, own, &client_), 1);
  EXPECT_EQ(Take(), "/T1 12.0 selectfont\n0.0 20.0 moveto (CD)show\n");
}

}  // namespace

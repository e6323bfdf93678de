// Font encoding records of a document's fonts: the records of versions 1 and 2 (space codes,
// punctuation flags, output codes, a Type 0 font's collection map), a Type 3 font's codes through
// its built-in names, a partial ToUnicode map, a missing encoding CMap, and host output (mode 1).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cos/tests/cos_open_env.h"
#include "fonts/model/pd_font.h"
#include "support/cmaps/cmap_folders.h"
#include "text-extraction/tests/finder_env.h"

namespace finder_test {
namespace {

// The collection's host map of Japan1 as the only CMap there is.
const char kCollectionHostMap[] =
    "%!PS-Adobe-3.0 Resource-CMap\n/CIDInit /ProcSet findresource begin\n12 dict begin\n"
    "begincmap\n/CMapName /Adobe-Japan1-90ms-RKSJ def\n/CMapType 1 def\n"
    "1 begincodespacerange\n<0000> <FFFF>\nendcodespacerange\n"
    "1 begincidrange\n<0020> <007E> 1\nendcidrange\nendcmap\n"
    "CMapName currentdict /CMap defineresource pop\nend\nend\n";

// Serves one folder as the whole list of CMap start directories. The callbacks are plain function
// pointers without client data, so the folder's name sits in a static that SetUp assigns before it
// registers them.
struct RecordCMapFolder {
  static inline std::u16string dir;
  // The array is static because its address is returned, and its one entry is set again on each
  // call: SetUp assigns dir for every test, which may move the string's buffer. The pointer holds
  // only until the next assignment.
  static const ASUns16* const* Dirs(ASInt32* count) {
    static const ASUns16* pointers[1];
    pointers[0] = reinterpret_cast<const ASUns16*>(dir.c_str());
    *count = 1;
    return pointers;
  }
  // Turns a directory name back into bytes by keeping the low byte of each unit, the reverse of
  // the widening in SetUp. The mask matters for names outside ASCII: where char is signed, byte
  // 0xC3 widens to 0xFFC3, and & 0xFF gives 0xC3 again.
  static char* Narrow(const ASUns16* d) {
    std::string bytes;
    while (*d) bytes.push_back(static_cast<char>(*d++ & 0xFF));
    // The result must outlive the local string, so it is a copy from the library's allocator, one
    // byte longer for the closing null.
    char* out = static_cast<char*>(ASMallocOrRaise(bytes.size() + 1));
    std::memcpy(out, bytes.c_str(), bytes.size() + 1);
    return out;
  }
};

// Adds two things to FinderTest: documents built in memory from object bodies, and a temporary
// CMap folder with a single map in it. The opened files stay in files_ for as long as a document
// may still read from them.
class FontRecordsTest : public FinderTest {
 protected:
  void SetUp() override {
    FinderTest::SetUp();
    // GTEST_SKIP returns only from the base class's SetUp, so a skipped test would carry on here
    // without this check.
    if (IsSkipped()) return;
    const std::string folder = (dir_ / "cmaps").string();
    std::filesystem::create_directories(folder);
    std::ofstream(folder + "/Adobe-Japan1-90ms-RKSJ") << kCollectionHostMap;
    // Widens byte by byte with no character set conversion; Narrow undoes exactly this.
    RecordCMapFolder::dir.assign(folder.begin(), folder.end());
    // Static, so the procedure record whose address is registered still exists after SetUp returns
    // and until TearDown registers null.
    static const CMapStartDirProcs procs = {RecordCMapFolder::Dirs, RecordCMapFolder::Narrow};
    CMapSetStartDirProcs(&procs);
  }
  void TearDown() override {
    // The documents go before the files they were read from, both while the thread stands.
    for (PDWordFinder finder : finders_) {
      // The count is forced to zero before disposal, as in FinderTest::TearDown, so a finder whose
      // test ended early is disposed of in the same way as the others.
      finder->useCount = 0;
      EXPECT_EQ(RaisedBy([&] { PDWordFinderDispose(finder); }), 0u);
    }
    // Emptying both lists turns the loops of FinderTest::TearDown into no-ops; entries left behind
    // would be disposed of or closed a second time there.
    finders_.clear();
    for (PDDoc doc : docs_) EXPECT_EQ(RaisedBy([&] { PDDocClose(doc); }), 0u);
    docs_.clear();
    files_.clear();
    // The CMap table goes while the thread globals still exist, since FinderTest::TearDown
    // destroys them. An error raised here is not checked and does not fail the test.
    RaisedBy([] { CMapTableDestroy(); });
    CMapSetStartDirProcs(nullptr);
    FinderTest::TearDown();
  }
  // A document whose objects 10, 11, ... are the bodies.
  PDDoc OpenBodies(const std::vector<std::string>& bodies) {
    files_.push_back(CosTestFile(PdfOnePageWith(bodies)));
    PDDoc doc = nullptr;
    EXPECT_EQ(RaisedBy([&] {
                doc = PDDocOpenFromASFile(ASFileClassesGetHandle(files_.back()), nullptr, nullptr,
                                          1);
              }),
              0u);
    if (doc) docs_.push_back(doc);
    return doc;
  }
  // Finds the font's dictionary by object number, acquires it in the document's resources record,
  // then asks that record for the font. A raised error is recorded as a failure but does not stop
  // the test, and the result is then null.
  static PDFont FontOf(PDDoc doc, int number) {
    PDFont font = nullptr;
    EXPECT_EQ(RaisedBy([&] {
                DocResourcesRec* res = PDDocGetResourcesRec(doc);
                CosObj dict = CosDocGetObjByFileNumber(PDDocGetCosDoc(doc),
                                                       static_cast<ASUns32>(number));
                font = DocResourcesRecGetFont(res, PDFontAcquireFromCosObj(res, dict, nullptr));
              }),
              0u);
    return font;
  }
  // A finder writing through a vector of a few names.
  PDWordFinder NewWithVector(PDDoc doc, ASInt16 version) {
    // The vector is static because finders go on using it after this function returns. Names left
    // out matter as much as those present: "b" and "B" are missing, so tests can expect -2 for
    // them, while "f" and "i" are there as the letters of the fi ligature.
    static const char* out[256] = {};
    out[0x20] = "space", out[0x21] = "exclam", out[0x41] = "A", out[0x61] = "a";
    out[0x66] = "f", out[0x69] = "i";
    PDWordFinder f = nullptr;
    EXPECT_EQ(RaisedBy([&] {
                f = PDWordFinderNew(doc, TestCharTypes(), out, nullptr, version, 0, nullptr);
              }),
              0u);
    if (f) finders_.push_back(f);
    return f;
  }

  lark_testing::TempDir dir_;
  std::vector<ASFileClasses::File> files_;
};

// Copies all ten places, unused zeros included, so that one comparison checks the codes, their
// order and the padding.
std::vector<int> SpaceCodes(const WXEFontEncRec* r) {
  return std::vector<int>(r->spaceCodes, r->spaceCodes + 10);
}

TEST_F(FontRecordsTest, VersionTwoRecordsListSpaceCodesPunctuationAndOutputCodes) {
  std::string manySpaces = "[1";
  // The Differences array starts at code 1, so codes 1 to 12 are all named space, more than the
  // record has places for.
  for (int i = 0; i < 12; ++i) manySpaces += " /space";
  PDDoc doc = OpenBodies(
      {"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding << /Differences "
       "[32 /A /exclam 65 /A 160 /space 174 /fi 200 /space] >> >>",
       "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding << /Differences " +
           manySpaces + "] >> >>",
       "<< /Type /Font /Subtype /TrueType /BaseFont /Pictos /FontDescriptor 13 0 R "
       "/Encoding << /Differences [32 /A] >> /FirstChar 32 /LastChar 32 /Widths [500] >>",
       "<< /Type /FontDescriptor /FontName /Pictos /Flags 4 /FontBBox [0 0 1000 1000] >>",
       "<< /Type /Font /Subtype /Type0 /BaseFont /Mincho /Encoding /Identity-H "
       "/DescendantFonts [15 0 R] >>",
       "<< /Type /Font /Subtype /CIDFontType0 /BaseFont /Mincho /CIDSystemInfo << /Registry "
       "(Adobe) /Ordering (Japan1) /Supplement 2 >> /FontDescriptor 16 0 R >>",
       "<< /Type /FontDescriptor /FontName /Mincho /Flags 6 /FontBBox [0 0 1000 1000] >>"});
  ASSERT_TRUE(doc);
  PDWordFinder f = NewWithVector(doc, 2);
  ASSERT_TRUE(f);
  PDFont latin = FontOf(doc, 10), spaces = FontOf(doc, 11), symbolic = FontOf(doc, 12),
         type0 = FontOf(doc, 14);
  // The two kinds are a precondition of the checks on punctuation[0x20] below, which expect
  // opposite values for a font of kind 1 and one of another kind.
  ASSERT_EQ(PDFontGetCharSetKind(latin), 1);
  ASSERT_NE(PDFontGetCharSetKind(symbolic), 1);

  WXEFontEncRec* r = nullptr;
  ASSERT_EQ(RaisedBy([&] { r = WXEFontEncGetV12(f, latin); }), 0u);
  EXPECT_EQ(r->key, 10);
  // 0x20 comes first even though this font names code 32 "A". Codes 160 (0xA0) and 200 (0xC8),
  // which are named space, follow in ascending order, and zeros fill the remaining seven places.
  EXPECT_EQ(SpaceCodes(r), (std::vector<int>{0x20, 0xA0, 0xC8, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(r->punctuation[0x21], 1);
  EXPECT_EQ(r->punctuation[0xA0], 1);
  EXPECT_EQ(r->punctuation[0x20], 0) << "its code 32 is A, and the font is standard Latin";
  EXPECT_EQ(r->punctuation[0x41], 0);
  ASSERT_NE(r->codeToOutput, nullptr);
  EXPECT_EQ(r->codeToOutput[0x41], 0x41);
  EXPECT_EQ(r->codeToOutput[0x61], 0x61) << "the standard names fill the codes it leaves";
  // -2 means no output: the standard name of 0x62 is "b", which the vector does not hold.
  EXPECT_EQ(r->codeToOutput[0x62], -2);
  // -1 differs from -2: code 174 (0xAE) is named "fi", a ligature, and ligatureIndex holds its
  // place in the ligature list instead of a single output code.
  EXPECT_EQ(r->codeToOutput[0xAE], -1);
  EXPECT_EQ(r->ligatureIndex[0xAE], 1);
  EXPECT_EQ(r->collectionMap, nullptr);
  WXEFontEncRec* again = nullptr;
  ASSERT_EQ(RaisedBy([&] { again = WXEFontEncGetV12(f, latin); }), 0u);
  // Compares pointers, not contents: a second request for the same font must find the finder's
  // existing record and not build another.
  EXPECT_EQ(again, r);

  // Ten places: 0x20 and the first nine codes named space.
  ASSERT_EQ(RaisedBy([&] { r = WXEFontEncGetV12(f, spaces); }), 0u);
  // 0x20 takes one of the ten places, so codes 1 to 9 fill the rest and codes 10 to 12 are dropped
  // without an error.
  EXPECT_EQ(SpaceCodes(r), (std::vector<int>{0x20, 1, 2, 3, 4, 5, 6, 7, 8, 9}));

  // A font that is not standard Latin has code 32 among its punctuation whatever it names.
  ASSERT_EQ(RaisedBy([&] { r = WXEFontEncGetV12(f, symbolic); }), 0u);
  EXPECT_EQ(r->punctuation[0x20], 1);
  EXPECT_EQ(SpaceCodes(r)[1], 0);

  // A Type 0 font without ToUnicode reads its codes through its collection's host map.
  ASSERT_EQ(RaisedBy([&] { r = WXEFontEncGetV12(f, type0); }), 0u);
  EXPECT_NE(r->collectionMap, nullptr);
  EXPECT_NE(r->codeToOutput, nullptr) << "8-bit output";
  // The same two fonts through a finder with Unicode output. The Type 0 font, read through its
  // collection map, now needs no table of output codes, while the Latin font, which has no
  // ToUnicode map, still gets one.
  PDWordFinder unicode = nullptr;
  ASSERT_EQ(RaisedBy([&] { unicode = PDWordFinderNewUnicode(doc, 2, 0, nullptr); }), 0u);
  finders_.push_back(unicode);
  ASSERT_EQ(RaisedBy([&] { r = WXEFontEncGetV12(unicode, type0); }), 0u);
  EXPECT_EQ(r->codeToOutput, nullptr);
  EXPECT_NE(r->collectionMap, nullptr);
  ASSERT_EQ(RaisedBy([&] { r = WXEFontEncGetV12(unicode, latin); }), 0u);
  EXPECT_NE(r->codeToOutput, nullptr) << "no ToUnicode map";
}

// Codes 65, 66 and 102 carry the names g1, g2 and g3, which say nothing about a character. The
// record must then read them by the built-in names of those codes, as A, B and f.
TEST_F(FontRecordsTest, AType3FontsPrivateNamesFallBackToItsBuiltInNames) {
  PDDoc doc = OpenBodies(
      {"<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1000 1000] /FontMatrix [0.001 0 0 0.001 0 "
       "0] /CharProcs << >> /Encoding << /Differences [65 /g1 /g2 102 /g3] >> /FirstChar 32 "
       "/LastChar 126 /Widths [" +
       [] {
         std::string w;
         // One width for each code from FirstChar 32 to LastChar 126, 95 in all.
         for (int i = 32; i <= 126; ++i) w += "500 ";
         return w;
       }() + "] >>"});
  ASSERT_TRUE(doc);
  PDWordFinder f = NewWithVector(doc, 4);
  ASSERT_TRUE(f);
  WXEFontEncRec* r = nullptr;
  ASSERT_EQ(RaisedBy([&] { r = WXEFontEncGet(f, FontOf(doc, 10)); }), 0u);
  EXPECT_EQ(r->codeToUnicode[0x41], 0x41);
  EXPECT_EQ(r->codeToUnicode[0x42], 0x42);
  EXPECT_EQ(r->codeToUnicode[0x66], 0x66);
  ASSERT_NE(r->codeToOutput, nullptr);
  EXPECT_EQ(r->codeToOutput[0x41], 0x41);
  // Reading and writing are separate steps: 0x42 has the Unicode value of B above, yet no output
  // code, because the vector has no such name.
  EXPECT_EQ(r->codeToOutput[0x42], -2) << "B is not in the output vector";
  EXPECT_EQ(r->codeToOutput[0x66], 0x66);
}

// A ToUnicode map of a few codes (producers write these): the codes it maps read its values
// (one unit, or several through the map), the others their glyph names; nothing reads as U+0000.
TEST_F(FontRecordsTest, APartialToUnicodeMapLeavesTheOtherCodesToTheirNames) {
  // Each entry is a different case: 41 agrees with the glyph name, 43 contradicts it (U+0416
  // against C), 44 gives two units (f, i) and 45 gives U+0000. Code 42 and code 200 are left out
  // on purpose, one with a known name and one with a private name.
  const std::string map =
      "/CIDInit /ProcSet findresource begin 12 dict begin begincmap /CMapName /Partial def "
      "1 begincodespacerange <00> <FF> endcodespacerange 4 beginbfchar <41> <0041> "
      "<43> <0416> <44> <00660069> <45> <0000> endbfchar endcmap end end";
  PDDoc doc = OpenBodies(
      {"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding << /BaseEncoding "
       "/WinAnsiEncoding /Differences [200 /g200] >> /ToUnicode 11 0 R >>",
       "<< /Length " + std::to_string(map.size()) + " >>\nstream\n" + map + "\nendstream"});
  ASSERT_TRUE(doc);
  // Runs the same expectations for 8-bit output through a vector (0) and for Unicode output (2).
  // The codeToUnicode values must not depend on the output mode; only the output tables differ.
  for (ASInt16 mode : {0, 2}) {
    SCOPED_TRACE(mode);
    PDWordFinder f = nullptr;
    if (mode == 2) {
      PDWordFinderConfigRec config{};
      // The configuration record states its own size; its other fields stay zero.
      config.recSize = sizeof config;
      ASSERT_EQ(RaisedBy([&] { f = PDWordFinderNewWithConfig(doc, 4, 1, &config); }), 0u);
      // This finder is not made by a helper of the fixture, so it has to be listed here for
      // TearDown to dispose of it.
      finders_.push_back(f);
    } else {
      f = NewWithVector(doc, 4);
    }
    ASSERT_TRUE(f);
    ASSERT_EQ(f->outputMode, mode == 2 ? kWXEOutputUnicode : kWXEOutput8Bit);
    WXEFontEncRec* r = nullptr;
    ASSERT_EQ(RaisedBy([&] { r = WXEFontEncGet(f, FontOf(doc, 10)); }), 0u);
    ASSERT_NE(r->unicodeMap, nullptr);
    EXPECT_EQ(r->codeToUnicode[0x41], 0x41);
    EXPECT_EQ(r->codeToUnicode[0x42], 0x42) << "by its name";
    EXPECT_EQ(r->codeToUnicode[0x43], 0x416) << "the map's value over the name's";
    EXPECT_EQ(r->codeToUnicode[0x44], -2) << "two units: read through the map";
    EXPECT_EQ(r->codeToUnicode[0x45], 0x45) << "U+0000 from the map: by its name";
    EXPECT_EQ(r->codeToUnicode[200], -2) << "a private name, no map";
    // Output tables: the map's fonts write by Unicode value, not by code.
    EXPECT_EQ(r->codeToOutput, nullptr);
    // Only 8-bit output needs a table from Unicode values to output codes; with Unicode output the
    // units are written as they are.
    EXPECT_EQ(r->unitToOutput != nullptr, mode != 2);
    // Codes 0x44 and 200 both hold -2 in codeToUnicode, but decode differently. For 0x44 the map
    // supplies the two units 0x66 and 0x69. For 200 the map has nothing, so the code itself comes
    // back as the unit, with flag 0x40 marking it as raw.
    const struct {
      ASUns8 code;
      std::vector<ASUns16> units;
      ASUns16 flags;
    } cases[] = {{0x41, {0x41}, 0},
                 {0x42, {0x42}, 0},
                 {0x44, {0x66, 0x69}, 0},
                 {0x45, {0x45}, 0},
                 {200, {200}, 0x40}};
    for (const auto& c : cases) {
      ASUns16 units[8] = {};
      ASUns32 cls = 0;
      ASUns16 flags = 0;
      ASInt32 n = 0;
      ASSERT_EQ(RaisedBy([&] { n = WXEDecodeCode(f, r, &c.code, 1, units, 8, &cls, &flags); }), 0u);
      // A negative count would make an invalid range, so it is raised to zero and shows up as an
      // empty list that fails the comparison.
      EXPECT_EQ(std::vector<ASUns16>(units, units + std::max(n, 0)), c.units) << int(c.code);
      EXPECT_EQ(flags, c.flags) << int(c.code);
    }
  }
}

// (No folder has the encoding: the system's CMaps are looked at too.)
TEST_F(FontRecordsTest, AMissingEncodingCMapBecomesWarningsAndARecordWithoutConverters) {
  PDDoc doc = OpenBodies(
      {"<< /Type /Font /Subtype /Type0 /BaseFont /Mincho-Lost-H /Encoding /Lost-90ms-RKSJ-H "
       "/DescendantFonts [11 0 R] >>",
       "<< /Type /Font /Subtype /CIDFontType0 /BaseFont /Mincho /CIDSystemInfo << /Registry "
       "(Adobe) /Ordering (Japan1) /Supplement 2 >> /FontDescriptor 12 0 R >>",
       "<< /Type /FontDescriptor /FontName /Mincho /Flags 6 /FontBBox [0 0 1000 1000] >>"});
  ASSERT_TRUE(doc);
  PDWordFinder f = New(doc, 4);
  ASSERT_TRUE(f);
  PDFont font = FontOf(doc, 10);
  ASSERT_TRUE(font);
  // The font is fetched before this point, and may have left warnings of its own. Clearing the
  // flags and noting the count limits the checks below to what building the record adds.
  doc->warningFlags = 0;
  const ASInt32 before = doc->warningCount;
  WXEFontEncRec* r = nullptr;
  ASSERT_EQ(RaisedBy([&] { r = WXEFontEncGet(f, font); }), 0u);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->codeMap, nullptr);
  EXPECT_EQ(r->unicodeMap, nullptr);
  std::vector<ASErrorCode> added;
  for (ASInt32 i = before; i < doc->warningCount; ++i) added.push_back(doc->warnings[i].code);
  // Compares the whole list, so exactly these two warnings must be added, in this order. The flags
  // are then tested under a mask, which lets other bits be set.
  EXPECT_EQ(added, (std::vector<ASErrorCode>{0x20030055, 0x20030053}));
  EXPECT_EQ(doc->warningFlags & 0x55, 0x55u);
}

TEST_F(FontRecordsTest, HostOutputTakesTheRecordsBytesThenTheHostEncoding) {
  PDWordFinder f = nullptr;
  ASSERT_EQ(RaisedBy([&] {
              f = PDWordFinderNew(nullptr, TestCharTypes(), nullptr, nullptr, 4, 0, nullptr);
            }),
            0u);
  finders_.push_back(f);
  // A finder made with neither a document nor an output vector writes in the host encoding, which
  // is the mode this test needs.
  ASSERT_EQ(f->outputMode, kWXEOutputHost);
  // The records are built by hand so that each has just one kind of table, by code or by Unicode
  // value. They come from the library's allocator and are added to the finder; the test does not
  // free them itself.
  auto* byCode = static_cast<WXEFontEncRec*>(ASCallocOrRaise(1, sizeof(WXEFontEncRec)));
  WXEFontEncAdd(f, byCode);
  byCode->codeToOutput = static_cast<ASInt16*>(ASMallocOrRaise(256 * sizeof(ASInt16)));
  for (int i = 0; i < 256; ++i) byCode->codeToOutput[i] = -2;
  // 0x27 is deliberately not the host's byte for U+2019, which is 0x92, so the byte written shows
  // whether the table or the host encoding was used.
  byCode->codeToOutput[0x92] = 0x27;
  auto* byUnit = static_cast<WXEFontEncRec*>(ASCallocOrRaise(1, sizeof(WXEFontEncRec)));
  WXEFontEncAdd(f, byUnit);
  byUnit->unitToOutput = static_cast<ASInt16*>(ASMallocOrRaise(256 * sizeof(ASInt16)));
  for (int i = 0; i < 256; ++i) byUnit->unitToOutput[i] = -2;
  // The same device: code page 1252 has 0xE9 for this unit, so 0x8E can only come from the table.
  // The table ends at 0xFF, which is why U+20AC in the cases below goes to the host encoding.
  byUnit->unitToOutput[0xE9] = 0x8E;
  const struct {
    WXEFontEncRec* record;
    ASUns16 unit;
    ASUns8 codeLength;
    ASInt16 source;
    std::vector<ASUns8> bytes;
    ASUns8 escape;
  } cases[] = {
      {byCode, 0x2019, 1, 0x92, {0x27}, 0},          // the code's output byte
      {byCode, 0x2019, 2, -2, {0x92}, 0},            // not one byte: the host encoding
      {byUnit, 0xE9, 1, 0x65, {0x8E}, 0},            // the unit's output byte
      {byUnit, 0x20AC, 1, 0x80, {0x80}, 0},          // Euro in code page 1252
      {nullptr, 0x41, 1, 0x41, {0x41}, 0},           // no record
  };
  for (const auto& c : cases) {
    WXEGlyphRec glyph{};
    glyph.unit = c.unit;
    glyph.codeLength = c.codeLength;
    glyph.sourceCode = c.source;
    glyph.charClass = 0x2;
    WXERunRec run{};
    run.glyphs = &glyph;
    run.count = 1;
    run.fontEncoding = c.record;
    PDWordCharInfo infos[8] = {};
    PDWordRec word{};
    word.charInfo = infos;
    ASInt32 count = 0;
    WXEGlyphCursor cursor{&run, 0};
    ASSERT_EQ(RaisedBy([&] { WXEGlyphEncode(&cursor, &count, f, &word, 8); }), 0u);
    std::vector<ASUns8> bytes;
    for (ASInt32 i = 0; i < count; ++i) bytes.push_back(infos[i].byte);
    EXPECT_EQ(bytes, c.bytes) << std::hex << c.unit;
    // The entries start zeroed, so without this check a glyph that wrote nothing would pass the
    // comparison of escape with 0.
    ASSERT_GT(count, 0);
    EXPECT_EQ(infos[0].escape, c.escape) << std::hex << c.unit;
  }
}

}  // namespace
}  // namespace finder_test

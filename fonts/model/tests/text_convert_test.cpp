// Text conversion: PDFDocEncoding pairs, the CJK collection maps of Debian's poppler-data, the
// script rules, names as text and the ligature splitter.
#include <cstring>
#include <string>
#include <vector>

#include "fonts/model/cmap/cmap.h"
#include "fonts/model/cmap/tests/poppler_cmap_dirs.h"
#include "fonts/model/pd_text_convert.h"
#include "fonts/model/tests/font_test_env.h"

namespace {

using Bytes = std::vector<ASUns8>;

// Stops at a lone last digit, so "93fa9" gives 93 FA. A pair that does not begin with a hex digit
// makes stoi throw.
Bytes Hex(const char* hex) {
  Bytes out;
  for (size_t i = 0; hex[i] && hex[i + 1]; i += 2)
    out.push_back(static_cast<ASUns8>(std::stoi(std::string(hex + i, 2), nullptr, 16)));
  return out;
}

using TextConvertTest = FontDocTest;

std::string Simple(const std::string& subtype, const std::string& extra) {
  return "<< /Type /Font /Subtype /" + subtype + " /BaseFont /Plain " + extra + " >>";
}

TEST_F(TextConvertTest, PDFDocPairsAndTheSizeAsked) {
  PDDoc doc = Open({Simple("Type1", "/Encoding /WinAnsiEncoding")});
  ASSERT_TRUE(doc);
  PDFont f = AcquireOk(doc, 10);
  const ASUns8 hi[] = {'H', 'i'};
  ASUns8 out[8];
  // The fill byte shows which positions a call has written.
  std::memset(out, 0xAA, sizeof out);
  ASInt32 n = -1;
  // Size 0 asks for the length only: 4 bytes for two characters, with the buffer left untouched.
  ASSERT_EQ(RaisedBy([&] { n = PDFontTextToUnicode(f, hi, 2, out, 0, 0); }), 0u);
  EXPECT_EQ(n, 4);
  EXPECT_EQ(out[0], 0xAA);
  ASSERT_EQ(RaisedBy([&] { n = PDFontTextToUnicode(f, hi, 2, out, 8, 0); }), 0u);
  EXPECT_EQ(n, 4);
  EXPECT_EQ(Bytes(out, out + 4), (Bytes{0, 'H', 0, 'i'}));
  // An odd size: whole pairs only, nothing past it.
  std::memset(out, 0xAA, sizeof out);
  // Three bytes hold one whole pair, so the result is 2. With a nonzero size the result counts the
  // bytes written, not the bytes needed.
  ASSERT_EQ(RaisedBy([&] { n = PDFontTextToUnicode(f, hi, 2, out, 3, 0); }), 0u);
  EXPECT_EQ(n, 2);
  EXPECT_EQ(out[2], 0xAA);
  // As host text through PDFDocEncoding.
  ASSERT_EQ(RaisedBy([&] { n = PDFontTextToUnicode(f, hi, 2, out, 8, 1); }), 0u);
  EXPECT_EQ(n, 4);
  EXPECT_EQ(Bytes(out, out + 4), (Bytes{0, 'H', 0, 'i'}));
  ASSERT_EQ(RaisedBy([&] { n = PDFontTextToHost(f, hi, 2, out, 8); }), 0u);
  EXPECT_EQ(n, 2);
  EXPECT_EQ(Bytes(out, out + 2), (Bytes{'H', 'i'}));
}

class CollectionTextTest : public FontDocTest {
 protected:
  void SetUp() override {
    // The skip returns before the base SetUp has run, so TearDown tests the same condition and
    // does not take down what was never set up.
    if (!poppler_cmaps::Installed()) GTEST_SKIP() << "poppler-data is not installed";
    FontDocTest::SetUp();
    poppler_cmaps::Install();
  }
  void TearDown() override {
    if (!poppler_cmaps::Installed()) return;
    // The base goes first, so the CMaps are still installed while it cleans up.
    FontDocTest::TearDown();
    poppler_cmaps::Remove();
  }
};

// '日本語テキスト' in code page 932 and in UTF-16 (Python's codecs).
const char* const kCP932 = "93fa967b8cea8365834c83588367";
// Seven characters, 14 bytes in each of the three forms.
const char* const kUTF16BE = "65e5672c8a9e30c630ad30b930c8";
// The same units with the bytes of each pair exchanged: 65 E5 becomes E5 65.
const char* const kUTF16LE = "e5652c679e8ac630ad30b930c830";

TEST_F(CollectionTextTest, JapaneseCodesToUnicodeHostAndScripts) {
  // 90ms-RKSJ-H takes code page 932 codes, so the Japanese host text expected below is the same
  // bytes as the input.
  PDDoc doc =
      Open({"<< /Type /Font /Subtype /Type0 /BaseFont /Mincho /Encoding /90ms-RKSJ-H "
            "/DescendantFonts [11 0 R] >>",
            "<< /Type /Font /Subtype /CIDFontType0 /BaseFont /Mincho /CIDSystemInfo << "
            "/Registry (Adobe) /Ordering (Japan1) /Supplement 4 >> /DW 1000 >>",
            Simple("Type1", "/Encoding /WinAnsiEncoding")});
  ASSERT_TRUE(doc);
  PDFont f = AcquireOk(doc, 10);
  const Bytes codes = Hex(kCP932);
  const auto len = static_cast<ASInt32>(codes.size());
  ASUns8 out[64] = {};
  ASInt32 n = 0;
  ASSERT_EQ(RaisedBy([&] { n = PDFontTextToUnicode(f, codes.data(), len, out, 64, 0); }), 0u);
  EXPECT_EQ(Bytes(out, out + n), Hex(kUTF16BE));
  ASSERT_EQ(RaisedBy([&] { n = PDFontTextToHost(f, codes.data(), len, out, 64); }), 0u);
  EXPECT_EQ(Bytes(out, out + n), codes);
  EXPECT_EQ(PDFontFindScript(f), 1);

  // Script 32 asks for Unicode. This route gives the low byte first, while PDFontTextToUnicode
  // above gives the high byte first.
  ASSERT_EQ(RaisedBy([&] { n = PDFontConvertText(f, 32, codes.data(), len, out, 64); }), 0u);
  EXPECT_EQ(Bytes(out, out + n), Hex(kUTF16LE));
  ASSERT_EQ(RaisedBy([&] { n = PDFontConvertText(f, 1, codes.data(), len, out, 64); }), 0u);
  EXPECT_EQ(Bytes(out, out + n), codes);
  // The font's script is 1. Roman, 0, and no script, -1, are both refused with the same error.
  EXPECT_EQ(RaisedBy([&] { PDFontConvertText(f, 0, codes.data(), len, out, 64); }), 0x40000003u);
  EXPECT_EQ(RaisedBy([&] { PDFontConvertText(f, -1, codes.data(), len, out, 64); }), 0x40000003u);

  // A Roman font converts to the Japanese host codes, then is refused for its script.
  PDFont roman = AcquireOk(doc, 12);
  const ASUns8 ab[] = {'A', 'B'};
  std::memset(out, 0, sizeof out);
  EXPECT_EQ(RaisedBy([&] { PDFontConvertText(roman, 1, ab, 2, out, 64); }), 0x40000003u);
  EXPECT_EQ(PDFontGetScriptOrRoman(roman), 0);
}

TEST_F(TextConvertTest, ScriptRules) {
  // Maps codes 41 to 43 to U+0416 and the two letters after it, all Cyrillic. Object 13 has no
  // descriptor, so this map is its only sign of a script.
  const std::string cyrillic =
      "/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n"
      "/CMapName /Cyr def /CMapType 2 def\n"
      "1 begincodespacerange <00> <FF> endcodespacerange\n"
      "1 beginbfrange <41> <43> <0416> endbfrange\n"
      "endcmap CMapName currentdict /CMap defineresource pop end end";
  PDDoc doc = Open({
      Simple("Type1", "/Encoding /WinAnsiEncoding /FontDescriptor 16 0 R"),
      Simple("TrueType", "/Encoding << /Differences [65 /A] >> /FontDescriptor 16 0 R"),
      Simple("TrueType", "/Encoding << /Differences [65 /A] >> /FontDescriptor 17 0 R"),
      Simple("TrueType", "/Encoding << /Differences [65 /A] >> /ToUnicode 15 0 R"),
      Simple("TrueType", "/Encoding << /Differences [65 /A] >>"),
      "stream:|" + cyrillic,
      "<< /Type /FontDescriptor /FontName /Plain /Flags 32 /Lang /ru >>",
      "<< /Type /FontDescriptor /FontName /Plain /Flags 32 /Lang /xx >>",
  });
  ASSERT_TRUE(doc);
  // Object 10 is Roman although its descriptor says ru, so WinAnsiEncoding wins over the language.
  // With only /Differences the language decides for object 11, and xx, an unknown code, gives -1
  // for 12. Object 13 gets 7 from its ToUnicode map, and 14 has nothing to go by.
  EXPECT_EQ(PDFontFindScript(AcquireOk(doc, 10)), 0);
  EXPECT_EQ(PDFontFindScript(AcquireOk(doc, 11)), 7);
  PDFont unknown = AcquireOk(doc, 12);
  EXPECT_EQ(PDFontFindScript(unknown), -1);
  // Turns the -1 of an unknown script into 0, and does the same for a null font below.
  EXPECT_EQ(PDFontGetScriptOrRoman(unknown), 0);
  EXPECT_EQ(PDFontFindScript(AcquireOk(doc, 13)), 7);
  EXPECT_EQ(PDFontFindScript(AcquireOk(doc, 14)), -1);
  EXPECT_EQ(PDFontFindScript(nullptr), -1);
  const ASUns8 code = 'A';
  ASUns8 out[4];
  // A null font raises here, although PDFontFindScript answers it with -1.
  EXPECT_EQ(RaisedBy([&] { PDFontConvertText(nullptr, 32, &code, 1, out, 4); }), 0x40000003u);
  EXPECT_EQ(PDFontGetScriptOrRoman(nullptr), 0);
}

TEST(TextScriptTables, LanguagesScriptsAndSwaps) {
  // Codes shorter than two letters give -1, as unknown ones do. A third letter does no harm: "ruS"
  // is still 7.
  const struct {
    const char* code;
    ASScript script;
  } cases[] = {{"ar", 4}, {"zh", 2}, {"ru", 7},  {"uz", 8},  {"ja", 1},  {"xx", -1},
               {"a", -1}, {"", -1},  {"zz", -1}, {"aa", -1}, {"vi", 30}, {"ruS", 7}};
  for (const auto& c : cases) EXPECT_EQ(ASLanguageToScript(c.code), c.script) << c.code;
  EXPECT_EQ(ASScriptOrNone(32), 0x40000000);
  EXPECT_EQ(ASScriptOrNone(31), 31);
  EXPECT_EQ(ASScriptOrNone(-1), -1);
  ASUns8 units[5] = {1, 2, 3, 4, 9};
  // The count is in 16-bit units, so 2 swaps four bytes. The fifth byte shows that the call stops
  // there.
  ASSwapBytes16(units + 0, 2);
  EXPECT_EQ(Bytes(units, units + 5), (Bytes{2, 1, 4, 3, 9}));
  EXPECT_EQ(ASTextCoreToolEntry(45), ASFuncTableProcOf(&ASScriptToWinCharSet));
}

TEST_F(TextConvertTest, NamesAsTextStripOnlyUpperCaseTags) {
  PDDoc doc = Open({"<< /Type /Font /Subtype /Type1 /BaseFont /ABCDEF+Helvetica >>",
                    "<< /Type /Font /Subtype /Type1 /BaseFont /abcdef+Helvetica >>"});
  ASSERT_TRUE(doc);
  // The tag goes only when stripping is asked for and its six letters are capitals, so "abcdef+"
  // stays part of the name.
  const struct {
    int object;
    ASBool strip;
    const char* want;
  } cases[] = {{10, 1, "Helvetica"}, {10, 0, "ABCDEF+Helvetica"}, {11, 1, "abcdef+Helvetica"}};
  for (const auto& c : cases) {
    PDFont f = AcquireOk(doc, c.object);
    ASText text = ASTextNew();
    ASSERT_EQ(RaisedBy([&] { PDFontGetNameAsText(f, c.strip, text); }), 0u);
    // The UTF-8 copy belongs to the caller and is freed with ASFree, apart from the text object
    // itself.
    char* utf8 = reinterpret_cast<char*>(ASTextGetUnicodeCopy(text, kUTF8));
    EXPECT_STREQ(utf8, c.want);
    ASFree(utf8);
    ASTextDestroy(text);
  }
}

TEST_F(TextConvertTest, LigaturesSplitByTheLetterWidths) {
  std::string widths = "[";
  // The entries start at FirstChar, 1, so the loop variable is the character code: 102 is "f" with
  // width 300, 105 is "i" with 280.
  for (int c = 1; c <= 105; ++c) widths += c == 102 ? "300 " : c == 105 ? "280 " : "500 ";
  widths += "]";
  PDDoc doc = Open({Simple("Type1",
                           "/Encoding << /BaseEncoding /WinAnsiEncoding /Differences [1 /fi /g001 "
                           "/fraction] >> /FirstChar 1 /LastChar 105 /Widths " +
                               widths)});
  ASSERT_TRUE(doc);
  PDFont f = AcquireOk(doc, 10);
  const ASUns8 codes[] = {1, 'A', 2, 3};
  // Two values for each code, in 16.16 fixed point: 0x8000 is 0.5 and 0x10000 is 1.0. The second
  // values, 7 to 10, are markers that show which pair was carried over.
  const ASInt32 in[] = {0x8000, 7, 0x10000, 8, 0x4000, 9, 0x2000, 10};
  // Splitting makes the output longer than the input: four codes give five characters, and
  // advances needs two values for each of them.
  ASUns8 out[8] = {};
  ASInt32 advances[16] = {};
  ASUns16 count = 0, fallback = 0;
  ASBool ok = 0;
  ASSERT_EQ(RaisedBy([&] {
              ok =
                  PDFontTextToHostSplitLigatures(f, codes, 4, out, in, advances, &count, &fallback);
            }),
            0u);
  ASSERT_TRUE(ok);
  ASSERT_EQ(count, 5);
  EXPECT_EQ(Bytes(out, out + 5), (Bytes{'f', 'i', 'A', ' ', '/'}));
  // The "fi" advance of 0.5 is divided so that the total stays the same: "i" gets its own width,
  // 280/1000 = 0.28, and "f" the remaining 0.22, not its own 0.3.
  EXPECT_NEAR(advances[0] / 65536.0, 0.22, 1e-4);
  EXPECT_EQ(advances[1], 7);
  EXPECT_NEAR(advances[2] / 65536.0, 0.28, 1e-4);
  // "A" is now the third character, so its pair starts at index 4. The single characters after it
  // keep their advances unchanged.
  EXPECT_EQ(advances[4], 0x10000);
  EXPECT_EQ(advances[6], 0x4000);
  EXPECT_EQ(advances[8], 0x2000);
  // The glyph name g001 gives no character and comes out as a space. The fraction glyph becomes a
  // slash, and the value is still 1.
  EXPECT_EQ(fallback, 1);
}

TEST_F(TextConvertTest, PublishedSelectors) {
  // Callers reach these functions by number, so each selector must keep its function.
  // PDFontTextToUnicode is published twice, as 104 here and as 309 in the model table.
  EXPECT_EQ(PDFontCoreToolEntry(104), ASFuncTableProcOf(&PDFontTextToUnicode));
  EXPECT_EQ(PDFontCoreToolEntry(7), ASFuncTableProcOf(&PDFontConvertText));
  EXPECT_EQ(PDFontCoreToolEntry(6), ASFuncTableProcOf(&PDFontGetScriptOrRoman));
  EXPECT_EQ(PDFontModelEntry(309), ASFuncTableProcOf(&PDFontTextToUnicode));
  EXPECT_EQ(PDFontModelEntry(308), ASFuncTableProcOf(&PDFontTextToHost));
  EXPECT_EQ(PDFontModelEntry(516), ASFuncTableProcOf(&PDFontGetNameAsText));
}

}  // namespace

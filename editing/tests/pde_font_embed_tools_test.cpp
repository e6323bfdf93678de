// Fonts made for writing from DejaVu Sans, shown on a page, embedded and saved, then read by
// independent tools: qpdf, pdffonts, pdftotext, pdftoppm, Ghostscript and python3-fonttools.
#include <algorithm>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "cos/cos_streams.h"
#include "editing/fonts/pde_font_create.h"
#include "editing/pde_doc_records.h"
#include "editing/tests/pde_font_env.h"
#include "support/streams/as_stm_adaptor.h"

namespace pdefont_test {
namespace {

// Two uppercase hex digits per byte, high half first, so that the result can stand between < and >
// in page content. The bytes 03 A4 give "03A4".
std::string Hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  // The unsigned type matters: where plain char is signed, a byte from 0x80 up would be negative
  // and index before the table. 0xE9 gives index 14 (E), then 9.
  for (unsigned char c : bytes) out += {kDigits[c >> 4], kDigits[c & 15]};
  return out;
}

// Asks the shell for each tool and stops at the first one missing, so the tests can skip on a
// machine without them instead of failing.
bool HaveTools() {
  std::string out;
  for (const char* tool : {"qpdf", "pdffonts", "pdftotext", "pdftoppm", "gs"})
    if (lark_testing::RunProcess({"sh", "-c", std::string("command -v ") + tool}, "", &out) != 0)
      return false;
  return true;
}

// Fixture for the embedding tests. Objects made through Keep belong to the fixture and are
// released after each test, also when an ASSERT leaves a helper early.
class PDEFontToolsTest : public FontTest {
 protected:
  void TearDown() override {
    // Released before the base teardown, so the objects go while what the base class set up still
    // stands.
    for (PDEObject o : objects_) PDERelease(o);
    objects_.clear();
    FontTest::TearDown();
  }
  // Registers an object for release and hands it back, so a creating call can be wrapped in place.
  // Null is returned but not registered; callers still have to test the result.
  template <class T>
  T Keep(T object) {
    if (object) objects_.push_back(reinterpret_cast<PDEObject>(object));
    return object;
  }
  void SetUp() override;
  void EmbedAndReadBack(const char* psName, const std::string& file);
  // A page showing codes under a font over Identity-H (F1) and "Hello" under WinAnsiEncoding
  // (F2), both embedded; false (with failures) when it cannot be made.
  bool ShowAndEmbed(const char* psName, const std::string& codes, PDDoc* doc, PDEFont* composite,
                    PDEFont* simple);
  // The saved document read by qpdf, pdffonts (the two fonts' types and encodings, embedded,
  // subset and with Unicode maps), pdftotext, pdftoppm (dark pixels on both lines) and Ghostscript.
  void CheckSaved(PDDoc doc, const char* psName, const std::string& text, const char* cidType,
                  const char* simpleType);
  void VerticalMetricsWritten(const char* psName, const std::string& file);
  // One entry for each successful Keep call, released once in TearDown. An object kept here must
  // not be released by the test as well.
  std::vector<PDEObject> objects_;
};

constexpr char kLiberation[] = "/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf";

constexpr char kIpaGothic[] = "/usr/share/fonts/opentype/ipafont-gothic/ipag.ttf";

// IPA Gothic with the vertical origin of one glyph (katakana A) raised by 100 units, under the
// name IPAGothicShifted: its vertical metrics no longer share one value.
std::string ShiftedIpaGothic() {
  // VerticalMetricsOfIpaGothicAsDW2OrW2 builds this same path again to find the file, so the two
  // must stay alike.
  const std::string file = (font_faces::Scratch() / "ipag-shifted.ttf").string();
  // A vmtx entry is the pair of advance height and top side bearing. The origin lies at the
  // bearing plus the glyph's top, so adding 100 to the bearing raises it by 100 units. Name
  // records 4 (full name) and 6 (PostScript name) change too, so that the font can be told from
  // the original when both are linked.
  const std::string done = lark_testing::RunPython(
      "from fontTools.ttLib import TTFont\n"
      "f = TTFont('" +
          std::string(kIpaGothic) +
          "')\n"
          "n = f.getBestCmap()[0x30A2]; a, t = f['vmtx'][n]; f['vmtx'][n] = (a, t + 100)\n"
          "for r in f['name'].names:\n"
          "    if r.nameID in (4, 6): r.string = 'IPAGothicShifted'\n"
          "f.save('" +
          file + "'); print('ok')\n",
      "");
  // The script prints ok only after saving, so any other output means that no usable file was
  // made. SetUp takes the empty string as nothing to link.
  return done == "ok\n" ? file : std::string();
}

constexpr char kNimbusSans[] = "/usr/share/fonts/opentype/urw-base35/NimbusSans-Regular.otf";
// A Type 1 program file (binary eexec part) under no standard font's name.
constexpr char kP052[] = "/usr/share/fonts/type1/urw-base35/P052-Roman.t1";

// Liberation Sans too: hinted, with composite glyphs; and an OpenType font of name-keyed CFF.
void PDEFontToolsTest::SetUp() {
  EngineSysFontTest::SetUp();
  // A skip or fatal failure inside the base SetUp returns only from that function, so it has to be
  // tested for here before going on.
  if (IsSkipped() || HasFatalFailure()) return;
  Link(kLiberation);
  // Fonts that are not installed are passed over here; the tests that need them check the same
  // paths and skip themselves.
  if (std::filesystem::exists(kNimbusSans)) Link(kNimbusSans);
  if (std::filesystem::exists(kP052)) Link(kP052);
  if (std::filesystem::exists(kIpaGothic)) {
    Link(kIpaGothic);
    // A function-local static, so the Python script runs once per process and later tests reuse
    // the path.
    static const std::string shifted = ShiftedIpaGothic();
    if (!shifted.empty()) Link(shifted);
  }
  // Comes after all the links, so that the linked fonts are in place when the font set starts.
  StartFontSet();
}

TEST_F(PDEFontToolsTest, DejaVuSansEmbeddedAndReadBack) {
  EmbedAndReadBack("DejaVuSans", "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
}

TEST_F(PDEFontToolsTest, LiberationSansEmbeddedAndReadBack) {
  if (!std::filesystem::exists(kLiberation)) GTEST_SKIP() << "fonts-liberation2 is missing";
  EmbedAndReadBack("LiberationSans", kLiberation);
}

// The first page of doc (612 by 792) shows content with the fonts under their resource names.
void ShowOnPage(PDDoc doc, const std::vector<std::pair<const char*, CosObj>>& named,
                const std::string& content) {
  const CosDoc cos = PDDocGetCosDoc(doc);
  // The dictionaries are direct objects (second argument 0) nested in the page's own. The content
  // stream below is made indirect (1), as PDF requires of streams.
  CosObj fonts = CosNewDict(cos, 0);
  for (const auto& [key, font] : named) CosDictPut(fonts, A(key), font);
  CosObj resources = CosNewDict(cos, 0);
  CosDictPut(resources, A("Font"), fonts);
  ASStm source = ASMemStmOpenRead(content.data(), static_cast<int32_t>(content.size()));
  // The data is taken as it stands, with no encoding step, so content must already be plain page
  // operators. Its byte length is passed explicitly.
  CosObj stream = CosNewStream(cos, 1, source, 0, 0, CosNewDict(cos, 0), CosNewNull(),
                               static_cast<ASInt32>(content.size()));
  ASStmClose(source);
  PDPage page = PDDocAcquirePage(doc, 0);
  CosDictPut(PDPageGetCosObj(page), A("Resources"), resources);
  CosDictPut(PDPageGetCosObj(page), A("Contents"), stream);
  CosObj box = CosNewArray(cos, 0, 4);
  // Gives [0 0 612 792]: index 2 is the width, index 3 the height, the others 0. The pixel checks
  // rely on this size, since at 72 dpi one point becomes one pixel.
  for (ASInt32 i = 0; i < 4; ++i)
    CosArrayInsert(box, i, CosNewInteger(cos, 0, i == 2 ? 612 : i == 3 ? 792 : 0));
  CosDictPut(PDPageGetCosObj(page), A("MediaBox"), box);
  PDPageRelease(page);
}

// A vertical font of a CJK face with vertical metrics: each CID's vertical origin in W2 is half
// its advance across and, from vmtx and the glyph's top, its height (fontTools' values).
void PDEFontToolsTest::VerticalMetricsWritten(const char* psName, const std::string& file) {
  // The helper runs for two fonts within one test, so failures need the font's name.
  SCOPED_TRACE(psName);
  const std::string text = "\u3042\u30A2\u3002\u6F22A";
  // Per character: glyph id, then the expected vx and vy in thousandths of the em.
  const std::string facts = lark_testing::RunPython(
      "import sys, math\nfrom fontTools.ttLib import TTFont\n"
      "f = TTFont('" +
          file +
          "'); em = f['head'].unitsPerEm\n"
          "cmap = f.getBestCmap()\n"
          "for ch in sys.stdin.read():\n"
          "    n = cmap[ord(ch)]; g = f['glyf'][n]\n"
          "    vx = math.floor(f['hmtx'][n][0] * 1000 / em / 2 + 0.5)\n"
          "    vy = math.floor((f['vmtx'][n][1] + g.yMax) * 1000 / em + 0.5)\n"
          "    print(f.getGlyphID(n), vx, vy)\n",
      text);
  std::map<int, std::pair<int, int>> expected;
  std::string codes;
  // The stream turns false only after a read has failed, so the body runs once more at the end of
  // the text. The inner test keeps that last round from adding anything.
  for (std::istringstream in(facts); in;) {
    int g = -1, vx = 0, vy = 0;
    if (in >> g >> vx >> vy) {
      expected[g] = {vx, vy};
      // High byte first, as the Identity CMaps read two-byte codes: glyph 843 (0x034B) becomes 03
      // 4B. Code, CID and glyph id are then the same number, which lets the checks below look up
      // CIDs by glyph id.
      codes += {static_cast<char>(g >> 8), static_cast<char>(g & 0xFF)};
    }
  }
  // The map is keyed by glyph id, so this also requires the five characters to have five different
  // glyphs.
  ASSERT_EQ(expected.size(), 5u) << facts;

  PDESysFont ipa = Keep(NewSysFont(psName));
  ASSERT_NE(ipa, nullptr);
  PDESysEncoding identity = nullptr;
  ASSERT_EQ(RaisedBy([&] { identity = Keep(PDESysEncodingNewFromCMapName(A("Identity-V"))); }), 0u);
  PDEFont font = nullptr;
  ASSERT_EQ(
      RaisedBy([&] {
        font = Keep(PDEFontNewFromSysFontAndEncoding(ipa, identity, static_cast<ASAtom>(-1), 0x4B));
      }),
      0u);
  PDDoc doc = Doc({"<< /Producer (fonts) >>"});
  ASSERT_NE(doc, nullptr);
  const CosDoc cos = PDDocGetCosDoc(doc);
  // The codes go in as a hex string because their bytes may be parentheses or backslashes, which a
  // literal string would need escaped.
  const std::string content = "BT /F1 24 Tf 300 700 Td <" + Hex(codes) + "> Tj ET\n";
  ASSERT_EQ(RaisedBy([&] {
              const CosObj f1 = PDEObjectGetCosObjForDoc(&font->header, cos);
              // The codes are recorded before PDEFontEmbed, as the embedded subset is expected to
              // cover the glyphs shown, and that has to be known by then.
              PDEDocFontUsageRecordCodes(cos, font, reinterpret_cast<const ASUns8*>(codes.data()),
                                         static_cast<ASInt32>(codes.size()));
              PDEFontEmbed(font, cos);
              ShowOnPage(doc, {{"F1", f1}}, content);
            }),
            0u);
  CosObj copy = CosNewNull();
  ASSERT_TRUE(PDEDocFontUsageGetCosObj(cos, font, &copy));
  const CosObj descendant = CosArrayGet(CosDictGet(copy, A("DescendantFonts")), 0);
  // One origin shared by all (the same height, half the advance across) is DW2; otherwise every
  // CID has its W2 entry.
  std::set<int> heights;
  // Only the heights are compared. DW2 holds no horizontal part: a CID without a W2 entry has its
  // origin at half its advance, which is what the script computes for vx.
  for (const auto& [cid, origin] : expected) heights.insert(origin.second);
  if (heights.size() == 1) {
    const CosObj dw2 = CosDictGet(descendant, A("DW2"));
    ASSERT_EQ(CosObjGetType(dw2), CosArray);
    // DW2 is the origin's height, then the vertical advance, here one em downwards. A difference
    // of 1 is allowed for rounding done in another order.
    EXPECT_NEAR(CosIntegerValue(CosArrayGet(dw2, 0)), *heights.begin(), 1);
    EXPECT_EQ(CosIntegerValue(CosArrayGet(dw2, 1)), -1000);
    EXPECT_FALSE(CosDictKnown(descendant, A("W2")));
  } else {
    EXPECT_FALSE(CosDictKnown(descendant, A("DW2")));
    const CosObj w2 = CosDictGet(descendant, A("W2"));
    ASSERT_EQ(CosObjGetType(w2), CosArray);
    std::map<int, std::pair<int, int>> written;
    const ASInt32 count = CosArrayLength(w2);
    // Requires the range form of W2, with five numbers to a group: first CID, last CID, vertical
    // advance, vx, vy. The other form the PDF format allows, a CID followed by an array, is not
    // accepted here.
    ASSERT_EQ(count % 5, 0);
    // Spreads each range over its CIDs, the last one included. A group 10 12 -1000 500 880 sets
    // written[10], written[11] and written[12] to {500, 880}.
    for (ASInt32 i = 0; i < count; i += 5) {
      EXPECT_EQ(CosIntegerValue(CosArrayGet(w2, i + 2)), -1000);
      for (int c = CosIntegerValue(CosArrayGet(w2, i));
           c <= CosIntegerValue(CosArrayGet(w2, i + 1)); ++c)
        written[c] = {CosIntegerValue(CosArrayGet(w2, i + 3)),
                      CosIntegerValue(CosArrayGet(w2, i + 4))};
    }
    for (const auto& [cid, origin] : expected) {
      // Stops at a CID without an entry; the lookups below would otherwise insert {0, 0} and
      // compare against that.
      ASSERT_TRUE(written.count(cid)) << cid;
      EXPECT_NEAR(written[cid].first, origin.first, 1) << cid;
      EXPECT_NEAR(written[cid].second, origin.second, 1) << cid;
    }
  }

  // The file is named after the font, so the second run in the same test does not write over the
  // first.
  ASSERT_EQ(RaisedBy([&] {
              PDDocSave(doc, kPDSaveFull, Path((std::string(psName) + ".pdf").c_str()), nullptr,
                        nullptr, nullptr);
            }),
            0u);
  const std::string pdf = File(std::string(psName) + ".pdf").string();
  std::string log;
  EXPECT_TRUE(QpdfCheck(pdf, &log)) << log;
  std::string fonts;
  lark_testing::RunProcess({"pdffonts", pdf}, "", &fonts);
  // After the encoding, the three yes columns of pdffonts are embedded, subset and Unicode map.
  // The six capitals and the plus sign are the subset tag before the name.
  EXPECT_TRUE(
      std::regex_search(fonts, std::regex("[A-Z]{6}\\+" + std::string(psName) +
                                          R"(\s+CID TrueType\s+Identity-V\s+yes\s+yes\s+yes\s)")))
      << fonts;
}

// Makes both fonts from one system font. It reports with EXPECT and ADD_FAILURE because the ASSERT
// macros return without a value and cannot be used in a function returning bool. The out
// parameters are set only when document and fonts exist, and the fixture keeps ownership of the
// fonts.
bool PDEFontToolsTest::ShowAndEmbed(const char* psName, const std::string& codes, PDDoc* docOut,
                                    PDEFont* compositeOut, PDEFont* simpleOut) {
  PDESysFont sysFont = Keep(NewSysFont(psName));
  if (!sysFont) {
    ADD_FAILURE() << psName;
    return false;
  }
  PDESysEncoding identity = nullptr, winAnsi = nullptr;
  EXPECT_EQ(RaisedBy([&] {
              identity = Keep(PDESysEncodingNewFromCMapName(A("Identity-H")));
              winAnsi = Keep(PDESysEncodingNewFromNames(A("WinAnsiEncoding"), nullptr));
            }),
            0u);
  PDEFont composite = nullptr, simple = nullptr;
  EXPECT_EQ(RaisedBy([&] {
              composite = Keep(PDEFontNewFromSysFontAndEncoding(sysFont, identity,
                                                                static_cast<ASAtom>(-1), 0x4B));
              simple = Keep(PDEFontNewFromSysFontAndEncoding(sysFont, winAnsi,
                                                             static_cast<ASAtom>(-1), 0x43));
            }),
            0u);

  PDDoc doc = Doc({"<< /Producer (fonts) >>"});
  // Has to come before the next block, which takes the address of each font's header.
  if (!doc || !composite || !simple) {
    ADD_FAILURE() << "no document or fonts";
    return false;
  }
  const CosDoc cos = PDDocGetCosDoc(doc);
  const std::string hello = "Hello";
  // CheckSaved looks for dark pixels around these two baselines, 700 and 650, from x 72 on. Moving
  // a line means moving its band there.
  const std::string content = "BT /F1 24 Tf 72 700 Td <" + Hex(codes) +
                              "> Tj ET\nBT /F2 24 Tf 72 650 Td (" + hello + ") Tj ET\n";
  // Each font's codes are recorded before it is embedded, so the subsets can be cut to the text:
  // codes for the composite font, the letters of Hello for the simple one.
  EXPECT_EQ(RaisedBy([&] {
              const CosObj f1 = PDEObjectGetCosObjForDoc(&composite->header, cos);
              const CosObj f2 = PDEObjectGetCosObjForDoc(&simple->header, cos);
              PDEDocFontUsageRecordCodes(cos, composite,
                                         reinterpret_cast<const ASUns8*>(codes.data()),
                                         static_cast<ASInt32>(codes.size()));
              PDEDocFontUsageRecordCodes(cos, simple,
                                         reinterpret_cast<const ASUns8*>(hello.data()),
                                         static_cast<ASInt32>(hello.size()));
              PDEFontEmbed(composite, cos);
              PDEFontEmbed(simple, cos);
              ShowOnPage(doc, {{"F1", f1}, {"F2", f2}}, content);
            }),
            0u);
  *docOut = doc;
  *compositeOut = composite;
  *simpleOut = simple;
  // HasFailure covers the whole test so far, so a failed EXPECT above, or one before the call,
  // also gives false.
  return !HasFailure();
}

void PDEFontToolsTest::CheckSaved(PDDoc doc, const char* psName, const std::string& text,
                                  const char* cidType, const char* simpleType) {
  ASSERT_EQ(RaisedBy([&] { PDDocSave(doc, kPDSaveFull, Path("fonts.pdf"), nullptr, nullptr, nullptr); }),
            0u);
  const std::string pdf = File("fonts.pdf").string();
  std::string log;
  EXPECT_TRUE(QpdfCheck(pdf, &log)) << log;

  std::string fonts;
  lark_testing::RunProcess({"pdffonts", pdf}, "", &fonts);
  // Ordinary and raw string pieces are joined here: backslashes are doubled in the first kind and
  // single in the second.
  const std::regex cidLine(
      "[A-Z]{6}\\+" + std::string(psName) + "\\s+" + cidType + R"(\s+Identity-H\s+yes\s+yes\s+yes\s)");
  const std::regex simpleLine("[A-Z]{6}\\+" + std::string(psName) + "\\s+" + simpleType + R"(\s+WinAnsi\s+yes\s+yes\s+yes\s)");
  EXPECT_TRUE(std::regex_search(fonts, cidLine)) << fonts;
  EXPECT_TRUE(std::regex_search(fonts, simpleLine)) << fonts;

  std::string extracted;
  lark_testing::RunProcess({"pdftotext", "-q", pdf, "-"}, "", &extracted);
  // The codes of the first line are glyph ids, not characters, so finding the text shows that the
  // font's Unicode map works.
  EXPECT_NE(extracted.find(text), std::string::npos) << extracted;
  // The line break matters: the texts passed in also begin with Hello, but with a space after it,
  // so only the F2 line can match.
  EXPECT_NE(extracted.find("Hello\n"), std::string::npos) << extracted;

  // Dark pixels where the first line stands (72 dpi: y from the top 792 - 700 - 24 .. 792 - 700).
  const std::string prefix = File("page").string();
  // For a one-page document pdftoppm adds -1.pgm to the prefix, which is the name read below.
  ASSERT_EQ(lark_testing::RunProcess({"pdftoppm", "-r", "72", "-gray", pdf, prefix}, "", &log), 0)
      << log;
  const std::string pgm = lark_testing::ReadFile(prefix + "-1.pgm");
  ASSERT_GT(pgm.size(), 612u * 792u);
  // A grey PGM holds one byte per pixel after a short header, so the last 612 * 792 = 484704 bytes
  // are the picture. Counting from the end saves parsing the header.
  const size_t pixels = pgm.size() - 612u * 792u;
  int darkFirst = 0, darkSecond = 0, darkElsewhere = 0;
  for (int y = 0; y < 792; ++y)
    for (int x = 0; x < 612; ++x) {
      // Without the cast, white (255) could be negative and pass for dark.
      const auto v = static_cast<unsigned char>(pgm[pixels + static_cast<size_t>(y) * 612 + x]);
      if (v >= 128) continue;
      // The baselines lie at 792 - 700 = 92 and 792 - 650 = 142 from the top. Each band reaches 24
      // rows above its baseline and 4 below, for descenders. Dark pixels outside the bands count
      // only below row 160.
      if (y >= 68 && y <= 96 && x >= 60 && x < 400) ++darkFirst;
      else if (y >= 118 && y <= 146 && x >= 60 && x < 400) ++darkSecond;
      else if (y > 160) ++darkElsewhere;
    }
  EXPECT_GT(darkFirst, 200);
  EXPECT_GT(darkSecond, 100);
  // Glyphs of the right size: nothing far below the lines (a program's matrix read wrongly
  // draws them a thousand times too large).
  EXPECT_EQ(darkElsewhere, 0);

  // The nullpage device draws nothing, but Ghostscript still has to interpret the page and its
  // fonts. With PDFSTOPONERROR a PDF error ends the run instead of being worked around.
  EXPECT_EQ(lark_testing::RunProcess({"gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER",
                                      "-sDEVICE=nullpage", "-dPDFSTOPONERROR", pdf},
                                     "", &log),
            0)
      << log;
  // Matches both Error and error, for messages printed although the exit status is 0.
  EXPECT_EQ(log.find("rror"), std::string::npos) << log;
}

TEST_F(PDEFontToolsTest, VerticalMetricsOfIpaGothicAsDW2OrW2) {
  if (!std::filesystem::exists(kIpaGothic)) GTEST_SKIP() << "fonts-ipafont-gothic is missing";
  if (!HaveTools()) GTEST_SKIP() << "qpdf, poppler-utils or Ghostscript is missing";
  VerticalMetricsWritten("IPAGothic", kIpaGothic);
  // Written by SetUp. The raised glyph gives this font at least two heights, so the helper must
  // take its W2 branch. In an em of 2048, for example, 100 units are about 49 thousandths, well
  // beyond the tolerance of 1.
  const std::string shifted = (font_faces::Scratch() / "ipag-shifted.ttf").string();
  ASSERT_TRUE(std::filesystem::exists(shifted));
  VerticalMetricsWritten("IPAGothicShifted", shifted);
}

void PDEFontToolsTest::EmbedAndReadBack(const char* psName, const std::string& file) {
  if (!HaveTools()) GTEST_SKIP() << "qpdf, poppler-utils or Ghostscript is missing";
  // Latin and Cyrillic together: the second word lies outside WinAnsiEncoding, so only the
  // composite font can show it.
  const std::string text = "Hello Привет";
  // The glyph ids fontTools gives the characters, two bytes each.
  const std::string ids = lark_testing::RunPython(
      "import sys\nfrom fontTools.ttLib import TTFont\n"
      "f = TTFont('" + file + "')\n"
      "cmap = f.getBestCmap()\n"
      "print(' '.join(str(f.getGlyphID(cmap[ord(c)])) for c in sys.stdin.read()))\n",
      text);
  std::vector<int> glyphs;
  std::string codes;
  for (std::istringstream in(ids); in;) {
    int g = -1;
    if (in >> g) {
      glyphs.push_back(g);
      codes += {static_cast<char>(g >> 8), static_cast<char>(g & 0xFF)};
    }
  }
  // Six characters with the space and six Cyrillic letters. Unlike a map, the vector keeps
  // repeats, so both l's count.
  ASSERT_EQ(glyphs.size(), 12u) << ids;

  PDDoc doc = nullptr;
  PDEFont composite = nullptr, simple = nullptr;
  ASSERT_TRUE(ShowAndEmbed(psName, codes, &doc, &composite, &simple));
  const CosDoc cos = PDDocGetCosDoc(doc);
  // The embedded TrueType subset keeps the glyph ids of the text.
  CosObj copy = CosNewNull();
  ASSERT_TRUE(PDEDocFontUsageGetCosObj(cos, composite, &copy));
  const CosObj descendant = CosArrayGet(CosDictGet(copy, A("DescendantFonts")), 0);
  const CosObj file2 = CosDictGet(CosDictGet(descendant, A("FontDescriptor")), A("FontFile2"));
  ASSERT_EQ(CosObjGetType(file2), CosStream);
  const std::string program = File("program.ttf").string();
  {
    // The inner block closes the file, and so flushes it, before the Python script opens it.
    std::ofstream out(program, std::ios::binary);
    out << StreamText(file2);
  }
  // Every glyph id stays; the glyphs shown keep their outlines, and only they (with .notdef and
  // the components of composite glyphs) have any.
  const std::string kept = lark_testing::RunPython(
      "import sys\nfrom fontTools.ttLib import TTFont\n"
      "from fontTools.pens.recordingPen import RecordingPen\n"
      "sub = TTFont('" + program + "'); src = TTFont('" + file + "')\n"
      "order = src.getGlyphOrder(); shown = set(int(x) for x in sys.stdin.read().split())\n"
      "glyf = src['glyf']; keep = shown | {0}; work = list(keep)\n"
      "while work:\n"
      "    g = glyf[order[work.pop()]]\n"
      "    for c in (g.getComponentNames(glyf) if g.isComposite() else []):\n"
      "        i = src.getGlyphID(c)\n"
      "        if i not in keep: keep.add(i); work.append(i)\n"
      "def rec(f, g):\n"
      "    p = RecordingPen(); f.getGlyphSet()[order[g]].draw(p); return p.value\n"
      "has = lambda f, g: f['glyf'][order[g]].numberOfContours != 0\n"
      "bad = [g for g in range(len(order)) if has(sub, g) != (g in keep and has(src, g))]\n"
      "bad += [g for g in shown if rec(sub, g) != rec(src, g)]\n"
      "print(len(sub.getGlyphOrder()) == len(order), bad[:5])\n",
      ids);
  // True says the glyph count is unchanged; the empty list says no glyph has lost, gained or
  // changed an outline.
  EXPECT_EQ(kept, "True []\n");

  CheckSaved(doc, psName, text, "CID TrueType", "TrueType");
}

// NimbusSans (an OpenType font of name-keyed CFF): the two-byte font embeds a CID-keyed CFF
// subset whose CIDs are the glyph ids shown, the simple font a name-keyed one keeping its glyph
// ids; fontTools finds the outlines of the glyphs shown unchanged and no others.
TEST_F(PDEFontToolsTest, NimbusSansCFFEmbeddedAndReadBack) {
  if (!std::filesystem::exists(kNimbusSans)) GTEST_SKIP() << "fonts-urw-base35 is missing";
  if (!HaveTools()) GTEST_SKIP() << "qpdf, poppler-utils or Ghostscript is missing";
  const std::string text = "Hello Àçé";
  const std::string ids = lark_testing::RunPython(
      "import sys\nfrom fontTools.ttLib import TTFont\n"
      "f = TTFont('" + std::string(kNimbusSans) + "')\n"
      "cmap = f.getBestCmap()\n"
      "print(' '.join(str(f.getGlyphID(cmap[ord(c)])) for c in sys.stdin.read()))\n",
      text);
  std::string codes;
  for (std::istringstream in(ids); in;) {
    int g = -1;
    if (in >> g) codes += {static_cast<char>(g >> 8), static_cast<char>(g & 0xFF)};
  }
  // Nine characters, two bytes each; a character the font lacks would have stopped the script and
  // left the string short.
  ASSERT_EQ(codes.size(), 18u) << ids;
  PDDoc doc = nullptr;
  PDEFont composite = nullptr, simple = nullptr;
  ASSERT_TRUE(ShowAndEmbed("NimbusSans-Regular", codes, &doc, &composite, &simple));
  const CosDoc cos = PDDocGetCosDoc(doc);
  CosObj copy = CosNewNull(), simpleCopy = CosNewNull();
  ASSERT_TRUE(PDEDocFontUsageGetCosObj(cos, composite, &copy));
  ASSERT_TRUE(PDEDocFontUsageGetCosObj(cos, simple, &simpleCopy));
  const CosObj descendant = CosArrayGet(CosDictGet(copy, A("DescendantFonts")), 0);
  // CFF programs go under FontFile3, where the stream's own Subtype tells the two kinds apart, as
  // checked below.
  const CosObj cidFile =
      CosDictGet(CosDictGet(descendant, A("FontDescriptor")), A("FontFile3"));
  const CosObj simpleFile =
      CosDictGet(CosDictGet(simpleCopy, A("FontDescriptor")), A("FontFile3"));
  ASSERT_EQ(CosObjGetType(cidFile), CosStream);
  ASSERT_EQ(CosObjGetType(simpleFile), CosStream);
  EXPECT_EQ(CosNameValue(CosDictGet(CosStreamDict(cidFile), A("Subtype"))), A("CIDFontType0C"));
  EXPECT_EQ(CosNameValue(CosDictGet(CosStreamDict(simpleFile), A("Subtype"))), A("Type1C"));
  const std::string cidProgram = File("cid.cff").string(), simpleProgram = File("simple.cff").string();
  // The temporary stream closes at the end of the statement, so the file is complete before the
  // script reads it.
  std::ofstream(cidProgram, std::ios::binary) << StreamText(cidFile);
  std::ofstream(simpleProgram, std::ios::binary) << StreamText(simpleFile);
  // Per program: CID-keyed or not, glyph count, the glyphs drawn, and those drawn otherwise
  // than in the source.
  const std::string facts = lark_testing::RunPython(
      "import sys\nfrom fontTools.ttLib import TTFont\nfrom fontTools.cffLib import CFFFontSet\n"
      "from fontTools.pens.recordingPen import RecordingPen\n"
      "src = TTFont('" + std::string(kNimbusSans) + "'); order = src.getGlyphOrder()\n"
      "gs = src.getGlyphSet()\n"
      "def rec(d, g):\n"
      "    p = RecordingPen(); d[g].draw(p); return p.value\n"
      "shown = sorted(set(int(x) for x in sys.stdin.read().split()))\n"
      "hello = sorted(set(src.getGlyphID(src.getBestCmap()[ord(c)]) for c in 'Hello'))\n"
      "for path, want in (('" + cidProgram + "', shown), ('" + simpleProgram + "', hello)):\n"
      "    s = CFFFontSet(); s.decompile(open(path, 'rb'), None); top = s[s.fontNames[0]]\n"
      "    cid = hasattr(top, 'ROS')\n"
      "    drawn = [g for g in top.charset if rec(top.CharStrings, g)]\n"
      "    gid = lambda g: int(g[3:]) if cid else order.index(g)\n"
      "    bad = [g for g in drawn if rec(top.CharStrings, g) != rec(gs, order[gid(g)])]\n"
      "    want = [g for g in want if rec(gs, order[g])]\n"
      "    print(cid, len(top.charset), sorted(gid(g) for g in drawn) == want, bad)\n",
      ids);
  // The CID-keyed subset has 9 glyphs: .notdef and the 8 different ones of the text, as l occurs
  // twice. The simple font's program still has 855 places, though only H, e, l and o have
  // outlines.
  EXPECT_EQ(facts, "True 9 True []\nFalse 855 True []\n");
  CheckSaved(doc, "NimbusSans-Regular", text, "CID Type 0C", "Type 1C");
}

// A Type 1 program goes whole under the subset name: FontFile with its three lengths, the
// clear text naming the tagged font, the encrypted part and trailer as in the file; qpdf,
// pdffonts, pdftoppm and Ghostscript read it.
TEST_F(PDEFontToolsTest, Type1ProgramEmbeddedWholeUnderTheSubsetName) {
  if (!std::filesystem::exists(kP052)) GTEST_SKIP() << "fonts-urw-base35 is missing";
  if (!HaveTools()) GTEST_SKIP() << "qpdf, poppler-utils or Ghostscript is missing";
  PDESysFont sysFont = Keep(NewSysFont("P052-Roman"));
  ASSERT_NE(sysFont, nullptr);
  PDESysEncoding winAnsi = nullptr;
  PDEFont font = nullptr;
  ASSERT_EQ(RaisedBy([&] {
              winAnsi = Keep(PDESysEncodingNewFromNames(A("WinAnsiEncoding"), nullptr));
              font = Keep(PDEFontNewFromSysFontAndEncoding(sysFont, winAnsi,
                                                           static_cast<ASAtom>(-1), 0x43));
            }),
            0u);
  PDDoc doc = Doc({"<< /Producer (fonts) >>"});
  ASSERT_NE(doc, nullptr);
  const CosDoc cos = PDDocGetCosDoc(doc);
  const std::string hello = "Hello Type 1";
  const std::string content = "BT /F1 24 Tf 72 700 Td (" + hello + ") Tj ET\n";
  ASSERT_EQ(RaisedBy([&] {
              const CosObj f1 = PDEObjectGetCosObjForDoc(&font->header, cos);
              PDEDocFontUsageRecordCodes(cos, font, reinterpret_cast<const ASUns8*>(hello.data()),
                                         static_cast<ASInt32>(hello.size()));
              PDEFontEmbed(font, cos);
              ShowOnPage(doc, {{"F1", f1}}, content);
            }),
            0u);
  CosObj copy = CosNewNull();
  ASSERT_TRUE(PDEDocFontUsageGetCosObj(cos, font, &copy));
  // The tagged name is read from the document's font dictionary and reused below, so the program's
  // FontName and the pdffonts line must carry the very same tag.
  const std::string tagged = ASAtomGetString(CosNameValue(CosDictGet(copy, A("BaseFont"))));
  ASSERT_TRUE(std::regex_match(tagged, std::regex("[A-Z]{6}\\+P052-Roman"))) << tagged;
  const CosObj descriptor = CosDictGet(copy, A("FontDescriptor"));
  EXPECT_FALSE(CosDictKnown(descriptor, A("FontFile3")));
  const CosObj file = CosDictGet(descriptor, A("FontFile"));
  ASSERT_EQ(CosObjGetType(file), CosStream);
  const CosObj attrs = CosStreamDict(file);
  const std::string program = StreamText(file);
  const std::string source = lark_testing::ReadFile(kP052);
  const ASInt32 length1 = CosIntegerValue(CosDictGet(attrs, A("Length1")));
  const ASInt32 length2 = CosIntegerValue(CosDictGet(attrs, A("Length2")));
  const ASInt32 length3 = CosIntegerValue(CosDictGet(attrs, A("Length3")));
  // The lengths describe the decoded program: clear text, encrypted part and trailer together make
  // up all of it.
  EXPECT_EQ(size_t(length1) + size_t(length2) + size_t(length3), program.size());
  // The clear text ends with eexec and its line break; the rest is the file's, byte for byte.
  const size_t clear = source.find("eexec") + 6;
  // Keeps the subtraction in the next line from going below zero.
  ASSERT_GT(length1, 6);
  // Compared from the end of each clear part, because the tag makes the embedded one longer and
  // the offsets no longer agree.
  EXPECT_EQ(program.substr(size_t(length1) - 6, 6), source.substr(clear - 6, 6));
  EXPECT_EQ(program.substr(size_t(length1)), source.substr(clear));
  EXPECT_NE(program.substr(0, size_t(length1)).find("/FontName /" + tagged + " def"),
            std::string::npos);
  // The trailer: 512 zeros and cleartomark.
  const std::string trailer = program.substr(size_t(length1) + size_t(length2));
  // Counts only the character 0, so the line breaks between the rows of zeros do not matter.
  EXPECT_EQ(std::count(trailer.begin(), trailer.end(), '0'), 512) << trailer;
  EXPECT_NE(trailer.find("cleartomark"), std::string::npos);

  ASSERT_EQ(RaisedBy([&] { PDDocSave(doc, kPDSaveFull, Path("type1.pdf"), nullptr, nullptr, nullptr); }),
            0u);
  const std::string pdf = File("type1.pdf").string();
  std::string log;
  EXPECT_TRUE(QpdfCheck(pdf, &log)) << log;
  std::string fonts;
  lark_testing::RunProcess({"pdffonts", pdf}, "", &fonts);
  // Only the embedded and subset columns must be yes here; unlike in CheckSaved, the Unicode map
  // column is left open.
  EXPECT_TRUE(std::regex_search(
      fonts, std::regex(tagged.substr(0, 6) + R"(\+P052-Roman\s+Type 1\s+WinAnsi\s+yes\s+yes\s)")))
      << fonts;
  // Dark pixels where the line stands (72 dpi: y from the top 68 .. 96).
  const std::string prefix = File("type1-page").string();
  ASSERT_EQ(lark_testing::RunProcess({"pdftoppm", "-r", "72", "-gray", pdf, prefix}, "", &log), 0)
      << log;
  const std::string pgm = lark_testing::ReadFile(prefix + "-1.pgm");
  ASSERT_GT(pgm.size(), 612u * 792u);
  const size_t pixels = pgm.size() - 612u * 792u;
  int dark = 0, elsewhere = 0;
  for (int y = 0; y < 792; ++y)
    for (int x = 0; x < 612; ++x) {
      // With a single line on the page, each dark pixel outside its band counts as elsewhere, the
      // rows just below it included.
      if (static_cast<unsigned char>(pgm[pixels + static_cast<size_t>(y) * 612 + x]) >= 128) continue;
      (y >= 68 && y <= 100 && x >= 60 && x < 400 ? dark : elsewhere)++;
    }
  EXPECT_GT(dark, 200);
  EXPECT_EQ(elsewhere, 0);
  const std::string png = File("type1-gs.pgm").string();
  // Ghostscript draws the page this time. At 72 dpi pgmraw gives the same layout as pdftoppm, one
  // byte per pixel after a header, so the picture is again the last 612 * 792 bytes.
  EXPECT_EQ(lark_testing::RunProcess({"gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER",
                                      "-sDEVICE=pgmraw", "-r72", "-dPDFSTOPONERROR",
                                      "-sOutputFile=" + png, pdf},
                                     "", &log),
            0)
      << log;
  EXPECT_EQ(log.find("rror"), std::string::npos) << log;
  const std::string drawn = lark_testing::ReadFile(png);
  ASSERT_GT(drawn.size(), 612u * 792u);
  int gsDark = 0;
  for (size_t i = drawn.size() - 612u * 792u; i < drawn.size(); ++i)
    if (static_cast<unsigned char>(drawn[i]) < 128) ++gsDark;
  EXPECT_GT(gsDark, 200);
}

}  // namespace
}  // namespace pdefont_test

// Fonts made for writing from DejaVu Sans, shown on a page, embedded and saved, then read by
// independent tools: qpdf, pdffonts, pdftotext, pdftoppm, Ghostscript and python3-fonttools.
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cos/cos_streams.h"
#include "editing/fonts/pde_font_create.h"
#include "editing/pde_doc_records.h"
#include "editing/tests/pde_font_env.h"
#include "support/streams/as_stm_adaptor.h"

namespace pdefont_test {
namespace {

std::string Hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) out += {kDigits[c >> 4], kDigits[c & 15]};
  return out;
}

bool HaveTools() {
  std::string out;
  for (const char* tool : {"qpdf", "pdffonts", "pdftotext", "pdftoppm", "gs"})
    if (lark_testing::RunProcess({"sh", "-c", std::string("command -v ") + tool}, "", &out) != 0)
      return false;
  return true;
}

class PDEFontToolsTest : public FontTest {
 protected:
  void TearDown() override {
    for (PDEObject o : objects_) PDERelease(o);
    objects_.clear();
    FontTest::TearDown();
  }
  template <class T>
  T Keep(T object) {
    if (object) objects_.push_back(reinterpret_cast<PDEObject>(object));
    return object;
  }
  void SetUp() override;
  void EmbedAndReadBack(const char* psName, const std::string& file);
  std::vector<PDEObject> objects_;
};

constexpr char kLiberation[] = "/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf";

// Liberation Sans too: hinted, with composite glyphs.
void PDEFontToolsTest::SetUp() {
  EngineSysFontTest::SetUp();
  if (IsSkipped() || HasFatalFailure()) return;
  Link(kLiberation);
  StartFontSet();
}

TEST_F(PDEFontToolsTest, DejaVuSansEmbeddedAndReadBack) {
  EmbedAndReadBack("DejaVuSans", "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
}

TEST_F(PDEFontToolsTest, LiberationSansEmbeddedAndReadBack) {
  if (!std::filesystem::exists(kLiberation)) GTEST_SKIP() << "fonts-liberation2 is missing";
  EmbedAndReadBack("LiberationSans", kLiberation);
}

void PDEFontToolsTest::EmbedAndReadBack(const char* psName, const std::string& file) {
  if (!HaveTools()) GTEST_SKIP() << "qpdf, poppler-utils or Ghostscript is missing";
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
  ASSERT_EQ(glyphs.size(), 12u) << ids;

  PDESysFont dejavu = Keep(NewSysFont(psName));
  ASSERT_NE(dejavu, nullptr);
  PDESysEncoding identity = nullptr, winAnsi = nullptr;
  ASSERT_EQ(RaisedBy([&] {
              identity = Keep(PDESysEncodingNewFromCMapName(A("Identity-H")));
              winAnsi = Keep(PDESysEncodingNewFromNames(A("WinAnsiEncoding"), nullptr));
            }),
            0u);
  PDEFont composite = nullptr, simple = nullptr;
  ASSERT_EQ(RaisedBy([&] {
              composite = Keep(PDEFontNewFromSysFontAndEncoding(dejavu, identity,
                                                                static_cast<ASAtom>(-1), 0x4B));
              simple = Keep(PDEFontNewFromSysFontAndEncoding(dejavu, winAnsi,
                                                             static_cast<ASAtom>(-1), 0x43));
            }),
            0u);

  PDDoc doc = Doc({"<< /Producer (fonts) >>"});
  ASSERT_NE(doc, nullptr);
  const CosDoc cos = PDDocGetCosDoc(doc);
  const std::string hello = "Hello";
  const std::string content = "BT /F1 24 Tf 72 700 Td <" + Hex(codes) +
                              "> Tj ET\nBT /F2 24 Tf 72 650 Td (" + hello + ") Tj ET\n";
  ASSERT_EQ(RaisedBy([&] {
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
              CosObj fonts = CosNewDict(cos, 0);
              CosDictPut(fonts, A("F1"), f1);
              CosDictPut(fonts, A("F2"), f2);
              CosObj resources = CosNewDict(cos, 0);
              CosDictPut(resources, A("Font"), fonts);
              ASStm source = ASMemStmOpenRead(content.data(), static_cast<int32_t>(content.size()));
              CosObj stream = CosNewStream(cos, 1, source, 0, 0, CosNewDict(cos, 0), CosNewNull(),
                                           static_cast<ASInt32>(content.size()));
              ASStmClose(source);
              PDPage page = PDDocAcquirePage(doc, 0);
              CosDictPut(PDPageGetCosObj(page), A("Resources"), resources);
              CosDictPut(PDPageGetCosObj(page), A("Contents"), stream);
              CosObj box = CosNewArray(cos, 0, 4);
              for (ASInt32 i = 0; i < 4; ++i)
                CosArrayInsert(box, i, CosNewInteger(cos, 0, i == 2 ? 612 : i == 3 ? 792 : 0));
              CosDictPut(PDPageGetCosObj(page), A("MediaBox"), box);
              PDPageRelease(page);
            }),
            0u);
  // The embedded TrueType subset keeps the glyph ids of the text.
  CosObj copy = CosNewNull();
  ASSERT_TRUE(PDEDocFontUsageGetCosObj(cos, composite, &copy));
  const CosObj descendant = CosArrayGet(CosDictGet(copy, A("DescendantFonts")), 0);
  const CosObj file2 = CosDictGet(CosDictGet(descendant, A("FontDescriptor")), A("FontFile2"));
  ASSERT_EQ(CosObjGetType(file2), CosStream);
  const std::string program = File("program.ttf").string();
  {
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
  EXPECT_EQ(kept, "True []\n");

  ASSERT_EQ(RaisedBy([&] { PDDocSave(doc, kPDSaveFull, Path("fonts.pdf"), nullptr, nullptr, nullptr); }),
            0u);
  const std::string pdf = File("fonts.pdf").string();
  std::string log;
  EXPECT_TRUE(QpdfCheck(pdf, &log)) << log;

  std::string fonts;
  lark_testing::RunProcess({"pdffonts", pdf}, "", &fonts);
  const std::regex cidLine(
      "[A-Z]{6}\\+" + std::string(psName) + R"(\s+CID TrueType\s+Identity-H\s+yes\s+yes\s+yes\s)");
  const std::regex simpleLine("[A-Z]{6}\\+" + std::string(psName) + R"(\s+TrueType\s+WinAnsi\s+yes\s+yes\s+yes\s)");
  EXPECT_TRUE(std::regex_search(fonts, cidLine)) << fonts;
  EXPECT_TRUE(std::regex_search(fonts, simpleLine)) << fonts;

  std::string extracted;
  lark_testing::RunProcess({"pdftotext", "-q", pdf, "-"}, "", &extracted);
  EXPECT_NE(extracted.find(text), std::string::npos) << extracted;
  EXPECT_NE(extracted.find("Hello\n"), std::string::npos) << extracted;

  // Dark pixels where the first line stands (72 dpi: y from the top 792 - 700 - 24 .. 792 - 700).
  const std::string prefix = File("page").string();
  ASSERT_EQ(lark_testing::RunProcess({"pdftoppm", "-r", "72", "-gray", pdf, prefix}, "", &log), 0)
      << log;
  const std::string pgm = lark_testing::ReadFile(prefix + "-1.pgm");
  ASSERT_GT(pgm.size(), 612u * 792u);
  const size_t pixels = pgm.size() - 612u * 792u;
  int darkFirst = 0, darkSecond = 0;
  for (int y = 0; y < 792; ++y)
    for (int x = 60; x < 400; ++x) {
      const auto v = static_cast<unsigned char>(pgm[pixels + static_cast<size_t>(y) * 612 + x]);
      if (v >= 128) continue;
      if (y >= 68 && y <= 96) ++darkFirst;
      if (y >= 118 && y <= 146) ++darkSecond;
    }
  EXPECT_GT(darkFirst, 200);
  EXPECT_GT(darkSecond, 100);

  EXPECT_EQ(lark_testing::RunProcess({"gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER",
                                      "-sDEVICE=nullpage", "-dPDFSTOPONERROR", pdf},
                                     "", &log),
            0)
      << log;
  EXPECT_EQ(log.find("rror"), std::string::npos) << log;
}

}  // namespace
}  // namespace pdefont_test

// Standard-font widths against the published values and poppler's own standard-font metrics, and
// the fonts of real documents against their Widths and W arrays as qpdf reads them.
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "editing/fonts/pde_std_fonts.h"
#include "editing/tests/pde_font_env.h"

namespace pdefont_test {
namespace {

// Checks the width tables of the standard fonts against fixed numbers and against the advances
// pdftotext measures, then checks fonts of installed PDF files against the widths qpdf reports.
// StdWidths fetches the 256 widths under test, while PopplerWidths and QpdfFonts run external
// programs and parse their text output. Widths are in thousandths of the font size, so a glyph
// shown at size 1000 measures the same number in points. The comparisons need python3, pdftotext
// and qpdf on the machine.
const char* const kStdFonts[] = {
    "Courier",          "Courier-Oblique", "Courier-Bold",          "Courier-BoldOblique",
    "Helvetica",        "Helvetica-Oblique", "Helvetica-Bold",      "Helvetica-BoldOblique",
    "Times-Roman",      "Times-Italic",    "Times-Bold",            "Times-BoldItalic",
    "Symbol",           "ZapfDingbats"};

// Entries start at -1, which is no expected width, so a code the call fails to fill shows up in
// the comparisons. A raised error is recorded under the font's name, but the table is still
// returned and the test goes on.
std::vector<ASInt16> StdWidths(const char* name, CosObj encoding) {
  std::vector<ASInt16> widths(256, -1);
  EXPECT_EQ(RaisedBy([&] { PDEStdFontGetWidths(A(name), encoding, widths.data()); }), 0u)
      << name;
  return widths;
}

class PDEStdFontsTest : public FontTest {};

TEST_F(PDEStdFontsTest, NamesAliasesAndPublishedWidths) {
  // The second argument decides whether aliases count: with 1 the Arial name maps to its Helvetica
  // counterpart, with 0 only the standard names themselves are found.
  EXPECT_EQ(T(PDEStdFontNameLookup(A("Arial,BoldItalic"), 1)), "Helvetica-BoldOblique");
  EXPECT_EQ(PDEStdFontNameLookup(A("Arial,BoldItalic"), 0), ASAtomNull);
  EXPECT_EQ(T(PDEStdFontNameLookup(A("Times-Roman"), 0)), "Times-Roman");
  // Starting with a standard name is not enough, even with aliases allowed.
  EXPECT_FALSE(PDEFontNameIsStandard(A("Helvetica-Narrow"), 1));
  ASInt16 scratch[256];
  EXPECT_EQ(RaisedBy([&] { PDEStdFontGetWidths(A("Foo"), CosNewNull(), scratch); }), kBadParm);

  const std::vector<ASInt16> helvetica = StdWidths("Helvetica", CosNewNull());
  // Without an encoding, codes that have no glyph take the space's width, 278 in Helvetica. The
  // gaps are 0 to 31 and 127 to 160; code 161 is the first after them with a glyph of its own.
  for (int c = 0; c <= 32; ++c) EXPECT_EQ(helvetica[c], 278) << c;
  for (int c = 127; c <= 160; ++c) EXPECT_EQ(helvetica[c], 278) << c;
  EXPECT_EQ(helvetica[161], 333);
  EXPECT_EQ(StdWidths("Times-Roman", CosNewNull())['A'], 722);
  EXPECT_EQ(StdWidths("ZapfDingbats", CosNewNull())[33], 974);

  // A number in Differences sets the code for the names after it: 32 gives a1, 33 gives A and 65
  // gives Aring. The dictionary is fetched below as object 3.
  PDDoc doc = Doc({"<< /Differences [32 /a1 /A 65 /Aring] >>"});
  ASSERT_NE(doc, nullptr);
  const CosDoc cos = PDDocGetCosDoc(doc);
  const CosObj encodings[] = {CosNewNull(), CosNewName(cos, 0, A("WinAnsiEncoding")),
                              Obj(doc, 3)};
  for (CosObj encoding : encodings) {
    // Courier is fixed pitch, so the width is 600 for all codes, including those whose name the
    // font lacks, such as a1 at code 32.
    const std::vector<ASInt16> courier = StdWidths("Courier-Bold", encoding);
    for (int c = 0; c < 256; ++c) ASSERT_EQ(courier[c], 600) << c;
  }
  // Names are looked up by their glyph: Aring under Helvetica, a1 under ZapfDingbats.
  EXPECT_EQ(StdWidths("Helvetica", Obj(doc, 3))[65], 667);
  // Code 32 normally has the space here; 974 is the width of a1, so the Differences entry was
  // used.
  EXPECT_EQ(StdWidths("ZapfDingbats", Obj(doc, 3))[32], 974);
  // Under an encoding ZapfDingbats' unknown names take code 32's width.
  EXPECT_EQ(StdWidths("ZapfDingbats", Obj(doc, 3))[34], 974);
}

// One document per font, one page per code showing it at size 1000; poppler's bounding box of
// each page's word is the glyph's advance in its own standard-font metrics.
std::map<int, double> PopplerWidths(const lark_testing::TempDir& dir, const std::string& font,
                                    const std::string& encoding, int first, int last) {
  // The script escapes the backslash before the parentheses. In the other order the backslash
  // added for a parenthesis would itself be doubled, and the parenthesis would upset the string in
  // the page's content. The page is 2000 units wide, which leaves room for a glyph at size 1000.
  const std::string script =
      "import sys\n"
      "sys.path.insert(0, '" LARK_SOURCE_DIR "/testing')\n"
      "import pdfgen\n"
      "font, encoding, first, last, out = sys.argv[1:6]\n"
      "entries = b'/Type /Font /Subtype /Type1 /BaseFont /' + font.encode()\n"
      "if encoding:\n"
      "    entries += b' /Encoding /' + encoding.encode()\n"
      "pages = []\n"
      "for c in range(int(first), int(last) + 1):\n"
      "    text = bytes([c]).replace(b'\\\\', b'\\\\\\\\').replace(b'(', b'\\\\(')"
      ".replace(b')', b'\\\\)')\n"
      "    pages.append({'width': 2000, 'height': 2000, 'resources': b'<< /Font << /F1 3 0 R >> >>',"
      " 'content': b'BT /F1 1000 Tf 0 100 Td (' + text + b') Tj ET'})\n"
      "open(out, 'wb').write(pdfgen.build_shared_pdf([b'<< ' + entries + b' >>'], pages))\n";
  // The encoding is part of the file name, so runs of one font with different encodings don't
  // overwrite each other.
  const std::string pdf = (dir / (font + encoding + ".pdf")).string();
  const std::string html = (dir / (font + encoding + ".html")).string();
  std::string out;
  EXPECT_EQ(lark_testing::RunProcess({"python3", "-c", script, font, encoding,
                                      std::to_string(first), std::to_string(last), pdf},
                                     "", &out),
            0)
      << out;
  EXPECT_EQ(lark_testing::RunProcess({"pdftotext", "-bbox", pdf, html}, "", &out), 0);
  std::map<int, double> widths;
  std::ifstream in(html);
  std::string line;
  // Starts one below because the counter moves on at the page's tag, before its word is read: with
  // first = 33 the first page makes it 33, the code shown there.
  int page = first - 1;
  while (std::getline(in, line)) {
    if (line.find("<page ") != std::string::npos) ++page;
    const size_t word = line.find("<word xMin=\"");
    // A page on which pdftotext finds no word leaves no entry in the map, so callers must not
    // expect the full range.
    if (word == std::string::npos) continue;
    double xMin = 0, yMin = 0, xMax = 0;
    // yMin is read only to get past it to xMax; the advance is xMax - xMin.
    if (std::sscanf(line.c_str() + word, "<word xMin=\"%lf\" yMin=\"%lf\" xMax=\"%lf\"", &xMin,
                    &yMin, &xMax) == 3)
      widths[page] = xMax - xMin;
  }
  return widths;
}

TEST_F(PDEStdFontsTest, WidthsAgreeWithPoppler) {
  // A missing tool fails the test instead of skipping it, so the comparison can't drop out
  // unnoticed.
  if (!lark_testing::HaveProgram("pdftotext")) GTEST_FAIL() << "poppler-utils is not installed";
  lark_testing::TempDir dir;
  for (const char* font : kStdFonts) {
    SCOPED_TRACE(font);
    const std::vector<ASInt16> ours = StdWidths(font, CosNewNull());
    const std::map<int, double> theirs = PopplerWidths(dir, font, "", 33, 126);
    // 126 - 33 + 1 = 94 codes. The loop below visits only codes that were measured, so without
    // this check an empty map would pass.
    EXPECT_EQ(theirs.size(), 94u);
    for (const auto& [code, width] : theirs) EXPECT_EQ(ours[code], std::lround(width)) << code;
  }
  PDDoc doc = Doc({"<< >>"});
  ASSERT_NE(doc, nullptr);
  const CosObj winAnsi = CosNewName(PDDocGetCosDoc(doc), 0, A("WinAnsiEncoding"));
  for (const char* font :
       {"Helvetica", "Helvetica-BoldOblique", "Times-Roman", "Times-BoldItalic"}) {
    SCOPED_TRACE(font);
    const std::vector<ASInt16> ours = StdWidths(font, winAnsi);
    // Code 32 is the space, whose width stands in for glyphs the table lacks.
    const ASInt16 fallback = ours[32];
    const std::map<int, double> theirs = PopplerWidths(dir, font, "WinAnsiEncoding", 128, 255);
    int compared = 0;
    for (const auto& [code, width] : theirs) {
      // Codes whose glyph the table lacks take the space's width; poppler knows them all.
      if (ours[code] == fallback && std::lround(width) != fallback) continue;
      EXPECT_EQ(ours[code], std::lround(width)) << code;
      ++compared;
    }
    // Keeps the skip above from hollowing out the test: of the 128 codes from 128 to 255, more
    // than 90 must really be compared.
    EXPECT_GT(compared, 90);
  }
}

// Fonts of a real document as qpdf reads them: "S number first w..." for simple fonts,
// "C number cid width ..." for Identity-H fonts, "F number" for the other Type0 fonts.
std::vector<std::string> QpdfFonts(const std::string& file) {
  // References are followed until a direct value is reached. Simple widths are rounded half up, so
  // 500.5 gives 501, while CID widths are cut to whole numbers. W mixes two forms, a CID with a
  // list and a CID range with one width: [3 [500 600] 7 9 250] prints 3 500 4 600 7 250 8 250 9
  // 250. CIDFont dictionaries are passed over because their widths are read through the Type0 font
  // that owns them.
  const std::string script =
      "import json, math, subprocess, sys\n"
      "data = json.loads(subprocess.run(['qpdf', '--json=2', '--json-key=qpdf', sys.argv[1]],\n"
      "                                 capture_output=True, check=True).stdout)['qpdf'][1]\n"
      "def get(v):\n"
      "    while isinstance(v, str) and v.endswith(' R'):\n"
      "        v = data['obj:' + v]['value']\n"
      "    return v\n"
      "def num(v):\n"
      "    v = get(v)\n"
      "    return float(v) if isinstance(v, (int, float, str)) else 0.0\n"
      "for key, obj in data.items():\n"
      "    v = obj.get('value') if isinstance(obj, dict) else None\n"
      "    if not isinstance(v, dict) or v.get('/Type') != '/Font':\n"
      "        continue\n"
      "    sub, number = v.get('/Subtype'), key.split(':')[1].split()[0]\n"
      "    if sub in ('/CIDFontType0', '/CIDFontType2'):\n"
      "        continue\n"
      "    if sub != '/Type0':\n"
      "        ws = [math.floor(num(w) + 0.5) for w in get(v.get('/Widths', []))]\n"
      "        print('S', number, int(num(v.get('/FirstChar', 0))), *ws)\n"
      "        continue\n"
      "    if get(v.get('/Encoding')) != '/Identity-H':\n"
      "        print('F', number)\n"
      "        continue\n"
      "    d = get(get(v['/DescendantFonts'])[0])\n"
      "    w, out, i = get(d.get('/W', [])), [], 0\n"
      "    while i + 1 < len(w):\n"
      "        c, nxt = int(num(w[i])), get(w[i + 1])\n"
      "        if isinstance(nxt, list):\n"
      "            out += [(c + k, int(num(x))) for k, x in enumerate(nxt)]\n"
      "            i += 2\n"
      "        else:\n"
      "            out += [(x, int(num(w[i + 2]))) for x in range(c, int(num(nxt)) + 1)]\n"
      "            i += 3\n"
      "    print('C', number, *[f'{c} {x}' for c, x in out])\n";
  std::string out;
  EXPECT_EQ(lark_testing::RunProcess({"python3", "-c", script, file}, "", &out), 0) << out;
  std::vector<std::string> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST_F(PDEStdFontsTest, FontsOfRealDocumentsTakeTheirWidths) {
  const char* const files[] = {"/usr/share/doc/libtasn1-doc/libtasn1.pdf",
                               "/usr/share/texmf/doc/fonts/lm/lm-info.pdf"};
  for (const char* file : files) {
    SCOPED_TRACE(file);
    if (!std::filesystem::exists(file)) GTEST_FAIL() << file << " is missing (scripts/deps.sh)";
    PDDoc doc = OpenBytes(std::filesystem::path(file).filename().string(),
                          docsave_test::ReadBytes(file));
    ASSERT_NE(doc, nullptr);
    const std::vector<std::string> fonts = QpdfFonts(file);
    // Guards against a script that runs but lists next to nothing, which would leave the loop with
    // little to check.
    EXPECT_GT(fonts.size(), 10u);
    int cidFonts = 0;
    for (const std::string& line : fonts) {
      std::istringstream in(line);
      std::string kind;
      int number = 0;
      in >> kind >> number;
      // A line can carry hundreds of widths; its start is enough to identify the font.
      SCOPED_TRACE(line.substr(0, 40));
      // The object number ties qpdf's line to the same font in the opened document. For lines of
      // kind F, getting a font at all is the only check.
      PDEFont font = Font(doc, number);
      ASSERT_NE(font, nullptr);
      if (kind == "S") {
        int first = 0;
        in >> first;
        ASInt16 widths[256];
        ASSERT_EQ(RaisedBy([&] { PDEFontGetCodeWidths(font, widths); }), 0u);
        int w = 0;
        // The widths follow FirstChar: if first is 27, the first number belongs to code 27. Codes
        // outside the listed run aren't compared, and the bound keeps an overlong array inside the
        // 256 entries.
        for (int code = first; in >> w && code < 256; ++code) ASSERT_EQ(widths[code], w) << code;
      } else if (kind == "C") {
        ++cidFonts;
        int cid = 0, w = 0;
        while (in >> cid >> w) ASSERT_EQ(PDEFontGetCIDWidth(font, static_cast<ASUns16>(cid)), w);
      }
    }
    // Makes sure that at least one Identity-H font was met, so the CID branch was reached.
    if (std::strstr(file, "lm-info")) EXPECT_GT(cidFonts, 0);
  }
}

}  // namespace
}  // namespace pdefont_test

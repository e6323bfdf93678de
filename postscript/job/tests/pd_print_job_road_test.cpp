// The conversion host reaches the print job: a document that refuses printing fails with the
// permission code and leaves no output behind; pages land on the sheet as the document shows them.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "postscript/port/tests/road_env.h"
#include "test_support.h"

namespace {

TEST(PrintJobRoad, ConversionOfAPrintRefusedDocumentFailsWithThePermissionCode) {
  lark_testing::TempDir dir;
  std::string out;
  const std::string plain = (dir / "in.pdf").string();
  const std::string locked = (dir / "locked.pdf").string();
  if (lark_testing::RunProcess(
          {"python3", LARK_SOURCE_DIR "/testing/pdfgen.py", "rects", "2", plain}, "", &out) != 0 ||
      lark_testing::RunProcess({"qpdf", "--allow-weak-crypto", "--encrypt", "", "owner", "128",
                                "--use-aes=n", "--print=none", "--", plain, locked},
                               "", &out) != 0)
    GTEST_SKIP() << "fixtures not made (python3 and qpdf needed)";
  const std::string ps = (dir / "out.ps").string();
  const int status = lark_testing::RunProcess(
      {"/bin/sh", "-c", "exec \"$0\" \"$1\" \"$2\" 2>&1", SORVEX_CONVERT, locked, ps}, "", &out);
  EXPECT_EQ(status, 1);
  EXPECT_NE(out.find("0x40030028"), std::string::npos) << out;
  EXPECT_FALSE(std::filesystem::exists(ps));
}

// Text turned a quarter, slanted, mirrored and turned an eighth, in a standard font and in an
// embedded TrueType font, renders as the document does.
TEST(PrintJobRoad, TurnedSlantedAndMirroredTextRendersAsTheDocument) {
  const char* truetype = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
  lark_testing::TempDir dir;
  std::string out;
  const std::string pdf = (dir / "matrices.pdf").string();
  const std::string make =
      "import sys, os; sys.path.insert(0, sys.argv[1]); import pdfgen; "
      "font = sys.argv[3] if os.path.exists(sys.argv[3]) else None; "
      "open(sys.argv[2], 'wb').write(pdfgen.text_matrix_document(font))";
  if (lark_testing::RunProcess({"python3", "-c", make, LARK_SOURCE_DIR "/testing", pdf, truetype},
                               "", &out) != 0 ||
      !lark_testing::HaveProgram("gs") || !lark_testing::HaveProgram("pdftoppm"))
    GTEST_SKIP() << "python3, Ghostscript and pdftoppm needed " << out;
  // One level: the text matrix is written alike at every level.
  const std::string ps = (dir / "level3.ps").string();
  ASSERT_EQ(lark_testing::RunProcess({SORVEX_CONVERT, "--level", "3", pdf, ps}, "", &out), 0)
      << out;
  EXPECT_EQ(lark_testing::RunProcess({"python3", LARK_SOURCE_DIR "/tools/render_check.py", pdf, ps},
                                     "", &out),
            0)
      << out;
}

// An embedded TrueType font without a post table names no glyphs of its own: its glyphs print,
// shown through WinAnsi names and, in a symbolic font with only a (3,0) cmap, through its own
// codes, at levels 2 and 3.
TEST(PrintJobRoad, TrueTypeFontsWithoutGlyphNamesPrintTheirGlyphs) {
  const char* truetype = "/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf";
  for (const char* tool : {"python3", "gs", "pdftoppm", "pdfinfo"})
    if (!lark_testing::HaveProgram(tool)) GTEST_SKIP() << tool << " not available";
  if (!std::filesystem::exists(truetype)) GTEST_SKIP() << "fonts-liberation2 is not installed";
  lark_testing::TempDir dir;
  const std::string pdf = (dir / "postless.pdf").string();
  std::string out;
  ASSERT_EQ(lark_testing::RunProcess(
                {"python3", LARK_SOURCE_DIR "/testing/pdfgen_fonts.py", "postless", truetype, pdf},
                "", &out),
            0)
      << out;
  const std::vector<LevelJob> jobs = ConvertAndCheckLevels(
      [&](int) { return pdf; },
      [&](int level) { return (dir / ("postless" + std::to_string(level) + ".ps")).string(); });
  // The symbolic font carries its built-in encoding; the other one StandardEncoding's names.
  EXPECT_NE(jobs[3].text.find("/FontType 42 def"), std::string::npos);
  EXPECT_NE(jobs[3].text.find("/Encoding [\n"), std::string::npos);
}

// Embedded Type 1 subset fonts whose built-in encoding is not StandardEncoding print the glyphs
// their codes name there, with and without Differences over it, and a program whose binary part
// already ends in its zeros and cleartomark (Length3 0) is defined once, at levels 2 and 3.
TEST(PrintJobRoad, TypeOneFontsPrintThroughTheirBuiltInEncoding) {
  const char* type1 = "/usr/share/fonts/type1/urw-base35/NimbusSans-Regular.t1";
  if (const char* tool = MissingRoadTool()) GTEST_SKIP() << tool << " not available";
  if (!std::filesystem::exists(type1)) GTEST_SKIP() << "fonts-urw-base35 is not installed";
  lark_testing::TempDir dir;
  const std::string pdf = (dir / "builtin.pdf").string();
  std::string out;
  ASSERT_EQ(lark_testing::RunProcess(
                {"python3", LARK_SOURCE_DIR "/testing/pdfgen_t1enc.py", type1, pdf}, "", &out),
            0)
      << out;
  // A second trailer stops Ghostscript at cleartomark, failing the render check.
  ConvertAndCheckLevels(
      [&](int) { return pdf; },
      [&](int level) { return (dir / ("builtin" + std::to_string(level) + ".ps")).string(); });
}

// The objects of a page of width 'width' showing 'content' in one Type 0 font, from the fixture
// script's 'type0', 'cidfont' and 'descriptor' (objects 5, 6 and 7).
constexpr char kOneFontPage[] = R"(
objects = ['<< /Type /Catalog /Pages 2 0 R >>', '<< /Type /Pages /Kids [3 0 R] /Count 1 >>',
    '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 %d 200] /Contents 4 0 R '
    '/Resources << /Font << /F1 5 0 R >> >> >>' % width,
    '<< /Length %d >>\nstream\n%s\nendstream' % (len(content), content), type0, cidfont,
    descriptor]
)";

// The end of the fixture scripts below: writes their list of objects as the PDF file out.
constexpr char kWriteObjects[] = R"(
pdf, offsets = '%PDF-1.4\n', []
for i, o in enumerate(objects):
    offsets.append(len(pdf))
    pdf += '%d 0 obj\n%s\nendobj\n' % (i + 1, o)
xref = len(pdf)
pdf += 'xref\n0 %d\n0000000000 65535 f \n' % (len(objects) + 1)
pdf += ''.join('%010d 00000 n \n' % o for o in offsets)
pdf += 'trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n' % (len(objects) + 1, xref)
open(out, 'w').write(pdf)
)";

// A Type 0 font over a Japan1 CIDFont that the document does not embed converts at levels 2 and 3
// under Identity-H and under UniJIS-UCS2-H: the font model's substitution is a notice, not a
// failure, and the job, which names the font for the printer, runs clean.
TEST(PrintJobRoad, NonEmbeddedJapaneseFontsConvertAndPrint) {
  for (const char* tool : {"python3", "gs"})
    if (!lark_testing::HaveProgram(tool)) GTEST_SKIP() << tool << " not available";
  constexpr char kMake[] = R"(
import sys
cmap, out = sys.argv[1], sys.argv[2]
text = '<034B034D034F>' if cmap == 'Identity-H' else '<304230443046>'
content, width = 'BT /F1 36 Tf 20 80 Td %s Tj ET' % text, 200
type0 = ('<< /Type /Font /Subtype /Type0 /BaseFont /Ryumin-Light-%s /Encoding /%s '
    '/DescendantFonts [6 0 R] >>' % (cmap, cmap))
cidfont = ('<< /Type /Font /Subtype /CIDFontType0 /BaseFont /Ryumin-Light /CIDSystemInfo '
    '<< /Registry (Adobe) /Ordering (Japan1) /Supplement 2 >> /FontDescriptor 7 0 R /DW 1000 >>')
descriptor = ('<< /Type /FontDescriptor /FontName /Ryumin-Light /Flags 6 /FontBBox [-170 -331 '
    '1024 903] /ItalicAngle 0 /Ascent 723 /Descent -241 /CapHeight 709 /StemV 69 >>')
)";
  lark_testing::TempDir dir;
  for (const char* cmap : {"Identity-H", "UniJIS-UCS2-H"}) {
    const std::string pdf = (dir / (cmap + std::string(".pdf"))).string();
    std::string out;
    ASSERT_EQ(lark_testing::RunProcess(
                  {"python3", "-c", std::string(kMake) + kOneFontPage + kWriteObjects, cmap, pdf},
                  "", &out),
              0)
        << out;
    for (const char* level : {"2", "3"}) {
      SCOPED_TRACE(std::string(cmap) + " level " + level);
      const std::string ps = (dir / (cmap + std::string(level) + ".ps")).string();
      ASSERT_EQ(
          lark_testing::RunProcessWithErrors({SORVEX_CONVERT, "--level", level, pdf, ps}, &out), 0)
          << out;
      ASSERT_EQ(lark_testing::RunProcessWithErrors(
                    {"gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=nullpage", ps}, &out),
                0)
          << out;
      EXPECT_EQ(out.find("Error"), std::string::npos) << out;
    }
  }
}

// A Type 0 font over Identity-H whose CIDFont of the Identity collection no one holds (not
// embedded, or embedded with a program that cannot be read) is shown through the last resort, a
// simple font: each two-byte code is one byte of it with one advance, so the job runs (two bytes a
// glyph against one advance stopped it in xshow), and it shows the text of the ToUnicode map.
TEST(PrintJobRoad, IdentityCIDFontsNoOneHoldsShowTheirTextThroughASimpleFont) {
  for (const char* tool : {"python3", "gs"})
    if (!lark_testing::HaveProgram(tool)) GTEST_SKIP() << tool << " not available";
  constexpr char kMake[] = R"(
import sys
out = sys.argv[1]
hello = '<002B0048004F004F00520003002B0048004F004F0052>'
content = 'BT /F1 24 Tf 20 150 Td %s Tj /F2 24 Tf 0 -60 Td %s Tj ET' % (hello, hello)
unicode = ('/CIDInit /ProcSet findresource begin 12 dict begin begincmap /CIDSystemInfo '
    '<< /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def /CMapName /Adobe-Identity-UCS def '
    '/CMapType 2 def 1 begincodespacerange <0000> <FFFF> endcodespacerange 5 beginbfchar '
    '<002B> <0048> <0048> <0065> <004F> <006C> <0052> <006F> <0003> <0020> endbfchar endcmap '
    'CMapName currentdict /CMap defineresource pop end end')
damaged = 'not a deflated font program'
def type0(name, descendant):
    return ('<< /Type /Font /Subtype /Type0 /BaseFont /%s /Encoding /Identity-H '
            '/DescendantFonts [%d 0 R] /ToUnicode 8 0 R >>' % (name, descendant))
def cidfont(subtype, name, descriptor):
    return ('<< /Type /Font /Subtype /%s /BaseFont /%s /CIDSystemInfo << /Registry (Adobe) '
            '/Ordering (Identity) /Supplement 0 >> /FontDescriptor %d 0 R /DW 1000 '
            '/W [3 [278] 43 [722] 72 [556] 79 [222] 82 [556]] >>' % (subtype, name, descriptor))
descriptor = ('<< /Type /FontDescriptor /FontName /%s /Flags 32 /FontBBox [-665 -325 2000 1040] '
    '/ItalicAngle 0 /Ascent 905 /Descent -212 /CapHeight 716 /StemV 80%s >>')
objects = ['<< /Type /Catalog /Pages 2 0 R >>', '<< /Type /Pages /Kids [3 0 R] /Count 1 >>',
    '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 200] /Contents 4 0 R '
    '/Resources << /Font << /F1 5 0 R /F2 9 0 R >> >> >>',
    '<< /Length %d >>\nstream\n%s\nendstream' % (len(content), content),
    type0('ArialMT', 6), cidfont('CIDFontType2', 'ArialMT', 7),
    descriptor % ('ArialMT', ''),
    '<< /Length %d >>\nstream\n%s\nendstream' % (len(unicode), unicode),
    type0('ABCDEF+Damaged', 10), cidfont('CIDFontType0', 'ABCDEF+Damaged', 11),
    descriptor % ('ABCDEF+Damaged', ' /FontFile3 12 0 R'),
    '<< /Subtype /CIDFontType0C /Filter /FlateDecode /Length %d >>\nstream\n%s\nendstream'
    % (len(damaged), damaged)]
)";
  lark_testing::TempDir dir;
  const std::string pdf = (dir / "identity.pdf").string();
  std::string out;
  ASSERT_EQ(lark_testing::RunProcess({"python3", "-c", std::string(kMake) + kWriteObjects, pdf}, "",
                                     &out),
            0)
      << out;
  for (const char* level : {"2", "3"}) {
    SCOPED_TRACE(std::string("level ") + level);
    const std::string ps = (dir / (std::string(level) + ".ps")).string();
    ASSERT_EQ(lark_testing::RunProcessWithErrors({SORVEX_CONVERT, "--level", level, pdf, ps}, &out),
              0)
        << out;
    ASSERT_EQ(lark_testing::RunProcessWithErrors({"gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE",
                                                  "-sDEVICE=txtwrite", "-sOutputFile=-", ps},
                                                 &out),
              0)
        << out;
    EXPECT_EQ(out.find("Error"), std::string::npos) << out;
    const size_t first = out.find("Hello Hello");
    ASSERT_NE(first, std::string::npos) << out;
    EXPECT_NE(out.find("Hello Hello", first + 1), std::string::npos) << out;
  }
}

// The number of entries of the displacement array that follows the string at 'at' (numbers as
// text or as binary reals), or -1 when none follows.
int DisplacementsAfter(const std::string& job, size_t at) {
  if (at == std::string::npos || job.compare(at, 2, "\n[") != 0) return -1;
  int count = 0;
  for (size_t i = at + 2; i < job.size();) {
    const auto b = static_cast<unsigned char>(job[i]);
    if (b == ']') return count;
    if (b == ' ' || b == '\n') {
      ++i;
    } else if (b >= 138 && b <= 140) {  // a binary real: its type byte and four bytes
      i += 5;
      ++count;
    } else {
      while (i < job.size() && job[i] != ' ' && job[i] != '\n' && job[i] != ']') ++i;
      ++count;
    }
  }
  return -1;
}

// A Type 0 font of a CJK collection for which neither the document nor the host holds a font is
// named for the printer with the document's CMap, so the job shows the document's codes as they
// are (not the last resort's mark for each), one displacement a code as the CMap reads them, and
// still runs on a printer without the font (Ghostscript here): the procset's stand-in shows one
// glyph a code. Under a CMap with codes of one and two bytes, a string read two bytes a code
// merged a one-byte code into its neighbour and dropped a last one, and Ghostscript stopped.
TEST(PrintJobRoad, CJKFontsNoOneHoldsShowTheDocumentsCodes) {
  for (const char* tool : {"python3", "gs"})
    if (!lark_testing::HaveProgram(tool)) GTEST_SKIP() << tool << " not available";
  constexpr char kMake[] = R"(
import sys
ordering, cmap, name, codes, out = sys.argv[1:6]
content, width = 'BT /F1 24 Tf 20 150 Td <%s> Tj ET' % codes, 300
type0 = ('<< /Type /Font /Subtype /Type0 /BaseFont /%s /Encoding /%s /DescendantFonts [6 0 R] >>'
    % (name, cmap))
cidfont = ('<< /Type /Font /Subtype /CIDFontType2 /BaseFont /%s /CIDSystemInfo << /Registry '
    '(Adobe) /Ordering (%s) /Supplement 1 >> /FontDescriptor 7 0 R /DW 1000 >>' % (name, ordering))
descriptor = ('<< /Type /FontDescriptor /FontName /%s /Flags 4 /FontBBox [0 -200 1000 900] '
    '/ItalicAngle 0 /Ascent 880 /Descent -120 /CapHeight 700 /StemV 80 >>' % name)
)";
  struct Case {
    const char* ordering;
    const char* cmap;
    const char* name;
    const char* codes;
    std::string shown;
    int count;  // codes as the CMap reads them
  };
  const Case cases[] = {
      {"Korea1", "UniKS-UCS2-H", "Batang", "AC00AC010041",
       std::string("\xAC\x00\xAC\x01\x00\x41", 6), 3},
      {"GB1", "Identity-H", "SimSun", "0F320F33", "\x0F\x32\x0F\x33", 2},
      {"CNS1", "Identity-V", "MingLiU", "0F320F33", "\x0F\x32\x0F\x33", 2},
      {"Korea1", "KSCms-UHC-H", "Batang", "B0A1B0A2414243", "\260\241\260\242ABC", 5},
      {"GB1", "GBK-EUC-H", "SimSun", "41B0A142B0A243", "A\260\241B\260\242C", 5},
      {"CNS1", "ETen-B5-H", "MingLiU", "A440A441414243", "\244@\244AABC", 5},
  };
  lark_testing::TempDir dir;
  for (const Case& c : cases) {
    const std::string pdf = (dir / (std::string(c.ordering) + c.cmap + ".pdf")).string();
    std::string out;
    ASSERT_EQ(lark_testing::RunProcess(
                  {"python3", "-c", std::string(kMake) + kOneFontPage + kWriteObjects, c.ordering,
                   c.cmap, c.name, c.codes, pdf},
                  "", &out),
              0)
        << out;
    for (const char* level : {"2", "3"}) {
      SCOPED_TRACE(std::string(c.ordering) + " " + c.cmap + " level " + level);
      const std::string ps = (dir / (std::string(c.ordering) + c.cmap + level + ".ps")).string();
      ASSERT_EQ(
          lark_testing::RunProcessWithErrors({SORVEX_CONVERT, "--level", level, pdf, ps}, &out), 0)
          << out;
      std::ifstream in(ps, std::ios::binary);
      const std::string job((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      const size_t string = job.find("\n(" + c.shown + ")\n");
      ASSERT_NE(string, std::string::npos);
      const int displacements = DisplacementsAfter(job, string + c.shown.size() + 2);
      if (displacements >= 0) EXPECT_EQ(displacements, c.count);
      ASSERT_EQ(lark_testing::RunProcessWithErrors(
                    {"gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=nullpage", ps}, &out),
                0)
          << out;
      EXPECT_EQ(out.find("Error"), std::string::npos) << out;
    }
  }
}

// A form that refers to the second page of another file prints that page in its place when the
// reference mode is on: the job renders as a document holding the page's content as an ordinary
// form does.
TEST(PrintJobRoad, AReferenceFormPrintsItsTargetPage) {
  lark_testing::TempDir dir;
  std::string out;
  const std::string make =
      "import sys, os; sys.path.insert(0, sys.argv[1]); import pdfgen; d = sys.argv[2]; "
      "open(os.path.join(d, 'target.pdf'), 'wb').write(pdfgen.reference_target()); "
      "open(os.path.join(d, 'host.pdf'), 'wb').write("
      "pdfgen.reference_host(b'/F (target.pdf) /Page 1')); "
      "open(os.path.join(d, 'expected.pdf'), 'wb').write(pdfgen.reference_expected())";
  if (lark_testing::RunProcess(
          {"python3", "-c", make, LARK_SOURCE_DIR "/testing", dir.path().string()}, "", &out) !=
          0 ||
      !lark_testing::HaveProgram("gs") || !lark_testing::HaveProgram("pdftoppm"))
    GTEST_SKIP() << "python3, Ghostscript and pdftoppm needed " << out;
  const std::string ps = (dir / "host.ps").string();
  ASSERT_EQ(lark_testing::RunProcessWithErrors(
                {SORVEX_CONVERT, "--ref-mode", "1", (dir / "host.pdf").string(), ps}, &out),
            0)
      << out;
  EXPECT_EQ(lark_testing::RunProcess({"python3", LARK_SOURCE_DIR "/tools/render_check.py",
                                      (dir / "expected.pdf").string(), ps},
                                     "", &out),
            0)
      << out;
}

// Converts every job and then checks it with its checker, the jobs at once, each on a thread of
// its own; expects every check to pass.
struct RoadJob {
  std::string label;
  std::vector<std::string> convert;  // the converter's arguments
  std::vector<std::string> check;    // the checker's command
};

void ExpectConvertedAndChecked(const std::vector<RoadJob>& jobs) {
  std::vector<std::string> converted(jobs.size()), checked(jobs.size());
  std::vector<int> statuses(jobs.size(), -1);
  std::vector<std::thread> runs;
  for (size_t i = 0; i < jobs.size(); ++i)
    runs.emplace_back([&, i] {
      std::vector<std::string> convert = {SORVEX_CONVERT};
      convert.insert(convert.end(), jobs[i].convert.begin(), jobs[i].convert.end());
      if (lark_testing::RunProcessWithErrors(convert, &converted[i]) != 0) return;
      statuses[i] = lark_testing::RunProcess(jobs[i].check, "", &checked[i]);
    });
  for (std::thread& run : runs) run.join();
  for (size_t i = 0; i < jobs.size(); ++i)
    EXPECT_EQ(statuses[i], 0) << jobs[i].label << ": " << converted[i] << checked[i];
}

// Turned pages with crop boxes away from the origin. At level 1 the job cannot ask for a page
// size, so each page is checked on the converter's letter sheet: a turned page sticking out of it
// goes a quarter back, a small one stays as shown. At level 3 the sheet follows the page and the
// render check compares as shown.
TEST(PrintJobRoad, TurnedPagesWithOffsetCropBoxesLandOnTheSheet) {
  lark_testing::TempDir dir;
  const std::string folder = dir.path().string();
  std::string out;
  const std::string make = R"PY(import sys
sys.path.insert(0, sys.argv[1])
import pdfgen, pdfgen_eps
large = [pdfgen_eps.turned_page(90, (40, 60, 560, 760)),
         pdfgen_eps.turned_page(270, (40, 60, 560, 760))]
small = [pdfgen_eps.turned_page(90, (100, 150, 400, 350)),
         pdfgen_eps.turned_page(270, (100, 150, 400, 350))]
for name, pages in (('large', large), ('mixed', large + small)):
    open(sys.argv[2] + '/' + name + '.pdf', 'wb').write(pdfgen.build_shared_pdf([], pages))
)PY";
  if (lark_testing::RunProcess({"python3", "-c", make, LARK_SOURCE_DIR "/testing", folder}, "",
                               &out) != 0 ||
      !lark_testing::HaveProgram("gs") || !lark_testing::HaveProgram("pdftoppm"))
    GTEST_SKIP() << "python3, Ghostscript and pdftoppm needed " << out;
  struct Case {
    const char* document;
    int level;
    const char* checker;
  };
  // The render check takes its sheet from the first page: its document's pages are all alike.
  const std::vector<Case> cases = {
      {"mixed", 1, "/postscript/job/tests/sheet_check.py"},
      {"large", 3, "/tools/render_check.py"},
  };
  std::vector<RoadJob> jobs;
  for (const Case& c : cases) {
    const std::string pdf = folder + "/" + c.document + ".pdf";
    const std::string ps = folder + "/" + c.document + std::to_string(c.level) + ".ps";
    jobs.push_back({std::string(c.document) + " at level " + std::to_string(c.level),
                    {"--level", std::to_string(c.level), pdf, ps},
                    {"python3", std::string(LARK_SOURCE_DIR) + c.checker, pdf, ps}});
  }
  ExpectConvertedAndChecked(jobs);
}

// An EPS file of a page keeps the page inside its own bounding box, which the header gives where
// the crop box lies (turned about its lower left corner): Ghostscript rendering the file on that
// box shows the page as displayed, for every turn and crop boxes on and away from the origin.
// Marks in the crop box's far corner catch a clip made in the wrong space.
TEST(PrintJobRoad, EPSPagesDrawInsideTheirBoundingBox) {
  lark_testing::TempDir dir;
  const std::string folder = dir.path().string();
  struct Case {
    const char* document;
    int level;
  };
  // Each turn once, across the levels: at level 1 the job otherwise places pages on a sheet of
  // its own.
  const std::vector<Case> cases = {
      {"off0:0:50,80,450,700", 3},
      {"off90:90:50,80,450,700", 1},
      {"off180:180:50,80,450,700", 2},
      {"on270:270:0,0,400,500", 3},
  };
  std::vector<std::string> make = {"python3", LARK_SOURCE_DIR "/testing/pdfgen_eps.py", folder};
  for (const Case& c : cases) make.push_back(c.document);
  std::string out;
  if (lark_testing::RunProcess(make, "", &out) != 0 || !lark_testing::HaveProgram("gs") ||
      !lark_testing::HaveProgram("pdftoppm"))
    GTEST_SKIP() << "python3, Ghostscript and pdftoppm needed " << out;
  std::vector<RoadJob> jobs;
  for (const Case& c : cases) {
    const std::string name = std::string(c.document).substr(0, std::string(c.document).find(':'));
    const std::string pdf = folder + "/" + name + ".pdf";
    const std::string eps = folder + "/" + name + ".eps";
    jobs.push_back(
        {name + " at level " + std::to_string(c.level),
         {"--eps", "--level", std::to_string(c.level), pdf, eps},
         {"python3", LARK_SOURCE_DIR "/postscript/job/tests/sheet_check.py", "--eps", pdf, eps}});
  }
  ExpectConvertedAndChecked(jobs);
}

// Embedded Type 1 programs carrying their font file's own DSC header and a closing %%EOF (one
// encrypted in binary with bytes that read as a "%%Junk" comment line, one in hexadecimal): each
// job, at every level and as EPS, passes the DSC check and renders as the document does. Each
// program stands between resource comments under the name the trailer supplies, its first line
// kept, its header comments quieted, its encrypted bytes as they were.
TEST(PrintJobRoad, EmbeddedTypeOneHeadersStayOutOfTheJobStructure) {
  if (const char* tool = MissingRoadTool()) GTEST_SKIP() << tool << " not available";
  lark_testing::TempDir dir;
  const std::string folder = dir.path().string(), pdf = folder + "/headers.pdf";
  std::string out;
  ASSERT_EQ(lark_testing::RunProcess({"python3", LARK_SOURCE_DIR "/testing/pdfgen_t1dsc.py", pdf},
                                     "", &out),
            0)
      << out;
  const std::string check = "python3 '" LARK_SOURCE_DIR
                            "/tools/dsccheck.py' \"$1\" $2 && "
                            "python3 \"$0\" $2 \"$3\" \"$1\"";
  std::vector<RoadJob> jobs;
  for (int level = 1; level <= 3; ++level) {
    const std::string ps = folder + "/headers" + std::to_string(level) + ".ps";
    jobs.push_back(
        {"level " + std::to_string(level),
         {"--level", std::to_string(level), pdf, ps},
         {"/bin/sh", "-c", check, LARK_SOURCE_DIR "/tools/render_check.py", ps, "", pdf}});
  }
  const std::string eps = folder + "/headers.eps";
  jobs.push_back({"EPS",
                  {"--eps", pdf, eps},
                  {"/bin/sh", "-c", check, LARK_SOURCE_DIR "/postscript/job/tests/sheet_check.py",
                   eps, "--eps", pdf}});
  ExpectConvertedAndChecked(jobs);

  const std::string job = lark_testing::ReadFile(folder + "/headers2.ps");
  const auto count = [&](const std::string& text) {
    size_t n = 0;
    for (size_t at = job.find(text); at != std::string::npos; at = job.find(text, at + 1)) ++n;
    return n;
  };
  // The font model names the subsets afresh; the trailer lists what the resource lines name.
  const size_t begin = job.find("%%BeginResource: font ");
  ASSERT_NE(begin, std::string::npos);
  const size_t nameAt = begin + std::strlen("%%BeginResource: font ");
  const std::string name = job.substr(nameAt, job.find('\n', nameAt) - nameAt);
  const size_t supplied = job.find("%%DocumentSuppliedResources:\n");
  ASSERT_NE(supplied, std::string::npos);
  EXPECT_NE(job.find("\n%%+ font " + name + "\n", supplied), std::string::npos)
      << job.substr(supplied);
  EXPECT_EQ(job.compare(nameAt + name.size(), 34, "\n%!PS-AdobeFont-1.0: Tiny 001.000\n"), 0);
  for (const char* text : {"\n% %Title: Tiny\n", "\n% %EndComments\n", "\n% %EOF\n",
                           "\n% A plain comment stays as it is.\n", "\n%%BeginResource: font "})
    EXPECT_EQ(count(text), 2u) << text;
  EXPECT_EQ(count("\n%%Junk\n"), 1u);
  EXPECT_EQ(count("\n%%EOF"), 1u);
}

// A composite font's program (a TrueType program sent as a CIDFontType 2 font and its Identity-H
// composite font) stands between resource comments under the composite name, which the trailer
// lists as supplied; the jobs pass the DSC check and render as Ghostscript renders the document.
// A font claiming the Japan1 collection, as Japanese TeX output does, is released at the page's
// end by the names of its download, not by those of a printer's Japan1 font, whose CMaps the
// library may not hold (the job stopped there with 0x2003003C). A font of 40,000 glyphs showing
// glyphs past 32,767 gets a CIDMap of several strings (its download failed).
TEST(PrintJobRoad, CompositeFontDownloadsStandBetweenResourceComments) {
  const char* truetype = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
  if (const char* tool = MissingRoadTool()) GTEST_SKIP() << tool << " not available";
  ASSERT_TRUE(std::filesystem::exists(truetype)) << "fonts-dejavu-core is not installed";
  lark_testing::TempDir dir;
  const std::string folder = dir.path().string();
  const std::string check = "python3 '" LARK_SOURCE_DIR
                            "/tools/dsccheck.py' \"$1\" && "
                            "python3 \"$0\" --reference gs \"$2\" \"$1\"";
  const std::vector<std::string> documents = {"cidtruetype", "cidtruetype-japan1",
                                               "cidtruetype-wide"};
  std::vector<RoadJob> jobs;
  for (const std::string& document : documents) {
    const std::string pdf = folder + "/" + document + ".pdf";
    std::string out;
    ASSERT_EQ(lark_testing::RunProcess({"python3", LARK_SOURCE_DIR "/testing/pdfgen_fonts.py",
                                        document, truetype, pdf},
                                       "", &out),
              0)
        << out;
    for (int level = 2; level <= 3; ++level) {
      const std::string ps = folder + "/" + document + std::to_string(level) + ".ps";
      jobs.push_back({document + " at level " + std::to_string(level),
                      {"--level", std::to_string(level), pdf, ps},
                      {"/bin/sh", "-c", check, LARK_SOURCE_DIR "/tools/render_check.py", ps, pdf}});
    }
  }
  ExpectConvertedAndChecked(jobs);
  for (const std::string& document : documents)
    for (int level = 2; level <= 3; ++level) {
      SCOPED_TRACE(document + " at level " + std::to_string(level));
      const std::string job =
          lark_testing::ReadFile(folder + "/" + document + std::to_string(level) + ".ps");
      const std::string composite =
          std::string("AAAAAA+") + (document == "cidtruetype-wide" ? "Wide" : "CIDSans") +
          "-Identity-H";
      const size_t at = job.find("\n%%BeginResource: font " + composite + "\n");
      ASSERT_NE(at, std::string::npos) << job.substr(0, 4000);
      const size_t end = job.find("\n%%EndResource\n", at);
      ASSERT_NE(end, std::string::npos);
      // Both fonts of the download are inside the block.
      const std::string block = job.substr(at, end - at);
      EXPECT_NE(block.find("/CIDFontType 2 def"), std::string::npos) << block.substr(0, 2000);
      EXPECT_NE(block.find("/" + composite), std::string::npos);
      const size_t supplied = job.rfind("%%DocumentSuppliedResources:");
      ASSERT_NE(supplied, std::string::npos);
      EXPECT_NE(job.find("\n%%+ font " + composite + "\n", supplied), std::string::npos)
          << job.substr(supplied);
    }
}

// A font no Type 42 font can carry (a glyph longer than a string) stops the job with the
// download error, whose text names the font, and leaves no job behind.
TEST(PrintJobRoad, AFailedFontDownloadNamesTheFont) {
  lark_testing::TempDir dir;
  const std::string pdf = (dir / "huge.pdf").string(), ps = (dir / "huge.ps").string();
  std::string out;
  ASSERT_EQ(lark_testing::RunProcess({"python3", LARK_SOURCE_DIR "/testing/pdfgen_fonts.py",
                                      "hugeglyph", "-", pdf},
                                     "", &out),
            0)
      << out;
  const int status = lark_testing::RunProcess(
      {"/bin/sh", "-c", "exec \"$0\" --level 3 \"$1\" \"$2\" 2>&1", SORVEX_CONVERT, pdf, ps}, "",
      &out);
  EXPECT_EQ(status, 1);
  // The job sends the font under a subset tag of its own.
  EXPECT_NE(out.find("Error in downloading font: AAAAAA+HugeGlyph (0x20030001)"),
            std::string::npos)
      << out;
  EXPECT_FALSE(std::filesystem::exists(ps));
}

// Jobs for a 7-bit channel carry their fonts in 7-bit form too: Type 1 programs with a binary
// encrypted part, CFF and CID-keyed CFF fonts, TrueType fonts as Type 42, Type 1 and CID fonts.
// Every byte of each job is 7-bit text and the job renders to the same pixels as the job made with
// binary data allowed.
TEST(PrintJobRoad, SevenBitJobsCarryTheirFontsInSevenBitForm) {
  if (const char* tool = MissingRoadTool()) GTEST_SKIP() << tool << " not available";
  lark_testing::TempDir dir;
  const std::string folder = dir.path().string();
  const std::string corpus = LARK_SOURCE_DIR "/testing/fonts/corpus/";
  const struct {
    std::string pdf;
    int level;
  } cases[] = {{corpus + "cairo.pdf", 1}, {corpus + "cairo.pdf", 3}, {corpus + "pdftex.pdf", 2}};
  const std::string check = "exec \"$0\" --level \"$1\" \"$2\" \"$3\" && python3 '" LARK_SOURCE_DIR
                            "/postscript/job/tests/seven_bit_check.py' \"$4\" \"$3\"";
  std::vector<RoadJob> jobs;
  for (const auto& c : cases) {
    const std::string level = std::to_string(c.level);
    const std::string stem = folder + "/" + std::filesystem::path(c.pdf).stem().string() + level;
    jobs.push_back({c.pdf + " at level " + level,
                    {"--level", level, "--ascii", c.pdf, stem + "-ascii.ps"},
                    {"/bin/sh", "-c", check, SORVEX_CONVERT, level, c.pdf, stem + "-binary.ps",
                     stem + "-ascii.ps"}});
  }
  // A binary level 1 job has no font sets either: its CFF fonts go as Type 1 fonts, and the job
  // keeps to level 1 and renders as the document.
  const std::string level1 = folder + "/gs_a1.ps";
  jobs.push_back({"gs_a.pdf at level 1, binary",
                  {"--level", "1", corpus + "gs_a.pdf", level1},
                  {"/bin/sh", "-c",
                   "python3 \"$0/levelcheck/levelcheck.py\" 1 \"$2\" && python3 "
                   "\"$0/render_check.py\" \"$1\" \"$2\"",
                   LARK_SOURCE_DIR "/tools", corpus + "gs_a.pdf", level1}});
  ExpectConvertedAndChecked(jobs);
  EXPECT_EQ(lark_testing::ReadFile(level1).find("FontSetInit"), std::string::npos);
  // The CFF fonts went out in their 7-bit forms, not through the binary-only StartData.
  const std::string cairo = lark_testing::ReadFile(folder + "/cairo3-ascii.ps");
  EXPECT_EQ(cairo.find("FontSetInit"), std::string::npos);
  EXPECT_NE(cairo.find("/CIDFontType 0 def"), std::string::npos);
  EXPECT_NE(cairo.find(" Hex Lines\n(Hex) "), std::string::npos);
}

}  // namespace

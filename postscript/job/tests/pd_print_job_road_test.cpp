// The conversion host reaches the print job: a document that refuses printing fails with the
// permission code and leaves no output behind; pages land on the sheet as the document shows them.
#include <gtest/gtest.h>

#include <filesystem>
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
  ASSERT_EQ(lark_testing::RunProcess({"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1", SORVEX_CONVERT,
                                      "--ref-mode", "1", (dir / "host.pdf").string(), ps},
                                     "", &out),
            0)
      << out;
  EXPECT_EQ(lark_testing::RunProcess({"python3", LARK_SOURCE_DIR "/tools/render_check.py",
                                      (dir / "expected.pdf").string(), ps},
                                     "", &out),
            0)
      << out;
}

// Turned pages with crop boxes away from the origin. At level 1 the job cannot ask for a page
// size, so each page is checked on the converter's letter sheet: a turned page sticking out of it
// goes a quarter back, a small one stays as shown. At level 3 the sheet follows the page and the
// render check compares as shown.
TEST(PrintJobRoad, TurnedPagesWithOffsetCropBoxesLandOnTheSheet) {
  lark_testing::TempDir dir;
  const std::string folder = dir.path().string();
  std::string out;
  // Marks of five colours, placed so that any turn or mirror shows.
  const std::string make = R"PY(import sys
sys.path.insert(0, sys.argv[1])
import pdfgen
marks = (b'0.9 0.1 0.1 rg 60 100 150 80 re f 0.1 0.1 0.9 rg 300 500 100 150 re f '
         b'0 0.6 0 rg 110 600 40 40 re f 0.9 0.6 0 rg 120 170 60 40 re f '
         b'0.5 0 0.5 rg 300 280 80 50 re f')
def page(rotate, crop):
    return {'width': 612, 'height': 792, 'content': marks, 'rotate': rotate,
            'fields': b'/CropBox [%d %d %d %d]' % crop}
large = [page(90, (40, 60, 560, 760)), page(270, (40, 60, 560, 760))]
small = [page(90, (100, 150, 400, 350)), page(270, (100, 150, 400, 350))]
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
  std::vector<std::string> converted(cases.size()), checked(cases.size());
  std::vector<int> statuses(cases.size(), -1);
  std::vector<std::thread> runs;
  for (size_t i = 0; i < cases.size(); ++i)
    runs.emplace_back([&, i] {
      const Case& c = cases[i];
      const std::string pdf = folder + "/" + c.document + ".pdf";
      const std::string ps = folder + "/" + c.document + std::to_string(c.level) + ".ps";
      if (lark_testing::RunProcess({"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1", SORVEX_CONVERT,
                                    "--level", std::to_string(c.level), pdf, ps},
                                   "", &converted[i]) != 0)
        return;
      statuses[i] = lark_testing::RunProcess(
          {"python3", std::string(LARK_SOURCE_DIR) + c.checker, pdf, ps}, "", &checked[i]);
    });
  for (std::thread& run : runs) run.join();
  for (size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(statuses[i], 0) << cases[i].document << " at level " << cases[i].level << ": "
                              << converted[i] << checked[i];
}

}  // namespace

// Duotone, CMYK DCT data with the YCCK transform and JPEG 2000 images read at a reduced
// resolution level, converted at levels 2 and 3 and rendered by Ghostscript against the document.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "testing/test_support.h"

namespace {

// pdftoppm renders the document of the duotone and JPEG 2000 pages; Ghostscript the CMYK one, as
// the two renderers turn CMYK into different RGB even from the document itself.
const char kFixtures[] = R"(import sys
sys.path.insert(0, sys.argv[2])
import pdfgen, pdfgen_img98
open(sys.argv[1] + "duojpx.pdf", "wb").write(pdfgen_img98.duotone_and_jpx_document(12, 100))
open(sys.argv[1] + "dct.pdf", "wb").write(pdfgen_img98.dct_document())
)";

const char kCheck[] = R"PY(import sys, tempfile
sys.path.insert(0, sys.argv[1])
import render_check
with tempfile.TemporaryDirectory() as work:
    results, problem = render_check.check(sys.argv[2], sys.argv[3], work, reference=sys.argv[4])
for page, passed, share, mean in results:
    print("page %d: %s (%.2f%% close, mean %.2f)" % (page, passed, share * 100, mean))
print(problem)
sys.exit(1 if problem or not results else 0)
)PY";

struct Job {
  std::string name, reference;
  int level;
  int converted = -1, checked = -1;
  std::string messages, text;
};

}  // namespace

TEST(ImageKindsRoadTest, DuotoneYCCKAndJPXLevelsRenderAtLevelsTwoAndThree) {
  for (const char* tool : {"python3", "gs", "pdftoppm", "pdfinfo", "opj_compress"})
    if (!lark_testing::HaveProgram(tool)) GTEST_SKIP() << tool << " not available";
  lark_testing::TempDir dir;
  const std::string base = (dir / "kinds_").string();
  std::string out;
  ASSERT_EQ(lark_testing::RunProcess({"python3", "-c", kFixtures, base, LARK_SOURCE_DIR "/testing"},
                                     "", &out),
            0)
      << out;
  std::vector<Job> jobs;
  for (const char* name : {"duojpx", "dct"})
    for (int level : {2, 3})
      jobs.push_back(
          Job{name, std::string(name) == "dct" ? "gs" : "pdftoppm", level, -1, -1, "", ""});
  std::vector<std::thread> runs;
  for (Job& job : jobs)
    runs.emplace_back([&] {
      const std::string pdf = base + job.name + ".pdf";
      const std::string ps = base + job.name + std::to_string(job.level) + ".ps";
      job.converted = lark_testing::RunProcess(
          {"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1", SORVEX_CONVERT, "--level",
           std::to_string(job.level), "--ascii", "--jpx-levels", pdf, ps},
          "", &job.messages);
      if (job.converted != 0) return;
      job.text = lark_testing::ReadFile(ps);
      job.checked = lark_testing::RunProcess(
          {"python3", "-c", kCheck, LARK_SOURCE_DIR "/tools", pdf, ps, job.reference}, "",
          &job.messages);
    });
  for (std::thread& run : runs) run.join();
  for (const Job& job : jobs) {
    SCOPED_TRACE(job.name + " at level " + std::to_string(job.level));
    ASSERT_EQ(job.converted, 0) << job.messages;
    EXPECT_EQ(job.checked, 0) << job.messages;
    if (job.name == "duojpx") {
      // 12 points at 600 dpi need 2 × 600 × 12 / 72 = 200 pixels: the 200-pixel level, the
      // matrix scaled by a half; 100 points need 1,667, more than the full 400.
      EXPECT_NE(job.text.find("/Width 200\n/Height 200\n/ImageMatrix [200.0 0.0 0.0 -200.0 0.0 "
                              "200.0] \n"),
                std::string::npos);
      EXPECT_NE(job.text.find("/Width 400\n/Height 400\n/ImageMatrix [400.0 0.0 0.0 -400.0 0.0 "
                              "400.0] \n"),
                std::string::npos);
    }
    if (job.name == "dct") {
      EXPECT_NE(job.text.find("/DCTDecode filter"), std::string::npos)
          << "the printer decodes the YCCK data";
    }
  }
}

// Level-1 EPS files with CMYK, spot, "All" and duotone images in the separable form run inside
// the level-1 jail and lint, with the interpreter's custom-colour operators, with the procset's
// own, and with the procset's gray fallback (ps_separable_check.py).
TEST(ImageKindsRoadTest, SeparableLevelOneImagesRenderWithAndWithoutTheSeparationOperators) {
  for (const char* tool : {"python3", "gs", "pdftoppm"})
    if (!lark_testing::HaveProgram(tool)) GTEST_SKIP() << tool << " not available";
  lark_testing::TempDir dir;
  std::string out;
  EXPECT_EQ(lark_testing::RunProcess(
                {"python3", LARK_SOURCE_DIR "/postscript/port/tests/ps_separable_check.py",
                 SORVEX_CONVERT, LARK_SOURCE_DIR "/testing", LARK_SOURCE_DIR "/tools",
                 dir.path().string()},
                "", &out),
            0)
      << out;
}

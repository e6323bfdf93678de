// Shadings of the seven types painted with sh and through shading patterns, converted and
// rendered by Ghostscript against the document as pdftoppm renders it: every type at level 3
// (mesh data past 64 KB included); at level 2 every type painted and as a pattern (ramps,
// function images, rasterised meshes), a DeviceN mesh's spot colorant and a Lab mesh in one job,
// and a DeviceN mesh's process colorant against Ghostscript's rendering of the document; axial
// and radial ramps at level 1 inside the level jail and lint.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "test_support.h"

namespace {

const char kFixture[] = R"(import sys
sys.path.insert(0, sys.argv[2])
import pdfgen, pdfgen_shade100
for name, types, patterns in [("all", [1, 2, 3, 4, 5, 6, 7], [2, 3, 4, 7]), ("level1", [2, 3], [])]:
    open(sys.argv[1] + "/" + name + ".pdf", "wb").write(
        pdfgen.shading_document(types, patterns, big_triangles=name == "all"))
open(sys.argv[1] + "/level2.pdf", "wb").write(pdfgen_shade100.level2_document())
open(sys.argv[1] + "/process.pdf", "wb").write(pdfgen_shade100.process_document())
)";

// The render check against the document as the reference renderer draws it.
const char kCheck[] = R"py(import sys, tempfile
sys.path.insert(0, sys.argv[1])
import render_check
with tempfile.TemporaryDirectory() as work:
    results, problem = render_check.check(sys.argv[2], sys.argv[3], work, sys.argv[4])
print(results, problem)
sys.exit(1 if problem or not results else 0)
)py";

struct Conversion {
  std::string name;
  int level;
  const char* reference = "pdftoppm";
  int converted = -1, checked = -1, levelChecked = 0;
  std::string messages{}, check{}, levelCheck{}, job{};
};

TEST(ShadingRoadTest, ShadingsRenderAtEveryLevelTheyReach) {
  for (const char* tool : {"python3", "gs", "pdftoppm", "pdfinfo"})
    if (!lark_testing::HaveProgram(tool)) GTEST_SKIP() << tool << " not available";
  lark_testing::TempDir dir;
  std::string out;
  ASSERT_EQ(
      lark_testing::RunProcess(
          {"python3", "-c", kFixture, dir.path().string(), LARK_SOURCE_DIR "/testing"}, "", &out),
      0)
      << out;
  // The two renderers convert CMYK apart: the process colorant's raster is checked against
  // Ghostscript's own rendering of the document.
  std::vector<Conversion> runs = {{"all", 3}, {"level1", 1}, {"level2", 2}, {"process", 2, "gs"}};
  std::vector<std::thread> threads;
  for (Conversion& run : runs)
    threads.emplace_back([&dir, &run] {
      const std::string pdf = (dir / (run.name + ".pdf")).string();
      const std::string ps = (dir / (run.name + std::to_string(run.level) + ".ps")).string();
      run.converted =
          lark_testing::RunProcess({"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1", SORVEX_CONVERT,
                                    "--level", std::to_string(run.level), pdf, ps},
                                   "", &run.messages);
      if (run.converted != 0) return;
      run.job = lark_testing::ReadFile(ps);
      run.checked = lark_testing::RunProcess(
          {"python3", "-c", kCheck, LARK_SOURCE_DIR "/tools", pdf, ps, run.reference}, "",
          &run.check);
      if (run.level == 1)
        run.levelChecked = lark_testing::RunProcess(
            {"python3", LARK_SOURCE_DIR "/tools/levelcheck/levelcheck.py", "1", ps}, "",
            &run.levelCheck);
    });
  for (std::thread& t : threads) t.join();
  for (const Conversion& run : runs) {
    ASSERT_EQ(run.converted, 0) << run.name << ": " << run.messages;
    EXPECT_EQ(run.checked, 0) << run.name << " at level " << run.level << ": " << run.check;
    EXPECT_EQ(run.levelChecked, 0) << run.name << ": " << run.levelCheck;
  }
  // The triangles' data pass 64 KB: painted at once, they go as a procedure of strings.
  EXPECT_NE(runs[0].job.find("0 () /SubFileDecode filter >> sh\n"), std::string::npos);
  EXPECT_EQ(runs[1].job.find("<</ShadingType"), std::string::npos);
  // Below level 3 meshes are painted as clipped raster bands; the spot colorant's raster is in
  // the page's Deep Orange, Lab's in the calibrated RGB, the process colorant's over CMYK.
  EXPECT_EQ(runs[2].job.find("<</ShadingType"), std::string::npos);
  EXPECT_NE(runs[2].job.find("eoclip n\n<</ImageType 1\n"), std::string::npos);
  EXPECT_NE(runs[2].job.find("[/Separation (Deep Orange) [/DeviceCMYK] "), std::string::npos);
  EXPECT_NE(runs[2].job.find("[/CIEBasedABC <<"), std::string::npos);
  EXPECT_NE(runs[3].job.find("[/Separation (Cyan) [/DeviceCMYK]  {0 0 0} ] "), std::string::npos);
}

}  // namespace

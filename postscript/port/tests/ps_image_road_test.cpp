// Image XObjects of every kind the port writes, converted at levels 2 and 3 and rendered by
// Ghostscript against the document as pdftoppm renders it.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "testing/test_support.h"

namespace {

const char kFixture[] = R"(import sys
sys.path.insert(0, sys.argv[2])
import pdfgen
open(sys.argv[1] + "3.pdf", "wb").write(pdfgen.image_documents())
open(sys.argv[1] + "2.pdf", "wb").write(pdfgen.image_documents(colour_key=False))
)";

TEST(ImageRoadTest, ImagesRenderAtLevelsTwoAndThree) {
  for (const char* tool : {"python3", "gs", "pdftoppm", "pdfinfo"})
    if (!lark_testing::HaveProgram(tool)) GTEST_SKIP() << tool << " not available";
  lark_testing::TempDir dir;
  const std::string base = (dir / "images").string();
  std::string out;
  ASSERT_EQ(lark_testing::RunProcess({"python3", "-c", kFixture, base, LARK_SOURCE_DIR "/testing"},
                                     "", &out),
            0)
      << out;
  std::string messages[4], checks[4], jobs[4];
  int converted[4] = {}, checked[4] = {};
  std::vector<std::thread> runs;
  for (int level = 2; level <= 3; ++level)
    runs.emplace_back([&, level] {
      // Level 2 has no colour-key masking: its document leaves the colour-keyed page out.
      const std::string pdf = base + std::to_string(level) + ".pdf";
      const std::string ps = (dir / ("images" + std::to_string(level) + ".ps")).string();
      converted[level] =
          lark_testing::RunProcess({"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1", SORVEX_CONVERT,
                                    "--level", std::to_string(level), pdf, ps},
                                   "", &messages[level]);
      if (converted[level] != 0) return;
      jobs[level] = lark_testing::ReadFile(ps);
      checked[level] = lark_testing::RunProcess(
          {"python3", LARK_SOURCE_DIR "/tools/render_check.py", pdf, ps}, "", &checks[level]);
    });
  for (std::thread& run : runs) run.join();
  for (int level = 2; level <= 3; ++level) {
    ASSERT_EQ(converted[level], 0) << "level " << level << ": " << messages[level];
    EXPECT_EQ(checked[level], 0) << "level " << level << ": " << checks[level];
  }
  // The colour key is a type 4 dictionary at level 3 only; the masked image a pattern at level 2.
  EXPECT_NE(jobs[3].find("/ImageType 4"), std::string::npos);
  EXPECT_EQ(jobs[2].find("/ImageType 4"), std::string::npos);
  EXPECT_NE(jobs[2].find("/PatternType 1 /TilingType 1 /PaintType 1"), std::string::npos);
  EXPECT_NE(jobs[3].find("<</ImageType 3\n/InterleaveType 3\n/MaskDict\n"), std::string::npos);
}

}  // namespace

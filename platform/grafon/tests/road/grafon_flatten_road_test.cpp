// Pages with transparency through the converter and the stand-in's flattener, against the
// document as Ghostscript prints it: the table of generated pages, the size of a job whose page
// has one small transparent box next to the same page made opaque, pages whose overprint the job
// simulates, and the benchmark's page of translucent shapes over body text.
#include <gtest/gtest.h>

#include <string>

#include "test_support.h"

namespace {

const char* MissingTool() {
  for (const char* tool : {"gs", "ps2pdf", "pdftotext", "python3"})
    if (!lark_testing::HaveProgram(tool)) return tool;
  return nullptr;
}

int RunPages(const std::vector<std::string>& extra, std::string* out) {
  std::vector<std::string> argv = {"python3",
                                   LARK_SOURCE_DIR "/platform/grafon/tests/road/flatten_pages.py"};
  argv.insert(argv.end(), extra.begin(), extra.end());
  return lark_testing::RunProcess(argv, "", out);
}

}  // namespace

// Tools missing in CI fail the test: scripts/deps.sh installs them.
TEST(FlattenRoadTest, GeneratedPagesPrintAsTheDocumentWithTheirTextKept) {
  const char* missing = MissingTool();
  ASSERT_EQ(missing, nullptr) << missing << " is not installed";
  lark_testing::TempDir dir;
  std::string out;
  EXPECT_EQ(RunPages({SORVEX_CONVERT, dir.path().string()}, &out), 0) << out;
}

TEST(FlattenRoadTest, OneSmallTransparentBoxKeepsTheJobSmall) {
  const char* missing = MissingTool();
  ASSERT_EQ(missing, nullptr) << missing << " is not installed";
  lark_testing::TempDir dir;
  std::string out;
  EXPECT_EQ(RunPages({"--size", SORVEX_CONVERT, dir.path().string()}, &out), 0) << out;
}

TEST(FlattenRoadTest, SimulatedOverprintPrintsAsGhostscriptSimulatesIt) {
  const char* missing = MissingTool();
  ASSERT_EQ(missing, nullptr) << missing << " is not installed";
  lark_testing::TempDir dir;
  std::string out;
  EXPECT_EQ(RunPages({"--overprint", SORVEX_CONVERT, dir.path().string()}, &out), 0) << out;
}

// Text under the shapes is composited with them; drawn there as glyphs it keeps the weight of
// the text beside it (through glyph clips it printed bolder at 72 dpi).
TEST(FlattenRoadTest, ShapesOverTextPassTheRenderCheckWithTheirTextKept) {
  const char* missing = MissingTool();
  ASSERT_EQ(missing, nullptr) << missing << " is not installed";
  lark_testing::TempDir dir;
  std::string out;
  EXPECT_EQ(RunPages({"--shapes", SORVEX_CONVERT, dir.path().string()}, &out), 0) << out;
}

// Pages with transparency whose fills are in Separation, DeviceN, Indexed (over RGB and over a
// Separation) and ICC spaces go through the flattener and are replayed into the print port:
// the document converts at levels 1 to 3, and the level-2 and level-3 jobs render like the
// document as pdftoppm renders it; and pages of ICC-based fills at each level.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "postscript/port/tests/road_env.h"
#include "test_support.h"

namespace {

// The flattener stand-in replays its page opaque, so the fills over are painted at an opacity
// close to 1: the pages still need flattening, and their rendering stays within the check.
const char kFixture[] = R"(import sys
sys.path.insert(0, sys.argv[2])
import pdfgen_flat
open(sys.argv[1], "wb").write(pdfgen_flat.flat_document(0.95))
)";

// The text of page n (from 1) of a job, from its page comment to the next one.
std::string PageText(const std::string& job, int n) {
  size_t at = 0;
  for (int i = 0; i < n; ++i) {
    at = job.find("%%Page: ", at + 1);
    if (at == std::string::npos) return {};
  }
  const size_t end = job.find("%%Page: ", at + 1);
  return job.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

TEST(FlatRoadTest, SpotIndexedAndProfiledFillsUnderTransparencyConvertAndRender) {
  if (const char* tool = MissingRoadTool()) GTEST_SKIP() << tool << " not available";
  lark_testing::TempDir dir;
  // The document's pages in order, with what the level-3 job's page must hold: a spot colour
  // kept as itself, not made a process colour, and an Indexed table over its device base.
  const struct {
    const char* name;
    const char* level3Space;
  } pages[] = {
      {"separation", "/Separation (Deep Orange)"},
      {"devicen", "/DeviceN [(Teal) (Gold) ]"},
      {"indexed", "[/Indexed [/DeviceRGB"},
      {"indexed over a separation", "/Separation (Deep Orange)"},
      {"icc", nullptr},
      {"separation under devicen", "/Separation (Deep Orange)"},
  };
  const std::string pdf = (dir / "flat.pdf").string();
  std::string out;
  ASSERT_EQ(lark_testing::RunProcess({"python3", "-c", kFixture, pdf, LARK_SOURCE_DIR "/testing"},
                                     "", &out),
            0)
      << out;
  // Level 1 turns spot colours into their alternates before the port sees them.
  std::string level1Messages;
  int level1 = -1;
  std::thread levelOne([&] {
    level1 = lark_testing::RunProcess({"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1", SORVEX_CONVERT,
                                       "--level", "1", pdf, (dir / "flat1.ps").string()},
                                      "", &level1Messages);
  });
  const std::vector<LevelJob> jobs = ConvertAndCheckLevels(
      [&](int) { return pdf; },
      [&](int level) { return (dir / ("flat" + std::to_string(level) + ".ps")).string(); });
  levelOne.join();
  EXPECT_EQ(level1, 0) << level1Messages;
  for (int n = 1; n <= static_cast<int>(std::size(pages)); ++n) {
    SCOPED_TRACE(pages[n - 1].name);
    // Flattened, not drawn straight into the port.
    for (int level = 2; level <= 3; ++level) {
      EXPECT_NE(PageText(jobs[level].text, n).find("%QRVFlattenerSettings:"), std::string::npos)
          << level;
    }
    if (pages[n - 1].level3Space) {
      EXPECT_NE(PageText(jobs[3].text, n).find(pages[n - 1].level3Space), std::string::npos);
    }
  }
}

// Lab fills, opaque and under transparency, convert at every level (level 1 has them made device
// RGB by the graphics manager) and each job renders like the document.
TEST(FlatRoadTest, LabFillsConvertAndRenderAtEveryLevel) {
  if (const char* tool = MissingRoadTool()) GTEST_SKIP() << tool << " not available";
  lark_testing::TempDir dir;
  const std::string pdf = (dir / "lab.pdf").string();
  std::string out;
  ASSERT_EQ(
      lark_testing::RunProcess({"python3", "-c",
                                "import sys\nsys.path.insert(0, sys.argv[2])\nimport pdfgen_lab\n"
                                "open(sys.argv[1], 'wb').write(pdfgen_lab.lab_document())",
                                pdf, LARK_SOURCE_DIR "/testing"},
                               "", &out),
      0)
      << out;
  const std::string ps1 = (dir / "lab1.ps").string();
  std::string level1Messages, level1Check;
  int level1 = -1, checked1 = -1;
  std::thread levelOne([&] {
    level1 = lark_testing::RunProcess(
        {"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1", SORVEX_CONVERT, "--level", "1", pdf, ps1}, "",
        &level1Messages);
    if (level1 == 0)
      checked1 = lark_testing::RunProcess(
          {"python3", LARK_SOURCE_DIR "/tools/render_check.py", pdf, ps1}, "", &level1Check);
  });
  ConvertAndCheckLevels(
      [&](int) { return pdf; },
      [&](int level) { return (dir / ("lab" + std::to_string(level) + ".ps")).string(); });
  levelOne.join();
  EXPECT_EQ(level1, 0) << level1Messages;
  EXPECT_EQ(checked1, 0) << level1Check;
}

// ICC-based RGB and gray fills: levels 2 and 3 define each space once as a CIE-based resource
// and name it where the page sets it; level 1, which has neither, writes the fills in device colour
// and keeps to its level while rendering like the document.
TEST(FlatRoadTest, ProfiledFillsKeepToEachLevel) {
  if (const char* tool = MissingRoadTool()) GTEST_SKIP() << tool << " not available";
  lark_testing::TempDir dir;
  const std::string pdf = (dir / "icc.pdf").string();
  const std::string level1Job = (dir / "icc1.ps").string();
  std::string out;
  ASSERT_EQ(lark_testing::RunProcess({"python3", LARK_SOURCE_DIR "/testing/pdfgen_l1cie.py", pdf},
                                     "", &out),
            0)
      << out;
  int converted = -1, levelChecked = -1, rendered = -1;
  std::string messages, levelCheck, render;
  std::thread levelOne([&] {
    converted = lark_testing::RunProcess({"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1",
                                          SORVEX_CONVERT, "--level", "1", pdf, level1Job},
                                         "", &messages);
    if (converted != 0) return;
    levelChecked = lark_testing::RunProcess(
        {"python3", LARK_SOURCE_DIR "/tools/levelcheck/levelcheck.py", "1", level1Job}, "",
        &levelCheck);
    rendered = lark_testing::RunProcess(
        {"python3", LARK_SOURCE_DIR "/tools/render_check.py", pdf, level1Job}, "", &render);
  });
  const std::vector<LevelJob> jobs = ConvertAndCheckLevels(
      [&](int) { return pdf; },
      [&](int level) { return (dir / ("icc" + std::to_string(level) + ".ps")).string(); });
  levelOne.join();
  ASSERT_EQ(converted, 0) << messages;
  EXPECT_EQ(levelChecked, 0) << levelCheck;
  EXPECT_EQ(rendered, 0) << render;
  const std::string level1 = lark_testing::ReadFile(level1Job);
  EXPECT_EQ(level1.find("/ColorSpace defineRes"), std::string::npos);
  EXPECT_EQ(level1.find("/ColorSpace findRes"), std::string::npos);
  EXPECT_EQ(level1.find("/CIEBased"), std::string::npos);
  for (int level = 2; level <= 3; ++level) {
    const std::string& job = jobs[level].text;
    EXPECT_NE(job.find("[ /CIEBasedABC"), std::string::npos) << level;
    EXPECT_NE(job.find("[ /CIEBasedA\n"), std::string::npos) << level;
    // Each space defined once, for the page, and named where the page sets it.
    const auto count = [&job](const std::string& text) {
      size_t n = 0;
      for (size_t at = job.find(text); at != std::string::npos; at = job.find(text, at + 1)) ++n;
      return n;
    };
    EXPECT_EQ(count("/ColorSpace defineRes pop"), 2u) << level;
    EXPECT_EQ(count("/ColorSpace findRes"), 2u) << level;
  }
}

}  // namespace

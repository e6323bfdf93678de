// Pages with transparency whose fills are in Separation, DeviceN, Indexed (over RGB and over a
// Separation) and ICC spaces go through the flattener and are replayed into the print port:
// the level-2 and level-3 jobs render like the document as pdftoppm renders it, and the level-1
// job like the level-3 one; pages of ICC-based fills at each level; and calibrated gray, RGB and
// Lab colours at each level.
#include <gtest/gtest.h>

#include <sstream>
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

// Renders two jobs of one document (argv: tools folder, document, first job, second job, work
// folder) at the document's print box and compares them page by page as render_check compares a
// job with its document; exit status 1 when a page differs.
const char kJobsAlike[] = R"PY(import sys
sys.path.insert(0, sys.argv[1])
import render_check as rc
w, h = rc.print_box(sys.argv[2], sys.argv[5])
for prefix, job in (("a", sys.argv[3]), ("b", sys.argv[4])):
    rc.run(["gs", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-q", "-sDEVICE=ppmraw", "-r72",
            "-dFIXEDMEDIA", "-dDEVICEWIDTHPOINTS=%g" % w, "-dDEVICEHEIGHTPOINTS=%g" % h,
            "-sOutputFile=" + prefix + "%d.ppm", job], sys.argv[5])
a, b = rc.numbered(sys.argv[5], "a"), rc.numbered(sys.argv[5], "b")
bad = len(a) != len(b) or not a
print("pages: %d and %d" % (len(a), len(b)))
for n, (x, y) in enumerate(zip(a, b), 1):
    share, mean = rc.compare(rc.read_ppm(x), rc.read_ppm(y))
    ok = share >= rc.CLOSE_SHARE and mean <= rc.MEAN_LIMIT
    bad = bad or not ok
    print("page %d: %s (%.2f%% close, mean difference %.2f)" % (
        n, "ok" if ok else "DIFFERS", share * 100, mean))
sys.exit(1 if bad else 0)
)PY";

// Writes <dir>/<stem>.pdf, the document that a function of a fixture module of testing/ returns;
// its path.
std::string WriteFixture(const lark_testing::TempDir& dir, const std::string& stem,
                         const std::string& module, const std::string& function) {
  const std::string pdf = (dir / (stem + ".pdf")).string();
  const std::string script = "import sys\nsys.path.insert(0, sys.argv[2])\nimport " + module +
                             "\nopen(sys.argv[1], 'wb').write(" + module + "." + function + "())";
  std::string out;
  EXPECT_EQ(lark_testing::RunProcess({"python3", "-c", script, pdf, LARK_SOURCE_DIR "/testing"}, "",
                                     &out),
            0)
      << out;
  return pdf;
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
  ASSERT_EQ(level1, 0) << level1Messages;
  ASSERT_EQ(jobs[3].converted, 0);
  // Level 1 has no spot colours, Indexed tables or ICC spaces of its own, yet its pages look like
  // the level-3 job's.
  std::string alike;
  const lark_testing::TempDir work;
  EXPECT_EQ(lark_testing::RunProcess(
                {"python3", "-c", kJobsAlike, LARK_SOURCE_DIR "/tools", pdf,
                 (dir / "flat1.ps").string(), (dir / "flat3.ps").string(), work.path().string()},
                "", &alike),
            0)
      << alike;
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
  const std::string pdf = WriteFixture(dir, "lab", "pdfgen_lab", "lab_document");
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

// Ghostscript's rendering of a job at 72 dpi on a 240-point square, as "r g b" lines of the pixels
// at the points given as "x,y" (from the top left).
const char kProbe[] = R"(import subprocess, sys
sys.path.insert(0, sys.argv[1])
from render_check import read_ppm
subprocess.run(["gs", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-q", "-sDEVICE=ppmraw", "-r72",
                "-dFIXEDMEDIA", "-dDEVICEWIDTHPOINTS=240", "-dDEVICEHEIGHTPOINTS=240",
                "-sOutputFile=" + sys.argv[3], sys.argv[2]], check=True)
w, h, data = read_ppm(sys.argv[3])
for point in sys.argv[4:]:
    x, y = (int(v) for v in point.split(","))
    print(*data[(y * w + x) * 3:(y * w + x) * 3 + 3])
)";

// CalGray and CalRGB fills and images, a Lab image and an Indexed image over Lab convert at every
// level and print in their calibrated colours: level 1, which has no CIE-based spaces, converts
// them on the host. Each job's rendering is probed in the middle of each area against the CIE
// formulas worked by hand (the gamma, the matrix to XYZ, the sRGB matrix and curve; CIE 1976 Lab
// under its D65 white point). pdftoppm is no reference here: it tints CalGray, and neither it nor
// Ghostscript's reading of the document follows the Lab formulas for these samples. Levels 2 and 3
// leave the conversion to Ghostscript's CIE-based rendering, which strays a little further.
TEST(FlatRoadTest, CalibratedColoursPrintInTheirColoursAtEveryLevel) {
  if (const char* tool = MissingRoadTool()) GTEST_SKIP() << tool << " not available";
  lark_testing::TempDir dir;
  const std::string pdf = WriteFixture(dir, "calib", "pdfgen_calib", "calib_document");
  const struct {
    const char* what;
    int x, y;
    int rgb[3];
  } probes[] = {
      {"CalGray 0.5, gamma 1.8 (device gray: 128)", 40, 60, {146, 146, 146}},
      {"CalGray 0.8", 120, 30, {214, 214, 214}},
      {"CalRGB near sRGB", 200, 60, {47, 154, 230}},
      {"linear CalRGB (device: 51 153 230)", 120, 90, {124, 203, 243}},
      {"CalGray image, sample 40", 9, 210, {53, 53, 53}},
      {"CalGray image, sample 200", 47, 210, {210, 210, 210}},
      {"CalRGB image", 77, 197, {70, 70, 177}},
      {"Lab image", 139, 200, {56, 104, 25}},
      {"Indexed over Lab, 50 20 -30", 187, 195, {127, 110, 171}},
      {"Indexed over Lab, 70 -40 30", 202, 195, {107, 188, 114}},
      {"Indexed over Lab, 80 10 40", 217, 195, {239, 190, 125}},
      {"Indexed over Lab, 40 40 20", 232, 195, {158, 63, 64}},
      {"Indexed over Lab, 95 0 0", 187, 225, {241, 240, 240}},
      {"Indexed over Lab, 30 0 0", 202, 225, {71, 70, 70}},
      {"Indexed over Lab, 60 20 10", 217, 225, {184, 131, 128}},
      {"Indexed over Lab, 65 -15 -20", 232, 225, {96, 167, 193}},
  };
  struct Job {
    int converted = -1, probed = -1;
    std::string messages, pixels, text;
  } jobs[4];
  std::vector<std::thread> runs;
  for (int level = 1; level <= 3; ++level)
    runs.emplace_back([&, level] {
      Job& job = jobs[level];
      const std::string ps = (dir / ("calib" + std::to_string(level) + ".ps")).string();
      job.converted =
          lark_testing::RunProcess({"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1", SORVEX_CONVERT,
                                    "--level", std::to_string(level), pdf, ps},
                                   "", &job.messages);
      if (job.converted != 0) return;
      job.text = lark_testing::ReadFile(ps);
      std::vector<std::string> argv = {"python3", "-c",       kProbe, LARK_SOURCE_DIR "/tools",
                                       ps,        ps + ".ppm"};
      for (const auto& p : probes) argv.push_back(std::to_string(p.x) + "," + std::to_string(p.y));
      job.probed = lark_testing::RunProcess(argv, "", &job.pixels);
    });
  for (std::thread& run : runs) run.join();
  for (int level = 1; level <= 3; ++level) {
    SCOPED_TRACE("level " + std::to_string(level));
    const Job& job = jobs[level];
    ASSERT_EQ(job.converted, 0) << job.messages;
    ASSERT_EQ(job.probed, 0) << job.pixels;
    std::istringstream pixels(job.pixels);
    for (const auto& p : probes) {
      int rgb[3] = {-1, -1, -1};
      pixels >> rgb[0] >> rgb[1] >> rgb[2];
      for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(rgb[i], p.rgb[i], level == 1 ? 4 : 8) << p.what << ", channel " << i;
    }
  }
  EXPECT_EQ(jobs[1].text.find("/CIEBased"), std::string::npos);
  EXPECT_EQ(jobs[1].text.find("/Lab"), std::string::npos);
}

}  // namespace

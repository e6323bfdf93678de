// Type 3 fonts through the conversion host: the font defined with only the glyphs its pages show
// (one of which shows a glyph of a second Type 3 font), checked as text, rendered by Ghostscript
// against the document as pdftoppm renders it, shown through the defined font itself, and kept
// to level 1 under the level jail and lint. Page bodies show their text through the defined
// font, also on a page the flattener composites.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "test_support.h"

namespace {

class Type3RoadTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    for (const char* tool : {"python3", "gs", "pdftoppm", "pdfinfo"})
      if (!lark_testing::HaveProgram(tool)) {
        missing_ = tool;
        return;
      }
    dir_ = new lark_testing::TempDir;
    const std::string script = "import sys; sys.path.insert(0, '" LARK_SOURCE_DIR
                               "/testing'); import pdfgen\n"
                               "open(sys.argv[1], 'wb').write(pdfgen.type3_document())\n"
                               "open(sys.argv[2], 'wb').write(pdfgen.type3_document(True))\n"
                               "open(sys.argv[3], 'wb').write(pdfgen.type3_document(False, "
                               "True))\n";
    std::string out;
    if (lark_testing::RunProcess(
            {"python3", "-c", script, Path("t3.pdf"), Path("t3line.pdf"), Path("t3alpha.pdf")}, "",
            &out) != 0) {
      missing_ = "fixture";
      return;
    }
    // The conversions run side by side: the document at each level, and (as 0) the one with a
    // translucent box at level 3.
    std::vector<std::thread> runs;
    for (int level = 0; level <= 3; ++level)
      runs.emplace_back([level] {
        const std::string ps = Path("t3_" + std::to_string(level) + ".ps");
        std::vector<std::string> argv = {"/bin/sh",      "-c",      "exec \"$0\" \"$@\" 2>&1",
                                         SORVEX_CONVERT, "--level", std::to_string(level ? level : 3)};
        if (level == 3) argv.push_back("--ascii");
        argv.push_back(Path(level ? "t3.pdf" : "t3alpha.pdf"));
        argv.push_back(ps);
        status_[level] = lark_testing::RunProcess(argv, "", &messages_[level]);
        if (status_[level] == 0) jobs_[level] = lark_testing::ReadFile(ps);
      });
    for (std::thread& run : runs) run.join();
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override {
    if (missing_) GTEST_SKIP() << missing_ << " not available";
    for (int level = 0; level <= 3; ++level)
      ASSERT_EQ(status_[level], 0) << "level " << level << ": " << messages_[level];
  }
  static std::string Path(const std::string& name) { return (*dir_ / name).string(); }
  static int Run(const std::vector<std::string>& argv, std::string* out) {
    return lark_testing::RunProcess(argv, "", out);
  }

  static inline const char* missing_ = nullptr;
  static inline lark_testing::TempDir* dir_ = nullptr;
  // Index 1 to 3 the document at that level, 0 the translucent one at level 3.
  static inline int status_[4] = {};
  static inline std::string messages_[4];
  static inline std::string jobs_[4];
};

std::string Between(const std::string& text, const std::string& from, const std::string& to) {
  const size_t a = text.find(from);
  if (a == std::string::npos) return {};
  const size_t b = text.find(to, a);
  return b == std::string::npos ? std::string() : text.substr(a, b + to.size() - a);
}

TEST_F(Type3RoadTest, FontsAreDefinedWithTheGlyphsThePageShows) {
  for (int level = 1; level <= 3; ++level) {
    const std::string& job = jobs_[level];
    const std::string font =
        Between(job, "10 dict begin\nT3Defs\n/FontType 3 def\n/FontName /N3 def\n",
                "FontName currentdict end\ndefinefont pop\n");
    ASSERT_FALSE(font.empty()) << "level " << level;
    EXPECT_NE(font.find("/Encoding [\n65 nND\n/A /B \n1 nND\n/D \n187 nND] def\n"),
              std::string::npos)
        << font;
    EXPECT_NE(font.find("/GlyphProcs 6 dict begin\n/.notdef {250 0 d0} bind def\n"),
              std::string::npos);
    // C is in the font but on no page; E is shown on the second page only, whose own setup
    // defines the font again with E alone.
    EXPECT_EQ(font.find("/C {"), std::string::npos);
    EXPECT_EQ(font.find("/E {"), std::string::npos);
    const size_t page2 = job.find("%%Page: 2 2");
    ASSERT_NE(page2, std::string::npos);
    const std::string again = Between(job.substr(page2), "/FontName /N3 def\n", "definefont pop\n");
    EXPECT_NE(again.find("/Encoding [\n69 nND\n/E \n186 nND] def\n"), std::string::npos) << again;
    EXPECT_EQ(again.find("/A {"), std::string::npos);
    const char* open = level == 1 ? "/A {{\n" : "/A {\n";
    EXPECT_NE(font.find(std::string(open) + "1000 0 0 0 800 1000 setcachedevice\n"),
              std::string::npos)
        << font;
    EXPECT_NE(font.find("/B {" + std::string(level == 1 ? "{" : "") + "\n1000 0 setcharwidth\n"),
              std::string::npos);
    EXPECT_EQ(font.find("} exec } bind def\n") != std::string::npos, level == 1);
    // Glyph D shows the second font's glyph: its own width only, and that font defined first.
    const std::string d = Between(font, "/D {", "bind def\n");
    EXPECT_EQ(d.find("setcachedevice"), std::string::npos) << d;
    const size_t second = job.find("/FontName /N8 def\n");
    ASSERT_NE(second, std::string::npos);
    EXPECT_LT(second, job.find("/FontName /N3 def\n"));
  }
}

TEST_F(Type3RoadTest, JobsRenderLikeTheDocumentAndThroughTheDefinedFont) {
  // At level 3 the same glyphs are also shown through the defined font, as a third line, and the
  // job is compared with the document that has that line.
  std::string job = jobs_[3];
  const size_t at = job.find("%%EndPageSetup\n");
  ASSERT_NE(at, std::string::npos);
  job.insert(at + 15,
             "gsave 0 setgray /N3 findfont 48 scalefont setfont 72 300 moveto (ABD) show "
             "grestore\n");
  lark_testing::WriteFile(Path("t3_shown.ps"), job);
  const std::pair<std::string, std::string> checks[] = {{"t3.pdf", "t3_2.ps"},
                                                        {"t3line.pdf", "t3_shown.ps"}};
  std::string out[2];
  int status[2] = {};
  std::vector<std::thread> runs;
  for (int i = 0; i < 2; ++i)
    runs.emplace_back([&, i] {
      status[i] = Run({"python3", LARK_SOURCE_DIR "/tools/render_check.py", Path(checks[i].first),
                       Path(checks[i].second)},
                      &out[i]);
    });
  for (std::thread& run : runs) run.join();
  for (int i = 0; i < 2; ++i) EXPECT_EQ(status[i], 0) << checks[i].second << ": " << out[i];
}

// The page body shows its runs through the font the page setup defined, not the glyph procedures
// drawn out as paths; on the translucent page, too, where the flattener replays the page.
TEST_F(Type3RoadTest, PageBodiesShowTheirTextThroughTheDefinedFont) {
  for (int job = 0; job <= 3; ++job) {
    const std::string body = Between(jobs_[job], "%%EndPageSetup\n", "%%PageTrailer\n");
    ASSERT_FALSE(body.empty()) << job;
    EXPECT_NE(body.find("/N3 "), std::string::npos) << body;
    EXPECT_NE(body.find("(ABD)"), std::string::npos) << job;
    EXPECT_NE(body.find("(DBA)"), std::string::npos) << job;
    EXPECT_EQ(body.find("setcachedevice"), std::string::npos) << job;
  }
  std::string out;
  EXPECT_EQ(Run({"python3", LARK_SOURCE_DIR "/tools/render_check.py", Path("t3alpha.pdf"),
                 Path("t3_0.ps")},
                &out),
            0)
      << out;
}

// On the translucent page the text the box covers is composited (shown again inside its glyphs
// over the box's pixels); the line below the box is shown once, as on a page without it, though
// the font engine knows none of a Type 3 text's glyphs.
TEST_F(Type3RoadTest, OnlyTheTextTheTranslucentBoxMeetsIsComposited) {
  const std::string body = Between(jobs_[0], "%%EndPageSetup\n", "%%PageTrailer\n");
  ASSERT_FALSE(body.empty());
  EXPECT_EQ(lark_testing::Occurrences(body, "(ABD)"), 2u) << body;
  EXPECT_EQ(lark_testing::Occurrences(body, "(DBA)"), 1u) << body;
}

// Ghostscript's colours (r g b per line) of the first page of a job at points given in page
// space, one point per argument pair.
constexpr const char* kSampleScript = R"py(
import subprocess, sys
sys.path.insert(0, sys.argv[2])
import render_check
ppm = sys.argv[1] + ".ppm"
done = subprocess.run(["gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=ppmraw", "-r72",
                       "-dFirstPage=1", "-dLastPage=1", "-sOutputFile=" + ppm, sys.argv[1]],
                      capture_output=True, text=True)
if done.returncode or "Error" in done.stdout:
    sys.exit("gs: " + done.stdout + done.stderr)
w, h, pixels = render_check.read_ppm(ppm)
points = [int(v) for v in sys.argv[3:]]
for x, y in zip(points[0::2], points[1::2]):
    at = 3 * ((h - 1 - y) * w + x)
    print("%d %d %d" % tuple(pixels[at:at + 3]))
)py";

// A d0 glyph paints in the colour of the text that shows it, also where it shows a glyph of
// another Type 3 font (D); a d1 glyph (A) in that colour too, and a glyph that sets its own
// colour (B) in its own. The first line is red, the second black; the points lie above the
// translucent box of job 0.
TEST_F(Type3RoadTest, GlyphsPaintInTheTextColourUnlessTheySetTheirOwn) {
  const std::string red = "204 25 25", black = "0 0 0", blue = "25 127 229";
  const std::vector<std::string> points = {"91", "630", "139", "630", "182", "624", "79", "507"};
  for (int job = 0; job <= 3; ++job) {
    std::vector<std::string> argv = {"python3", "-c", kSampleScript,
                                     Path("t3_" + std::to_string(job) + ".ps"),
                                     LARK_SOURCE_DIR "/tools"};
    argv.insert(argv.end(), points.begin(), points.end());
    std::string out;
    ASSERT_EQ(Run(argv, &out), 0) << out;
    EXPECT_EQ(out, red + "\n" + blue + "\n" + red + "\n" + black + "\n")
        << "job " << job << " (A, B and D on the red line, D on the black one)";
  }
}

TEST_F(Type3RoadTest, LevelOneJobKeepsToItsLevel) {
  std::string out;
  EXPECT_EQ(
      Run({"python3", LARK_SOURCE_DIR "/tools/levelcheck/levelcheck.py", "1", Path("t3_1.ps")},
          &out),
      0)
      << out;
}

}  // namespace

// Image XObjects of every kind the port writes, converted at levels 2 and 3 and rendered by
// Ghostscript against the document as pdftoppm renders it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "postscript/port/tests/road_env.h"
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
  // Level 2 has no colour-key masking: its document leaves the colour-keyed page out.
  const std::vector<LevelJob> jobs = ConvertAndCheckLevels(
      [&](int level) { return base + std::to_string(level) + ".pdf"; },
      [&](int level) { return (dir / ("images" + std::to_string(level) + ".ps")).string(); });
  // The colour key is a type 4 dictionary at level 3 only; the masked image a pattern at level 2.
  EXPECT_NE(jobs[3].text.find("/ImageType 4"), std::string::npos);
  EXPECT_EQ(jobs[2].text.find("/ImageType 4"), std::string::npos);
  EXPECT_NE(jobs[2].text.find("/PatternType 1 /TilingType 1 /PaintType 1"), std::string::npos);
  EXPECT_NE(jobs[3].text.find("<</ImageType 3\n/InterleaveType 3\n/MaskDict\n"), std::string::npos);
}

}  // namespace

namespace {

// A JBIG2 page of one MMR-coded generic region: the group 4 data from Ghostscript's encoder,
// the embedded stream checked by jbig2dec against the bits before it goes into the document.
// The job's page is compared pixel for pixel with Ghostscript's rendering of the document:
// pdftoppm places this sharp 1-bit pattern a row apart from Ghostscript even as an uncompressed
// image, so the render check's pdftoppm side cannot serve here.
const char kJBIG2Fixture[] = R"(import subprocess, sys
sys.path.insert(0, sys.argv[2])
import pdfgen
w, h = 64, 48
bits = bytes(0xFF if (bx + y // 8) % 2 else (0x3C if y % 12 < 6 else 0) for y in range(h)
             for bx in range(w // 8))
raw, g4, jb2, pbm = (sys.argv[1] + suffix for suffix in (".raw", ".g4", ".jb2", ".pbm"))
open(raw, "wb").write(bits)
subprocess.run(["gs", "-q", "-dNODISPLAY", "-dNOSAFER", "-c",
                "(%s) (w) file << /K -1 /Columns %d /Rows %d /BlackIs1 true /EndOfBlock false >> "
                "/CCITTFaxEncode "
                "filter dup (%s) (r) file %d string readstring pop writestring closefile quit"
                % (g4, w, h, raw, len(bits))], check=True)
data = open(g4, "rb").read()
pdf = pdfgen.jbig2_mmr_document(data, w, h)
start = pdf.index(b"stream\n") + 7
segments = pdf[start:pdf.index(b"\nendstream", start)]
open(jb2, "wb").write(b"\x97JB2\r\n\x1a\n\x01\x00\x00\x00\x01" + segments)
subprocess.run(["jbig2dec", "-o", pbm, jb2], check=True)
decoded = open(pbm, "rb").read().split(b"\n", 2)[2]
if decoded != bits:
    sys.exit("jbig2dec reads other bits")
open(sys.argv[1] + ".pdf", "wb").write(pdf)
)";

}  // namespace

TEST(ImageRoadTest, AJBIG2PageRendersAtLevelsTwoAndThreeRawOrRecodedAsGroup4) {
  for (const char* tool : {"python3", "gs", "jbig2dec"})
    if (!lark_testing::HaveProgram(tool)) GTEST_SKIP() << tool << " not available";
  lark_testing::TempDir dir;
  const std::string base = (dir / "jbig2").string();
  std::string out;
  ASSERT_EQ(lark_testing::RunProcess(
                {"python3", "-c", kJBIG2Fixture, base, LARK_SOURCE_DIR "/testing"}, "", &out),
            0)
      << out;
  const std::string pdf = base + ".pdf";
  const std::string docPage = base + ".pgm";
  ASSERT_EQ(lark_testing::RunProcess({"gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER",
                                      "-sDEVICE=pgmraw", "-r72", "-o", docPage, pdf},
                                     "", &out),
            0)
      << out;
  // Runs: levels 2 and 3 with the host's samples sent raw, and level 3 with them compressed
  // again, where the mask goes out recoded as CCITT group 4.
  struct Run {
    const char* level;
    bool compress;
    std::string message, job;
    int converted = 0, rendered = 0;
  };
  Run cases[] = {{"2", false, {}, {}}, {"3", false, {}, {}}, {"3", true, {}, {}}};
  std::vector<std::thread> runs;
  for (size_t i = 0; i < std::size(cases); ++i)
    runs.emplace_back([&, i] {
      Run& c = cases[i];
      c.job = base + std::to_string(i) + ".ps";
      std::vector<std::string> command = {"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1",
                                          SORVEX_CONVERT, "--level", c.level};
      if (c.compress) command.push_back("--compress-samples");
      command.push_back(pdf);
      command.push_back(c.job);
      c.converted = lark_testing::RunProcess(command, "", &c.message);
      if (c.converted == 0)
        c.rendered = lark_testing::RunProcess(
            {"gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=pgmraw", "-r72", "-o",
             base + std::to_string(i) + ".pgm", c.job},
            "", &c.message);
    });
  for (std::thread& run : runs) run.join();
  const std::string expected = lark_testing::ReadFile(docPage);
  EXPECT_FALSE(expected.empty());
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Run& c = cases[i];
    ASSERT_EQ(c.converted, 0) << "run " << i << ": " << c.message;
    ASSERT_EQ(c.rendered, 0) << "run " << i << ": " << c.message;
    EXPECT_TRUE(lark_testing::ReadFile(base + std::to_string(i) + ".pgm") == expected)
        << "run " << i;
    const std::string job = lark_testing::ReadFile(c.job);
    EXPECT_EQ(job.find("/Rows 48 /Columns 64>> /CCITTFaxDecode filter") != std::string::npos,
              c.compress)
        << "run " << i;
  }
}

// A form XObject used twice and a coloured tiling pattern fill, converted at levels 2 and 3 and
// rendered by Ghostscript against the document as pdftoppm renders it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "postscript/port/tests/road_env.h"
#include "test_support.h"

namespace {

// The document: a form of two rectangles drawn at two places, and a band filled with a pattern
// of vertical stripes (edges across the steps would fall on pixel boundaries that the two
// renderers round apart).
const char kFixture[] = R"(import sys
sys.path.insert(0, sys.argv[2])
import pdfgen
form = pdfgen.stream_object(b"/Type /XObject /Subtype /Form /BBox [0 0 60 40]",
                            b"0.1 0.5 0.8 rg 0 0 60 40 re f 0.9 0.2 0.1 rg 10 10 20 20 re f\n")
cell = pdfgen.stream_object(b"/Type /Pattern /PatternType 1 /PaintType 1 /TilingType 1 "
                            b"/BBox [0 0 20 20] /XStep 20 /YStep 20 /Resources << >>",
                            b"0.2 0.7 0.2 rg 0 0 10 20 re f 0.8 0.8 0.1 rg 10 0 6 20 re f\n")
content = (b"q 1 0 0 1 20 20 cm /F1 Do Q\nq 1 0 0 1 110 130 cm /F1 Do Q\n"
           b"/Pattern cs /P1 scn 20 80 160 40 re f\n")
resources = b"<< /XObject << /F1 3 0 R >> /Pattern << /P1 4 0 R >> >>"
open(sys.argv[1], "wb").write(pdfgen.build_shared_pdf(
    [form, cell], [{"width": 200, "height": 200, "content": content, "resources": resources}]))
)";

TEST(PaintProcRoadTest, FormsAndTilingPatternsRenderAtLevelsTwoAndThree) {
  if (const char* tool = MissingRoadTool()) GTEST_SKIP() << tool << " not available";
  lark_testing::TempDir dir;
  const std::vector<LevelJob> jobs = ConvertFixtureAtLevels(kFixture, dir, "paint");
  // The job's default switches ask for reusable streams; only level 3 has the filter for them.
  EXPECT_NE(jobs[3].text.find("/ReusableStreamDecode filter\npop\n"), std::string::npos);
  EXPECT_EQ(jobs[2].text.find("ReusableStreamDecode"), std::string::npos);
  EXPECT_NE(jobs[2].text.find("/PaintProc {pop \n"), std::string::npos);
}

}  // namespace

// A form XObject used twice and coloured tiling pattern fills, converted at levels 2 and 3 and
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

// Text in a host font and in a Type 3 font in a pattern's cell and in an annotation's appearance:
// the cell is written into the job's page setup, where no Type 3 font is defined, so Type 3 glyphs
// in recorded content go in as paths. Ghostscript renders the reference: pdftoppm widens small
// Type 3 glyphs by a pixel.
const char kRecordedTextFixture[] = R"(import sys
sys.path.insert(0, sys.argv[2])
import pdfgen
fonts = (b"/Font << /FT << /Type /Font /Subtype /Type1 /BaseFont /Times-Roman "
         b"/Encoding /WinAnsiEncoding >> /T3 4 0 R >>")
text = b"0.1 0.3 0.7 rg BT /FT 14 Tf 2 8 Td (Ag) Tj ET 0.7 0.1 0.1 rg BT /T3 10 Tf 34 8 Td (ab) Tj ET\n"
cell = pdfgen.stream_object(b"/Type /Pattern /PatternType 1 /PaintType 1 /TilingType 1 "
                            b"/BBox [0 0 60 30] /XStep 60 /YStep 30 /Resources << " + fonts + b" >>",
                            text)
font = pdfgen._type3_font({"a": 5, "b": 6}, 97, [1000, 1000])
box = pdfgen.stream_object(b"", b"1000 0 0 0 800 1000 d1 0 0 800 1000 re f")
wedge = pdfgen.stream_object(b"", b"1000 0 0 0 800 1000 d1 0 0 m 800 0 l 400 1000 l f")
appearance = pdfgen.stream_object(b"/Type /XObject /Subtype /Form /BBox [0 0 60 30] "
                                  b"/Resources << " + fonts + b" >>", text)
annot = b"<< /Type /Annot /Subtype /Square /Rect [20 160 80 190] /F 4 /AP << /N 7 0 R >> >>"
content = b"/Pattern cs /P1 scn 20 20 180 120 re f\n"
resources = b"<< /Pattern << /P1 3 0 R >> >>"
open(sys.argv[1], "wb").write(pdfgen.build_shared_pdf(
    [cell, font, box, wedge, appearance, annot],
    [{"width": 220, "height": 200, "content": content, "resources": resources,
      "fields": b"/Annots [8 0 R]"}]))
)";

TEST(PaintProcRoadTest, TextRecordedInPatternCellsAndAppearancesPrintsInItsFonts) {
  if (const char* tool = MissingRoadTool()) GTEST_SKIP() << tool << " not available";
  lark_testing::TempDir dir;
  const std::vector<LevelJob> jobs =
      ConvertFixtureAtLevels(kRecordedTextFixture, dir, "cell", "gs");
  for (int level = 2; level <= 3; ++level)
    EXPECT_NE(jobs[level].text.find("%%IncludeResource: font Times-Roman"), std::string::npos)
        << "level " << level;
}

}  // namespace

// Path hit tests: points against what Ghostscript paints at 16 pixels a unit, the rectangle
// test's pixel columns and scales, far points, unpainted paths, truncated path data and a
// graphics manager without images.
#include "editing/pde_path_hit.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <string>
#include <vector>

#include "editing/pde_contents.h"
#include "editing/pde_resource_ops.h"
#include "editing/reader/pe_contrd_private.h"
#include "editing/tests/colour_env.h"

namespace {

using editing_test::ColourTest;

constexpr ASFixed HF(double v) { return static_cast<ASFixed>(std::lround(v * 65536.0)); }
constexpr int kHitUnits = 8;   // page side in units
constexpr int kHitScale = 16;  // pixels a unit

// A 1-bit bitmap of `pbmraw`: true where black.
struct HitBitmap {
  int width = 0, height = 0;
  std::vector<bool> black;
  // Pixel (x, y) counted from the bottom left, as device space runs.
  bool At(int x, int y) const {
    if (x < 0 || y < 0 || x >= width || y >= height) return false;
    // PBM rows run from the top down, so y is flipped: with a height of 128, y = 0 reads row 127.
    return black[static_cast<size_t>(height - 1 - y) * width + x];
  }
};

// A short header, one that is not P4, or rows cut short give a bitmap of width 0, which the check
// of gs.width in the test turns into a failure.
HitBitmap ReadHitPbm(const std::string& bytes) {
  HitBitmap b;
  // Header words, skipping comment lines, then one white-space byte before the rows.
  size_t pos = 0;
  std::vector<std::string> words;
  while (words.size() < 3 && pos < bytes.size()) {
    if (bytes[pos] == '#') {
      pos = bytes.find('\n', pos);
      if (pos == std::string::npos) return b;
    } else if (std::isspace(static_cast<unsigned char>(bytes[pos]))) {
      ++pos;
    } else {
      const size_t end = bytes.find_first_of(" \t\r\n", pos);
      words.push_back(bytes.substr(pos, end - pos));
      pos = end;
    }
  }
  if (words.size() < 3 || words[0] != "P4") return b;
  b.width = std::stoi(words[1]);
  b.height = std::stoi(words[2]);
  // Rows are padded to whole bytes: a width of 10 takes (10 + 7) / 8 = 2 bytes.
  const int rowBytes = (b.width + 7) / 8;
  const size_t start = pos + 1;
  if (bytes.size() < start + static_cast<size_t>(rowBytes) * b.height) return HitBitmap{};
  b.black.resize(static_cast<size_t>(b.width) * b.height);
  for (int r = 0; r < b.height; ++r)
    for (int x = 0; x < b.width; ++x) {
      const auto byte = static_cast<unsigned char>(bytes[start + r * rowBytes + x / 8]);
      // The leftmost pixel is the highest bit: x = 10 is in byte 1, shifted right by 7 - 2 = 5.
      b.black[static_cast<size_t>(r) * b.width + x] = (byte >> (7 - x % 8)) & 1;
    }
  return b;
}

class PathHitTest : public ColourTest {
 protected:
  void SetUp() override {
    ColourTest::SetUp();
    PDDoc doc = NewDoc();
    ASSERT_NE(doc, nullptr);
    cos_ = CosOf(doc);
  }
  // The one path element the content reads into (its state and paint as the reader gives them).
  PDEObject PathOf(const std::string& text) {
    PDEContent content = PDEContentCreate();
    const CosObj contents = Stream(cos_, text, CosNewNull());
    EXPECT_EQ(RaisedBy([&] {
                _t_PDEState* state = PDEContentParseStream(content, contents, CosNewNull(), 0, 0);
                PEContRdRun(state);
                PEContRdDestroy(state);
              }),
              0u);
    PDEObject path = nullptr;
    if (PDEContentGetNumElems(content) == 1) {
      path = PDEContentGetElem(content, 0);
      // The content lends its element, so a reference is taken before the content is released. The
      // caller releases the path.
      PDEAddRef(path);
    }
    PDERelease(content);
    EXPECT_NE(path, nullptr) << text;
    return path;
  }
  HitBitmap Ghostscript(const std::string& text) {
    const std::string pdf = docsave_test::BuildPdf(
        {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
         "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + std::to_string(kHitUnits) + " " +
             std::to_string(kHitUnits) + "] /Contents 4 0 R >>",
         "<< /Length " + std::to_string(text.size()) + " >>\nstream\n" + text + "\nendstream"});
    docsave_test::WriteBytes(File("page.pdf"), pdf);
    std::string out;
    // At 1152 dots an inch a unit of 1/72 inch is 16 pixels, so the 8-unit page comes out 128
    // pixels square.
    EXPECT_EQ(lark_testing::RunProcess(
                  {"gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=pbmraw", "-r1152",
                   "-sOutputFile=" + File("page.pbm").string(), File("page.pdf").string()},
                  "", &out),
              0)
        << out;
    return ReadHitPbm(docsave_test::ReadBytes(File("page.pbm")));
  }
  CosDoc cos_ = nullptr;
};

TEST_F(PathHitTest, PointsAreHitWhereGhostscriptPaints) {
  // The fourth page fills by the even-odd rule, which leaves a hole from 2.5 to 4.5; the fifth
  // fills an open curve, which f closes.
  const char* const pages[] = {
      "0.5 w 1 1 m 7 5 l S",          "2 w 1 J 2 2 m 6 6.5 l S", "1 1 5 4 re f",
      "1 1 6 6 re 2.5 2.5 2 2 re f*", "1 1 m 1.5 8 6 8 7 1 c f", "0.75 w 1 1 m 1 7 7 7 7 1 c S",
  };
  for (const char* text : pages) {
    const HitBitmap gs = Ghostscript(text);
    ASSERT_EQ(gs.width, kHitUnits * kHitScale) << text;
    PDEObject path = PathOf(text);
    ASSERT_NE(path, nullptr);
    int hits = 0, misses = 0;
    for (double y = 0.3; y < kHitUnits; y += 0.29)
      for (double x = 0.3; x < kHitUnits; x += 0.31) {
        const int px = static_cast<int>(std::lround(x * kHitScale));
        const int py = static_cast<int>(std::lround(y * kHitScale));
        // Points 1/8 unit (two pixels) or more from any edge: Ghostscript's pixels around
        // them agree.
        const bool painted = gs.At(px, py);
        bool uniform = true;
        for (int dy = -2; dy <= 2 && uniform; ++dy)
          for (int dx = -2; dx <= 2 && uniform; ++dx) uniform = gs.At(px + dx, py + dy) == painted;
        // At an edge, rounding could make the two sides differ, so only points whose 5 by 5 block
        // of pixels has one value are compared. Even the 0.5-unit line is 8 pixels across and has
        // such points.
        if (!uniform) continue;
        ASBool hit = 0;
        ASSERT_EQ(RaisedBy([&] { hit = PDEPathHitTestPoint(path, HF(x), HF(y)); }), 0u);
        EXPECT_EQ(hit != 0, painted) << text << " at " << x << ", " << y;
        (painted ? hits : misses)++;
      }
    // Without these counts a shape whose points were all skipped would pass unchecked.
    EXPECT_GT(hits, 3) << text;
    EXPECT_GT(misses, 3) << text;
    PDERelease(path);
  }
}

TEST_F(PathHitTest, LinesUnpaintedPathsRectanglesAndFarPoints) {
  PDEObject thin = PathOf("0.5 w 1 4 m 7 4 l S");
  EXPECT_TRUE(PDEPathHitTestPoint(thin, HF(4), HF(4)));
  EXPECT_FALSE(PDEPathHitTestPoint(thin, HF(4), HF(5)));
  EXPECT_FALSE(PDEPathHitTestPoint(thin, HF(4), HF(3)));
  PDEObject unpainted = PathOf("1 1 5 4 re n");
  EXPECT_FALSE(PDEPathHitTestPoint(unpainted, HF(3), HF(3)));
  EXPECT_FALSE(PDEPathHitTestRect(unpainted, HF(0), HF(8), HF(8), HF(0)));

  // A rectangle of no width tests the pixel columns on either side of its line.
  PDEObject filled = PathOf("1 1 2 4 re f");
  // The fill ends at x = 3, pixel 48, so the column just left of the line is painted. The next
  // line, at 3.125, is pixel 50, and both of its neighbours lie past that edge.
  EXPECT_TRUE(PDEPathHitTestRect(filled, HF(3), HF(4), HF(3), HF(2)));
  EXPECT_FALSE(PDEPathHitTestRect(filled, HF(3.125), HF(4), HF(3.125), HF(2)));
  EXPECT_FALSE(PDEPathHitTestRect(filled, HF(2.5), HF(8), HF(7), HF(6)));
  EXPECT_TRUE(PDEPathHitTestRect(filled, HF(2.5), HF(8), HF(7), HF(4.5)));
  ASFixedRect rect = {HF(0), HF(0.5), HF(8), HF(0.5)};
  EXPECT_FALSE(PDEPathHitRect(filled, &rect));

  // Far from the origin the point test keeps to 16-bit pixels with a coarser scale.
  PDEObject far = PathOf("1 w 0 10 m 5000 10 l S");
  // At 16 pixels a unit x = 3000 would be pixel 48000, past the signed 16-bit limit of 32767.
  EXPECT_TRUE(PDEPathHitTestPoint(far, HF(3000), HF(10)));
  EXPECT_FALSE(PDEPathHitTestPoint(far, HF(3000), HF(12)));
  EXPECT_TRUE(PDEPathHitTestPoint(far, HF(1000), HF(10)));
  EXPECT_TRUE(PDEPathHitTestRect(far, HF(4000), HF(11), HF(4900), HF(9)));

  struct Scale {
    double m;
    float scale;
  };
  // In these rows m times the scale is at most 16000. At 1500 a scale of 16 would give 24000, so 8
  // is expected; at 32766 even 0.5 would give 16383, so it is 0.25.
  for (const Scale& s :
       {Scale{0, 16}, Scale{1000, 16}, Scale{1500, 8}, Scale{3000, 4}, Scale{8000, 2},
        Scale{16000, 1}, Scale{20000, 0.5f}, Scale{32766, 0.25f}, Scale{32767.5, 0.25f}})
    EXPECT_EQ(PDEPathHitRectScale(HF(s.m)), s.scale) << s.m;
  for (PDEObject o : {thin, unpainted, filled, far}) PDERelease(o);
}

TEST_F(PathHitTest, ClientPathDataAndMissingRasterPorts) {
  PDEObject path = PathOf("1 w 1 1 m 7 1 l S");
  // Operands that run past the data end the replay; unknown codes are skipped.
  const ASInt32 cut[] = {kPDEMoveTo, HF(1), HF(4), 9, kPDELineTo, HF(7), HF(4), kPDELineTo, HF(7)};
  PDEPathSetData(path, cut, sizeof cut);
  EXPECT_TRUE(PDEPathHitTestPoint(path, HF(4), HF(4)));
  EXPECT_FALSE(PDEPathHitTestPoint(path, HF(7), HF(2)));
  EXPECT_FALSE(PDEPathHitTestPoint(path, HF(4), HF(1)));

  GrafonTestFailMember("NewImagePort");
  EXPECT_EQ(RaisedBy([&] { PDEPathHitTestPoint(path, HF(4), HF(4)); }), 0x40090002u);
  GrafonTestClearHooks();
  // The hook is cleared and the pending error taken before the argument checks, which expect codes
  // of their own.
  TesselErrorRelease(TesselTakePendingError());
  const float scale[6] = {16, 0, 0, 16, 0, 0};
  // A real but empty path: the first call below fails for its missing matrix, the second for its
  // missing path, with different codes.
  PDEObject notPath = PDEPathCreate();
  EXPECT_EQ(RaisedBy([&] { PDEPathHitTest(notPath, 0, 0, 2, 2, nullptr); }), 0x40000003u);
  EXPECT_EQ(RaisedBy([&] { PDEPathHitTest(nullptr, 0, 0, 2, 2, scale); }), 0x40100002u);
  PDERelease(notPath);
  PDERelease(path);
}

}  // namespace

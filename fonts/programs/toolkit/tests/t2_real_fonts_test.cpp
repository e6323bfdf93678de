// Every glyph of three URW fonts through the interpreter, read straight from the font file with
// the offsets fontTools finds; outlines and widths must equal fontTools' drawing of the same
// charstrings.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <sstream>

#include "fonts/programs/toolkit/tests/t2_harness.h"

namespace {

// Offsets (absolute in the file) of the local and global subroutines and of every charstring,
// the width defaults, and per glyph its width and the points fontTools' RecordingPen records.
const char kScript[] = R"(
import sys
from fontTools.ttLib import TTFont
from fontTools.pens.recordingPen import RecordingPen
path = sys.argv[1]
font = TTFont(path)
base = font.reader.tables['CFF '].offset
cff = font['CFF '].cff
top = cff.topDictIndex[0]
private = top.Private
def starts(index):  # an empty index has no offsets
    return [base + index.offsetBase + o for o in getattr(index, 'offsets', [])[:-1]]
subrs = getattr(private, 'Subrs', None)
print('L', *(starts(subrs) if subrs is not None else []))
print('G', *starts(cff.GlobalSubrs))
print('W', private.defaultWidthX, private.nominalWidthX)
glyphs = starts(top.CharStrings.charStringsIndex)
for gid, name in enumerate(top.charset):
    c = top.CharStrings[name]
    pen = RecordingPen()
    c.draw(pen)
    ops = [(op, pts) for op, pts in pen.value if op in ('moveTo', 'lineTo', 'curveTo')]
    print('C', name, glyphs[gid], c.width, len(ops))
    for op, pts in ops:
        print(op[0], *('%r %r' % tuple(p) for p in pts))
)";

// One recorded drawing step. The letter is the first character of the pen operation the script
// prints, and v holds its coordinates in printed order: one x y pair for m and l, three pairs for
// c.
struct Op {
  char kind;  // m, l, c
  std::vector<float> v;
};

struct Outline {
  // NAN compares unequal to any number, so a glyph that never reports a width cannot pass the
  // width check by accident.
  float width = NAN;
  int widths = 0;
  std::vector<Op> ops;
};

Outline* O(GlyphCallbacks* cb) { return static_cast<Outline*>(cb->direct_ctx); }

// The lambdas capture nothing, so they convert to plain function pointers and reach the outline
// through direct_ctx. The outline must therefore outlive the returned callbacks.
GlyphCallbacks OutlineCallbacks(Outline* out) {
  GlyphCallbacks cb{};
  cb.direct_ctx = out;
  cb.Width = [](GlyphCallbacks* c, float w) {
    O(c)->width = w;
    ++O(c)->widths;
  };
  cb.Move = [](GlyphCallbacks* c, float x, float y) { O(c)->ops.push_back({'m', {x, y}}); };
  cb.Line = [](GlyphCallbacks* c, float x, float y) { O(c)->ops.push_back({'l', {x, y}}); };
  cb.Curve = [](GlyphCallbacks* c, float x1, float y1, float x2, float y2, float x3, float y3) {
    O(c)->ops.push_back({'c', {x1, y1, x2, y2, x3, y3}});
  };
  // Hints and generic operators are accepted and dropped, because the script prints drawing
  // operations only.
  cb.Stem = [](GlyphCallbacks*, int, float, float) {};
  cb.GenOp = [](GlyphCallbacks*, int, float*, int) {};
  return cb;
}

// Takes one whole line, since the list carries no count and only the line end closes it. A line
// with just its tag, as for a font without local subroutines, gives an empty vector.
std::vector<int32_t> Offsets(std::istringstream& in) {
  std::string line;
  std::getline(in, line);
  std::istringstream words(line);
  std::string tag;
  words >> tag;
  std::vector<int32_t> out;
  for (int32_t v; words >> v;) out.push_back(v);
  return out;
}

void CheckFont(const std::string& path, size_t piece) {
  ASSERT_TRUE(std::filesystem::exists(path)) << path;
  std::istringstream in(t2_harness::Python(kScript, {path}));
  t2_harness::Source s;
  s.stream->data = lark_testing::ReadFile(path);
  s.stream->chunk = piece;
  // These two calls must stay in this order and come before the other reads: the script prints the
  // L line, then G, then W.
  s.subrs = Offsets(in);
  s.gsubrs = Offsets(in);
  std::string tag;
  in >> tag >> s.params.defaultWidthX >> s.params.nominalWidthX;
  ASSERT_EQ(tag, "W");
  int glyphs = 0, points = 0;
  for (std::string name; in >> tag >> name;) {
    ASSERT_EQ(tag, "C");
    int32_t offset;
    float width;
    size_t count;
    in >> offset >> width >> count;
    Outline out;
    GlyphCallbacks cb = OutlineCallbacks(&out);
    ASSERT_EQ(s.Parse(offset, &cb), 0) << name;
    EXPECT_EQ(out.widths, 1) << name;
    EXPECT_FLOAT_EQ(out.width, width) << name;
    // Settling the number of operations first keeps the reads below in step with the script's
    // lines; a missing operation would otherwise shift later comparisons.
    ASSERT_EQ(out.ops.size(), count) << name;
    for (const Op& op : out.ops) {
      char kind;
      in >> kind;
      ASSERT_EQ(op.kind, kind) << name;
      for (float mine : op.v) {
        double theirs;
        in >> theirs;
        // The tolerance is relative above 1 and absolute below it: 0.7 for a coordinate of 700,
        // but 0.001 for one of 0.2.
        ASSERT_NEAR(mine, theirs, 1e-3 * std::max(1.0, std::fabs(theirs))) << name;
        // Counts coordinates rather than pairs, so a curve adds six.
        ++points;
      }
    }
    ++glyphs;
  }
  // The loop simply stops when the script's output ends, so these floors catch output that breaks
  // off early.
  EXPECT_GT(glyphs, 150) << path;
  EXPECT_GT(points, 10000) << path;
}

const char kUrw[] = "/usr/share/fonts/opentype/urw-base35/";

TEST(T2RealFontsTest, NimbusSansRegular) {
  CheckFont(std::string(kUrw) + "NimbusSans-Regular.otf", 4096);
}
TEST(T2RealFontsTest, Z003MediumItalic) {
  // With pieces of seven bytes, longer charstrings have to be read across several pieces.
  CheckFont(std::string(kUrw) + "Z003-MediumItalic.otf", 7);
}
TEST(T2RealFontsTest, StandardSymbolsPS) {
  CheckFont(std::string(kUrw) + "StandardSymbolsPS.otf", 61);
}

}  // namespace

// TrueType file builder: outlines in, files out that fontTools and FreeType read.
#include "fonts/programs/tt_builder.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

// A recording sink: a growable file in memory, allocations counted, a refusal armed on demand.
struct Sink {
  std::string file;
  // The cursor survives between calls, so a write with a negative offset continues where the last
  // one ended.
  size_t position = 0;
  // Counts live blocks: up when a null pointer gets memory, down when a block is freed, unchanged
  // when one is resized. Zero after the builder is finished means nothing leaked.
  int blocks = 0;
  int refuseAfter = -1;  // reallocations left before one is refused; -1 never
  std::string fatal;
  // Fatal gets no client pointer, so its text goes to the sink whose Procs ran last.
  static Sink* current;

  static ASInt32 Write(const void* data, ASInt32 offset, ASUns16 length, void* client) {
    Sink* s = static_cast<Sink*>(client);
    if (offset >= 0) s->position = static_cast<size_t>(offset);
    // With null data the call is a pure seek: the cursor has already moved and no bytes are
    // written.
    if (!data) return 0;
    // The file grows only when a write runs past its end, so going back to patch earlier bytes
    // keeps what follows them. After a forward seek, resize fills the gap with zeros.
    if (s->file.size() < s->position + length) s->file.resize(s->position + length);
    std::memcpy(&s->file[s->position], data, length);
    s->position += length;
    return length;
  }
  static ASInt32 Reallocate(void** block, ASUns32 size, void* client) {
    Sink* s = static_cast<Sink*>(client);
    if (size == 0) {
      if (*block) --s->blocks;
      std::free(*block);
      *block = nullptr;
      return 1;
    }
    // This test comes after the freeing branch, so a refusing sink still takes blocks back. The
    // count stops at 0, which makes refusal permanent: a value of 1 lets one more growth through,
    // then none.
    if (s->refuseAfter == 0) return 0;
    if (s->refuseAfter > 0) --s->refuseAfter;
    void* p = std::realloc(*block, size);
    // A failed realloc leaves the old block valid, so the pointer and the count stay as they were
    // and the owner can still free it.
    if (!p) return 0;
    if (!*block) ++s->blocks;
    *block = p;
    return 1;
  }
  static ASUns16 Length(const char* t) { return static_cast<ASUns16>(std::strlen(t)); }
  static void Copy(void* d, const void* s, ASUns32 n) { std::memcpy(d, s, n); }
  static void Fill(void* d, ASUns8 v, ASUns32 n) { std::memset(d, v, n); }
  static void Fatal(const char* text) { current->fatal += text; }

  TTBuilderProcs Procs() {
    current = this;
    // The table stores this sink's address as the client, so the sink must not move or die while a
    // builder uses it.
    return {Write, this, Reallocate, this, Length, Copy, Fill, Fatal};
  }
};
Sink* Sink::current = nullptr;

// Converts whole units to 16.16 fixed point: F(250) is 16384000. Units above 32767 would overflow
// int.
constexpr ASFixed F(int units) { return units * 65536; }

struct Builder {
  Sink sink;
  // Members initialise in declaration order, so sink must stand before procs, which stores its
  // address, and the info structs must be ready before the constructor body passes them to
  // TTBuilderNew.
  TTBuilderProcs procs = sink.Procs();
  TTHeadInfo head{0x00010000, 3, 1000, {}, {}, 0, 8, 2};
  TTHheaInfo hhea{800, -200, 0, 1, 0};
  TTPostInfo post{0, -100, 50, 0, 0, 0, 0, 0};
  TTOS2Info os2{{500, 400, 5}, {}, {}, {'L', 'A', 'R', 'K'}, 0x40, 800, -200, 0};
  // The index is the name ID: "Version 1.0" at index 4 is what TablesAtFixedPlaces reads back as
  // name 4.
  const char* names[8] = {"", "Test Sans", "Regular", "Test Sans Regular",
                          "Version 1.0", "TestSans", "", "Mark"};
  TTBuilder b = nullptr;
  bool open = false;
  Builder() { EXPECT_EQ(TTBuilderNew(&b, &procs, &head, &hhea, &post, &os2, names), 0); }
  // This also runs after Finish() has set b to null. The sink is still alive here, because members
  // are destroyed only after the destructor body.
  ~Builder() { TTBuilderFinish(&b); }
  // Ends the glyph in progress, if any, and begins the next.
  void Begin(ASUns32 code, ASUns16 advance) {
    End();
    open = true;
    TTBuilderBeginGlyph(b, code, advance);
    TTBuilderResetGlyph(b);
  }
  // A closed polygon of whole-unit corners.
  void Polygon(const std::vector<std::pair<int, int>>& corners) {
    // Needs at least one corner. The closing edge is left to TTBuilderClosePath, so callers don't
    // repeat the first corner.
    TTBuilderMoveTo(b, F(corners[0].first), F(corners[0].second));
    for (size_t i = 1; i < corners.size(); ++i)
      TTBuilderLineTo(b, F(corners[i].first), F(corners[i].second));
    TTBuilderClosePath(b);
  }
  void End() {
    // The flag keeps EndGlyph from being called without a matching BeginGlyph. A test that expects
    // EndGlyph to fail must clear it first, or the 0 expected here would not come.
    if (open) EXPECT_EQ(TTBuilderEndGlyph(b), 0);
    open = false;
  }
  std::string Finish() {
    // The last glyph has to be ended before the build is finished, and the file is read only
    // afterwards. The zero block count shows that finishing also released the builder's memory.
    End();
    EXPECT_EQ(TTBuilderFinish(&b), 0);
    EXPECT_EQ(b, nullptr);
    EXPECT_EQ(sink.blocks, 0);
    return sink.file;
  }
};

// Sum of the file's big-endian words (the last one zero-padded).
ASUns32 WordSum(const std::string& f) {
  ASUns32 sum = 0;
  // Byte i is shifted by 24, 16, 8 or 0, so 00 01 00 00 adds 0x10000. The cast to ASUns8 keeps
  // bytes from 0x80 up from being sign-extended, and the unsigned sum wraps modulo 2^32 as the
  // format's checksums do.
  for (size_t i = 0; i < f.size(); ++i)
    sum += static_cast<ASUns32>(static_cast<ASUns8>(f[i])) << (24 - 8 * (i % 4));
  return sum;
}

struct TTBuilderTest : ::testing::Test {
  lark_testing::TempDir dir;
  // Saves the file and runs a fontTools script over it (path in argv[1]); its output.
  std::string Check(const std::string& file, const std::string& script) {
    const std::string path = (dir / "built.ttf").string();
    lark_testing::WriteFile(path, file);
    // fontTools verifies a table's checksum when the table is read, and level 2 turns a mismatch
    // into an exception. The prelude therefore reads every table before the script runs, so one
    // bad checksum makes the process fail. Scripts can use f, r and g.
    const std::string prelude =
        "import sys\nfrom fontTools.ttLib import TTFont\n"
        "f = TTFont(sys.argv[1], checkChecksums=2)\nr = f.reader\n[r[t] for t in r.keys()]\n"
        "g = f['glyf']\nf.getGlyphOrder()\n";
    std::string out;
    EXPECT_EQ(lark_testing::RunProcess({"/usr/bin/python3", "-c", prelude + script, path}, {},
                                       &out),
              0)
        << out;
    return out;
  }
};

// Every glyph through FreeType's symbol map; the number of outline points per glyph index.
std::vector<int> FreeTypePoints(const std::string& file, const std::vector<ASUns32>& codes) {
  std::vector<int> points;
  FT_Library lib;
  EXPECT_EQ(FT_Init_FreeType(&lib), 0);
  FT_Face face;
  // FreeType does not copy the memory, so file has to outlive the face.
  EXPECT_EQ(FT_New_Memory_Face(lib, reinterpret_cast<const FT_Byte*>(file.data()),
                               static_cast<FT_Long>(file.size()), 0, &face),
            0);
  EXPECT_EQ(FT_Select_Charmap(face, FT_ENCODING_MS_SYMBOL), 0);
  for (ASUns32 c : codes) {
    // Symbol fonts keep their byte codes in the 0xF000 range, so 0x41 is looked up as 0xF041. A
    // code that is not mapped gives index 0, not an error.
    const FT_UInt index = FT_Get_Char_Index(face, 0xF000 + c);
    // FT_LOAD_NO_SCALE loads the outline in font units, so no character size has to be set first.
    EXPECT_EQ(FT_Load_Glyph(face, index, FT_LOAD_NO_SCALE), 0) << c;
    points.push_back(face->glyph->outline.n_points);
  }
  FT_Done_Face(face);
  FT_Done_FreeType(lib);
  return points;
}

TEST_F(TTBuilderTest, OutlinesAreReversedAndContoursCounted) {
  Builder t;
  t.Begin(0x41, 600);  // triangle A B C
  t.Polygon({{100, 0}, {500, 0}, {300, 700}});
  t.Begin(0x42, 700);  // contours of 3 and 4 points
  // The reversal runs over the whole glyph, not within each contour: the square's four points come
  // out first and the triangle's three last, which gives end points 3 and 6.
  t.Polygon({{0, 0}, {100, 0}, {50, 100}});
  t.Polygon({{200, 0}, {300, 0}, {300, 100}, {200, 100}});
  t.Begin(0x43, 500);  // a quadratic with control (250, 600) written as a cubic
  TTBuilderMoveTo(t.b, F(0), F(0));
  // The extra 0x7000 is 0.4375 of a unit, so the control recovered from the cubic must round back
  // to 250. The cubic's controls lie two thirds of the way from each end point to q; the start
  // point is the origin, which leaves 2q/3 for the first.
  const ASFixed q[2] = {F(250) + 0x7000, F(600)}, p3[2] = {F(500), 0};
  TTBuilderCurveTo(t.b, 2 * q[0] / 3, 2 * q[1] / 3, p3[0] + 2 * (q[0] - p3[0]) / 3,
                   2 * q[1] / 3, p3[0], p3[1]);
  TTBuilderClosePath(t.b);
  t.Begin(0x44, 500);  // two open contours: each closes at the next move or the glyph's end
  TTBuilderMoveTo(t.b, F(0), F(0));
  TTBuilderLineTo(t.b, F(100), F(0));
  TTBuilderLineTo(t.b, F(0), F(100));
  TTBuilderMoveTo(t.b, F(200), F(0));
  TTBuilderLineTo(t.b, F(300), F(0));
  TTBuilderLineTo(t.b, F(200), F(100));
  t.Begin(300, 400);  // no code map entry; close with no point and after a move are ignored
  TTBuilderClosePath(t.b);
  TTBuilderMoveTo(t.b, F(5), F(5));
  TTBuilderClosePath(t.b);
  t.Polygon({{0, 0}, {10, 0}, {10, 10}});
  const std::string file = t.Finish();
  // The checksum adjustment in head is chosen so that a whole TrueType file sums to this constant.
  // A byte changed after the adjustment was computed would shift the sum.
  EXPECT_EQ(WordSum(file), 0xB1B0AFBAu);
  EXPECT_EQ(Check(file, R"PY(
order = f.getGlyphOrder()
def show(i):
    gl = g[order[i]]
    print(i, gl.numberOfContours, list(gl.endPtsOfContours), [tuple(p) for p in gl.coordinates],
          [fl & 1 for fl in gl.flags])
for i in range(4): show(i)
show(4)
m = f.getBestCmap() or {}
c0 = [t for t in f['cmap'].tables if t.platformID == 1][0].cmap
print(sorted(set(c0.values()) - {order[0]}), order.index(f['cmap'].getcmap(3, 0).cmap[0xF042]))
)PY"),
            "0 1 [2] [(300, 700), (500, 0), (100, 0)] [1, 1, 1]\n"
            "1 2 [3, 6] [(200, 100), (300, 100), (300, 0), (200, 0), (50, 100), (100, 0), (0, 0)]"
            " [1, 1, 1, 1, 1, 1, 1]\n"
            "2 1 [2] [(500, 0), (250, 600), (0, 0)] [1, 0, 1]\n"
            "3 2 [2, 5] [(200, 100), (300, 0), (200, 0), (0, 100), (100, 0), (0, 0)]"
            " [1, 1, 1, 1, 1, 1]\n"
            "4 1 [2] [(10, 10), (10, 0), (0, 0)] [1, 1, 1]\n"
            "['uniF042', 'uniF043', 'uniF044'] 1\n");
  EXPECT_EQ(FreeTypePoints(file, {0x41, 0x42, 0x43, 0x44}), (std::vector<int>{3, 7, 3, 6}));
}

TEST_F(TTBuilderTest, GlyphsWithoutContours) {
  Builder t;
  for (ASUns32 c : {0x20, 0x21, 0x22}) {
    // The lone move makes no contour, so three glyphs give four equal loca entries. Its y of -300
    // must not reach the font's bounds either: yMin and usWinDescent are expected to be 0.
    t.Begin(c, 250);
    TTBuilderMoveTo(t.b, F(-40), F(-300));
  }
  const std::string file = t.Finish();
  EXPECT_EQ(Check(file, R"PY(
h, o = f['head'], f['OS/2']
print([(g[n].xMin, g[n].yMin, g[n].xMax, g[n].yMax) if hasattr(g[n], 'xMin') else 0
       for n in f.getGlyphOrder()])
print(h.xMin, h.yMin, h.xMax, h.yMax, o.usWinAscent, o.usWinDescent, list(f['loca'].locations))
)PY"),
            "[0, 0, 0]\n0 0 0 505 505 0 [0, 0, 0, 0]\n");
}

TEST_F(TTBuilderTest, TablesAtFixedPlaces) {
  Builder t;
  for (int i = 0; i < 300; ++i) {  // the 257th glyph and beyond get no code
    // Each glyph's advance is its own index, so no run of equal advances at the end could be
    // shortened and all 300 metrics are expected.
    t.Begin(static_cast<ASUns32>(i % 256), static_cast<ASUns16>(i));
    t.Polygon({{0, 0}, {i, 0}, {0, 10}});
  }
  // Replaces the mapping that glyph 65 got when it was begun, so 0xF041 leads to glyph 7, while
  // 0xF042 keeps glyph 66.
  TTBuilderMapCode(t.b, 0x41, 7);
  TTBuilderMapCode(t.b, 0x42, 256);  // out of reach: ignored
  const std::string file = t.Finish();
  EXPECT_EQ(WordSum(file), 0xB1B0AFBAu);
  // The cmap numbers fit together: 20 header bytes plus 262 for the byte map put the second
  // subtable at 282, and 282 + 1816 = 2098. A doubled segment count of 450 means 225 segments, so
  // the search range is 2 * 128 = 256, the selector 7 and the shift 450 - 256 = 194. In name, 6 +
  // 12 * 12 = 150 bytes precede the strings.
  EXPECT_EQ(Check(file, R"PY(
import struct
raw = r['cmap']
print(len(raw), struct.unpack('>HHHHLHHL', raw[:20]), struct.unpack('>7H', raw[282:296]))
c = f['cmap'].getcmap(3, 0).cmap
o = f.getGlyphOrder()
print(o.index(c[0xF041]), o.index(c[0xF042]), o.index(c[0xF0FF]), 0xF01F in c)
n = r['name']
print(struct.unpack('>HHH', n[:6]))
print([struct.unpack('>6H', n[6 + 12 * i:18 + 12 * i])[3:] for i in range(12)])
print(n[150:160], n[-4:])
print(f['name'].getName(4, 3, 0, 0x409).toUnicode(), f['maxp'].numGlyphs, f['hhea'].numberOfHMetrics)
)PY"),
            "2098 (0, 2, 1, 0, 20, 3, 0, 282) (4, 1816, 0, 450, 256, 7, 194)\n"
            "7 66 255 False\n"
            "(0, 12, 150)\n"
            "[(1, 9, 0), (2, 7, 9), (3, 17, 16), (4, 11, 33), (5, 8, 44), (7, 4, 52), (1, 18, 56), "
            "(2, 14, 74), (3, 34, 88), (4, 22, 122), (5, 16, 144), (7, 8, 160)]\n"
            "b'Test SansR' b'\\x00r\\x00k'\n"
            "Version 1.0 300 300\n");
}

// A single contour of `points` on-curve points.
void Zigzag(Builder& t, int points) {
  TTBuilderMoveTo(t.b, 0, 0);
  // x runs from 0 to 999 and y moves up by 2 for each further thousand points, so no two points
  // coincide and the coordinates stay small however long the contour is.
  for (int i = 1; i < points; ++i) TTBuilderLineTo(t.b, F(i % 1000), F((i / 1000) * 2 + i % 2));
  TTBuilderClosePath(t.b);
}

TEST_F(TTBuilderTest, LocaFormatFollowsGlyfLength) {
  // An entry of n points is 14 + 5 n bytes, padded to even.
  struct Case {
    std::vector<int> points;
    const char* expect;
  } cases[] = {
      {{26211}, "131070 0 [0, 131070]\n"},
      {{2, 2, 26202}, "131072 1 [0, 24, 48, 131072]\n"},
  };
  // Short loca entries store half the offset in 16 bits, so they reach 2 * 65535 = 131070. In the
  // first case 14 + 5 * 26211 = 131069 is padded to exactly that. In the second, 24 + 24 + 131024
  // = 131072 needs the long format.
  for (const Case& c : cases) {
    Builder t;
    for (int n : c.points) {
      t.Begin(0x41, 500);
      Zigzag(t, n);
    }
    EXPECT_EQ(Check(t.Finish(), "print(len(r['glyf']), f['head'].indexToLocFormat, "
                                "list(f['loca'].locations))\n"),
              c.expect);
  }
}

// Recorded outlines of a real font: "G code advance", "M x y", "L x y", "C x1 y1 x2 y2 x3 y3", "Z".
constexpr const char* kRecord = R"PY(
import sys
from fontTools.ttLib import TTFont
from fontTools.pens.recordingPen import RecordingPen
from fontTools.encodings.StandardEncoding import StandardEncoding
f = TTFont(sys.argv[1])
gs, hm = f.getGlyphSet(), f['hmtx']
code = {n: c for c, n in enumerate(StandardEncoding) if n != '.notdef'}
fx = lambda v: str(round(v * 65536))
for name in f.getGlyphOrder():
    p = RecordingPen()
    gs[name].draw(p)
    print('G', code.get(name, 300), hm[name][0])
    for op, args in p.value:
        pts = ' '.join(fx(c) for pt in args for c in pt)
        print({'moveTo': 'M', 'lineTo': 'L', 'curveTo': 'C', 'closePath': 'Z', 'endPath': 'Z'}[op], pts)
)PY";

// Built glyph i against source glyph i: bounds within a unit, clockwise, same advance.
constexpr const char* kCompare = R"PY(
import sys
from fontTools.ttLib import TTFont
from fontTools.pens.boundsPen import BoundsPen
from fontTools.pens.areaPen import AreaPen
src, built = TTFont(sys.argv[1]), TTFont(sys.argv[2], checkChecksums=2)
sg, bg = src.getGlyphSet(), built.getGlyphSet()
so, bo = src.getGlyphOrder(), built.getGlyphOrder()
bad = []
for a, b in zip(so, bo):
    pa, pb = BoundsPen(sg), BoundsPen(bg)
    sg[a].draw(pa); bg[b].draw(pb)
    if (pa.bounds is None) != (pb.bounds is None) or (pa.bounds and max(
            abs(x - y) for x, y in zip(pa.bounds, pb.bounds)) > 1):
        bad.append((a, pa.bounds, pb.bounds))
    aa, ab = AreaPen(sg), AreaPen(bg)
    sg[a].draw(aa); bg[b].draw(ab)
    if aa.value > 0 and not ab.value < 0: bad.append((a, 'area', aa.value, ab.value))
    if src['hmtx'][a][0] != built['hmtx'][b][0]: bad.append((a, 'advance'))
print(len(so) == len(bo), bad[:5])
)PY";

TEST_F(TTBuilderTest, RealOutlinesReplayed) {
  for (const char* font : {"/usr/share/fonts/opentype/urw-base35/NimbusSans-Regular.otf",
                           "/usr/share/fonts/opentype/urw-base35/Z003-MediumItalic.otf"}) {
    std::string ops;
    ASSERT_EQ(lark_testing::RunProcess({"/usr/bin/python3", "-c", kRecord, font}, {}, &ops), 0);
    Builder t;
    std::istringstream in(ops);
    std::string op;
    while (in >> op) {
      long v[6] = {};
      // Each operation letter fixes how many numbers follow it. A wrong count would leave the
      // stream out of step, and numbers would then be read as operations.
      const int n = op == "G" ? 2 : op == "M" || op == "L" ? 2 : op == "C" ? 6 : 0;
      for (int i = 0; i < n; ++i) in >> v[i];
      // The recording script gives code 300 to glyphs outside StandardEncoding. That is beyond the
      // byte range, so these glyphs are built without a code.
      if (op == "G") t.Begin(static_cast<ASUns32>(v[0]), static_cast<ASUns16>(v[1]));
      if (op == "M") TTBuilderMoveTo(t.b, static_cast<ASFixed>(v[0]), static_cast<ASFixed>(v[1]));
      if (op == "L") TTBuilderLineTo(t.b, static_cast<ASFixed>(v[0]), static_cast<ASFixed>(v[1]));
      if (op == "C")
        TTBuilderCurveTo(t.b, static_cast<ASFixed>(v[0]), static_cast<ASFixed>(v[1]),
                         static_cast<ASFixed>(v[2]), static_cast<ASFixed>(v[3]),
                         static_cast<ASFixed>(v[4]), static_cast<ASFixed>(v[5]));
      if (op == "Z") TTBuilderClosePath(t.b);
    }
    const std::string path = (dir / "replayed.ttf").string();
    lark_testing::WriteFile(path, t.Finish());
    std::string out;
    EXPECT_EQ(lark_testing::RunProcess({"/usr/bin/python3", "-c", kCompare, font, path}, {}, &out),
              0);
    EXPECT_EQ(out, "True []\n") << font;
  }
}

TEST_F(TTBuilderTest, RefusedGrowthIsFatal) {
  Builder t;
  t.Begin(0x41, 500);
  Zigzag(t, 250);  // the point array grows once past its first 200
  t.Begin(0x42, 500);
  t.sink.refuseAfter = 0;  // the next growth, at the 301st point, is refused
  TTBuilderMoveTo(t.b, 0, 0);
  ASInt32 answer = 0;
  int lines = 0;
  while (lines < 400 && (answer = TTBuilderLineTo(t.b, F(lines % 7), F(lines))) == 0) ++lines;
  EXPECT_EQ(answer, 1);
  EXPECT_EQ(lines, 299);
  EXPECT_EQ(t.sink.fatal, "*** Fatal Error ***\n");
  EXPECT_EQ(TTBuilderEndGlyph(t.b), 1);  // the build stays abandoned
  EXPECT_EQ(TTBuilderBeginGlyph(t.b, 0x43, 500), 1);
  // The abandoned glyph can't be ended successfully, so Finish() must not try.
  t.open = false;
  t.Finish();  // frees everything (the sink counts the blocks)
}

TEST(TTBuilderNew, RefusedContextMakesNothing) {
  Sink sink;
  sink.refuseAfter = 0;
  TTBuilderProcs procs = sink.Procs();
  TTHeadInfo head{};
  TTHheaInfo hhea{};
  TTPostInfo post{};
  TTOS2Info os2{};
  // Starts as a non-null dummy, so the null check below proves that the refused call itself
  // cleared the handle.
  TTBuilder b = reinterpret_cast<TTBuilder>(1);
  EXPECT_EQ(TTBuilderNew(&b, &procs, &head, &hhea, &post, &os2, nullptr), 1);
  EXPECT_EQ(b, nullptr);
  EXPECT_EQ(sink.blocks, 0);
}

}  // namespace

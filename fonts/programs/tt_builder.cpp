// TrueType file builder: glyph outlines in, a ten-table TrueType file out through the caller's
// procedures.
#include "fonts/programs/tt_builder.h"

#include <cmath>
#include <cstdint>

namespace {

// Turns drawing calls into TrueType glyph records and streams each out when it ends, keeping in
// memory the current outline, the per-glyph records and the running font extremes. Creation writes
// a placeholder directory and opens the glyf table; finishing closes it, appends the other tables,
// then seeks back to fill in the directory and the head adjustment. The caller begins, draws and
// ends each glyph, and must reset the outline between glyphs, since neither beginning nor ending
// does so. Output passes through one layer that buffers, sums and tracks the position. A failed
// array growth makes later steps answer 1.
constexpr ASUns32 kBufferSize = 4096;
constexpr ASUns32 kGrowStep = 100;
constexpr ASUns32 kFirstPoints = 200;
constexpr ASUns32 kFirstGlyphs = 256;
constexpr ASInt16 kMinYMax = 505;
constexpr const char kFatalText[] = "*** Fatal Error ***\n";

// Tables in directory (tag) order; they are written to the file in another order.
enum Table { kOS2, kCmap, kGlyf, kHead, kHhea, kHmtx, kLoca, kMaxp, kName, kPost, kTableCount };
constexpr ASUns32 kTags[kTableCount] = {0x4F532F32, 0x636D6170, 0x676C7966, 0x68656164,
                                        0x68686561, 0x686D7478, 0x6C6F6361, 0x6D617870,
                                        0x6E616D65, 0x706F7374};

struct TableRecord {
  ASUns32 checksum, offset, length;
};

struct Point {
  ASInt16 endOfContour;
  ASInt16 onCurve;
  ASFixed x, y;
};

struct Glyph {
  ASUns32 offset, length;
  ASUns16 advance;
  ASInt16 lsb;
};

struct Array {
  void* data;
  ASUns32 count, capacity;
};

// Thrown when an array cannot grow; every entry point turns it into the answer 1.
struct Abandoned {};

}  // namespace

struct TTBuilderRec {
  bool failed;
  TTBuilderProcs procs;
  ASUns8 buffer[kBufferSize];
  ASUns16 fill;
  ASUns32 position;
  ASUns32 checksum;
  // Left shift for the next byte in the checksum: 24, 16, 8, 0, then 24 again. It is 24 exactly
  // when the summed bytes fill whole 32-bit words.
  ASUns32 shift;
  ASUns16 maxPoints, maxContours, advanceWidthMax;
  ASInt16 minLeftSideBearing, minRightSideBearing, xMaxExtent;
  ASInt16 xMin, yMin, xMax, yMax;
  TableRecord tables[kTableCount];
  ASUns32 directoryChecksum;
  // These pointers are kept, not the data behind them, so the caller's structures and names must
  // stay valid until TTBuilderFinish has read them.
  const TTHeadInfo* head;
  const TTHheaInfo* hhea;
  const TTPostInfo* post;
  const TTOS2Info* os2;
  const char* const* names;
  // The current glyph.
  bool contourOpen;
  ASFixed curX, curY;
  // UINT32_MAX while no glyph is being built, which InGlyph relies on.
  ASUns32 glyph;  // index of the current glyph record
  ASUns16 contours;
  ASInt16 gxMin, gyMin, gxMax, gyMax;
  Array points;  // of Point
  Array glyphs;  // of Glyph
  ASUns8 codeMap[256];
};

namespace {

// ---- arithmetic ----

ASInt32 Saturate(double v) {
  v = std::round(v);  // half away from zero
  // The limits are tested before the cast because converting an out-of-range double to an integer
  // is undefined.
  if (v >= 2147483647.0) return INT32_MAX;
  if (v <= -2147483648.0) return INT32_MIN;
  return static_cast<ASInt32>(v);
}
ASInt32 Saturate(int64_t v) {
  return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : static_cast<ASInt32>(v);
}
// Multiplies by a factor in 2.30 fixed point, where 1 << 30 is 1.0. For a = 1 << 29 (0.5) and b =
// 3 the product is 1.5 units, and adding kHalf before the shift gives 2; with b = -3 the mirrored
// branch gives -2.
ASInt32 Mul30(ASInt32 a, ASInt32 b) {
  const int64_t product = static_cast<int64_t>(a) * b;
  // Below 2^53 the product is exact as a double, and rounding its 2^-30 units half away from
  // zero takes two integer steps rather than a call of the C library's round: a built font's
  // curves make some forty of these a segment.
  constexpr int64_t kExact = int64_t{1} << 53, kHalf = int64_t{1} << 29;
  if (product > -kExact && product < kExact)
    return Saturate(product >= 0 ? (product + kHalf) >> 30 : -((kHalf - product) >> 30));
  return Saturate(static_cast<double>(a) * b / 1073741824.0);
}
// Quotient in 2.30 fixed point: 1 / 3 gives 357913941. b must not be zero.
ASInt32 Div30(ASInt32 a, ASInt32 b) {
  return Saturate(static_cast<double>(a) / b * 1073741824.0);
}
// Rounded whole units of a 16.16 value.
ASInt16 Round16(ASFixed v) {
  // Halves round upwards: 1.5 becomes 2 and -1.5 becomes -1. The 64-bit sum keeps the added half
  // from overflowing.
  return static_cast<ASInt16>((static_cast<int64_t>(v) + 0x8000) >> 16);
}

// ---- output layer ----

void Flush(TTBuilderRec* b) {
  if (b->fill) b->procs.write(b->buffer, -1, b->fill, b->procs.writeClientData);
  b->fill = 0;
}

void Seek(TTBuilderRec* b, ASUns32 position) {
  // Buffered bytes belong to the old position, so they must leave before the move.
  Flush(b);
  b->procs.write(nullptr, static_cast<ASInt32>(position), 0, b->procs.writeClientData);
  b->position = position;
}

void Sum(TTBuilderRec* b, const ASUns8* p, ASUns32 n) {
  for (ASUns32 i = 0; i < n; ++i) {
    // Adds the bytes as big-endian 32-bit words, modulo 2^32, without needing aligned input: from
    // shift 24 the bytes 01 02 add 0x01000000 and 0x00020000.
    b->checksum += static_cast<ASUns32>(p[i]) << b->shift;
    b->shift = b->shift == 0 ? 24 : b->shift - 8;
  }
  b->position += n;
}

void WriteBytes(TTBuilderRec* b, const void* data, ASUns16 n) {
  Sum(b, static_cast<const ASUns8*>(data), n);
  // Flushing first also keeps the order right for a block larger than the buffer, which bypasses
  // the buffer below.
  if (b->fill + n > kBufferSize) Flush(b);
  if (n > kBufferSize) {
    b->procs.write(data, -1, n, b->procs.writeClientData);
    return;
  }
  b->procs.copy(b->buffer + b->fill, data, n);
  b->fill = static_cast<ASUns16>(b->fill + n);
}

void Put8(TTBuilderRec* b, ASUns32 v) {
  const ASUns8 c = static_cast<ASUns8>(v);
  WriteBytes(b, &c, 1);
}
void Put16(TTBuilderRec* b, ASUns32 v) {
  const ASUns8 c[2] = {static_cast<ASUns8>(v >> 8), static_cast<ASUns8>(v)};
  WriteBytes(b, c, 2);
}
void Put32(TTBuilderRec* b, ASUns32 v) {
  const ASUns8 c[4] = {static_cast<ASUns8>(v >> 24), static_cast<ASUns8>(v >> 16),
                       static_cast<ASUns8>(v >> 8), static_cast<ASUns8>(v)};
  WriteBytes(b, c, 4);
}

void BeginTable(TTBuilderRec* b, Table t) {
  b->tables[t].offset = b->position;
  b->checksum = 0;
  b->shift = 24;
}

void EndTable(TTBuilderRec* b, Table t) {
  TableRecord& r = b->tables[t];
  // The length is taken before padding, and the zeros added below do not change the checksum. A
  // 5-byte table gets three of them, so the next table starts on a multiple of four.
  r.length = b->position - r.offset;
  r.checksum = b->checksum;
  while (b->shift != 24) Put8(b, 0);
}

void WriteDirectory(TTBuilderRec* b) {
  // Runs twice. At creation the records are still zero and the call just reserves 12 + 10 * 16 =
  // 172 bytes; after Seek(b, 0) it writes the real values over them.
  b->checksum = 0;
  b->shift = 24;
  Put32(b, 0x00010000);
  Put16(b, kTableCount);
  // The three search values follow from ten tables: 128 is 16 * 8, 3 is the base-2 logarithm of 8,
  // and 32 is 160 - 128. Changing the table count means changing them too.
  Put16(b, 128);
  Put16(b, 3);
  Put16(b, 32);
  for (int t = 0; t < kTableCount; ++t) {
    Put32(b, kTags[t]);
    Put32(b, b->tables[t].checksum);
    Put32(b, b->tables[t].offset);
    Put32(b, b->tables[t].length);
  }
  b->directoryChecksum = b->checksum;
}

// ---- growable arrays ----

// Makes room for entry `index`; abandons the build when the block cannot grow.
void Reserve(TTBuilderRec* b, Array& a, ASUns32 index, ASUns32 entrySize, ASUns32 first) {
  if (index < a.capacity) return;
  ASUns32 capacity = a.capacity ? a.capacity : first;
  // Adds whole steps until index fits: capacity 200 and index 200 give 200 + 100 * (100 / 100) =
  // 300.
  if (index >= capacity) capacity += kGrowStep * ((kGrowStep + index - capacity) / kGrowStep);
  if (!b->procs.reallocate(&a.data, capacity * entrySize, b->procs.reallocateClientData)) {
    if (b->procs.fatalMessage) b->procs.fatalMessage(kFatalText);
    throw Abandoned{};
  }
  a.capacity = capacity;
}

Point* Points(TTBuilderRec* b) { return static_cast<Point*>(b->points.data); }
Glyph* Glyphs(TTBuilderRec* b) { return static_cast<Glyph*>(b->glyphs.data); }

// ---- outlines ----

void Emit(TTBuilderRec* b, ASFixed x, ASFixed y, bool onCurve) {
  Reserve(b, b->points, b->points.count, sizeof(Point), kFirstPoints);
  // The data pointer is fetched after Reserve because growing may move the block.
  Points(b)[b->points.count++] = Point{0, static_cast<ASInt16>(onCurve), x, y};
  const ASInt16 rx = Round16(x), ry = Round16(y);
  if (rx < b->gxMin) b->gxMin = rx;
  if (ry < b->gyMin) b->gyMin = ry;
  if (rx > b->gxMax) b->gxMax = rx;
  if (ry > b->gyMax) b->gyMax = ry;
}

void OpenContour(TTBuilderRec* b) {
  if (b->contourOpen) return;
  // The start point is emitted with the first segment rather than by the move, so a move with
  // nothing drawn after it leaves no stray point.
  Emit(b, b->curX, b->curY, true);
  b->contourOpen = true;
}

// Ends the open contour at the last emitted point; nothing when no contour is open, so a close
// with no point yet or straight after a move cannot count a contour that has no end point.
void CloseContour(TTBuilderRec* b) {
  if (!b->contourOpen) return;
  Points(b)[b->points.count - 1].endOfContour = 1;
  ++b->contours;
  b->contourOpen = false;
}

// Quadratic control points of one cubic coordinate pair, with the curve cut into n pieces.
void EmitCubic(TTBuilderRec* b, ASFixed x1, ASFixed y1, ASFixed x2, ASFixed y2, ASFixed x3,
               ASFixed y3) {
  const int64_t p0[2] = {b->curX, b->curY}, p1[2] = {x1, y1}, p2[2] = {x2, y2},
                p3[2] = {x3, y3};
  ASInt32 d1[2], d2[2], d3[2];
  int64_t m = 0;
  for (int i = 0; i < 2; ++i) {
    // Differences for the power form p0 + 3*d1*t + 3*d2*t^2 + d3*t^3. The cubic term d3 is what
    // quadratics cannot follow, so its larger size over both axes decides the number of pieces.
    d1[i] = Saturate(p1[i] - p0[i]);
    d2[i] = Saturate(p0[i] - 2 * p1[i] + p2[i]);
    d3[i] = Saturate(p3[i] - 3 * p2[i] + 3 * p1[i] - p0[i]);
    const int64_t a = d3[i] < 0 ? -static_cast<int64_t>(d3[i]) : d3[i];
    if (a > m) m = a;
  }
  int n = 16;
  for (int k = 1; k <= 15; ++k) {
    // Cutting into k pieces divides the cubic term by k^3, so the limit grows as (2k)^3 units:
    // about 8 for one piece, 64 for two. A term of 20 units takes two pieces; beyond the limit for
    // 15 the count stays 16.
    if (m < static_cast<int64_t>(2 * k) * (2 * k) * (2 * k) * 65536 + 8) {
      n = k;
      break;
    }
  }
  const ASInt32 dt = Div30(0x10000, n * 0x10000);
  ASInt32 t = 0;
  ASInt32 prev[2] = {static_cast<ASInt32>(p0[0]), static_cast<ASInt32>(p0[1])};
  ASInt32 prevSlope[2] = {Saturate(3 * static_cast<int64_t>(d1[0])),
                          Saturate(3 * static_cast<int64_t>(d1[1]))};
  for (int step = 0; step < n; ++step) {
    t = Saturate(static_cast<int64_t>(t) + dt);
    ASInt32 q[2];
    for (int i = 0; i < 2; ++i) {
      const int64_t d1x3 = 3 * static_cast<int64_t>(d1[i]);
      const int64_t inner = 3 * static_cast<int64_t>(d2[i]) + Mul30(t, d3[i]);
      // Both polynomials are evaluated from the inside out: the position here, and its derivative
      // 3*d1 + 6*d2*t + 3*d3*t^2 as the slope below.
      const int64_t value =
          p0[i] + Mul30(t, Saturate(d1x3 + Mul30(t, Saturate(inner))));
      const int64_t slope = d1x3 + Mul30(t, Saturate(6 * static_cast<int64_t>(d2[i]) +
                                                     Mul30(t, Saturate(3 * int64_t{d3[i]}))));
      const ASInt32 v = Saturate(value), s = Saturate(slope);
      // The control point averages the two end tangents followed for half a step: (prev + v) / 2 +
      // dt * (prevSlope - s) / 4. Coordinates 0, 2, 2, 0 in one piece have slopes 6 and -6, which
      // gives 0 + 1.5 + 1.5 = 3.
      q[i] = Saturate(static_cast<int64_t>(v >> 1) + (prev[i] >> 1) +
                      (Mul30(dt, prevSlope[i]) >> 2) - (Mul30(dt, s) >> 2));
      prev[i] = v;
      prevSlope[i] = s;
    }
    // Only off-curve points are emitted; TrueType implies an on-curve point midway between two
    // neighbouring ones. The caller adds the exact end point, so rounding in t does not shift it.
    Emit(b, q[0], q[1], false);
  }
}

// ---- glyph data ----

void WriteGlyph(TTBuilderRec* b) {
  Glyph& g = Glyphs(b)[b->glyph];
  g.offset = b->position - b->tables[kGlyf].offset;
  g.length = 0;
  // A glyph without contours keeps length 0, so its loca entry equals the following one.
  if (b->contours == 0) return;
  const ASUns32 count = b->points.count;
  const Point* pts = Points(b);
  const ASUns32 start = b->position;
  Put16(b, b->contours);
  Put16(b, static_cast<ASUns16>(b->gxMin));
  Put16(b, static_cast<ASUns16>(b->gyMin));
  Put16(b, static_cast<ASUns16>(b->gxMax));
  Put16(b, static_cast<ASUns16>(b->gyMax));
  // Points go out last-emitted first: every contour turns round and the contours swap order.
  for (ASUns32 i = count - 2; i >= 1 && i < count; --i)
    if (pts[i].endOfContour) Put16(b, count - i - 2);
  // Point i is written as number count - 1 - i, so an inner contour end at i makes the preceding
  // output contour finish at count - i - 2. Contours of 3 and 4 points end at 2 and 6 and are
  // written as ends 3 and 6. The final end is count - 1 because EndGlyph has closed the last
  // contour.
  Put16(b, count - 1);
  Put16(b, 0);  // no instructions
  // The flags use just the on-curve bit, so every coordinate below must be a full 16-bit delta.
  for (ASUns32 i = count; i-- > 0;) Put8(b, pts[i].onCurve ? 1 : 0);
  for (ASFixed Point::*axis : {&Point::x, &Point::y}) {
    ASInt16 last = 0;
    for (ASUns32 i = count; i-- > 0;) {
      const ASInt16 r = Round16(pts[i].*axis);
      // Deltas are taken between rounded positions, so rounding errors do not add up along the
      // outline.
      Put16(b, static_cast<ASUns16>(r - last));
      last = r;
    }
  }
  // Lengths are kept even because the short loca form stores half the offset.
  if ((b->position - start) & 1) Put8(b, 0);
  g.length = b->position - start;
}

void ResetGlyph(TTBuilderRec* b) {
  b->curX = b->curY = 0;
  b->contourOpen = false;
  b->contours = 0;
  // The minima start at the largest value so that the first point replaces them; EndGlyph zeroes
  // the box of a glyph without contours.
  b->gxMin = b->gyMin = 0x7FFF;
  b->gxMax = b->gyMax = 0;
  // Just the count is cleared; the storage is reused by the next outline.
  b->points.count = 0;
}

void EndGlyph(TTBuilderRec* b) {
  // An outline left open is closed first, because WriteGlyph needs the last point to end a
  // contour.
  CloseContour(b);
  if (b->contours == 0) b->gxMin = b->gyMin = b->gxMax = b->gyMax = 0;
  const ASUns16 pointCount = static_cast<ASUns16>(b->points.count);
  if (pointCount > b->maxPoints) b->maxPoints = pointCount;
  if (b->contours > b->maxContours) b->maxContours = b->contours;
  Glyph& g = Glyphs(b)[b->glyph];
  g.lsb = b->gxMin;
  if (g.advance > b->advanceWidthMax) b->advanceWidthMax = g.advance;
  if (g.lsb < b->minLeftSideBearing) b->minLeftSideBearing = g.lsb;
  const ASInt32 width = b->gxMax - b->gxMin;
  // With advance 600 and a box from 50 to 550, the width is 500, the right bearing is 600 - 550 =
  // 50 and the extent is 550.
  const ASInt32 rsb = g.advance - (g.lsb + width);
  if (rsb < b->minRightSideBearing) b->minRightSideBearing = static_cast<ASInt16>(rsb);
  if (g.lsb + width > b->xMaxExtent) b->xMaxExtent = static_cast<ASInt16>(g.lsb + width);
  if (b->gxMin < b->xMin) b->xMin = b->gxMin;
  if (b->gyMin < b->yMin) b->yMin = b->gyMin;
  if (b->gxMax > b->xMax) b->xMax = b->gxMax;
  if (b->gyMax > b->yMax) b->yMax = b->gyMax;
  if (b->yMax < kMinYMax) b->yMax = kMinYMax;
  WriteGlyph(b);
}

// ---- the other tables ----

void WriteTables(TTBuilderRec* b) {
  EndTable(b, kGlyf);
  const ASUns32 glyphCount = b->glyphs.count;
  const Glyph* glyphs = Glyphs(b);
  const ASUns32 end = glyphCount ? glyphs[glyphCount - 1].offset + glyphs[glyphCount - 1].length
                                 : 0;
  // Half of an even offset must fit 16 bits; the largest offset accepted is 0x1FFFE, stored as
  // 0xFFFF. The head table must announce the same choice, so it reads this flag again.
  const bool shortLoca = end < 0x1FFFF;
  if (glyphCount == 0) b->xMin = b->yMin = 0;

  BeginTable(b, kLoca);
  // One entry more than there are glyphs: the last one marks the end of the glyph data, from which
  // the final glyph's length follows.
  for (ASUns32 i = 0; i <= glyphCount; ++i) {
    const ASUns32 offset = i < glyphCount ? glyphs[i].offset : end;
    if (shortLoca)
      Put16(b, offset / 2);
    else
      Put32(b, offset);
  }
  EndTable(b, kLoca);

  BeginTable(b, kHmtx);
  for (ASUns32 i = 0; i < glyphCount; ++i) {
    Put16(b, glyphs[i].advance);
    Put16(b, static_cast<ASUns16>(glyphs[i].lsb));
  }
  EndTable(b, kHmtx);

  BeginTable(b, kMaxp);
  Put32(b, 0x00010000);
  Put16(b, glyphCount);
  Put16(b, b->maxPoints);
  Put16(b, b->maxContours);
  for (int i = 0; i < 9; ++i) Put16(b, 0);
  Put16(b, 1);
  Put16(b, 1);
  EndTable(b, kMaxp);

  const TTHheaInfo& hh = *b->hhea;
  BeginTable(b, kHhea);
  Put32(b, 0x00010000);
  Put16(b, static_cast<ASUns16>(hh.ascender));
  Put16(b, static_cast<ASUns16>(hh.descender));
  Put16(b, static_cast<ASUns16>(hh.lineGap));
  Put16(b, b->advanceWidthMax);
  Put16(b, static_cast<ASUns16>(b->minLeftSideBearing));
  Put16(b, static_cast<ASUns16>(b->minRightSideBearing));
  Put16(b, static_cast<ASUns16>(b->xMaxExtent));
  Put16(b, static_cast<ASUns16>(hh.caretSlopeRise));
  Put16(b, static_cast<ASUns16>(hh.caretSlopeRun));
  for (int i = 0; i < 6; ++i) Put16(b, 0);
  // Equals the glyph count because hmtx holds a full advance and bearing pair for each glyph.
  Put16(b, glyphCount);
  EndTable(b, kHhea);

  const TTPostInfo& po = *b->post;
  BeginTable(b, kPost);
  Put32(b, 0x00030000);
  Put32(b, static_cast<ASUns32>(po.italicAngle));
  Put16(b, static_cast<ASUns16>(po.underlinePosition));
  Put16(b, static_cast<ASUns16>(po.underlineThickness));
  Put32(b, po.isFixedPitch);
  Put32(b, po.minMemType42);
  Put32(b, po.maxMemType42);
  Put32(b, po.minMemType1);
  Put32(b, po.maxMemType1);
  EndTable(b, kPost);

  const TTOS2Info& os = *b->os2;
  BeginTable(b, kOS2);
  Put16(b, 0);
  for (ASUns16 v : os.values) Put16(b, v);
  WriteBytes(b, os.panose, sizeof os.panose);
  for (ASUns32 v : os.unicodeRange) Put32(b, v);
  for (ASUns16 v : os.vendor) Put8(b, v & 0xFF);
  Put16(b, os.fsSelection);
  // First and last character code; these must match the range the cmap table covers.
  Put16(b, 0xF020);
  Put16(b, 0xF0FF);
  Put16(b, static_cast<ASUns16>(os.sTypoAscender));
  Put16(b, static_cast<ASUns16>(os.sTypoDescender));
  Put16(b, static_cast<ASUns16>(os.sTypoLineGap));
  Put16(b, static_cast<ASUns16>(b->yMax));
  // The descent is stored as a positive distance: a yMin of -120 is written as 120.
  Put16(b, static_cast<ASUns16>(b->yMin < 0 ? -b->yMin : b->yMin));
  EndTable(b, kOS2);

  BeginTable(b, kName);
  ASUns16 lengths[8];
  ASUns32 present = 0;
  for (int i = 0; i < 8; ++i) {
    // A null table, a null entry and a zero length all mean that the name is left out.
    lengths[i] = b->names && b->names[i] ? b->procs.stringLength(b->names[i]) : 0;
    if (lengths[i]) ++present;
  }
  Put16(b, 0);
  Put16(b, 2 * present);
  // The strings start after the 6-byte header and two 12-byte records for each name; three names
  // give 6 + 72 = 78.
  Put16(b, 6 + 12 * 2 * present);
  ASUns32 offset = 0;
  for (int platform = 1; platform <= 3; platform += 2) {
    for (int i = 0; i < 8; ++i) {
      if (!lengths[i]) continue;
      // Platform 3 strings take two bytes a character. Names of 4 and 6 characters get offsets 0
      // and 4, then 10 and 18, so the strings below must follow the same order: all single-byte
      // ones first, then all widened ones.
      const ASUns32 length = platform == 1 ? lengths[i] : 2u * lengths[i];
      Put16(b, platform);
      Put16(b, 0);
      Put16(b, platform == 1 ? 0 : 0x0409);
      Put16(b, i);
      Put16(b, length);
      Put16(b, offset);
      offset += length;
    }
  }
  for (int i = 0; i < 8; ++i)
    if (lengths[i]) WriteBytes(b, b->names[i], lengths[i]);
  for (int i = 0; i < 8; ++i) {
    for (ASUns16 k = 0; k < lengths[i]; ++k) {
      Put8(b, 0);
      Put8(b, static_cast<ASUns8>(b->names[i][k]));
    }
  }
  EndTable(b, kName);

  BeginTable(b, kCmap);
  Put16(b, 0);
  Put16(b, 2);
  Put16(b, 1);
  Put16(b, 0);
  // The first subtable follows the 4-byte header and two 8-byte records; the second starts at 20 +
  // 262 = 282.
  Put32(b, 20);
  Put16(b, 3);
  Put16(b, 0);
  Put32(b, 282);
  Put16(b, 0);
  Put16(b, 262);
  Put16(b, 0);
  WriteBytes(b, b->codeMap, sizeof b->codeMap);
  Put16(b, 4);
  // 224 one-code segments and the closing 0xFFFF make 225, so each of the four arrays takes 450
  // bytes: 14 + 450 + 2 + 3 * 450 = 1816.
  Put16(b, 1816);
  Put16(b, 0);
  Put16(b, 450);
  Put16(b, 256);
  Put16(b, 7);
  Put16(b, 194);
  for (ASUns32 c = 0xF020; c <= 0xF0FF; ++c) Put16(b, c);
  Put16(b, 0xFFFF);
  Put16(b, 0);
  for (ASUns32 c = 0xF020; c <= 0xF0FF; ++c) Put16(b, c);
  Put16(b, 0xFFFF);
  // Adding the delta to code 0xF000 + c modulo 65536 yields the glyph index. For c = 65 and glyph
  // 5 the delta is 4036, and 0xF041 + 0x0FC4 wraps to 5.
  for (ASUns32 c = 32; c <= 255; ++c) Put16(b, (b->codeMap[c] - c + 0x1000) & 0xFFFF);
  Put16(b, 1);
  for (int i = 0; i < 225; ++i) Put16(b, 0);
  EndTable(b, kCmap);

  const TTHeadInfo& he = *b->head;
  BeginTable(b, kHead);
  Put32(b, 0x00010000);
  Put32(b, static_cast<ASUns32>(he.fontRevision));
  // The adjustment stays zero while the table is summed and is patched at offset 8 below.
  Put32(b, 0);
  Put32(b, 0x5F0F3CF5);
  Put16(b, he.flags);
  Put16(b, he.unitsPerEm);
  WriteBytes(b, he.created, 8);
  WriteBytes(b, he.modified, 8);
  Put16(b, static_cast<ASUns16>(b->xMin));
  Put16(b, static_cast<ASUns16>(b->yMin));
  Put16(b, static_cast<ASUns16>(b->xMax));
  Put16(b, static_cast<ASUns16>(b->yMax));
  Put16(b, he.macStyle);
  Put16(b, he.lowestRecPPEM);
  Put16(b, static_cast<ASUns16>(he.fontDirectionHint));
  Put16(b, shortLoca ? 0 : 1);
  Put16(b, 0);
  EndTable(b, kHead);

  // The directory can be written just now, since each table's checksum and length became known
  // when it ended.
  Seek(b, 0);
  WriteDirectory(b);
  ASUns32 sum = b->directoryChecksum;
  for (const TableRecord& r : b->tables) sum += r.checksum;
  Seek(b, b->tables[kHead].offset + 8);
  // The field counted as zero in the sum, so storing the difference makes the whole file add up to
  // the constant.
  Put32(b, 0xB1B0AFBA - sum);
  Flush(b);
}

// Runs one builder step; 1 once the build has been abandoned.
template <typename F>
ASInt32 Guard(TTBuilderRec* b, F&& step) {
  // Failure is permanent: after one abandoned step, later steps answer 1 without running.
  if (!b || b->failed) return 1;
  try {
    step();
  } catch (const Abandoned&) {
    b->failed = true;
    return 1;
  }
  return 0;
}

bool InGlyph(const TTBuilderRec* b) { return b->glyph < b->glyphs.count; }

}  // namespace

ASInt32 TTBuilderNew(TTBuilder* out, const TTBuilderProcs* procs, const TTHeadInfo* head,
                     const TTHheaInfo* hhea, const TTPostInfo* post, const TTOS2Info* os2,
                     const char* const* names) {
  *out = nullptr;
  void* block = nullptr;
  // The record comes from the caller's reallocate procedure, starting from a null block;
  // TTBuilderFinish returns it with size 0.
  if (!procs->reallocate(&block, sizeof(TTBuilderRec), procs->reallocateClientData) || !block)
    return 1;
  procs->fill(block, 0, sizeof(TTBuilderRec));
  TTBuilderRec* b = static_cast<TTBuilderRec*>(block);
  b->procs = *procs;
  b->shift = 24;
  b->minLeftSideBearing = b->minRightSideBearing = 0x7FFF;
  b->xMin = b->yMin = 0x7FFF;
  b->head = head;
  b->hhea = hhea;
  b->post = post;
  b->os2 = os2;
  b->names = names;
  b->glyph = UINT32_MAX;
  ResetGlyph(b);
  // Written while the records are zero, so that glyph data can follow at its final offset. The
  // glyf table opened next stays open until WriteTables.
  WriteDirectory(b);
  BeginTable(b, kGlyf);
  *out = b;
  return 0;
}

ASInt32 TTBuilderBeginGlyph(TTBuilder b, ASUns32 code, ASUns16 advance) {
  return Guard(b, [&] {
    const ASUns32 index = b->glyphs.count;
    Reserve(b, b->glyphs, index, sizeof(Glyph), kFirstGlyphs);
    Glyphs(b)[index] = Glyph{0, 0, advance, 0};
    b->glyphs.count = index + 1;
    b->glyph = index;
    // Map entries are single bytes, so just the first 256 glyphs can be mapped. A code above 255
    // still adds its glyph, and a repeated code points to the latest one.
    if (code <= 255 && b->glyphs.count <= 256) b->codeMap[code] = static_cast<ASUns8>(index);
  });
}

ASInt32 TTBuilderResetGlyph(TTBuilder b) {
  return Guard(b, [&] { ResetGlyph(b); });
}

ASInt32 TTBuilderMoveTo(TTBuilder b, ASFixed x, ASFixed y) {
  return Guard(b, [&] {
    CloseContour(b);  // a move starts a new contour
    b->curX = x;
    b->curY = y;
  });
}

ASInt32 TTBuilderLineTo(TTBuilder b, ASFixed x, ASFixed y) {
  return Guard(b, [&] {
    OpenContour(b);
    b->curX = x;
    b->curY = y;
    Emit(b, x, y, true);
  });
}

ASInt32 TTBuilderCurveTo(TTBuilder b, ASFixed x1, ASFixed y1, ASFixed x2, ASFixed y2, ASFixed x3,
                         ASFixed y3) {
  return Guard(b, [&] {
    OpenContour(b);
    // EmitCubic takes the current point as the curve's start, so curX and curY may change only
    // after it.
    EmitCubic(b, x1, y1, x2, y2, x3, y3);
    b->curX = x3;
    b->curY = y3;
    Emit(b, x3, y3, true);
  });
}

ASInt32 TTBuilderClosePath(TTBuilder b) {
  return Guard(b, [&] { CloseContour(b); });
}

ASInt32 TTBuilderEndGlyph(TTBuilder b) {
  return Guard(b, [&] {
    if (InGlyph(b)) EndGlyph(b);
    // Clearing the index makes a second end without a new begin do nothing.
    b->glyph = UINT32_MAX;
  });
}

ASInt32 TTBuilderMapCode(TTBuilder b, ASUns32 code, ASUns32 glyph) {
  return Guard(b, [&] {
    // Values above 255 are ignored and the step still answers 0.
    if (code <= 255 && glyph <= 255) b->codeMap[code] = static_cast<ASUns8>(glyph);
  });
}

ASInt32 TTBuilderFinish(TTBuilder* pb) {
  TTBuilderRec* b = pb ? *pb : nullptr;
  if (!b) return 0;
  if (!b->failed) {
    try {
      WriteTables(b);
    } catch (const Abandoned&) {
    }
  }
  // Copied out because the record holding the procedures is itself released last. An abandoned
  // build skips the tables but still releases its blocks.
  const TTBuilderProcs procs = b->procs;
  if (b->points.data) procs.reallocate(&b->points.data, 0, procs.reallocateClientData);
  if (b->glyphs.data) procs.reallocate(&b->glyphs.data, 0, procs.reallocateClientData);
  void* block = b;
  procs.reallocate(&block, 0, procs.reallocateClientData);
  *pb = nullptr;
  return 0;
}

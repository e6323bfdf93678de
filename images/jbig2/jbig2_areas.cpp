// Halftone areas and large areas: a 4 x 4 cell map of the page, large groups of black cells
// classified as screened (halftone regions), solid or dense (one large symbol) or left alone.
#include <algorithm>
#include <cstring>

#include "images/jbig2/jbig2_encode_private.h"

namespace {

constexpr int32_t kCell = 4;

// Coordinates outside the bitmap read as white, so callers may probe neighbours past the edge. The
// leftmost pixel is the top bit: x = 10 is in byte 1, shift 5.
inline bool PixelAt(const JBIG2PackedBitmap* b, int64_t y, int64_t x) {
  if (y < 0 || x < 0 || y >= int64_t(b->height) || x >= int64_t(b->width)) return false;
  return (b->data[y * b->stride + (x >> 3)] >> (7 - (x & 7))) & 1;
}

inline void PixelSet(JBIG2PackedBitmap* b, int64_t y, int64_t x, bool v) {
  uint8_t& byte = b->data[y * b->stride + (x >> 3)];
  const uint8_t m = static_cast<uint8_t>(0x80 >> (x & 7));
  byte = v ? static_cast<uint8_t>(byte | m) : static_cast<uint8_t>(byte & ~m);
}

}  // namespace

// The page is borrowed, so it must outlive the detector. Its sides are limited because later steps
// cast them to int32_t. The area list is made only for halftone, and JBIG2FindLargeAreas refuses a
// halftone run without it.
int32_t JBIG2AreaDetectorInit(JBIG2AreaDetector* d, const JBIG2PackedBitmap* page, bool halftone) {
  std::memset(d, 0, sizeof *d);
  d->cellSize = kCell;
  if (!page) return 9;
  if (!page->data) return kJBIG2BadArgument;
  if (page->width > INT32_MAX || page->height > INT32_MAX) return kJBIG2BadArgument;
  d->page = page;
  if (halftone) {
    d->areaCapacity = 5;
    d->areas = static_cast<JBIG2HalftoneArea*>(JBIG2Calloc(5, sizeof(JBIG2HalftoneArea)));
    if (!d->areas) return kJBIG2NoMemory;
  }
  return kJBIG2Ok;
}

// Frees what the detector owns and keeps only the cell size and the borrowed page. The area list
// goes too, so a halftone run needs JBIG2AreaDetectorInit again.
void JBIG2AreaDetectorFree(JBIG2AreaDetector* d) {
  for (int32_t i = 0; i < d->areaCount; ++i) JBIG2PackedBitmapFree(&d->areas[i].bitmap);
  JBIG2Free(d->areas);
  JBIG2PackedBitmapFree(&d->residue);
  JBIG2PackedBitmapFree(&d->cellMap);
  const JBIG2PackedBitmap* page = d->page;
  std::memset(d, 0, sizeof *d);
  d->cellSize = kCell;
  d->page = page;
}

// Sets a cell's bit when any of its pixels is black. Sizes round up: a page 10 pixels wide has 3
// cells a row. The page must be set; an earlier map is replaced.
int32_t JBIG2AreaDetectorCellMap(JBIG2AreaDetector* d) {
  const JBIG2PackedBitmap* p = d->page;
  JBIG2PackedBitmapFree(&d->cellMap);
  if (JBIG2PackedBitmapInit(&d->cellMap, (p->width + 3) / 4, (p->height + 3) / 4) != kJBIG2Ok)
    return kJBIG2NoMemory;
  JBIG2PackedBitmap* m = &d->cellMap;
  for (uint32_t y = 0; y < p->height; ++y) {
    const uint8_t* row = p->data + int64_t(y) * p->stride;
    uint8_t* cells = m->data + int64_t(y / 4) * m->stride;
    for (int32_t i = 0; i < p->stride; ++i) {
      if (!row[i]) continue;
      // Each byte covers two cells: its high and low nibbles (padding bits are zero).
      const uint32_t c0 = 2 * uint32_t(i), c1 = c0 + 1;
      if (row[i] & 0xF0) cells[c0 >> 3] |= static_cast<uint8_t>(0x80 >> (c0 & 7));
      // The width test keeps the low nibble inside the map: at 10 pixels wide, byte 1 covers cells
      // 2 and 3, but the last cell is 2.
      if ((row[i] & 0x0F) && c1 < m->width) cells[c1 >> 3] |= static_cast<uint8_t>(0x80 >> (c1 & 7));
    }
  }
  return kJBIG2Ok;
}

// Colour changes along rows plus those along columns, over twice the pixel count; bounds are
// inclusive. Each line starts as if after white, so a black first pixel counts as a change. An
// all-black 10 x 10 box has 10 + 10 changes over 200, or 0.1; a 4 x 4 checkerboard has 28 over 32,
// or 0.875.
double JBIG2TransitionDensity(const JBIG2PackedBitmap* page, int32_t top, int32_t bottom,
                              int32_t left, int32_t right) {
  if (!page->data || page->width == 0 || page->height == 0) return 0;
  const int64_t rows = int64_t(bottom) - top + 1, cols = int64_t(right) - left + 1;
  if (rows <= 1 || cols <= 1) return 0;
  int64_t changes = 0;
  for (int32_t y = top; y <= bottom; ++y) {
    bool prev = false;
    for (int32_t x = left; x <= right; ++x) {
      const bool v = PixelAt(page, y, x);
      changes += v != prev;
      prev = v;
    }
  }
  for (int32_t x = left; x <= right; ++x) {
    bool prev = false;
    for (int32_t y = top; y <= bottom; ++y) {
      const bool v = PixelAt(page, y, x);
      changes += v != prev;
      prev = v;
    }
  }
  return double(changes) / (2.0 * double(rows) * double(cols));
}

namespace {

// A 25 x 25 all-black square inside the rectangle, searched with skips past white pixels.
bool HasSolidSquare(const JBIG2PackedBitmap* p, int32_t top, int32_t bottom, int32_t left,
                    int32_t right) {
  constexpr int32_t kSide = 25;
  int32_t r = top;
  while (r + kSide <= bottom) {
    int32_t c = left;
    bool down = false;
    while (c + kSide <= right && !down) {
      int32_t wi = -1, wj = -1;
      for (int32_t i = 0; i < kSide && wi < 0; ++i)
        for (int32_t j = 0; j < kSide; ++j)
          if (!PixelAt(p, r + i, c + j)) {
            wi = i;
            wj = j;
            break;
          }
      if (wi < 0) return true;
      // The first white pixel found moves the square down to its row and right past its column:
      // from (0, 0), a white pixel at offset (3, 7) gives (3, 8). The pass goes on from that lower
      // row and ends the search once the square no longer fits.
      r += wi;
      c += wj + 1;
      down = r + kSide > bottom;
    }
    if (down) break;
    ++r;
  }
  return false;
}

// 0 below the texture threshold, 2 above it, 255 when the map cannot be made.
int DiagonalTextureTest(const JBIG2PackedBitmap* p, int32_t top, int32_t bottom, int32_t left,
                        int32_t right) {
  // Marks black pixels whose upper-left and lower-right neighbours are black too, then measures
  // how often that map changes colour. It is a bitmap of its own because the neighbour tests need
  // the page's pixels unchanged.
  JBIG2PackedBitmap map{};
  const uint32_t w = uint32_t(right - left + 1), h = uint32_t(bottom - top + 1);
  if (JBIG2PackedBitmapInit(&map, w, h) != kJBIG2Ok) return 255;
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      const int64_t py = top + int64_t(y), px = left + int64_t(x);
      if (PixelAt(p, py, px) && PixelAt(p, py - 1, px - 1) && PixelAt(p, py + 1, px + 1))
        PixelSet(&map, y, x, true);
    }
  const double density = JBIG2TransitionDensity(&map, 0, int32_t(h) - 1, 0, int32_t(w) - 1);
  JBIG2PackedBitmapFree(&map);
  return density < 0.085 ? 0 : 2;
}

}  // namespace

// Bounds are inclusive and in cells. The answer is 2 for a halftone area, 0 for one large symbol,
// 1 to leave the pixels in the residue and 255 on failure. Order matters: the texture test sees
// only boxes with a density of 0.12 to 0.25 and no solid square found. As an example, 1500 black
// cells in a 60 x 40 box fill 0.625, below 0.7, and give 0 at once.
int JBIG2ClassifyArea(JBIG2AreaDetector* d, int32_t top, int32_t bottom, int32_t left,
                      int32_t right, int32_t cells) {
  const double box = double(bottom - top + 1) * double(right - left + 1);
  if (double(cells) / box < 0.7) return 0;
  const JBIG2PackedBitmap* p = d->page;
  const int32_t y0 = kCell * top, y1 = std::min(kCell * (bottom + 1), int32_t(p->height) - 1);
  const int32_t x0 = kCell * left, x1 = std::min(kCell * (right + 1), int32_t(p->width) - 1);
  const double x = JBIG2TransitionDensity(p, y0, y1, x0, x1);
  if (x > 0.25) return 2;
  if (HasSolidSquare(p, y0, y1, x0, x1)) return x > 0.14 ? 2 : 0;
  if (x < 0.12) return 1;
  return DiagonalTextureTest(p, y0, y1, x0, x1);
}

namespace {

struct Group {
  int32_t top, bottom, left, right, cells;
};

int32_t TakeHalftoneArea(JBIG2AreaDetector* d, const Group& g, uint8_t* visited) {
  const JBIG2PackedBitmap* p = d->page;
  const int32_t y0 = kCell * g.top, y1 = std::min(kCell * (g.bottom + 1), int32_t(p->height) - 1);
  const int32_t x0 = kCell * g.left, x1 = std::min(kCell * (g.right + 1), int32_t(p->width) - 1);
  // Grows by five. The records are copied whole, so their bitmaps pass to the new array and only
  // the old array is freed.
  if (d->areaCount == d->areaCapacity) {
    const int64_t capacity = int64_t(d->areaCapacity) + 5;
    auto* grown = static_cast<JBIG2HalftoneArea*>(
        JBIG2Calloc(uint64_t(capacity), sizeof(JBIG2HalftoneArea)));
    if (!grown) return kJBIG2NoMemory;
    if (d->areaCount) std::memcpy(grown, d->areas, size_t(d->areaCount) * sizeof *grown);
    JBIG2Free(d->areas);
    d->areas = grown;
    d->areaCapacity = static_cast<int32_t>(capacity);
  }
  JBIG2HalftoneArea& a = d->areas[d->areaCount];
  if (JBIG2PackedBitmapInit(&a.bitmap, uint32_t(x1 - x0 + 1), uint32_t(y1 - y0 + 1)) != kJBIG2Ok)
    return kJBIG2NoMemory;
  a.y = y0;
  a.x = x0;
  ++d->areaCount;
  // Moves black pixels of the box out of the residue, whichever group they belong to, so that no
  // later group can take them as well.
  for (int32_t y = y0; y < y1; ++y)
    for (int32_t x = x0; x < x1; ++x)
      if (PixelAt(&d->residue, y, x)) {
        PixelSet(&a.bitmap, y - y0, x - x0, true);
        PixelSet(&d->residue, y, x, false);
      }
  const uint32_t mw = d->cellMap.width;
  for (int32_t r = g.top; r <= g.bottom; ++r)
    for (int32_t c = g.left; c < g.right; ++c) visited[int64_t(r) * mw + c] = 1;
  return kJBIG2Ok;
}

int32_t TakeLargeSymbol(JBIG2AreaDetector* d, const Group& g, const JBIG2PointList& cells,
                        JBIG2SymbolStore* store, JBIG2InstanceList* instances) {
  const JBIG2PackedBitmap* p = d->page;
  const int32_t y0 = kCell * g.top, y1 = std::min(kCell * (g.bottom + 1), int32_t(p->height) - 1);
  const int32_t x0 = kCell * g.left, x1 = std::min(kCell * (g.right + 1), int32_t(p->width) - 1);
  JBIG2Component* comp = JBIG2ComponentNew(x1 - x0 + 1, y1 - y0 + 1);
  if (!comp) return kJBIG2NoMemory;
  comp->pixelCount = g.cells;
  // Unlike a halftone area, a symbol takes pixels only from the group's own cells; other marks
  // inside its box stay in the residue.
  for (int32_t i = 0; i < cells.count; ++i) {
    const int32_t cr = cells.points[2 * i], cc = cells.points[2 * i + 1];
    for (int32_t y = kCell * cr; y < kCell * cr + kCell && y < int32_t(p->height); ++y)
      for (int32_t x = kCell * cc; x < kCell * cc + kCell && x < int32_t(p->width); ++x)
        if (PixelAt(&d->residue, y, x)) {
          comp->grid[int64_t(y - y0) * comp->width + (x - x0)] = 1;
          PixelSet(&d->residue, y, x, false);
        }
  }
  // Once added, the component is left to the store; a negative index means it was not taken, so it
  // is freed here.
  const int32_t index = JBIG2SymbolStoreAdd(store, comp, 0, false);
  if (index < 0) {
    JBIG2ComponentDelete(comp);
    return kJBIG2NoMemory;
  }
  return JBIG2InstanceListAdd(instances, x0, y0, index);
}

}  // namespace

// Builds the cell map, copies the page to the residue and flood-fills the map into groups. Large
// groups move from the residue to d->areas or to the store and instance list; the page itself is
// not changed, and the residue keeps the pixels no group took.
int32_t JBIG2FindLargeAreas(JBIG2AreaDetector* d, bool halftone, JBIG2SymbolStore* store,
                            JBIG2InstanceList* instances) {
  if (!d->page || !d->page->data) return kJBIG2BadArgument;
  if (halftone && !d->areas) return kJBIG2BadArgument;
  int32_t code = JBIG2AreaDetectorCellMap(d);
  if (code != kJBIG2Ok) return code;
  JBIG2PackedBitmapFree(&d->residue);
  if (JBIG2PackedBitmapInit(&d->residue, d->page->width, d->page->height) != kJBIG2Ok)
    return kJBIG2NoMemory;
  if (d->page->height && d->page->stride)
    std::memcpy(d->residue.data, d->page->data, size_t(d->page->height) * size_t(d->page->stride));
  const JBIG2PackedBitmap& m = d->cellMap;
  const int32_t mw = int32_t(m.width), mh = int32_t(m.height);
  auto* visited = static_cast<uint8_t*>(JBIG2Calloc(uint64_t(mw) * uint64_t(mh) + 1, 1));
  if (!visited) return kJBIG2NoMemory;
  JBIG2PointList cells;
  JBIG2PointListInit(&cells, 1000);
  static const int kR[4] = {0, -1, 0, 1}, kC[4] = {1, 0, -1, 0};
  for (int32_t r = 0; r < mh && code == kJBIG2Ok; ++r) {
    for (int32_t c = 0; c < mw && code == kJBIG2Ok; ++c) {
      uint8_t& seen = visited[int64_t(r) * mw + c];
      if (seen) continue;
      seen = 1;
      if (!PixelAt(&m, r, c)) continue;
      cells.count = 0;
      if (JBIG2PointListAdd(&cells, r, c) != kJBIG2Ok) {
        code = kJBIG2NoMemory;
        break;
      }
      Group g{r, r, c, c, 0};
      // The list is also the queue: cells added below raise cells.count, so the loop runs until
      // the group stops growing. Neighbours are marked before their colour is tested, so a cell is
      // added at most once.
      for (int32_t i = 0; i < cells.count && code == kJBIG2Ok; ++i) {
        const int32_t pr = cells.points[2 * i], pc = cells.points[2 * i + 1];
        for (int k = 0; k < 4; ++k) {
          const int32_t nr = pr + kR[k], nc = pc + kC[k];
          if (nr < 0 || nr >= mh || nc < 0 || nc >= mw || visited[int64_t(nr) * mw + nc]) continue;
          visited[int64_t(nr) * mw + nc] = 1;
          if (!PixelAt(&m, nr, nc)) continue;
          if (JBIG2PointListAdd(&cells, nr, nc) != kJBIG2Ok) {
            code = kJBIG2NoMemory;
            break;
          }
          g.top = std::min(g.top, nr), g.bottom = std::max(g.bottom, nr);
          g.left = std::min(g.left, nc), g.right = std::max(g.right, nc);
        }
      }
      if (code != kJBIG2Ok) break;
      g.cells = cells.count;
      // A group must pass all three limits: at least 126 cells, 26 rows and 51 columns, which is
      // 104 by 204 pixels. A full group 60 cells wide and 20 high has 1200 cells but stays in the
      // residue for its height.
      if (g.cells <= 125 || g.bottom - g.top + 1 <= 25 || g.right - g.left + 1 <= 50) continue;
      // Without halftone a large group always becomes a symbol. Kind 1 has no branch below, so its
      // pixels stay in the residue.
      const int kind = halftone ? JBIG2ClassifyArea(d, g.top, g.bottom, g.left, g.right, g.cells) : 0;
      if (kind == 255)
        code = kJBIG2BadArgument;
      else if (kind == 2)
        code = TakeHalftoneArea(d, g, visited);
      else if (kind == 0)
        code = TakeLargeSymbol(d, g, cells, store, instances);
    }
  }
  JBIG2PointListFree(&cells);
  JBIG2Free(visited);
  return code;
}

// ---- Pattern dictionary and halftone region data ----------------------------------------------

int32_t JBIG2PatternDictWriteData(JBIG2ByteBuffer* output) {
  // 17 clustered-dot 4 x 4 patterns, pattern g with g black pixels, coded once and kept.
  static const uint8_t kPatterns[31] = {0x00, 0x04, 0x04, 0x00, 0x00, 0x00, 0x10, 0x9E,
                                        0x52, 0x76, 0x0B, 0xA7, 0x63, 0x02, 0x6E, 0x19,
                                        0x93, 0x21, 0x68, 0x5F, 0xFF, 0x45, 0x86, 0x0D,
                                        0x43, 0xE9, 0xDE, 0x28, 0xDF, 0xFF, 0xAC};
  // The cell values of JBIG2HalftoneRegionWriteData, 0 to 16, count black pixels and so choose
  // among these patterns.
  return JBIG2ByteBufferPutBytes(output, kPatterns, sizeof kPatterns);
}

// planes[0] is the lowest plane. The planes share one encoder and are flushed once, after the
// last, so they form a single run of coded data. The context table is freed on failure too.
int32_t JBIG2HalftoneCodePlanes(JBIG2ByteBuffer* output, JBIG2Bitmap* const* planes, int count) {
  if (!output || !planes) return 10;
  JBIG2MQEncoder e{};
  int32_t code = JBIG2MQEncoderStart(&e, output);
  if (code == kJBIG2Ok) code = JBIG2ContextTableCreate(&e, 16);
  // Most significant plane first; one set of contexts for all planes.
  for (int j = count - 1; j >= 0 && code == kJBIG2Ok; --j)
    code = JBIG2GenericEncode(&e, planes[j]->height, planes[j]->width, planes[j]);
  if (code == kJBIG2Ok) code = JBIG2MQFlush(&e);
  JBIG2ContextTableFree(&e);
  return code;
}

int32_t JBIG2HalftoneRegionWriteData(JBIG2ByteBuffer* output, const JBIG2HalftoneArea* area) {
  const JBIG2PackedBitmap* a = &area->bitmap;
  if (!a->data) return kJBIG2BadArgument;
  // The division drops the odd pixel that the inclusive end adds: a group 60 cells wide inside the
  // page has a 241-pixel bitmap and gw = 60.
  const uint32_t gw = a->width / 4, gh = a->height / 4;
  int32_t code = JBIG2ByteBufferPutInt(output, a->width, 4);
  if (code == kJBIG2Ok) code = JBIG2ByteBufferPutInt(output, a->height, 4);
  if (code == kJBIG2Ok) code = JBIG2ByteBufferPutInt(output, uint32_t(area->x), 4);
  if (code == kJBIG2Ok) code = JBIG2ByteBufferPutInt(output, uint32_t(area->y), 4);
  if (code == kJBIG2Ok) code = JBIG2ByteBufferPutByte(output, 0x00);
  if (code == kJBIG2Ok) code = JBIG2ByteBufferPutByte(output, 0x00);
  if (code == kJBIG2Ok) code = JBIG2ByteBufferPutInt(output, gw, 4);
  if (code == kJBIG2Ok) code = JBIG2ByteBufferPutInt(output, gh, 4);
  if (code == kJBIG2Ok) code = JBIG2ByteBufferPutInt(output, 0, 4);
  if (code == kJBIG2Ok) code = JBIG2ByteBufferPutInt(output, 0, 4);
  if (code == kJBIG2Ok) code = JBIG2ByteBufferPutInt(output, 1024, 2);
  if (code == kJBIG2Ok) code = JBIG2ByteBufferPutInt(output, 0, 2);
  if (code != kJBIG2Ok) return code;
  JBIG2Bitmap* planes[5] = {};
  for (int j = 0; j < 5 && code == kJBIG2Ok; ++j) planes[j] = JBIG2BitmapNew(gw, gh, 0, &code);
  if (code == kJBIG2Ok) {
    for (uint32_t m = 0; m < gh; ++m)
      for (uint32_t n = 0; n < gw; ++n) {
        // Counts the cell's black pixels; the most is 16, binary 10000, hence five planes.
        uint32_t v = 0;
        for (uint32_t y = 4 * m; y < 4 * m + 4; ++y)
          for (uint32_t x = 4 * n; x < 4 * n + 4; ++x) v += PixelAt(a, y, x);
        // Gray code: plane 4 is bit 4, plane j is bit j XOR bit j + 1.
        for (int j = 0; j < 5; ++j) {
          // v = 6 (00110) becomes 00101 and v = 7 (00111) becomes 00100, so counts one apart
          // differ in a single plane.
          const uint32_t bit = j == 4 ? (v >> 4) & 1 : ((v >> j) ^ (v >> (j + 1))) & 1;
          if (bit)
            planes[j]->rows[int64_t(m) * planes[j]->stride + (n >> 3)] |=
                static_cast<uint8_t>(0x80 >> (n & 7));
        }
      }
    code = JBIG2HalftoneCodePlanes(output, planes, 5);
  }
  for (JBIG2Bitmap* p : planes) JBIG2BitmapDelete(p);
  return code;
}

// Pattern dictionaries and halftone regions: the gray-scale planes and the pattern grid.
#include <cstring>

#include "images/jbig2/jbig2_private.h"

// Decodes pattern dictionaries and draws halftone regions from them. A dictionary is coded as one
// wide bitmap, which is cut into equal patterns held by s->patterns; the list owns them and is
// released here. A halftone region needs exactly one referred dictionary, already decoded: it
// reads one bit plane per bit of the pattern index, each with one pixel per grid cell, and
// composes the chosen pattern at each cell that touches the region. The finished region then goes
// to the page as other regions do.
void JBIG2PatternListFree(JBIG2PatternList* list) {
  if (!list) return;
  for (uint32_t i = 0; i < list->count; ++i) JBIG2BitmapDelete(list->patterns[i]);
  JBIG2Free(list->patterns);
  JBIG2Free(list);
}

int32_t JBIG2PatternDictDecode(JBIG2Segment* s) {
  JBIG2SegmentRewind(s);
  JBIG2ByteReader* r = &s->reader;
  const uint8_t flags = JBIG2ByteReaderReadByte(r);
  const uint8_t width = JBIG2ByteReaderReadByte(r);
  const uint8_t height = JBIG2ByteReaderReadByte(r);
  const uint32_t grayMax = JBIG2ByteReaderReadInt(r, 4);
  if (r->overrun) return kJBIG2Unsupported;
  if (width == 0 || height == 0) return kJBIG2EmptyPattern;
  // Taken in 64 bits, since a grayMax of 0xFFFFFFFF would otherwise wrap to a count of 0.
  const uint64_t count = uint64_t(grayMax) + 1;
  // Keeps the bitmap's width, and each g * width below, within int32_t. A grayMax of 16 with width
  // 8 gives 17 patterns in 136 columns.
  if (count * width > INT32_MAX) return kJBIG2Unsupported;
  int32_t code;
  JBIG2Bitmap* collective = JBIG2BitmapNew(static_cast<uint32_t>(count * width), height, 0, &code);
  if (!collective) return code;
  if (flags & 1) {
    r->bitIndex = 8;
    code = JBIG2MMRDecode(r, collective, false);
  } else {
    JBIG2GenericParams p{};
    p.width = collective->width;
    p.height = height;
    p.gbTemplate = (flags >> 1) & 3;
    // The first adaptive pixel sits one pattern to the left (8-bit, as the coder holds it).
    const int8_t at[8] = {static_cast<int8_t>(-int(width)), 0, -3, -1, 2, -2, -2, -2};
    // With at[1] = 0 the adaptive pixels are never nominal, so JBIG2GenericDecode takes its
    // general loop here.
    std::memcpy(p.at, at, sizeof at);
    code = JBIG2WithArithDecoder(
        r, [&](JBIG2ArithDecoder* d) { return JBIG2GenericDecode(d, &p, collective); });
  }
  JBIG2PatternList* list = nullptr;
  if (code == kJBIG2Ok) {
    list = static_cast<JBIG2PatternList*>(JBIG2Calloc(1, sizeof(JBIG2PatternList)));
    if (list) list->patterns = static_cast<JBIG2Bitmap**>(JBIG2Calloc(count, sizeof(JBIG2Bitmap*)));
    if (!list || !list->patterns) code = kJBIG2NoMemory;
  }
  if (code == kJBIG2Ok) {
    list->capacity = static_cast<uint32_t>(count);
    list->width = width;
    list->height = height;
    for (uint64_t g = 0; g < count; ++g) {
      JBIG2Bitmap* pattern =
          JBIG2BitmapExtract(collective, static_cast<int32_t>(g * width), 0, width, height);
      if (!pattern) {
        code = kJBIG2NoMemory;
        break;
      }
      // The count grows only as patterns are stored, so after a failure JBIG2PatternListFree
      // deletes just those that exist.
      list->patterns[list->count++] = pattern;
    }
  }
  JBIG2BitmapDelete(collective);
  if (code != kJBIG2Ok) {
    JBIG2PatternListFree(list);
    return code;
  }
  // The old list is replaced only after success; a failed repeat leaves it in place.
  JBIG2PatternListFree(s->patterns);
  s->patterns = list;
  return kJBIG2Ok;
}

namespace {

// The region's header fields. Positions and steps are in 1/256 pixel: with gridX = gridY = stepY =
// 0 and stepX = 2048, cell (0, 3) lies at x = 6144 >> 8 = 24 and cell (1, 0) at y = 8.
struct Halftone {
  uint8_t mmr, gTemplate, enableSkip, combOp, defaultPixel;
  uint32_t gridWidth, gridHeight;
  int32_t gridX, gridY;
  uint16_t stepX, stepY;

  // Top-left corner of cell (m, n): row m, column n, from 1/256-pixel grid units.
  void Place(uint32_t m, uint32_t n, int64_t* x, int64_t* y) const {
    *x = (int64_t(gridX) + int64_t(m) * stepY + int64_t(n) * stepX) >> 8;
    *y = (int64_t(gridY) + int64_t(m) * stepX - int64_t(n) * stepY) >> 8;
  }
};

// Cells whose pattern lies wholly outside the region.
int32_t SkipBitmap(const Halftone& h, const JBIG2PatternList* patterns, const JBIG2Bitmap* region,
                   JBIG2Bitmap** out) {
  int32_t code;
  JBIG2Bitmap* skip = JBIG2BitmapNew(h.gridWidth, h.gridHeight, 0, &code);
  if (!skip) return code;
  for (uint32_t m = 0; m < h.gridHeight; ++m) {
    uint8_t* row = skip->rows + int64_t(m) * skip->stride;
    for (uint32_t n = 0; n < h.gridWidth; ++n) {
      int64_t x, y;
      h.Place(m, n, &x, &y);
      // A pattern 8 wide at x = -8 covers columns -8 to -1 and is outside, hence <= 0. The drawing
      // loop applies the same test, so the gray value 0 of a skipped cell is never drawn.
      if (x + patterns->width <= 0 || x >= region->width || y + patterns->height <= 0 ||
          y >= region->height) {
        row[n >> 3] |= static_cast<uint8_t>(0x80 >> (n & 7));
      }
    }
  }
  *out = skip;
  return kJBIG2Ok;
}

// Decodes the planes, most significant first, and turns them from Gray code into binary.
int32_t DecodePlanes(const Halftone& h, JBIG2ByteReader* r, const JBIG2Bitmap* skip,
                     JBIG2Bitmap** planes, uint32_t count) {
  int32_t code = kJBIG2Ok;
  for (uint32_t j = 0; j < count; ++j) {
    planes[j] = JBIG2BitmapNew(h.gridWidth, h.gridHeight, 0, &code);
    // Planes already made stay in the array, and the caller deletes them.
    if (!planes[j]) return code;
  }
  JBIG2GenericParams p{};
  p.width = h.gridWidth;
  p.height = h.gridHeight;
  p.gbTemplate = h.gTemplate;
  p.useSkip = h.enableSkip;
  // Reaches only the arithmetic planes; the MMR branch does not use p.
  p.skip = skip;
  const int8_t at[8] = {static_cast<int8_t>(h.gTemplate <= 1 ? 3 : 2), -1, -3, -1, 2, -2, -2, -2};
  std::memcpy(p.at, at, sizeof at);
  // Turns plane j into binary by XOR with plane j + 1, which must be binary already, so planes are
  // handled from the top down. Gray code 110 becomes 1, 1^1 = 0, 0^0 = 0, that is 4. The top plane
  // needs no change.
  auto gray = [&](uint32_t j) {
    if (j + 1 < count) {
      JBIG2Bitmap* b = planes[j];
      const JBIG2Bitmap* above = planes[j + 1];
      for (uint32_t y = 0; y < b->height; ++y) {
        uint8_t* row = b->rows + int64_t(y) * b->stride;
        const uint8_t* other = above->rows + int64_t(y) * above->stride;
        for (int32_t k = 0; k < b->rowBytes; ++k) row[k] ^= other[k];
      }
    }
  };
  if (h.mmr) {
    // The code is tested before j is decremented; the body sees count - 1 down to 0 and stops at
    // the first failure.
    for (uint32_t j = count; code == kJBIG2Ok && j-- > 0;) {
      r->bitIndex = 8;
      code = JBIG2MMRDecode(r, planes[j], true);
      r->bitIndex = 8;
      if (code == kJBIG2Ok) gray(j);
    }
    return code;
  }
  // One decoder serves all the planes, so the contexts adapted on one plane carry over to the
  // next.
  return JBIG2WithArithDecoder(r, [&](JBIG2ArithDecoder* d) {
    int32_t c = kJBIG2Ok;
    for (uint32_t j = count; c == kJBIG2Ok && j-- > 0;) {
      c = JBIG2GenericDecode(d, &p, planes[j]);
      if (c == kJBIG2Ok) gray(j);
    }
    return c;
  });
}

}  // namespace

int32_t JBIG2HalftoneRegionDecode(JBIG2Segment* s, JBIG2Bitmap* page, const JBIG2PageInfo* info) {
  int32_t code = JBIG2BeginRegion(s, page, info);
  if (code != kJBIG2Ok) return code;
  JBIG2ByteReader* r = &s->reader;
  Halftone h{};
  const uint8_t flags = JBIG2ByteReaderReadByte(r);
  h.mmr = flags & 1;
  h.gTemplate = (flags >> 1) & 3;
  h.enableSkip = (flags >> 3) & 1;
  h.combOp = (flags >> 4) & 7;
  h.defaultPixel = (flags >> 7) & 1;
  h.gridWidth = JBIG2ByteReaderReadInt(r, 4);
  h.gridHeight = JBIG2ByteReaderReadInt(r, 4);
  h.gridX = static_cast<int32_t>(JBIG2ByteReaderReadInt(r, 4));
  h.gridY = static_cast<int32_t>(JBIG2ByteReaderReadInt(r, 4));
  h.stepX = static_cast<uint16_t>(JBIG2ByteReaderReadInt(r, 2));
  h.stepY = static_cast<uint16_t>(JBIG2ByteReaderReadInt(r, 2));
  if (r->overrun) return kJBIG2Unsupported;
  // Type 16 is a pattern dictionary; without its decoded patterns there is nothing to draw.
  if (s->resolvedCount != 1 || s->resolved[0]->type != 16 || !s->resolved[0]->patterns)
    return kJBIG2WrongReferred;
  const JBIG2PatternList* patterns = s->resolved[0]->patterns;
  if (patterns->count == 0) return kJBIG2WrongReferred;
  // The background must be laid before any cell is composed over it.
  code = JBIG2RegionFill(s, h.defaultPixel);
  if (code != kJBIG2Ok) return code;

  JBIG2Bitmap* skip = nullptr;
  if (h.enableSkip) code = SkipBitmap(h, patterns, s->region, &skip);
  const uint8_t bits = JBIG2CodeLength(patterns->count);
  // All null at first, so the cleanup loop meets no uninitialised pointer when fewer planes were
  // made.
  JBIG2Bitmap* planes[32] = {};
  if (code == kJBIG2Ok) code = DecodePlanes(h, r, skip, planes, bits);
  if (code == kJBIG2Ok) {
    for (uint32_t m = 0; m < h.gridHeight; ++m) {
      for (uint32_t n = 0; n < h.gridWidth; ++n) {
        // A grid of millions of cells may lie almost wholly off the region: such a cell draws
        // nothing, so its gray value is not worth gathering from the planes.
        int64_t x, y;
        h.Place(m, n, &x, &y);
        if (x + patterns->width <= 0 || x >= s->region->width || y + patterns->height <= 0 ||
            y >= s->region->height)
          continue;
        uint32_t gray = 0;
        // Plane j supplies bit j: planes 0 and 2 set give pattern 5.
        for (uint32_t j = 0; j < bits; ++j)
          gray |= uint32_t(JBIG2BitmapGetPixel(planes[j], n, m)) << j;
        // A value past the patterns draws the last one.
        if (gray >= patterns->count) gray = patterns->count - 1;
        // The region's size is unsigned 32-bit, so passing the overlap test does not ensure that x
        // and y survive the casts below.
        if (x < INT32_MIN || x > INT32_MAX || y < INT32_MIN || y > INT32_MAX) continue;
        JBIG2BitmapCompose(s->region, patterns->patterns[gray], static_cast<int32_t>(x),
                           static_cast<int32_t>(y), h.combOp);
      }
    }
  }
  // Runs before the code is tested, so planes and skip bitmap are released on failure too.
  for (JBIG2Bitmap* plane : planes) JBIG2BitmapDelete(plane);
  JBIG2BitmapDelete(skip);
  if (code != kJBIG2Ok) return code;
  JBIG2EndRegion(s, page, info);
  return kJBIG2Ok;
}

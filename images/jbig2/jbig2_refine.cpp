// Generic refinement decoding and refinement region segments.
#include "images/jbig2/jbig2_private.h"

namespace {

// Context of one pixel; reference pixels are taken at the pixel's position minus (dx, dy).
inline uint32_t Context(const JBIG2RefineParams* p, const JBIG2Bitmap* b, int64_t x, int64_t y) {
  const JBIG2Bitmap* r = p->reference;
  const int64_t rx = x - p->dx, ry = y - p->dy;
  auto px = [&](int64_t dx, int64_t dy) {
    return uint32_t(JBIG2BitmapGetPixel(b, x + dx, y + dy));
  };
  auto rf = [&](int64_t dx, int64_t dy) {
    return uint32_t(JBIG2BitmapGetPixel(r, rx + dx, ry + dy));
  };
  // The bit order must agree with kSLTP: bit 8 is rf(0, 0) in template 0 and bit 6 is rf(1, 0) in
  // template 1. Only template 0 uses the positions in at, the first pair in the bitmap being
  // decoded and the second in the reference.
  if (p->grTemplate == 0) {
    return px(-1, 0) | px(1, -1) << 1 | px(0, -1) << 2 | px(p->at[0], p->at[1]) << 3 |
           rf(1, 1) << 4 | rf(0, 1) << 5 | rf(-1, 1) << 6 | rf(1, 0) << 7 | rf(0, 0) << 8 |
           rf(-1, 0) << 9 | rf(1, -1) << 10 | rf(0, -1) << 11 | rf(p->at[2], p->at[3]) << 12;
  }
  return px(-1, 0) | px(1, -1) << 1 | px(0, -1) << 2 | px(-1, -1) << 3 | rf(1, 1) << 4 |
         rf(0, 1) << 5 | rf(1, 0) << 6 | rf(0, 0) << 7 | rf(-1, 0) << 8 | rf(0, -1) << 9;
}

// The typical-prediction contexts, as the independent decoder reads them: template 0 with only
// the reference pixel under the pixel 1, template 1 with only the one right of it.
constexpr uint32_t kSLTP[2] = {0x100, 0x040};

// 0 or 1 when the 3 x 3 reference neighbourhood is uniform, else -1.
inline int Uniform(const JBIG2RefineParams* p, int64_t x, int64_t y) {
  const int64_t rx = x - p->dx, ry = y - p->dy;
  const int first = JBIG2BitmapGetPixel(p->reference, rx - 1, ry - 1);
  for (int dy = -1; dy <= 1; ++dy) {
    for (int dx = -1; dx <= 1; ++dx) {
      if (JBIG2BitmapGetPixel(p->reference, rx + dx, ry + dy) != first) return -1;
    }
  }
  return first;
}

}  // namespace

// Runs over the size of b; the width and height in p are not read. b must start zeroed, since only
// 1 pixels are stored, and each is stored at once because later contexts read it.
int32_t JBIG2RefinementDecode(JBIG2ArithDecoder* d, const JBIG2RefineParams* p, JBIG2Bitmap* b) {
  if (!p->reference) return kJBIG2BadArgument;
  int ltp = 0;
  for (uint32_t y = 0; y < b->height; ++y) {
    // The decoded bit toggles ltp instead of setting it: bits 1, 0, 1 turn prediction on for rows
    // 0 and 1 and off for row 2.
    if (p->tpgron) ltp ^= JBIG2ArithDecodeContext(d, kSLTP[p->grTemplate & 1]);
    uint8_t* row = b->rows + int64_t(y) * b->stride;
    for (uint32_t x = 0; x < b->width; ++x) {
      // With prediction on, a uniform neighbourhood gives the pixel without consuming a decision;
      // -1 means it must be decoded.
      int bit = ltp ? Uniform(p, x, y) : -1;
      if (bit < 0) bit = JBIG2ArithDecodeContext(d, Context(p, b, x, y));
      if (bit) row[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
    }
  }
  return kJBIG2Ok;
}

int32_t JBIG2RefinementRegionDecode(JBIG2Segment* s, JBIG2Bitmap* page, const JBIG2PageInfo* info) {
  const bool immediate = s->type != 40;
  if (immediate && (!page || !info)) return kJBIG2Unsupported;
  if (s->resolvedCount > 1) return kJBIG2Unsupported;
  JBIG2Segment* source = s->resolvedCount ? s->resolved[0] : nullptr;
  // The one reference must be an intermediate region whose pixels are still there.
  if (source &&
      (!JBIG2IsIntermediateRegion(source->type) || !source->region || source->regionUsed)) {
    return kJBIG2Unsupported;
  }
  // Without a source region the page is the reference, so here even an intermediate region needs
  // one.
  if (!source && !page) return kJBIG2Unsupported;
  int32_t code = JBIG2ReadRegionInfo(s);
  if (code != kJBIG2Ok) return code;
  JBIG2ByteReader* r = &s->reader;
  JBIG2RefineParams p{};
  const uint8_t flags = JBIG2ByteReaderReadByte(r);
  p.grTemplate = flags & 1;
  p.tpgron = (flags >> 1) & 1;
  p.width = s->region->width;
  p.height = s->region->height;
  if (p.grTemplate == 0) {
    for (int i = 0; i < 4; ++i) p.at[i] = static_cast<int8_t>(JBIG2ByteReaderReadByte(r));
  }
  // One check covers the flags and the at bytes, because overrun stays set after a short read.
  if (r->overrun) return kJBIG2Unsupported;
  JBIG2Bitmap* extracted = nullptr;
  if (source) {
    p.reference = source->region;
  } else {
    const JBIG2RegionInfo& ri = s->regionInfo;
    // The copy starts at the region's corner, so dx and dy can stay 0, as they do with a source
    // region.
    extracted = JBIG2BitmapExtract(page, static_cast<int32_t>(ri.x), static_cast<int32_t>(ri.y),
                                   ri.width, ri.height);
    if (!extracted) return kJBIG2NoMemory;
    p.reference = extracted;
  }
  code = JBIG2WithArithDecoder(
      r, [&](JBIG2ArithDecoder* d) { return JBIG2RefinementDecode(d, &p, s->region); });
  JBIG2BitmapDelete(extracted);
  // The source is used up even when decoding failed; a later segment that refers to it is then
  // refused by the check above.
  if (source) {
    // An intermediate region serves one refinement.
    JBIG2BitmapDelete(source->region);
    source->region = nullptr;
    source->regionUsed = 1;
  }
  if (code != kJBIG2Ok) return code;
  if (immediate) {
    // Without a source the region was refined from the page's own pixels, so it replaces them
    // instead of being combined with them.
    JBIG2ComposeRegion(page, s->region, s->regionInfo,
                       source ? (s->regionInfo.flags & 7) : kJBIG2Replace);
    JBIG2BitmapDelete(s->region);
    s->region = nullptr;
  }
  return kJBIG2Ok;
}

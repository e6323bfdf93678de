// Generic region decoding: region information, the arithmetic loops (five specialised for the
// nominal adaptive pixels, one general per template), MMR, and generic region segments.
#include <atomic>
#include <cstring>

#include "images/jbig2/jbig2_private.h"

namespace {

// Decodes bilevel regions row by row from the top, forming each pixel's context from pixels
// already decoded. JBIG2GenericDecode takes FastLoop when the adaptive pixels are nominal and
// GeneralLoop otherwise; both number the context bits alike, so they share one set of context
// tables. For whole segments, JBIG2BeginRegion reads the region information and allocates
// s->region, the decode fills it, and JBIG2EndRegion composes it onto the page and frees it unless
// the region is intermediate. The flag generalLoopsOnly is shared by all threads.
std::atomic<bool> generalLoopsOnly{false};

// Context number, by template, under which the row-repeat bit is decoded. It indexes the same
// tables as ordinary pixels, so the values must stay below 2^16, 2^13, 2^10 and 2^10 in turn.
constexpr uint32_t kSLTP[4] = {0x9B25, 0x0795, 0x00E5, 0x0195};

// Position relative to the pixel being decoded; a negative dy is a row above. Where dx is kAT, dy
// is instead the index of the adaptive pixel.
struct Offset {
  int8_t dx, dy;
};
// Compared only with the template lists, so an adaptive pixel whose real dx is 100 is not mistaken
// for a marker.
constexpr int8_t kAT = 100;  // marks an adaptive pixel in the lists below

// Context pixels of each template, bit 0 first; adaptive pixels are taken in order.
constexpr Offset kTemplate0[16] = {{-1, 0}, {-2, 0}, {-3, 0},  {-4, 0},  {kAT, 0}, {2, -1},
                                   {1, -1}, {0, -1}, {-1, -1}, {-2, -1}, {kAT, 1}, {kAT, 2},
                                   {1, -2}, {0, -2}, {-1, -2}, {kAT, 3}};
constexpr Offset kTemplate1[13] = {{-1, 0},  {-2, 0},  {-3, 0}, {kAT, 0}, {2, -1}, {1, -1}, {0, -1},
                                   {-1, -1}, {-2, -1}, {2, -2}, {1, -2},  {0, -2}, {-1, -2}};
constexpr Offset kTemplate2[10] = {{-1, 0},  {-2, 0},  {kAT, 0}, {1, -1}, {0, -1},
                                   {-1, -1}, {-2, -1}, {1, -2},  {0, -2}, {-1, -2}};
constexpr Offset kTemplate3[10] = {{-1, 0}, {-2, 0}, {-3, 0},  {-4, 0},  {kAT, 0},
                                   {1, -1}, {0, -1}, {-1, -1}, {-2, -1}, {-3, -1}};

// The leftmost pixel is the top bit: x = 10 gives byte 1 and mask 0x20. Pixels can only be set
// here, so rows must start out zero.
inline void SetPixel(uint32_t x, uint8_t* row) {
  row[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
}

inline bool Skipped(const JBIG2GenericParams* p, uint32_t x, uint32_t y) {
  return p->useSkip && p->skip && JBIG2BitmapGetPixel(p->skip, x, y);
}

// Returns true when the row was a copy of the row above.
inline bool TypicalRow(JBIG2ArithDecoder* d, const JBIG2GenericParams* p, JBIG2Bitmap* b,
                       uint8_t* row, int* ltp) {
  // The decoded bit toggles ltp, which lasts from row to row: bits 1, 0, 1 make two copied rows
  // and then a normally decoded one. Without tpgdon no bit may be read, or the decoder would fall
  // out of step.
  if (!p->tpgdon) return false;
  *ltp ^= JBIG2ArithDecodeContext(d, kSLTP[p->gbTemplate]);
  if (!*ltp) return false;
  // Row 0 copies the zero guard row.
  std::memcpy(row, row - b->stride, static_cast<size_t>(b->rowBytes));
  return true;
}

// Any template, any adaptive pixels, with or without skipping: every pixel's context is formed
// from bounds-checked reads.
template <int kTemplate>
void GeneralLoop(JBIG2ArithDecoder* d, const JBIG2GenericParams* p, JBIG2Bitmap* b) {
  const Offset* pixels = kTemplate == 0   ? kTemplate0
                         : kTemplate == 1 ? kTemplate1
                         : kTemplate == 2 ? kTemplate2
                                          : kTemplate3;
  // Must equal the length of the chosen list; it is also the number of context bits.
  constexpr int n = kTemplate == 0 ? 16 : kTemplate == 1 ? 13 : 10;
  Offset offsets[16];
  for (int i = 0; i < n; ++i) {
    offsets[i] = pixels[i];
    // at holds x, y pairs, so {kAT, 2} takes at[4] and at[5].
    if (pixels[i].dx == kAT) offsets[i] = {p->at[2 * pixels[i].dy], p->at[2 * pixels[i].dy + 1]};
  }
  int ltp = 0;
  for (uint32_t y = 0; y < b->height; ++y) {
    uint8_t* row = b->rows + int64_t(y) * b->stride;
    if (TypicalRow(d, p, b, row, &ltp)) continue;
    for (uint32_t x = 0; x < b->width; ++x) {
      // A skipped pixel takes nothing from the decoder and keeps the value it had in the bitmap.
      if (Skipped(p, x, y)) continue;
      uint32_t context = 0;
      for (int i = 0; i < n; ++i) {
        // Widened to signed 64 bits so that x = 0 with dx = -4 asks for column -4, not a wrapped
        // unsigned one.
        context |= static_cast<uint32_t>(JBIG2BitmapGetPixel(b, int64_t(x) + offsets[i].dx,
                                                             int64_t(y) + offsets[i].dy))
                   << i;
      }
      if (JBIG2ArithDecodeContext(d, context)) SetPixel(x, row);
    }
  }
}

// Big-endian whatever the platform, so bit 31 is the leftmost pixel; p needs no alignment but four
// readable bytes.
inline uint32_t Load32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// The nominal adaptive pixels of a template make its context three contiguous fields: the
// current row's last kCur pixels, row y-1 from x+kHi1 leftwards (kN1 pixels) and row y-2 from
// x+kHi2 leftwards (kN2 pixels). The rows above are read as 32-bit windows, 16 pixels at a time,
// from the guard rows and pad bytes where they run outside the bitmap.
template <int kCur, int kN1, int kHi1, int kN2, int kHi2, bool kSkip>
void FastLoop(JBIG2ArithDecoder* d, const JBIG2GenericParams* p, JBIG2Bitmap* b) {
  // Clears the leftmost pixel of each field before the shift, which would otherwise push it into
  // the next field. For <4, 7, 3, 5, 2> this is 0x0007 | 0x03F0 | 0x7800 = 0x7BF7, leaving out
  // bits 3, 10 and 15.
  constexpr uint32_t kKeep = ((1u << (kCur - 1)) - 1) | (((1u << (kN1 - 1)) - 1) << kCur) |
                             (kN2 ? ((1u << (kN2 - 1)) - 1) << (kCur + kN1) : 0);
  const int64_t stride = b->stride;
  const JBIG2Bitmap* skip = p->skip;
  uint8_t* const states = d->contexts->states;
  uint8_t* const mps = d->contexts->mps;
  const uint32_t sltp = kSLTP[p->gbTemplate];
  // The registers live in this local until JBIG2ArithStore; nothing may decode through d in
  // between.
  JBIG2ArithRegisters r = JBIG2ArithLoad(d);
  int ltp = 0;
  for (uint32_t y = 0; y < b->height; ++y) {
    uint8_t* row = b->rows + int64_t(y) * stride;
    if (p->tpgdon) {
      // The same toggle as in TypicalRow, but on the local registers, as those in d are out of
      // date here.
      ltp ^= JBIG2ArithDecode(r, &states[sltp], &mps[sltp]);
      if (ltp) {
        // Row 0 copies the zero guard row.
        std::memcpy(row, row - stride, static_cast<size_t>(b->rowBytes));
        continue;
      }
    }
    // Rows 0 and 1 reach up to two rows before b->rows, so that memory must be readable.
    const uint8_t* up1 = row - stride;
    const uint8_t* up2 = row - 2 * stride;
    const uint8_t* skipRow = kSkip ? skip->rows + int64_t(y) * skip->stride : nullptr;
    uint32_t context = 0;
    // Primes the field for x = 0; columns left of the bitmap stay 0. With kHi1 = 3 and kCur = 4,
    // column 3 goes to bit 4 and column 0 to bit 7.
    for (int i = 0; i < kN1; ++i) {
      const int x = kHi1 - i;
      if (x >= 0) context |= uint32_t((up1[x >> 3] >> (7 - (x & 7))) & 1) << (kCur + i);
    }
    for (int i = 0; i < kN2; ++i) {
      const int x = kHi2 - i;
      if (x >= 0) context |= uint32_t((up2[x >> 3] >> (7 - (x & 7))) & 1) << (kCur + kN1 + i);
    }
    for (int32_t k = 0; k < b->rowBytes; k += 2) {
      // Four bytes are loaded for 16 pixels because the context looks ahead: with kHi1 = 3 the
      // last step needs column 19 of the window.
      const uint32_t w1 = Load32(up1 + k);
      const uint32_t w2 = kN2 ? Load32(up2 + k) : 0;
      const uint32_t ws = kSkip ? Load32(skipRow + k) : 0;
      const int64_t left = int64_t(b->width) - int64_t(k) * 8;
      // A width of 20 gives 16 pixels at k = 0 and 4 at k = 2.
      const int n = left < 16 ? static_cast<int>(left) : 16;
      uint32_t out = 0;
      for (int m = 0; m < n; ++m) {
        uint32_t bit = 0;
        // A skipped pixel decodes nothing, yet still enters the context as 0.
        if (!kSkip || !((ws >> (31 - m)) & 1)) {
          bit = static_cast<uint32_t>(JBIG2ArithDecode(r, &states[context], &mps[context]));
        }
        out |= bit << (15 - m);
        // Moves the context on to pixel m + 1. For m = 0 and kHi1 = 3 the pixel entering from row
        // y-1 is column 4, bit 27 of w1.
        context = ((context & kKeep) << 1) | bit | (((w1 >> (31 - (m + 1 + kHi1))) & 1) << kCur);
        if (kN2) context |= ((w2 >> (31 - (m + 1 + kHi2))) & 1) << (kCur + kN1);
      }
      // The second byte may be the first pad byte; it receives only zero bits.
      row[k] = static_cast<uint8_t>(out >> 8);
      row[k + 1] = static_cast<uint8_t>(out);
    }
  }
  JBIG2ArithStore(d, r);
}

// FastLoop depends on this: in template 0, for example, (3, -1) and (-3, -1) extend the fixed
// pixels 2 to -2 of row y-1 into one unbroken run of seven.
bool Nominal(const JBIG2GenericParams* p) {
  switch (p->gbTemplate) {
    case 0:
      return p->at[0] == 3 && p->at[1] == -1 && p->at[2] == -3 && p->at[3] == -1 && p->at[4] == 2 &&
             p->at[5] == -2 && p->at[6] == -2 && p->at[7] == -2;
    case 1:
      return p->at[0] == 3 && p->at[1] == -1;
    default:
      return p->at[0] == 2 && p->at[1] == -1;
  }
}

}  // namespace

// Read once at the start of each decode, so a decode already running keeps its loop.
void JBIG2SetGeneralLoopsOnly(bool on) { generalLoopsOnly.store(on); }

int32_t JBIG2GenericDecode(JBIG2ArithDecoder* d, const JBIG2GenericParams* p, JBIG2Bitmap* b) {
  const bool skip = p->useSkip && p->skip;
  // Both loops index the skip bitmap with b's coordinates, FastLoop without bounds checks.
  if (skip && (p->skip->width != b->width || p->skip->height != b->height))
    return kJBIG2BadArgument;
  // Only template 0 has a fast loop that skips; other templates with a skip bitmap take the
  // general one.
  if (!generalLoopsOnly.load(std::memory_order_relaxed) && Nominal(p) &&
      (!skip || p->gbTemplate == 0)) {
    switch (p->gbTemplate) {
      case 0:
        if (skip) {
          FastLoop<4, 7, 3, 5, 2, true>(d, p, b);
        } else {
          FastLoop<4, 7, 3, 5, 2, false>(d, p, b);
        }
        return kJBIG2Ok;
      case 1:
        FastLoop<3, 6, 3, 4, 2, false>(d, p, b);
        return kJBIG2Ok;
      case 2:
        FastLoop<2, 5, 2, 3, 1, false>(d, p, b);
        return kJBIG2Ok;
      default:
        FastLoop<4, 6, 2, 0, 0, false>(d, p, b);
        return kJBIG2Ok;
    }
  }
  switch (p->gbTemplate) {
    case 0:
      GeneralLoop<0>(d, p, b);
      break;
    case 1:
      GeneralLoop<1>(d, p, b);
      break;
    case 2:
      GeneralLoop<2>(d, p, b);
      break;
    default:
      GeneralLoop<3>(d, p, b);
      break;
  }
  return kJBIG2Ok;
}

// Rewinds first, so a segment can be decoded again, and leaves the reader after the 17 bytes of
// region information, where the region's own flags begin.
int32_t JBIG2ReadRegionInfo(JBIG2Segment* s) {
  JBIG2SegmentRewind(s);
  JBIG2ByteReader* r = &s->reader;
  JBIG2RegionInfo& info = s->regionInfo;
  info.width = JBIG2ByteReaderReadInt(r, 4);
  info.height = JBIG2ByteReaderReadInt(r, 4);
  info.x = JBIG2ByteReaderReadInt(r, 4);
  info.y = JBIG2ByteReaderReadInt(r, 4);
  info.flags = JBIG2ByteReaderReadByte(r);
  // One check covers all the reads above, before their values size a bitmap.
  if (r->overrun) return kJBIG2Unsupported;
  int32_t code;
  JBIG2BitmapDelete(s->region);
  s->region = JBIG2BitmapNew(info.width, info.height, 0, &code);
  return s->region ? kJBIG2Ok : code;
}

int32_t JBIG2BeginRegion(JBIG2Segment* s, const JBIG2Bitmap* page, const JBIG2PageInfo* info) {
  // An intermediate region is never drawn here, so it alone may come without a page.
  if (!JBIG2IsIntermediateRegion(s->type) && (!page || !info)) return kJBIG2Unsupported;
  return JBIG2ReadRegionInfo(s);
}

void JBIG2EndRegion(JBIG2Segment* s, JBIG2Bitmap* page, const JBIG2PageInfo* info) {
  if (JBIG2IsIntermediateRegion(s->type)) return;
  // Bit 6 of the page flags lets the region choose its operator. Page flags 0x48 with region flags
  // 2 give 2; page flags 0x08 give 1 whatever the region says.
  const int32_t op = (info->flags & 0x40) ? (s->regionInfo.flags & 7) : ((info->flags >> 3) & 3);
  JBIG2ComposeRegion(page, s->region, s->regionInfo, op);
  JBIG2BitmapDelete(s->region);
  s->region = nullptr;
}

// The region was created filled with 0, so only another fill rebuilds it. The JBIG2Bitmap object
// stays the same, and pointers to it remain valid.
int32_t JBIG2RegionFill(JBIG2Segment* s, uint16_t fill) {
  if (!fill) return kJBIG2Ok;
  JBIG2BitmapFree(s->region);
  return JBIG2BitmapInit(s->region, s->regionInfo.width, s->regionInfo.height, fill);
}

void JBIG2ComposeRegion(JBIG2Bitmap* page, const JBIG2Bitmap* region, const JBIG2RegionInfo& info,
                        int32_t op) {
  // Placements are taken as signed, as the composition clips them.
  JBIG2BitmapCompose(page, region, static_cast<int32_t>(info.x), static_cast<int32_t>(info.y), op);
}

int32_t JBIG2GenericRegionDecode(JBIG2Segment* s, JBIG2Bitmap* page, const JBIG2PageInfo* info) {
  int32_t code = JBIG2BeginRegion(s, page, info);
  if (code != kJBIG2Ok) return code;
  JBIG2ByteReader* r = &s->reader;
  JBIG2GenericParams p{};
  const uint8_t flags = JBIG2ByteReaderReadByte(r);
  p.mmr = flags & 1;
  p.gbTemplate = (flags >> 1) & 3;
  p.tpgdon = (flags >> 3) & 1;
  p.width = s->region->width;
  p.height = s->region->height;
  if (!p.mmr) {
    // Template 0 has four adaptive pixels of two bytes each, the others one; with MMR these bytes
    // are absent.
    const int atBytes = p.gbTemplate == 0 ? 8 : 2;
    for (int i = 0; i < atBytes; ++i) p.at[i] = static_cast<int8_t>(JBIG2ByteReaderReadByte(r));
  }
  if (r->overrun) return kJBIG2Unsupported;
  if (p.mmr) {
    r->bitIndex = 8;
    code = JBIG2MMRDecode(r, s->region, false);
  } else {
    code = JBIG2WithArithDecoder(
        r, [&](JBIG2ArithDecoder* d) { return JBIG2GenericDecode(d, &p, s->region); });
  }
  // On failure the page is untouched and the region stays in s->region, where the next
  // JBIG2ReadRegionInfo deletes it.
  if (code != kJBIG2Ok) return code;
  JBIG2EndRegion(s, page, info);
  return kJBIG2Ok;
}

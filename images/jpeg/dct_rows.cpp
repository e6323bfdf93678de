// Output rows: each component's source line, chroma upsampling, interleaving and colour
// conversion through two packed tables.
#include <algorithm>
#include <cstring>

#include "images/jpeg/dct_codec.h"

namespace {

// Bits 8-10 of the sum decide: 000 the low byte, 001-011 above 255, 100-111 below 0. A table of
// the 2048 low-bit patterns spares the branches.
struct ClampTables {
  // Indexed by the low 11 bits of a sum, so a sum is read as -1024..1023. 300 has high part 1 and
  // gives 255; -5 becomes 2043, high part 7, and gives 0.
  uint8_t low11[2048];
  uint8_t plain[256 + 512 + 256];  // indexed by v + 512 for v in -512..511
  ClampTables() {
    for (int i = 0; i < 2048; ++i) {
      const int high = i >> 8;
      low11[i] = static_cast<uint8_t>(high == 0 ? i & 0xFF : (high < 4 ? 255 : 0));
    }
    for (int v = -512; v < 512; ++v)
      plain[v + 512] = static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
  }
};
// Filled during static initialisation, so a conversion must not run from another file's static
// initialiser.
const ClampTables kClamp;

// The mask also drops everything above bit 10, which lets callers add a whole packed table entry
// without first separating its green part.
inline uint8_t Clamp(int32_t s) { return kClamp.low11[s & 0x7FF]; }

// Sums of two samples' worth (-510..510).
inline uint8_t ClampPlain(int32_t v) { return kClamp.plain[v + 512]; }

// Each table entry packs two numbers: the red or blue offset modulo 2048 in bits 0-10, and the
// green share scaled by 2^20 from bit 12 up. Red and blue add the entry as it is and let Clamp
// mask off the rest. Green needs both entries: two low parts add up to at most 4094, so they never
// carry into bit 12. All inputs are taken by value, so o may be the pixel they came from.
inline void ToRgb(const int32_t* cbt, const int32_t* crt, int y, int cb, int cr, uint8_t* o) {
  const int32_t eb = cbt[cb], er = crt[cr];
  o[0] = Clamp(y + er);
  o[1] = Clamp(y - ((eb + er) >> 20));
  o[2] = Clamp(y + eb);
}

// Gives 255 minus each RGB colour without a separate subtraction: the tables built for transform 2
// already hold the 255, as -255 in the low parts and +255 in the green sum. With y 0 and neutral
// chroma, -y - er masks to 255.
inline void ToCmy(const int32_t* cbt, const int32_t* crt, int y, int cb, int cr, uint8_t* o) {
  const int32_t eb = cbt[cb], er = crt[cr];
  o[0] = Clamp(-y - er);
  o[1] = Clamp(((eb + er) >> 20) - y);
  o[2] = Clamp(-y - eb);
}

// The source line of a component for output line (line, sub-row).
uint32_t SourceLine(const DCTCodec* c, const DCTComponent& k, int line, int sub) {
  const int v = k.v, vmax = c->maxV;
  if (v == 1) return static_cast<uint32_t>(line);
  if (v == vmax) return static_cast<uint32_t>(line * v + sub);
  int s = sub;
  if (vmax == 4 && v == 3) {
    s = (sub + 1) >> 1;
  } else if (vmax == v + 1 || (vmax == 4 && v == 2)) {
    // Two lines over three sub-rows go 0, 0, 1; two over four go 0, 0, 1, 1.
    s = sub >> 1;
  }
  return static_cast<uint32_t>(line * v + s);
}

// The two output values of chroma sample i of n by the method; `after` stands for c[n].
inline void Pair(int method, const uint8_t* ch, uint32_t i, uint32_t n, int after, int* a, int* b) {
  // The first sample has no left neighbour and stands in for it. Its left step is then 0, so the
  // slope method gives a flat pair there.
  const int x = ch[i];
  if (method == kDCTUpsampleReplicate) {
    *a = *b = x;
  } else if (method == kDCTUpsampleAverage) {
    *a = x;
    *b = i + 1 < n ? (x + ch[i + 1] + 1) >> 1 : x;
  } else {
    const int p = i > 0 ? ch[i - 1] : x;
    const int nx = i + 1 < n ? ch[i + 1] : after;
    DCTSlopePair(p, x, nx, a, b);
  }
}

// Expects the components already interleaved at full width. With four components the fourth byte
// is stepped over and stays as it was.
void ConvertInPlace(const DCTCodec* c, uint8_t* row) {
  const uint32_t cols = c->columns;
  if (c->colorTransform == 1 && c->components == 3) {
    for (uint32_t x = 0; x < cols; ++x, row += 3)
      ToRgb(c->cbTable, c->crTable, row[0], row[1], row[2], row);
  } else if (c->colorTransform == 2 && c->components == 4) {
    for (uint32_t x = 0; x < cols; ++x, row += 4)
      ToCmy(c->cbTable, c->crTable, row[0], row[1], row[2], row);
  }
}

// Handles every sampling layout by expanding each component to full width inside the interleaved
// row, then converting in place. Chroma is widened by fixed patterns here; upsampleMethod is not
// consulted.
void GeneralRow(const DCTCodec* c, const uint8_t* const* src, uint8_t* row) {
  const int n = c->components;
  const uint32_t cols = c->columns;
  if (n == 1) {
    std::memcpy(row, src[0], cols);
    return;
  }
  const int hmax = c->maxH;
  if (hmax == 1) {
    for (uint32_t x = 0; x < cols; ++x) {
      for (int i = 0; i < n; ++i) row[x * n + i] = src[i][x];
    }
  } else {
    // Whole groups are written, so the row may run up to hmax - 1 pixels past the last column: 15
    // columns at hmax 2 write 16 pixels. The row buffer has to have room for them.
    const uint32_t groups = (cols + hmax - 1) / hmax;
    for (int i = 0; i < n; ++i) {
      const int h = c->comp[i].h;
      const uint8_t* s = src[i];
      uint8_t* o = row + i;
      for (uint32_t g = 0; g < groups; ++g, s += h) {
        uint8_t v[4];
        if (h == hmax) {
          for (int j = 0; j < h; ++j) v[j] = s[j];
        } else if (h == 1) {
          v[0] = v[1] = v[2] = v[3] = s[0];
        } else if (hmax == 3) {  // h 2
          v[0] = s[0], v[1] = static_cast<uint8_t>((s[0] + s[1] + 1) >> 1), v[2] = s[1];
        } else if (h == 2) {  // hmax 4
          v[0] = v[1] = s[0], v[2] = v[3] = s[1];
        } else {  // hmax 4, h 3
          v[0] = s[0], v[1] = v[2] = s[1], v[3] = s[2];
        }
        for (int j = 0; j < hmax; ++j, o += n) *o = v[j];
      }
    }
  }
  ConvertInPlace(c, row);
}

// Paths with chroma at half width: 1 (no transform), 3 (to RGB), 5 (to CMYK with black).
void HalfWidthRow(const DCTCodec* c, const uint8_t* const* src, uint8_t* row) {
  const uint32_t cols = c->columns;
  // An odd width still produces a full last pair, one pixel beyond the columns.
  const uint32_t n = (cols + 1) / 2;
  const int method = c->upsampleMethod;
  const uint8_t *y = src[0], *cb = src[1], *cr = src[2];
  const int path = c->fastPath;
  // Path 1 stays out of this shortcut because it has no colour transform, and then no colour
  // tables are allocated.
  if (method == kDCTUpsampleReplicate && path != 1) {
    // Both pixels of a pair share their chroma: one table lookup serves two.
    const int32_t *cbt = c->cbTable, *crt = c->crTable;
    uint8_t* o = row;
    for (uint32_t i = 0; i < n; ++i) {
      const int32_t eb = cbt[cb[i]], er = crt[cr[i]];
      // The green term depends on chroma alone, so it too is computed once for both pixels.
      const int32_t g = (eb + er) >> 20;
      const int y0 = y[2 * i], y1 = y[2 * i + 1];
      if (path == 3) {
        o[0] = Clamp(y0 + er), o[1] = Clamp(y0 - g), o[2] = Clamp(y0 + eb);
        o[3] = Clamp(y1 + er), o[4] = Clamp(y1 - g), o[5] = Clamp(y1 + eb);
        o += 6;
      } else {
        const uint8_t* k = src[3];
        o[0] = Clamp(-y0 - er), o[1] = Clamp(g - y0), o[2] = Clamp(-y0 - eb), o[3] = k[2 * i];
        o[4] = Clamp(-y1 - er), o[5] = Clamp(g - y1), o[6] = Clamp(-y1 - eb), o[7] = k[2 * i + 1];
        o += 8;
      }
    }
    return;
  }
  // The right neighbour of the last chroma sample. Path 1 reads the sample after the n used ones,
  // so the plane must be readable one byte past its last line. The other paths repeat the last
  // sample, which makes its slope pair flat.
  const int afterCb = path == 1 ? cb[n] : cb[n - 1];
  const int afterCr = path == 1 ? cr[n] : cr[n - 1];
  uint8_t* o = row;
  for (uint32_t i = 0; i < n; ++i) {
    int b0, b1, r0, r1;
    Pair(method, cb, i, n, afterCb, &b0, &b1);
    Pair(method, cr, i, n, afterCr, &r0, &r1);
    const int y0 = y[2 * i], y1 = y[2 * i + 1];
    if (path == 1) {
      // No clamp is needed before these casts: an average or a slope pair stays between the
      // samples it was made from.
      o[0] = static_cast<uint8_t>(y0), o[1] = static_cast<uint8_t>(b0),
      o[2] = static_cast<uint8_t>(r0);
      o[3] = static_cast<uint8_t>(y1), o[4] = static_cast<uint8_t>(b1),
      o[5] = static_cast<uint8_t>(r1);
      o += 6;
    } else if (path == 3) {
      // Pairs may leave 0-255 by the slope; the tables are indexed by clamped values.
      ToRgb(c->cbTable, c->crTable, y0, ClampPlain(b0), ClampPlain(r0), o);
      ToRgb(c->cbTable, c->crTable, y1, ClampPlain(b1), ClampPlain(r1), o + 3);
      o += 6;
    } else {
      const uint8_t* k = src[3];
      ToCmy(c->cbTable, c->crTable, y0, ClampPlain(b0), ClampPlain(r0), o);
      o[3] = k[2 * i];
      ToCmy(c->cbTable, c->crTable, y1, ClampPlain(b1), ClampPlain(r1), o + 4);
      o[7] = k[2 * i + 1];
      o += 8;
    }
  }
}

}  // namespace

// Splits x into two values x - d and x + d along the local slope. d is a quarter of the larger
// step or half of the smaller one, whichever is less, rounded. For 0, 100, 110 the steps are 100
// and 10, so d = (min(20, 100) + 2) >> 2 = 5 and the pair is 95, 105. At a peak, a valley or a
// flat side d stays 0, and the pair never leaves the range from p to n.
void DCTSlopePair(int p, int x, int n, int* first, int* second) {
  const int dl = x - p, dr = n - x;
  int d = 0;
  if (p < x && x < n) {
    d = (std::min(2 * std::min(dl, dr), std::max(dl, dr)) + 2) >> 2;
  } else if (dl < 0 && dr < 0) {
    d = (std::max(2 * std::max(dl, dr), std::min(dl, dr)) + 2) >> 2;
  }
  *first = x - d;
  *second = x + d;
}

// Needs colorTransform settled first, since the offsets differ between RGB and CMYK. Red and blue
// use 16 fraction bits, green uses 20.
void DCTBuildColorTables(DCTCodec* c) {
  const bool toCmyk = c->colorTransform == 2;
  // k is -128 * 116130 plus one half (32768), so i = 128 gives 0 for RGB. The CMYK constant is
  // lower by 255 << 16, which puts the -255 into both low parts.
  const int32_t k = static_cast<int32_t>(toCmyk ? 0xFE1EAF00u : 0xFF1DAF00u);
  // Holds the rounding half for the green sum of both tables, so crHigh must not add another. The
  // CMYK offset is larger by 255 << 20. Each high part also adds 2048 to round off the 12 bits
  // cleared by the mask.
  const int32_t cbGreenOffset = toCmyk ? 221724032 : 221724032 - 0xFF00000;
  for (int32_t i = 0; i < 256; ++i) {
    const int32_t cbHigh = (360853 * i + cbGreenOffset) & ~0xFFF;
    const int32_t cbLow = ((k + 116130 * i) >> 16) & 0x7FF;
    const int32_t crHigh = (748826 * i - 95847680) & ~0xFFF;
    const int32_t crLow = ((k + 91881 * i + 3103872) >> 16) & 0x7FF;
    c->cbTable[i] = cbHigh | cbLow;
    c->crTable[i] = crHigh | crLow;
  }
}

// Any transform other than 2 goes through the RGB formulas, so the tables must have been built for
// the same transform.
void DCTConvertPixel(const DCTCodec* c, int y, int cb, int cr, uint8_t out[3]) {
  if (c->colorTransform == 2) {
    ToCmy(c->cbTable, c->crTable, y, cb, cr, out);
  } else {
    ToRgb(c->cbTable, c->crTable, y, cb, cr, out);
  }
}

// Rows must be asked for in order: when sharing, the row buffer is input as well as output, and
// must still hold the line before, unaltered.
void DCTBuildRow(DCTCodec* c, int line, int sub) {
  const int n = c->components;
  uint8_t* row = c->rowBuffer;
  const uint32_t cols = c->columns;
  // The line below shares the chroma of the line above: its colours are those above moved by
  // the luminance difference, unless a colour above was clamped (its true value is lost).
  bool share = c->verticalShare && sub > 0;
  if (share && n >= 3 && c->colorTransform != 0) {
    const uint8_t* p = row;
    for (uint32_t x = 0; x < cols && share; ++x, p += n) {
      for (int i = 0; i < 3; ++i) {
        // 0 and 255 count as clamped even when they were exact; that only costs a full conversion.
        if (p[i] == 0 || p[i] == 255) share = false;
      }
    }
  }
  if (share) {
    const DCTComponent& k0 = c->comp[0];
    const uint8_t* y = k0.samples + uint64_t{SourceLine(c, k0, line, sub)} * k0.width;
    // Sharing requires sub > 0 and a full-size first component, so a line above exists within the
    // same MCU row.
    const uint8_t* above = y - k0.width;
    if (n == 2 || (n == 3 && c->colorTransform == 0)) {
      // Only the first component changes between the lines; the others are already in the row from
      // the line above.
      for (uint32_t x = 0; x < cols; ++x) row[x * n] = y[x];
    } else if (n == 3) {
      for (uint32_t x = 0; x < cols; ++x, row += 3) {
        const int d = y[x] - above[x];
        // A byte plus a difference of two bytes lies in -255..510, within the range of the plain
        // table.
        row[0] = ClampPlain(row[0] + d);
        row[1] = ClampPlain(row[1] + d);
        row[2] = ClampPlain(row[2] + d);
      }
    } else {
      const DCTComponent& k3 = c->comp[3];
      const uint8_t* black = k3.samples + uint64_t{SourceLine(c, k3, line, sub)} * k3.width;
      for (uint32_t x = 0; x < cols; ++x, row += 4) {
        // Inks fall as luminance rises, so the difference is taken the other way round. Black has
        // its own full-size samples and is copied.
        const int d = above[x] - y[x];
        for (int i = 0; i < 3; ++i) row[i] = ClampPlain(row[i] + d);
        row[3] = black[x];
      }
    }
    return;
  }
  const uint8_t* src[4] = {};
  for (int i = 0; i < n; ++i) {
    const DCTComponent& k = c->comp[i];
    src[i] = k.samples + uint64_t{SourceLine(c, k, line, sub)} * k.width;
  }
  switch (c->fastPath) {
    case 2:
      for (uint32_t x = 0; x < cols; ++x)
        ToRgb(c->cbTable, c->crTable, src[0][x], src[1][x], src[2][x], row + 3 * x);
      return;
    case 4:
      for (uint32_t x = 0; x < cols; ++x) {
        ToCmy(c->cbTable, c->crTable, src[0][x], src[1][x], src[2][x], row + 4 * x);
        row[4 * x + 3] = src[3][x];
      }
      return;
    case 1:
    case 3:
    case 5:
      HalfWidthRow(c, src, row);
      return;
    default:
      GeneralRow(c, src, row);
  }
}

// Word finding of versions 1 and 2: runs join a line by their cross extents, and when a line is
// complete its words are cut by character codes (the font's space codes, its punctuation names
// and the output types) and by the gaps between runs, then stored like the later versions' words.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "document/pd_doc.h"
#include "fonts/model/pd_font.h"
#include "fonts/model/pd_text_convert.h"
#include "support/core/as_errors.h"
#include "support/core/as_memory.h"
#include "support/text/as_text.h"
#include "text-extraction/wxe_finder_private.h"
#include "text-extraction/wxe_geometry.h"

namespace wxe_v12 {
namespace {

using namespace wxe_geometry;

constexpr ASInt32 kMaxWordBytes = 255;
constexpr ASUns16 kLineHyphenJoin = 0x20;  // the next line's first run continues the last word
constexpr ASUns16 kTypeDigit = 0x8;
constexpr ASUns16 kTypeHyphen = 0x20;
constexpr ASUns16 kTypeSoftHyphen = 0x40;
constexpr ASUns16 kTypeLigature = 0x80;
constexpr ASUns16 kTypeNumberSeparator = 0x600;
constexpr ASUns16 kTypeUnmapped = 0x1000;
constexpr ASUns16 kDecided = kWXEGlyphBreak | kWXEGlyphMerged | kWXEGlyphWhite | kWXEGlyphGapBreak;
constexpr ASInt32 kPDFDocCharSet = 255;
constexpr ASInt32 kHostCharSet = 0;

bool Simple(const WXERunRec* r) { return r->codeKind == kWXECodesSimple; }
bool Type0(const WXERunRec* r) {
  return r->codeKind == kWXECodesType0 || r->codeKind == kWXECodesType0ToUnicode;
}
bool WithToUnicode(const WXERunRec* r) {
  return r->codeKind == kWXECodesToUnicode || r->codeKind == kWXECodesType0ToUnicode;
}
bool Backwards(const WXERunRec* r) { return (r->flags & (kWXERunRightToLeft | kWXERunDown)) != 0; }
bool Turned(const WXERunRec* r) { return (r->flags & (kWXERunSkewed | kWXERunRotated)) != 0; }
double Height(const WXERunRec* r) { return D(r->crossExtent.top) - D(r->crossExtent.bottom); }

// The place of a glyph along its run's baseline, growing in the run's writing direction.
double Along(const WXERunRec* r, const WXEGlyphRec& g) {
  const double v = (r->flags & kWXERunHorizontalBaseline) ? D(g.x) : D(g.y);
  return Backwards(r) ? -v : v;
}
double AlongPoint(const WXERunRec* r, const ASFixedPoint& p) {
  const double v = (r->flags & kWXERunHorizontalBaseline) ? D(p.h) : D(p.v);
  return Backwards(r) ? -v : v;
}

// The output type of a simple font's byte.
ASUns16 ByteType(PDWordFinder f, const WXERunRec* r, ASUns8 b) {
  const WXEFontEncRec* rec = r->fontEncoding;
  if (!rec || !rec->codeToOutput || !f->charTypeTable) return 0;
  const ASInt16 v = rec->codeToOutput[b];
  return v >= 0 ? f->charTypeTable[v] : 0;
}

bool SpaceByte(const WXERunRec* r, ASUns8 b) { return WXEIsSpaceCode(r, b); }
bool CRByte(ASUns8 b) { return b == 13 || b == 10; }
bool RunOnlySpaces(const WXERunRec* r) {
  for (ASInt32 i = 0; i < r->count; ++i) {
    const WXEGlyphRec& g = r->glyphs[i];
    if (Simple(r)) {
      if (!SpaceByte(r, static_cast<ASUns8>(g.unit)) && !CRByte(static_cast<ASUns8>(g.unit)))
        return false;
    } else if (g.codeLength > 0 && !(g.charClass & (kWXECodeSpace | kWXECodeCR))) {
      return false;
    }
  }
  return true;
}
// A run of one CR: for fonts read through a code table, a code that maps to CR (code 13 of a
// subset font may well be a letter).
bool SingleCR(const WXERunRec* r) {
  if (Simple(r)) return r->count == 1 && r->glyphs[0].unit == 13;
  const WXEGlyphRec& g = r->glyphs[0];
  return r->count >= 1 && g.codeLength == r->count && (g.charClass & kWXECodeCR) &&
         g.codeUnit == 13;
}
bool StartsWithSpace(const WXERunRec* r) {
  if (r->count < 1) return false;
  const WXEGlyphRec& g = r->glyphs[0];
  return Simple(r) ? SpaceByte(r, static_cast<ASUns8>(g.unit)) : (g.charClass & kWXECodeSpace) != 0;
}

// ---- The line test ----

// True when R starts a new line after P; counts raised single characters on the way.
bool NewLine(PDWordFinder f, WXERunRec* p, WXERunRec* r) {
  bool same;
  if (Turned(p) || Turned(r)) {
    const bool skewed = ((p->flags | r->flags) & kWXERunSkewed) != 0;
    const bool bothRotated = (p->flags & r->flags & kWXERunRotated) != 0;
    if (!skewed || bothRotated) {
      same = QuadsIntersect(p->quad, r->quad);
    } else {
      const ASFixed pb = p->startPoint.v, pt = p->quad.tl.v;
      const ASFixed rb = r->startPoint.v, rt = r->quad.tl.v;
      same = pb == rb ||
             (std::min(rb, rt) <= std::max(pb, pt) && std::min(pb, pt) <= std::max(rb, rt));
    }
  } else {
    const double pb = D(p->crossExtent.bottom), pt = D(p->crossExtent.top);
    const double rb = D(r->crossExtent.bottom), rt = D(r->crossExtent.top);
    same = pb == rb || (rb < pt && pb < rt - (rt - rb) / 4);
  }
  if (same) return false;
  if (RunOnlySpaces(r)) r->flags |= kWXERunOnlySpaces;
  // A superscript typeset as a string of its own: typesetters that do this also split words.
  const double pb = D(p->crossExtent.bottom), pt = D(p->crossExtent.top);
  const double rb = D(r->crossExtent.bottom), rh = Height(r);
  if (!Turned(p) && !Turned(r) && rb > pt && rb - pb < 3 * rh && (r->count == 1 || p->count == 1)) {
    if (++f->lineState->raisedCount >= 2) f->stateFlags |= kWXEStateCreatorRoff;
  }
  return true;
}

// ---- Word-end decisions ----

struct Scan {
  PDWordFinder f;
  bool creator;
  bool wordOpen = false;
  double averageGap = 0;
};

void EndAfter(Scan& s, WXEGlyphRec& g, ASUns16 more = 0) {
  g.flags |= kWXEGlyphBreak | more;
  s.wordOpen = false;
}

// The glyph before index i: in the run, else the previous run's last.
WXEGlyphRec* Before(WXERunRec* r, ASInt32 i) {
  if (i > 0) return &r->glyphs[i - 1];
  for (WXERunRec* p = r->previous; p; p = p->previous)
    if (p->count > 0) return &p->glyphs[p->count - 1];
  return nullptr;
}

// White space at glyph i: the word before it ends at a gap.
void WhiteAt(Scan& s, WXERunRec* r, ASInt32 i) {
  r->glyphs[i].flags |= kWXEGlyphWhite;
  WXEGlyphRec* b = Before(r, i);
  if (b && !(b->flags & (kWXEGlyphWhite | kWXEGlyphMerged)))
    b->flags |= kWXEGlyphBreak | kWXEGlyphGapBreak;
  s.wordOpen = false;
}

// A gap after glyph i of the run (positive character spacing only).
bool GapAfter(const WXERunRec* r, ASInt32 i, ASInt32 next) {
  if (r->charSpacing <= 0 || next >= r->count) return false;
  const WXEGlyphRec& g = r->glyphs[i];
  const double q = D(r->averageAdvance) / 4;
  return Along(r, r->glyphs[next]) >= Along(r, g) + D(g.advance) + q;
}

void ScanSimple(Scan& s, WXERunRec* r, ASInt32 from, const WXERunRec* next, bool lineLast) {
  PDWordFinder f = s.f;
  const bool newRules = f->version == 2 && f->subVersion > 1;
  const ASInt32 n = r->count;
  for (ASInt32 i = from; i < n; ++i) {
    WXEGlyphRec& g = r->glyphs[i];
    const auto b = static_cast<ASUns8>(g.unit);
    if (CRByte(b)) {
      WhiteAt(s, r, i);
      continue;
    }
    if (SpaceByte(r, b)) {
      // A space squeezed between its neighbours by negative character spacing joins them.
      if (r->charSpacing < 0 && i > 0 && i < n - 1 && n >= 3 &&
          (newRules || r->glyphs[i + 1].unit != 13)) {
        const WXEGlyphRec& p = r->glyphs[i - 1];
        if (Along(r, r->glyphs[i + 1]) < Along(r, p) + D(p.advance) + D(g.advance) / 8) {
          g.flags |= kWXEGlyphMerged;
          continue;
        }
      }
      WhiteAt(s, r, i);
      continue;
    }
    const bool punct = r->punctuationFlags && r->punctuationFlags[b];
    if (!punct) {
      if (GapAfter(r, i, i + 1))
        EndAfter(s, g, kWXEGlyphGapBreak);
      else
        s.wordOpen = true;
      continue;
    }
    const ASUns16 type = ByteType(f, r, b);
    if (g.flags & kWXEGlyphLineEndHyphen) {
      if (s.creator)
        EndAfter(s, g);
      else
        s.wordOpen = true;
      continue;
    }
    if (i > 0 && i < n - 1 && (type & kTypeNumberSeparator) &&
        (ByteType(f, r, static_cast<ASUns8>(r->glyphs[i - 1].unit)) & kTypeDigit) &&
        (ByteType(f, r, static_cast<ASUns8>(r->glyphs[i + 1].unit)) & kTypeDigit)) {
      s.wordOpen = true;
      continue;
    }
    if ((type & kTypeHyphen) && i == n - 1 && lineLast) {
      g.flags |= kWXEGlyphLineEndHyphen;
      if (s.creator)
        EndAfter(s, g);
      else
        s.wordOpen = true;
      continue;
    }
    // Other punctuation ends the word unless the text runs on into a word character.
    const WXERunRec* nr = i + 1 < n ? r : next;
    const ASInt32 ni = i + 1 < n ? i + 1 : 0;
    bool continues = false;
    if (nr && nr->count > ni) {
      if (Simple(nr)) {
        const auto nb = static_cast<ASUns8>(nr->glyphs[ni].unit);
        continues = !SpaceByte(nr, nb) && !CRByte(nb) &&
                    !(nr->punctuationFlags && nr->punctuationFlags[nb]);
      } else {
        continues = !(nr->glyphs[ni].charClass & (kWXECodeSpace | kWXECodeCR | kWXECodeBreaking));
      }
    }
    if (continues)
      s.wordOpen = true;
    else
      EndAfter(s, g);
  }
}

// The first byte of the code before byte index i, or -1.
ASInt32 CodeBefore(const WXERunRec* r, ASInt32 i) {
  for (ASInt32 k = i - 1; k >= 0; --k)
    if (r->glyphs[k].codeLength > 0) return k;
  return -1;
}
ASInt32 CodeEnd(const WXERunRec* r, ASInt32 i) {
  const ASInt32 end = i + std::max<ASInt32>(r->glyphs[i].codeLength, 1) - 1;
  return std::min(end, r->count - 1);
}

void ScanCodes(Scan& s, WXERunRec* r, ASInt32 from, bool lineLast) {
  const ASInt32 n = r->count;
  for (ASInt32 i = from; i < n; ++i) {
    WXEGlyphRec& g = r->glyphs[i];
    if (g.codeLength == 0) continue;  // a later byte of a code
    const ASInt32 last = CodeEnd(r, i);
    const ASUns32 info = g.charClass;
    const auto type = static_cast<ASUns16>(info);
    if (!(info & kWXECodeNarrow)) {
      if (s.wordOpen)
        if (WXEGlyphRec* b = Before(r, i)) b->flags |= kWXEGlyphBreak;
      s.wordOpen = true;
      continue;
    }
    if (info & (kWXECodeSpace | kWXECodeCR)) {
      WhiteAt(s, r, i);
      for (ASInt32 k = i + 1; k <= last; ++k) r->glyphs[k].flags |= kWXEGlyphWhite;
      continue;
    }
    if (!(info & kWXECodeBreaking)) {
      if (last + 1 < n && GapAfter(r, last, last + 1))
        EndAfter(s, r->glyphs[last], kWXEGlyphGapBreak);
      else
        s.wordOpen = true;
      continue;
    }
    if (i == 0 && last == n - 1 && lineLast && (type & kTypeHyphen))
      g.flags |= kWXEGlyphLineEndHyphen;
    if (g.flags & kWXEGlyphLineEndHyphen) {
      if (s.creator)
        EndAfter(s, r->glyphs[last]);
      else
        s.wordOpen = true;
      continue;
    }
    const ASInt32 before = CodeBefore(r, i);
    if ((type & kTypeNumberSeparator) && before >= 0 && last + 1 < n &&
        (r->glyphs[before].charClass & kTypeDigit) &&
        (r->glyphs[last + 1].charClass & kTypeDigit)) {
      s.wordOpen = true;
      continue;
    }
    EndAfter(s, r->glyphs[last]);
  }
}

// Whether the word at the end of R runs on into S by their places. A word they end, ends at a
// gap (*gap), but for the start of a skewed run off R's baseline.
bool RunsOnGeometrically(const Scan& s, const WXERunRec* r, const WXERunRec* sx, bool* gap) {
  const WXEGlyphRec& last = r->glyphs[r->count - 1];
  const bool hyphen = (last.flags & kWXEGlyphLineEndHyphen) != 0;
  bool on = true;
  bool apart = true;
  if (Turned(r) || Turned(sx)) {
    const bool skewed = ((r->flags | sx->flags) & kWXERunSkewed) != 0;
    const bool bothRotated = (r->flags & sx->flags & kWXERunRotated) != 0;
    const double h = D(r->quad.tl.v) - D(r->quad.bl.v);
    if (!skewed || bothRotated) {
      on = QuadsIntersect(r->quad, sx->quad);
      apart = false;
    } else if (std::fabs(D(r->startPoint.v) - D(sx->startPoint.v)) > std::fabs(h) / 8) {
      on = hyphen;
      apart = false;
      *gap = false;
      return on;
    }
  } else if (std::fabs(D(r->crossExtent.bottom) - D(sx->crossExtent.bottom)) > Height(r) / 8) {
    on = hyphen && !s.creator;
    apart = false;
  }
  if (apart) {
    const double e = AlongPoint(r, r->endPoint), t = AlongPoint(r, sx->startPoint);
    const double a = D(r->averageAdvance);
    if (e >= t + a)
      on = false;
    else if (t >= e + a / 4)
      on = r->count == 1 && sx->count == 1 && t <= e + s.averageGap / 2;
  }
  *gap = !on;
  return on;
}

// The decision at the end of run R with the next run S of the line.
void ScanRunEnd(Scan& s, WXERunRec* r, const WXERunRec* sx) {
  WXEGlyphRec& last = r->glyphs[r->count - 1];
  if (last.flags & kWXEGlyphWhite) return;
  bool ends;
  bool gap = false;
  if (Simple(r)) {
    ends = Type0(sx) || !RunsOnGeometrically(s, r, sx, &gap);
  } else if (Simple(sx)) {
    ends = true;
    if (StartsWithSpace(sx)) last.flags |= kWXEGlyphGapBreak;
  } else {
    const bool narrow = (sx->glyphs[0].charClass & kWXECodeNarrow) != 0;
    if (WithToUnicode(sx)) {
      if (StartsWithSpace(sx)) last.flags |= kWXEGlyphGapBreak;
      ends = sx->style.fontIndex != r->style.fontIndex || !narrow;
    } else {
      ends = !narrow;
    }
    if (!ends) ends = !RunsOnGeometrically(s, r, sx, &gap);
  }
  // A word ended otherwise (a change of font or kind, punctuation) still tells whether white
  // space follows it.
  if (!gap) RunsOnGeometrically(s, r, sx, &gap);
  if (ends) EndAfter(s, last);
  if (gap && (last.flags & kWXEGlyphBreak)) last.flags |= kWXEGlyphGapBreak;
}

// The mean gap between consecutive runs of the line along the baseline (overlaps count as 0).
double AverageGap(const std::vector<WXERunRec*>& runs) {
  double sum = 0;
  ASInt32 n = 0;
  for (size_t i = 1; i < runs.size(); ++i) {
    sum += std::max(0.0, AlongPoint(runs[i - 1], runs[i]->startPoint) -
                             AlongPoint(runs[i - 1], runs[i - 1]->endPoint));
    ++n;
  }
  return n ? sum / n : 0;
}

// ---- Words ----

struct Out {
  PDWordCharInfo info[kMaxWordBytes + 1];
  ASUns16 offsets[kMaxWordBytes + 1];
  ASUns8 lengths[kMaxWordBytes + 1];
  ASInt32 count = 0;
};

ASUns16 SummaryFlags(ASUns16 t, bool first) {
  ASUns16 summary = t & 0x2E;
  if (!(t & 0xE)) summary |= 0x1;
  if (t & 0x10) summary |= first ? 0x110 : 0x10;
  if (t & kTypeSoftHyphen) summary |= 0x8040;
  if (t & kTypeUnmapped) summary |= first ? 0x500 : 0x400;
  return summary;
}

// Appends one byte; false when the word is full.
bool Put(Out& out, PDWordRec* w, ASUns8 byte, ASUns16 type, const WXERunRec* r,
         const WXEGlyphRec& g, bool firstOfGlyph, ASInt32 codeLength) {
  if (out.count >= kMaxWordBytes) return false;
  PDWordCharInfo& c = out.info[out.count];
  c.type = type;
  c.byte = byte;
  c.escape = (type & kTypeUnmapped) ? kWXEEscapeCopied : 0;
  c.position = (r->flags & kWXERunVerticalBaseline) ? g.y : g.x;
  c.advance = firstOfGlyph ? (g.advance ? g.advance : 1) : 0;
  out.offsets[out.count] = g.contentOffset;
  out.lengths[out.count] = firstOfGlyph ? static_cast<ASUns8>(codeLength) : 0;
  w->flags |= SummaryFlags(type, out.count == 0);
  ++out.count;
  return true;
}

ASUns16 TypeOf(PDWordFinder f, ASUns8 outByte) {
  return f->charTypeTable ? f->charTypeTable[outByte] : 0;
}

// One output byte in the finder's mode: a Unicode unit after converting PDFDocEncoding.
bool PutOutput(Out& out, PDWordFinder f, PDWordRec* w, ASUns8 v, ASUns16 type, const WXERunRec* r,
               const WXEGlyphRec& g, ASInt32 codeLength) {
  if (f->outputMode != kWXEOutputUnicode) return Put(out, w, v, type, r, g, true, codeLength);
  ASUns16 unitBE = 0;
  const char c = static_cast<char>(v);
  ASUns16 u = v;
  if (ASHostEncodingToUCS2(kPDFDocCharSet, &c, 1, &unitBE, 2, nullptr) >= 2)
    u = static_cast<ASUns16>((unitBE >> 8) | (unitBE << 8));
  return Put(out, w, static_cast<ASUns8>(u >> 8), type, r, g, true, codeLength) &&
         Put(out, w, static_cast<ASUns8>(u), type, r, g, false, 0);
}

// A code written as itself: no output byte stands for it.
bool PutRaw(Out& out, PDWordFinder f, PDWordRec* w, const WXERunRec* r, ASInt32 i, ASInt32 len) {
  const WXEGlyphRec& g = r->glyphs[i];
  w->flags |= 0x400;
  if (f->outputMode == kWXEOutputUnicode && len == 1 &&
      !Put(out, w, 0x00, kTypeUnmapped, r, g, true, len))
    return false;
  for (ASInt32 k = 0; k < len && i + k < r->count; ++k) {
    const bool first = k == 0 && !(f->outputMode == kWXEOutputUnicode && len == 1);
    if (!Put(out, w, static_cast<ASUns8>(r->glyphs[i + k].unit), kTypeUnmapped, r, g, first, len))
      return false;
  }
  return true;
}

// A ligature as the letters of its name.
bool PutLigature(Out& out, PDWordFinder f, PDWordRec* w, const WXERunRec* r, const WXEGlyphRec& g,
                 ASUns8 code) {
  const ASInt32 slot = r->fontEncoding->ligatureIndex[code];
  const char* name = slot > 0 && slot <= 16 && f->ligatures ? f->ligatures[slot - 1] : nullptr;
  if (!name || !*name) return PutRaw(out, f, w, r, static_cast<ASInt32>(&g - r->glyphs), 1);
  ASInt32 letters = 0;
  for (const char* c = name; *c; ++c, ++letters) {
    const bool first = letters == 0;
    if (f->outputMode == kWXEOutputUnicode) {
      if (!Put(out, w, 0x00, kTypeLigature, r, g, first, 1)) return false;
      if (!Put(out, w, static_cast<ASUns8>(*c), kTypeLigature, r, g, false, 0)) return false;
    } else if (!Put(out, w, static_cast<ASUns8>(*c), kTypeLigature, r, g, first, 1)) {
      return false;
    }
  }
  w->extraCount = static_cast<ASInt8>(std::max(-127, 1 - letters));
  return true;
}

constexpr ASInt32 kMaxCodeUnits = 8;

// UTF-16 (big-endian) of the code starting at byte i of run r, through its font's map: the
// number of bytes written; the code's first unit alone when the font is not to be had.
ASInt32 CodeText(PDWordFinder f, const WXERunRec* r, ASInt32 i, ASInt32 len, ASUns8* out,
                 ASInt32 capacity) {
  ASUns8 code[kMaxCodeUnits];
  const ASInt32 n = std::min({len, kMaxCodeUnits, r->count - i});
  for (ASInt32 k = 0; k < n; ++k) code[k] = static_cast<ASUns8>(r->glyphs[i + k].unit);
  ASInt32 written = 0;
  ASCatchToCode([&] {
    PDFont font =
        f->doc ? DocResourcesRecGetFont(PDDocGetResourcesRec(f->doc), r->style.fontIndex) : nullptr;
    if (font) written = PDFontTextToUnicode(font, code, n, out, capacity, 0);
  });
  if (written >= 2 && written <= capacity && (out[0] << 8 | out[1]) == r->glyphs[i].codeUnit)
    return written & ~1;
  out[0] = static_cast<ASUns8>(r->glyphs[i].codeUnit >> 8);
  out[1] = static_cast<ASUns8>(r->glyphs[i].codeUnit);
  return 2;
}

// The output bytes of the code starting at byte i of run r.
bool PutCode(Out& out, PDWordFinder f, PDWordRec* w, const WXERunRec* r, ASInt32 i) {
  const WXEGlyphRec& g = r->glyphs[i];
  const ASInt32 len = Simple(r) ? 1 : std::max<ASInt32>(g.codeLength, 1);
  const WXEFontEncRec* rec = r->fontEncoding;
  const bool hyphenEnd = (g.flags & kWXEGlyphLineEndHyphen) != 0;
  auto adjust = [&](ASUns16 type) {
    return hyphenEnd && (type & kTypeHyphen)
               ? static_cast<ASUns16>((type & ~kTypeHyphen) | kTypeSoftHyphen)
               : type;
  };
  if (rec && rec->codeToOutput && len == 1) {
    const auto b = static_cast<ASUns8>(g.unit);
    const ASInt16 v = rec->codeToOutput[b];
    if (v >= 0) return PutOutput(out, f, w, static_cast<ASUns8>(v), adjust(TypeOf(f, v)), r, g, 1);
    if (v == -1) return PutLigature(out, f, w, r, g, b);
    if (Simple(r)) return PutRaw(out, f, w, r, i, 1);
  }
  const ASUns16 u = g.codeUnit;
  if (!Simple(r) && u != 0) {
    const ASUns16 type = adjust(static_cast<ASUns16>(g.charClass));
    if (f->outputMode == kWXEOutputUnicode) {
      // All the units of the code (a ligature has several), as the font's map gives them.
      ASUns8 units[2 * kMaxCodeUnits];
      const ASInt32 n = CodeText(f, r, i, len, units, sizeof units);
      for (ASInt32 k = 0; k + 1 < n; k += 2)
        if (!Put(out, w, units[k], type, r, g, k == 0, len) ||
            !Put(out, w, units[k + 1], type, r, g, false, 0))
          return false;
      if (n >= 4) w->extraCount = static_cast<ASInt8>(std::max(-127, 1 - n / 2));
      return true;
    }
    ASUns16 unitBE = static_cast<ASUns16>((u >> 8) | (u << 8));
    char host[4] = {};
    const ASInt32 n = ASUCS2ToHostEncoding(kHostCharSet, &unitBE, 2, host, 2, nullptr);
    if (n >= 1) {
      for (ASInt32 k = 0; k < std::min(n, 2); ++k) {
        const auto byte = static_cast<ASUns8>(host[k]);
        const ASUns16 t = n == 1 ? adjust(TypeOf(f, byte)) : type;
        if (!Put(out, w, byte, t, r, g, k == 0, len)) return false;
      }
      return true;
    }
  }
  return PutRaw(out, f, w, r, i, len);
}

struct Place {
  WXERunRec* run;
  ASInt32 index;
};

// Builds and stores a word from the first of the given glyphs; the number of glyphs it took (a
// word full at 255 bytes leaves the rest for the next).
size_t EmitWord(PDWordFinder f, const std::vector<Place>& glyphs, ASInt32* regionWords) {
  size_t taken = 0;
  if (glyphs.empty()) return taken;
  Out out;
  PDWordRec w;
  std::memset(&w, 0, sizeof w);
  w.flags2 = 0x800;
  w.charInfo = out.info;
  w.contentOffsets = out.offsets;
  w.codeLengths = out.lengths;
  w.annotSubtype = static_cast<ASAtom>(-1);
  w.structTag = -1;
  const ASErrorCode code = ASCatchToCode([&] {
    const WXERunRec* inRun = nullptr;
    ASFixedRect piece{};
    bool havePiece = false, firstDone = false;
    ASInt32 pieceStart = 0;
    auto closePiece = [&] {
      if (!havePiece) return;
      ASFixedRectNormalize(&piece);
      if (!firstDone) {
        w.box = piece;
        firstDone = true;
      } else {
        auto* node = static_cast<WXEPieceNode*>(ASCallocOrRaise(1, sizeof(WXEPieceNode)));
        node->box = piece;
        ASFixedRectToQuad(&piece, &node->quad);
        node->charIndex = static_cast<ASUns16>(pieceStart);
        WXEPieceNode** tail = &w.pieces;
        while (*tail) tail = &(*tail)->next;
        *tail = node;
      }
      havePiece = false;
    };
    // A word on a turned baseline keeps a quad per character, cut from its run's quad.
    const bool quads =
        std::any_of(glyphs.begin(), glyphs.end(), [](const Place& p) { return Turned(p.run); });
    if (quads) w.flags |= 0x1000;
    WXEPieceNode** quadTail = &w.pieces;
    bool afterHyphen = false;
    for (const Place& p : glyphs) {
      const WXERunRec* r = p.run;
      const WXEGlyphRec& g = r->glyphs[p.index];
      if (out.count == 0) {
        w.markedContent = r->markedContent;
        w.styleIndex = r->styleIndex;
        if (r->flags & (kWXERunDown | kWXERunUp)) w.flags |= 0x2000;
        if (r->flags & (kWXERunDown | kWXERunRightToLeft)) w.flags2 |= 0x4;
        if (r->flags & kWXERunVerticalMode) w.flags3 |= 0x4000;
      }
      // A word that runs on over a line end (a hyphen join) has a box per line.
      if (r != inRun && afterHyphen) closePiece();
      const ASInt32 before = out.count;
      const ASUns16 flagsBefore = w.flags;
      const ASInt8 extraBefore = w.extraCount;
      if (!PutCode(out, f, &w, r, p.index)) {
        // No character is split: what did not fit starts the next word.
        out.count = before;
        w.flags = flagsBefore;
        w.extraCount = extraBefore;
        break;
      }
      ++taken;
      if (out.count > before && before > 0 && r != inRun)
        WXEWordAddStyle(f, &w, r->styleIndex, before);
      if (quads && out.count > before) {
        auto* node = static_cast<WXEPieceNode*>(ASCallocOrRaise(1, sizeof(WXEPieceNode)));
        node->quad = WXERunCharQuad(r, p.index, nullptr);
        const ASFixedQuad& q = node->quad;
        node->box = {
            std::min({q.tl.h, q.tr.h, q.bl.h, q.br.h}), std::max({q.tl.v, q.tr.v, q.bl.v, q.br.v}),
            std::max({q.tl.h, q.tr.h, q.bl.h, q.br.h}), std::min({q.tl.v, q.tr.v, q.bl.v, q.br.v})};
        node->charIndex = static_cast<ASUns16>(before);
        *quadTail = node;
        quadTail = &node->next;
        if (!firstDone) {
          w.box = node->box;
          firstDone = true;
        } else {
          ASFixedRectUnion(&w.box, &w.box, &node->box);
        }
      } else if (out.count > before) {
        const bool verticalBaseline = (r->flags & kWXERunVerticalBaseline) != 0;
        const double a0 = verticalBaseline ? D(g.y) : D(g.x);
        const double a1 = a0 + (Backwards(r) ? -D(g.advance) : D(g.advance));
        ASFixedRect box = verticalBaseline
                              ? ASFixedRect{r->crossExtent.bottom, Fx(std::max(a0, a1)),
                                            r->crossExtent.top, Fx(std::min(a0, a1))}
                              : ASFixedRect{Fx(std::min(a0, a1)), r->crossExtent.top,
                                            Fx(std::max(a0, a1)), r->crossExtent.bottom};
        ASFixedRectNormalize(&box);
        if (!havePiece) {
          piece = box;
          havePiece = true;
          pieceStart = before;
        } else {
          ASFixedRectUnion(&piece, &piece, &box);
        }
      }
      afterHyphen = (g.flags & kWXEGlyphLineEndHyphen) != 0;
      inRun = r;
    }
    closePiece();
  });
  if (code) {
    WXEWordFreeLists(&w);
    ASRaise(code);
  }
  if (out.count == 0) {
    WXEWordFreeLists(&w);
    return std::max<size_t>(taken, 1);
  }
  w.length = static_cast<ASUns8>(out.count);
  w.firstContentOffset = out.offsets[0];
  // The decisions on the word's last code sit on its last byte.
  const Place& end = glyphs[taken - 1];
  ASUns16 endFlags = 0;
  for (ASInt32 k = end.index; k <= CodeEnd(end.run, end.index); ++k)
    endFlags |= end.run->glyphs[k].flags;
  if (endFlags & kWXEGlyphGapBreak) w.flags |= 0x800;
  if ((endFlags & kWXEGlyphStructGap) && (end.run->flags & kWXERunLineLast)) {
    w.flags |= 0x8000;
    w.flags2 |= 0x8000;
  }
  if (f->outputMode == kWXEOutputUnicode) w.flags2 |= 0x8;
  if (!f->config.noOffsetCopies) w.flags2 |= 0x10;
  if (out.info[w.length - 1].type & 0x10) w.flags |= 0x200;
  if (!ASFixedRectsOverlap(&w.box, &f->pageBox)) {
    WXEWordFreeLists(&w);
    return taken;
  }
  w.wordNumber = static_cast<ASUns16>(f->wordCounter);
  if (!WXEWordStore(f, &w)) {
    WXEWordFreeLists(&w);
    return taken;
  }
  ++f->wordCounter;
  ++*regionWords;
  return taken;
}

// Emits the glyphs as one word, or as several when they do not fit in one.
void EmitWords(PDWordFinder f, std::vector<Place>& glyphs, ASInt32* regionWords) {
  while (!glyphs.empty()) {
    const size_t taken = std::min(EmitWord(f, glyphs, regionWords), glyphs.size());
    glyphs.erase(glyphs.begin(), glyphs.begin() + static_cast<std::ptrdiff_t>(taken));
  }
}

void ReleaseRun(PDWordFinder f, WXERunRec* run) {
  WXELineHookCall(f, 2, run);
  WXERunRelease(f, run);
}

}  // namespace

void LineCut(PDWordFinder f, const WXERunRec* next) {
  WXELineState* line = f->lineState;
  std::vector<WXERunRec*> runs;
  for (WXERunRec* r = line->firstRun; r; r = r->next) runs.push_back(r);
  if (runs.empty()) return;
  line->flags &= static_cast<ASUns16>(~kLineHyphenJoin);
  WXERunRec* lastRun = runs.back();
  lastRun->flags |= kWXERunLineLast;
  const ASInt32 start = std::clamp(line->firstGlyph, 0, runs.front()->count);
  for (WXERunRec* r : runs)
    for (ASInt32 i = 0; i < r->count; ++i) r->glyphs[i].flags &= static_cast<ASUns16>(~kDecided);

  // Word ends, run by run.
  Scan s{f, (f->stateFlags & kWXEStateCreatorRoff) != 0};
  s.averageGap = AverageGap(runs);
  for (size_t k = 0; k < runs.size(); ++k) {
    WXERunRec* r = runs[k];
    const WXERunRec* sx = k + 1 < runs.size() ? runs[k + 1] : nullptr;
    const ASInt32 from = k == 0 ? start : 0;
    if (Simple(r))
      ScanSimple(s, r, from, sx, r == lastRun);
    else
      ScanCodes(s, r, from, r == lastRun);
    if (sx && r->count > 0) ScanRunEnd(s, r, sx);
  }

  // The line end: a hyphen that ends it may join the next line's first word.
  bool join = false;
  WXEGlyphRec& tail = lastRun->glyphs[lastRun->count - 1];
  if (next && !(tail.flags & kWXEGlyphWhite) && (tail.flags & kWXEGlyphStructGap) &&
      !(lastRun == runs.front() && lastRun->count - 1 <= start)) {
    ASUns16 type = 0;
    if (Simple(lastRun)) {
      type = ByteType(f, lastRun, static_cast<ASUns8>(tail.unit));
    } else {
      ASInt32 first = lastRun->count - 1;
      while (first > 0 && lastRun->glyphs[first].codeLength == 0) --first;
      type = static_cast<ASUns16>(lastRun->glyphs[first].charClass);
    }
    const bool below = D(next->crossExtent.bottom) < D(lastRun->crossExtent.bottom);
    if ((type & kTypeHyphen) && below && !StartsWithSpace(next)) {
      tail.flags |= kWXEGlyphLineEndHyphen;
      tail.flags &= static_cast<ASUns16>(~kWXEGlyphBreak);
      if (s.creator)
        tail.flags |= kWXEGlyphBreak;
      else
        join = true;
    }
  }
  if (!join) tail.flags |= kWXEGlyphBreak;

  // Words from the decisions.
  std::vector<Place> word;
  ASInt32 regionWords = 0;
  for (size_t k = 0; k < runs.size(); ++k) {
    WXERunRec* r = runs[k];
    for (ASInt32 i = k == 0 ? start : 0; i < r->count; ++i) {
      WXEGlyphRec& g = r->glyphs[i];
      if (g.flags & kWXEGlyphWhite) {
        EmitWords(f, word, &regionWords);
        continue;
      }
      if (g.flags & kWXEGlyphMerged) continue;
      if (!Simple(r) && g.codeLength == 0 && !word.empty() && word.back().run == r) {
        if (g.flags & kWXEGlyphBreak) EmitWords(f, word, &regionWords);
        continue;
      }
      word.push_back({r, i});
      if (g.flags & kWXEGlyphBreak) {
        EmitWords(f, word, &regionWords);
      }
    }
  }
  // Glyphs merged away from the words keep their content bytes with the word before them.
  if (f->words && f->words->count > 0) {
    auto* lastWord = static_cast<PDWordRec*>(ASPtrArrayGet(f->words, f->words->count - 1));
    for (WXERunRec* r : runs)
      for (ASInt32 i = 0; i < r->count; ++i)
        if ((r->glyphs[i].flags & kWXEGlyphMerged) && lastWord)
          WXEWordAddMergedRange(lastWord, r->glyphs[i].contentOffset, 1);
  }
  if (regionWords > 0 && f->regionCounts) ASArrayAppend(f->regionCounts, &regionWords);

  // The runs leave the line, but for those of a word that goes on after a hyphen.
  WXERunRec* keep = join && !word.empty() ? word.front().run : nullptr;
  const ASInt32 keepAt = join && !word.empty() ? word.front().index : 0;
  for (WXERunRec* r : runs) {
    if (r == keep) break;
    line->firstRun = r->next;
    if (line->firstRun) line->firstRun->previous = nullptr;
    --line->runCount;
    ReleaseRun(f, r);
  }
  if (keep) {
    line->firstRun = keep;
    line->firstGlyph = keepAt;
    line->flags |= kLineHyphenJoin;
    for (WXERunRec* r = keep; r; r = r->next) r->flags &= static_cast<ASUns16>(~kWXERunLineLast);
  } else {
    line->firstRun = nullptr;
    line->lastRun = nullptr;
    line->firstGlyph = 0;
    line->runCount = 0;
  }
}

void RunAdd(PDWordFinder f, WXERunRec* run) {
  WXELineState* line = f->lineState;
  const ASErrorCode code = ASCatchToCode([&] {
    if (run->count < 1 || SingleCR(run)) {
      WXERunRelease(f, run);
      run = nullptr;
      return;
    }
    WXERunRec* prev = line->lastRun;
    // Characters a vertical page sets one string each, one below the other, read as a column.
    if (prev && !(line->flags & kLineHyphenJoin)) WXERunReinterpretVertical(prev, run);
    if (prev && !(line->flags & kLineHyphenJoin) && NewLine(f, prev, run)) {
      if (run->flags & kWXERunOnlySpaces) {
        WXERunRelease(f, run);
        run = nullptr;
        return;
      }
      LineCut(f, run);
    }
    line->flags &= static_cast<ASUns16>(~kLineHyphenJoin);
    WXELineAppendRun(line, run);
    run = nullptr;
  });
  if (code) {
    if (run) WXERunRelease(f, run);
    ASRaise(code);
  }
  WXELineHookCall(f, 0, nullptr);
}

}  // namespace wxe_v12

void WXELineCut(PDWordFinder f, const WXERunRec* next) { wxe_v12::LineCut(f, next); }
void WXERunAddV12(PDWordFinder f, WXERunRec* run) { wxe_v12::RunAdd(f, run); }
void WXEPageEndV12(PDWordFinder f) {
  wxe_v12::LineCut(f, nullptr);
  WXELineHookCall(f, 1, nullptr);
}

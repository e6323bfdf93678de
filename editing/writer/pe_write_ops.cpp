// The writer's graphic-state, colour and text operators: each value is compared with what the
// top frame says the output holds and written only when it differs or is not known yet.
#include <cmath>
#include <cstring>

#include "editing/fonts/pde_font.h"
#include "editing/images/pde_ext_gstate.h"
#include "editing/pde_colorspace.h"
#include "editing/pde_cos_objects.h"
#include "editing/pde_doc_records.h"
#include "editing/writer/pde_content_writer.h"
#include "editing/writer/pde_cos_copy.h"
#include "editing/writer/pde_res_names.h"

namespace {

// Bits in the frame's wasSetFlags. If neither bit of a pair is set, PDEWriteGState forces the
// colour out, whatever value the frame holds.
constexpr ASUns32 kWOFillKnown = 0x3;
constexpr ASUns32 kWOStrokeKnown = 0xC;

void WOPut(PDEWriteState* s, const char* text) { PEWriteCString(s->out, text); }
void WONewline(PDEWriteState* s) { PEWriteLF(s->out); }
ASAtom WOAtom(const char* text) { return ASAtomFromString(text); }

// A null colour space counts as DeviceGray, here and in the component counts below, where it has
// one component.
ASAtom WOFamily(PDEObject space) {
  return space ? PDEColorSpaceExpandFamily(PDEColorSpaceGetFamily(space))
               : WOAtom("DeviceGray");
}

bool WOIsDeviceFamily(ASAtom family) {
  return family == WOAtom("DeviceGray") || family == WOAtom("DeviceRGB") ||
         family == WOAtom("DeviceCMYK");
}

// Spaces and patterns are compared by pointer, so equal but separate objects count as different
// and cost one more operator. DeviceN components are compared through their colour object, the
// other values by memory, up to seven of them.
bool WOSameColor(const PDEColorSpec& a, const PDEColorSpec& b) {
  if (a.space != b.space) return false;
  const ASAtom family = WOFamily(a.space);
  if (family == WOAtom("Pattern") && a.value.colorObj2 != b.value.colorObj2) return false;
  if (family == WOAtom("DeviceN")) {
    PDEObject x = a.value.colorObj;
    PDEObject y = b.value.colorObj;
    if ((x == nullptr) != (y == nullptr)) return false;
    if (x && !PDEDeviceNColorsEqual(x, y)) return false;
  }
  ASInt32 n = a.space ? PDEColorSpaceGetNumComps(a.space) : 1;
  if (n < 0) n = 0;
  if (n > 7) n = 7;
  return std::memcmp(a.value.color, b.value.color, sizeof(ASFixed) * static_cast<size_t>(n)) == 0;
}

void WOWriteValues(PDEWriteState* s, const ASFixed* values, ASInt32 n) {
  for (ASInt32 i = 0; i < n; ++i) PEWriteFixedSp(s->out, values[i], 3);
}

void WOWriteDeviceNValues(PDEWriteState* s, PDEObject colors, const ASFixed* fallback,
                          ASInt32 n) {
  // With a colour object its own count decides how many values are written, so n and the limit of
  // seven apply to the fallback values alone.
  if (!colors) {
    WOWriteValues(s, fallback, n);
    return;
  }
  const ASInt32 count = PDEDeviceNColorsGetCount(colors);
  for (ASInt32 i = 0; i < count; ++i)
    PEWriteFixedSp(s->out, PDEDeviceNColorsGetValue(colors, i), 3);
}

// An uncoloured tiling pattern takes the colour of its underlying space.
bool WOUncolouredPattern(PDEObject pattern) {
  if (!pattern) return false;
  CosObj obj;
  PDEPatternGetCosObj(pattern, &obj);
  const CosObj dict = CosObjGetType(obj) == CosStream ? CosStreamDict(obj) : obj;
  if (CosObjGetType(dict) != CosDict) return false;
  CosObj type, paint;
  // Pattern type 2 is a shading pattern, which has no paint type. A missing or non-integer
  // PatternType does not stop the check; PaintType 2 then decides.
  if (CosDictFind(dict, WOAtom("PatternType"), &type) && CosObjGetType(type) == CosInteger &&
      CosIntegerValue(type) == 2)
    return false;
  return CosDictFind(dict, WOAtom("PaintType"), &paint) && CosObjGetType(paint) == CosInteger &&
         CosIntegerValue(paint) == 2;
}

// ---- Text ----

double WORound(double value, int digits) {
  // Halves round upward, also below zero: with 0 digits 2.5 gives 3 and -2.5 gives -2. With 5
  // digits 1.234567 gives 1.23457.
  const double scale = std::pow(10.0, digits);
  return std::floor(value * scale + 0.5) / scale;
}
PEPoint WORoundPoint(PEPoint p, int digits) { return {WORound(p.x, digits), WORound(p.y, digits)}; }

// The horizontal scale is a percentage. Size 12 with scale 50 and rise 3 gives {6, 0, 0, 12, 0,
// 3}.
PEMatrix WOTextSpaceMatrix(const PDETextState* ts) {
  if (!ts) return {1, 0, 0, 1, 0, 0};
  const double size = ASFixedToDouble(ts->fontSize);
  return {size * ASFixedToDouble(ts->hScale) / 100, 0, 0, size, 0,
          ASFixedToDouble(ts->textRise)};
}

// Thousandths of text space by which a TJ number moves the pen back.
double WOKerningNumber(const PDEWriteTextRun& run, PEPoint v) {
  // The translation is dropped because v is a distance, not a point. With size 12 and scale 100, a
  // move of 6 to the right maps to 0.5 and gives -500, since TJ subtracts its numbers. Adding both
  // components lets one formula serve moves along either axis.
  PEMatrix linear = WOTextSpaceMatrix(run.textState);
  linear.e = linear.f = 0;
  PEMatrix inverse;
  PEMatrixInvert(&inverse, &linear);
  PEPoint mapped;
  PEMatrixTransformVector(&mapped, &inverse, &v);
  return -1000 * (mapped.x + mapped.y);
}

// Out-of-range values are clamped before the cast, which would otherwise be undefined. The lower
// limit is -2147483647 so that std::abs of the result cannot overflow.
ASInt32 WORoundToInt(double v) {
  const double r = std::floor(v + 0.5);
  if (r > 2147483647.0) return 2147483647;
  if (r < -2147483647.0) return -2147483647;
  return static_cast<ASInt32>(r);
}

// Works out how far showing these bytes moves the pen. A string width of 1000 gives 1; size 10
// (applied if flag 0x8 is set) makes it 10, character spacing 1 over two codes 12, word spacing 3
// on one space 15, and a scale of 50 makes it 7.5.
PEPoint WOAdvance(const PDEWriteTextRun& run, const ASUns8* bytes, ASInt32 length) {
  if (length <= 0) return {0, 0};
  double width = PDEFontGetStringWidth(run.font, bytes, length) / 1000.0;
  const PDETextState* ts = run.textState;
  if (ts) {
    if ((ts->flags & 0x8) && ts->fontSize != 0) width *= ASFixedToDouble(ts->fontSize);
    const ASInt32 count = PDEFontCountCodes(run.font, bytes, length);
    if (ts->charSpacing != 0 && count != 0) width += ASFixedToDouble(ts->charSpacing) * count;
    // Word spacing applies to the single-byte code 32, so Type 0 fonts are left out.
    if (ts->wordSpacing != 0 && !PDEFontIsType0(run.font))
      for (ASInt32 i = 0; i < length; ++i)
        if (bytes[i] == 32) width += ASFixedToDouble(ts->wordSpacing);
  }
  // Vertical text returns before the horizontal scale, which does not affect vertical advances.
  if (PDEFontGetWMode(run.font)) return {0, width};
  if (ts) width *= ASFixedToDouble(ts->hScale) / 100;
  return {width, 0};
}

// Outside TJ mode each non-empty flush is a complete Tj. In TJ mode the string goes into an array
// that stays open for further numbers and strings until PDEWriteEndShow closes it.
void WOFlush(PDEWriteState* s, const ASUns8* bytes, ASInt32 length) {
  PDEWriteShowBuffer& b = s->show;
  if (b.tjMode && !b.arrayOpen) {
    WOPut(s, "[");
    b.arrayOpen = 1;
  }
  if (length > 0) {
    if (b.hexStrings)
      PEWriteHexString(s->out, bytes, length);
    else
      PEWriteLiteralString(s->out, bytes, length, 0);
    if (!b.tjMode) {
      WOPut(s, "Tj");
      WONewline(s);
    }
  }
}

// Called in TJ mode with nothing pending, this still opens the array, so a number can be its first
// entry.
void WOFlushPending(PDEWriteState* s) {
  WOFlush(s, s->show.pending, s->show.pendingCount);
  s->show.pendingCount = 0;
}

void WOShow(PDEWriteState* s, const ASUns8* bytes, ASInt32 length, double kerning) {
  PDEWriteShowBuffer& b = s->show;
  const ASInt32 r = WORoundToInt(kerning);
  if (r != 0) {
    // TJ mode is set before the flush, so that bytes already waiting become a string in the same
    // array instead of a separate Tj. With "AB" pending, a kerning of -500 and then "C", the
    // output is an array of AB, -500 and C.
    b.tjMode = 1;
    WOFlushPending(s);
    PEWriteInt(s->out, r);
  }
  // At most 127 bytes wait at once. With 100 pending and 40 arriving, the 100 are flushed and the
  // 40 stored. A piece of 128 or more always forces this flush and is then written directly, which
  // keeps the order.
  if (b.pendingCount + length > 127) WOFlushPending(s);
  if (length < 128) {
    if (length > 0) std::memcpy(b.pending + b.pendingCount, bytes, static_cast<size_t>(length));
    b.pendingCount += length;
  } else {
    WOFlush(s, bytes, length);
  }
}

// Writes the text operators whose value differs from the frame's or is not known yet. Each one
// first ends the show in progress, because buffered bytes belong to the old state and operators
// cannot stand inside a TJ array.
void WOTextState(PDEWriteState* s, const PDEWriteTextRun& run, ASBool clipText) {
  PDEWriteFrame* f = s->top;
  const PDETextState& ts = run.textState ? *run.textState : kPDEWriteDefaultTextState;
  // Tf sets font and size together, so a change in either one writes both.
  if (run.font != f->font || ts.fontSize != f->textState.fontSize ||
      !(f->textKnown & kPDEKnownFont)) {
    PDEWriteEndShow(s);
    PEWriteNameSp(s->out, PDEWriteResourceName(s, reinterpret_cast<PDEObject>(run.font)));
    PEWriteFixedSp(s->out, ts.fontSize, 3);
    WOPut(s, "Tf");
    WONewline(s);
    f->font = run.font;
    f->textState.fontSize = ts.fontSize;
    f->textKnown |= kPDEKnownFont;
  }
  // Set after the font change above has flushed the old bytes; set earlier, it would write them in
  // the new font's string form.
  s->show.hexStrings = PDEFontIsType0(run.font) ? 1 : 0;
  struct Value {
    ASFixed want;
    ASFixed* have;
    ASUns32 bit;
    const char* before;
    const char* op;
  };
  const Value values[] = {
      {ts.charSpacing, &f->textState.charSpacing, kPDEKnownCharSpacing, "", "Tc "},
      {ts.wordSpacing, &f->textState.wordSpacing, kPDEKnownWordSpacing, "", "Tw "},
      {ts.textRise, &f->textState.textRise, kPDEKnownRise, "", " Ts "},
      {ts.hScale, &f->textState.hScale, kPDEKnownHScale, "", " Tz "}};
  for (const Value& v : values) {
    if (v.want == *v.have && (f->textKnown & v.bit)) continue;
    PDEWriteEndShow(s);
    PEWriteFixedSp(s->out, v.want, 4);
    WOPut(s, v.op);
    *v.have = v.want;
    f->textKnown |= v.bit;
  }
  // Clip text overrides the run's own mode with 7, which adds the glyphs to the clipping path
  // without painting them.
  const ASInt32 mode = clipText ? 7 : ts.renderMode;
  if (mode != f->textState.renderMode || !(f->textKnown & kPDEKnownRenderMode)) {
    PDEWriteEndShow(s);
    PEWriteIntSp(s->out, mode);
    WOPut(s, "Tr ");
    f->textState.renderMode = mode;
    f->textKnown |= kPDEKnownRenderMode;
  }
}

// The bits combine: with explicit offsets one chunk may need a new matrix, a line move and a
// kerning number.
enum : ASUns32 { kWOPosTm = 1, kWOPosTd = 2, kWOPosKern = 4 };

struct WOPosition {
  ASUns32 bits = 0;
  PEPoint td{0, 0};
  PEPoint kern{0, 0};
};

PEPoint WOAdd(PEPoint a, PEPoint b) { return {a.x + b.x, a.y + b.y}; }
PEPoint WOSub(PEPoint a, PEPoint b) { return {a.x - b.x, a.y - b.y}; }
bool WOIsZero(PEPoint p) { return p.x == 0 && p.y == 0; }
// Maps a point, translation included, as the row vector [x y 1] times the matrix.
PEPoint WOApply(const PEMatrix& m, PEPoint p) {
  return {m.a * p.x + m.c * p.y + m.e, m.b * p.x + m.d * p.y + m.f};
}

// Where the chunk starts, as the cheapest of Tm, Td/TD/T* and a kerning number.
WOPosition WOTextPosition(PDEWriteState* s, const PDEWriteTextRun& run, PEMatrix tmR) {
  // The frame is updated here as if the operators were already out, so WOWritePosition must write
  // the result before this is called again.
  PDEWriteFrame* f = s->top;
  WOPosition result;
  const PEPoint a = run.lineStart, b = run.pen, c = run.kerning;
  bool general = false;
  if (!run.explicitOffsets) {
    // When the linear part changes, line start, pen and kerning are folded into the new matrix,
    // and the offsets restart at zero. When it is the same, the general path below looks for
    // something shorter than Tm.
    if (!PEMatrixEqualLinear(&f->textMatrix, &tmR)) {
      f->textMatrix = tmR;
      const PEPoint t = WOAdd(WOAdd(a, b), c);
      PEMatrixPreTranslate(&f->textMatrix, t.x, t.y);
      f->lineOffset = f->penAdvance = {0, 0};
      result.bits = kWOPosTm;
      return result;
    }
    general = true;
  } else {
    // With explicit offsets the translation must match as well, and the run's offsets stay out of
    // the matrix so that they can be written as moves of their own.
    if (!PEMatrixEqual(&f->textMatrix, &tmR)) {
      f->textMatrix = tmR;
      f->lineOffset = f->penAdvance = {0, 0};
      result.bits = kWOPosTm;
    }
    const PEPoint td = WOSub(a, f->lineOffset);
    const PEPoint savedP = f->penAdvance;
    // A tentative line move. It puts the pen back at the line start, so the old pen advance is
    // saved in case the move is dropped below.
    if (!WOIsZero(td)) {
      result.bits |= kWOPosTd;
      result.td = td;
      f->penAdvance = {0, 0};
    }
    // Zero means that the pen already stands where the run wants it, and kerning is all that may
    // remain. A line start of (0, -14) after (0, 0) with no pen offset ends here as a plain line
    // move.
    const PEPoint o = WORoundPoint(WOSub(b, f->penAdvance), 5);
    if (WOIsZero(o)) {
      const PEPoint k = WORoundPoint(c, 5);
      if (!WOIsZero(k)) {
        result.bits |= kWOPosKern;
        result.kern = k;
      }
      f->lineOffset = WOAdd(f->lineOffset, result.td);
      f->penAdvance = WOAdd(f->penAdvance, k);
      return result;
    }
    // The pen is elsewhere, so the tentative move is undone and the general path works out one
    // combined move. A Tm chosen above stays, as the frame's matrix has already changed.
    result.bits &= ~kWOPosTd;
    result.td = {0, 0};
    f->penAdvance = savedP;
    general = true;
  }
  if (general) {
    // o1 is the current line start and o2 the wanted one, both outside text space. Their
    // difference is mapped back through the linear part, because line moves and kerning are
    // measured in text space.
    const PEPoint o1 = WOApply(f->textMatrix, f->lineOffset);
    const PEPoint o2 = WOApply(tmR, a);
    PEMatrix linear = tmR;
    linear.e = linear.f = 0;
    PEMatrix inverse;
    PEMatrixInvert(&inverse, &linear);
    PEPoint delta = WOSub(o2, o1);
    PEPoint td;
    PEMatrixTransformVector(&td, &inverse, &delta);
    td = WORoundPoint(td, 5);
    const PEPoint k = WORoundPoint(WOSub(WOAdd(b, c), f->penAdvance), 5);
    // The whole way from the current pen to the wanted one. If the pen has advanced 30 and the
    // next chunk starts 30 further on, td is 30, k is -30 and the sum 0, so the show simply
    // continues.
    const PEPoint sum = WORoundPoint(WOAdd(td, k), 4);
    const bool vertical = PDEFontGetWMode(run.font) != 0;
    bool sameMode = true;
    if (PDESysEncoding encoding = PDEFontGetEncodingObj(run.font))
      sameMode = PDESysEncodingGetWMode(encoding) == PDEFontGetWMode(run.font);
    bool kerned = false;
    // A TJ number moves the pen along the writing direction alone, so the other component must be
    // zero.
    if (((!vertical && sum.y == 0) || (vertical && sum.x == 0)) && sameMode) {
      const ASInt32 n = WORoundToInt(WOKerningNumber(run, sum));
      const bool buffered = s->show.arrayOpen || s->show.pendingCount > 0;
      // A zero move needs no operator. Others go into a show already in progress if they are not
      // too long: at size 10 and scale 100, a gap of 40 gives -4000 and is kerned, while 60 gives
      // -6000 and becomes a line move.
      if (n == 0 || (buffered && std::abs(n) <= 5000)) {
        result.td = {0, 0};
        result.kern = sum;
        result.bits |= kWOPosKern;
        kerned = true;
      }
    }
    if (!kerned) {
      // A line move starts from the line start and not from the pen, so it uses td plus the run's
      // own offsets, and the pen advance restarts at zero.
      result.td = WOAdd(td, WOAdd(b, c));
      result.kern = {0, 0};
      f->penAdvance = {0, 0};
      result.bits |= kWOPosTd;
    }
    f->lineOffset = WOAdd(f->lineOffset, result.td);
    f->penAdvance = WOAdd(f->penAdvance, result.kern);
  }
  return result;
}

// Writes what the position asks and answers the kerning number for the show.
double WOWritePosition(PDEWriteState* s, const PDEWriteTextRun& run, const WOPosition& p) {
  PDEWriteFrame* f = s->top;
  // Tm goes out before the line move, because Tm replaces the line matrix that the move is
  // relative to.
  if (p.bits & kWOPosTm) {
    PDEWriteEndShow(s);
    const PEMatrix& m = f->textMatrix;
    PEWriteMatrix(s->out, m.a, m.b, m.c, m.d, m.e, m.f, 4);
    WOPut(s, "Tm");
    WONewline(s);
  }
  if (p.bits & kWOPosTd) {
    PDEWriteEndShow(s);
    if (p.td.x != 0) {
      PEWriteReal(s->out, p.td.x, 3);
      PEWriteReal(s->out, p.td.y, 3);
      WOPut(s, "Td");
    } else if (p.td.y != f->lastTD) {
      // TD also sets the leading, which T* then reuses. After a first move of (0, -14) written as
      // TD, a second one equal to lastTD is written as T*. Td leaves the leading alone, so lastTD
      // keeps its value there.
      f->lastTD = p.td.y;
      PEWriteReal(s->out, 0, 3);
      PEWriteReal(s->out, p.td.y, 3);
      WOPut(s, "TD");
    } else {
      WOPut(s, "T*");
    }
    WONewline(s);
  }
  // The number is returned, not written, because it belongs inside the TJ array that WOShow
  // manages.
  return (p.bits & kWOPosKern) ? WOKerningNumber(run, p.kern) : 0;
}

// Opens a marked-content span that WOWriteRun closes with EMC. The zero-terminated code points
// become big-endian UTF-16 in hex, after the byte order mark FEFF.
void WOWriteActualText(PDEWriteState* s, const ASUns32* text) {
  PDEWriteEndShow(s);
  WOPut(s, "/Span<</ActualText<FEFF");
  static const char kHex[] = "0123456789ABCDEF";
  auto unit = [&](ASUns32 u) {
    for (int shift = 12; shift >= 0; shift -= 4) PEWriteByte(s->out, kHex[(u >> shift) & 0xF]);
  };
  for (const ASUns32* at = text; *at; ++at) {
    ASUns32 cp = *at;
    // Lone surrogates and values beyond Unicode's range cannot be encoded, so the replacement
    // character stands in for them.
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
    // Splits a code point into a surrogate pair. For 0x1F600 the rest is 0xF600, which gives D83D
    // and DE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      unit(0xD800 + (cp >> 10));
      unit(0xDC00 + (cp & 0x3FF));
    } else {
      unit(cp);
    }
  }
  WOPut(s, ">>> BDC ");
  WONewline(s);
}

void WOWriteRun(PDEWriteState* s, const PDEWriteTextRun& run, ASBool clipText) {
  // A run without bytes is still written if it has ActualText, which gives a marked span around an
  // empty show.
  if (run.length <= 0 && !run.actualText) return;
  if (!run.font) ASRaise(kASErrBadParm);
  if (run.length > 0 && !run.bytes) ASRaise(kASErrBadParm);
  auto* font = reinterpret_cast<PDEObject>(run.font);
  // For a font with pending writes, the codes are recorded before they are shown, so the
  // document's font usage covers this run.
  if (run.length > 0 && (PDEFontGetPendingWrites(run.font) & kPDEFontPendingWrites)) {
    PDEDocFontUsageAdd(PDEObjectGetCosObjForDoc(font, s->doc), run.font);
    PDEDocFontUsageRecordCodes(s->doc, run.font, run.bytes, run.length);
  }
  const ASInt32 mode = run.textState ? run.textState->renderMode : 0;
  // Modes 0, 2 and 3 pass the fill settings and modes 1 and 2 the stroke settings. This must
  // precede BT, because writing an extended graphics state ends the text object.
  if (!clipText && run.gstate)
    PDEWriteGState(s, run.gstate, mode == 0 || mode == 2 || mode == 3, mode == 1 || mode == 2);
  if (!s->inText) PDEWriteBeginText(s);
  // Comes after BT, which makes the frame forget its font, so that Tf is written inside the new
  // text object.
  WOTextState(s, run, clipText);
  PDEWriteShowBuffer& b = s->show;
  const bool positions = run.glyphCount > 0 && run.glyphOffsets && run.glyphPositions;
  b.positionsMode = positions ? 1 : 0;
  // In the scan below, (0, 0) means that a glyph follows the one before it. The first glyph has
  // none before it, so it gets the matrix translation, stored in the caller's array.
  if (positions && WOIsZero(run.glyphPositions[0]))
    run.glyphPositions[0] = {run.textMatrix.e, run.textMatrix.f};
  if (run.actualText) WOWriteActualText(s, run.actualText);
  b.glyphIndex = 0;
  b.glyphsLeft = positions ? run.glyphCount : 1;
  while (b.glyphsLeft > 0) {
    PEMatrix tm = run.textMatrix;
    if (positions) {
      // Glyphs at (0, 0) join the chunk of the glyph before them. Positions (10, 20), (0, 0), (0,
      // 0), (50, 20) give one chunk of three glyphs and one of a single glyph.
      ASInt32 n = 1;
      while (n < b.glyphsLeft && WOIsZero(run.glyphPositions[b.glyphIndex + n])) ++n;
      b.chunkGlyphs = n;
      b.chunkOffset = run.glyphOffsets[b.glyphIndex];
      // The end is read from the entry after the chunk, so glyphOffsets needs one entry more than
      // there are glyphs. With offsets 0, 2, 4, 6, 8 and a first chunk of three glyphs, the chunk
      // covers bytes 0 to 5.
      b.chunkLength = run.glyphOffsets[b.glyphIndex + n] - b.chunkOffset;
      if (b.chunkOffset < 0 || b.chunkLength < 0 || b.chunkOffset + b.chunkLength > run.length)
        ASRaise(kASErrBadParm);
      b.chunkPosition = run.glyphPositions[b.glyphIndex];
      tm.e = b.chunkPosition.x;
      tm.f = b.chunkPosition.y;
    } else {
      b.chunkGlyphs = 1;
      b.chunkOffset = 0;
      b.chunkLength = run.length;
    }
    const WOPosition p = WOTextPosition(s, run, tm);
    const double kerning = WOWritePosition(s, run, p);
    const ASUns8* bytes = run.bytes ? run.bytes + b.chunkOffset : nullptr;
    WOShow(s, bytes, b.chunkLength, kerning);
    // Done after the show, so that the next chunk's position is measured from where the pen really
    // stands.
    s->top->penAdvance = WOAdd(s->top->penAdvance, WOAdvance(run, bytes, b.chunkLength));
    b.glyphIndex += b.chunkGlyphs;
    b.glyphsLeft -= b.chunkGlyphs;
  }
  if (run.actualText) {
    // The show must be closed first, or EMC would land inside the array or ahead of the buffered
    // bytes.
    PDEWriteEndShow(s);
    WOPut(s, "EMC ");
    WONewline(s);
  }
}

}  // namespace

// ---- Graphic state ----

void PDEWriteColor(PDEWriteState* s, const PDEColorSpec& color, ASBool stroke, ASBool force) {
  PDEWriteFrame* f = s->top;
  PDEColorSpec& have = stroke ? f->gstate.strokeColorSpec : f->gstate.fillColorSpec;
  // With force the frame's colour is not compared, because it may not match what the output holds.
  if (!force && WOSameColor(color, have)) return;
  PDEWriteEndShow(s);
  const ASAtom family = WOFamily(color.space);
  const bool defaultRGB = color.space && color.space == s->defaultRGB;
  const bool defaultGray = color.space && color.space == s->defaultGray;
  // The space is selected first unless rg, g or k will do it: these set space and colour at once,
  // so device and default spaces skip cs. An unchanged space is not selected again.
  if ((force || color.space != have.space) && !WOIsDeviceFamily(family) && !defaultRGB &&
      !defaultGray) {
    CosObj obj = CosNewNull();
    PDEColorSpaceGetCosObjOut(color.space, &obj);
    // A Pattern space given as a bare name has no underlying space and is written by that name;
    // other spaces need a resource entry.
    if (family == WOAtom("Pattern") && CosObjGetType(obj) == CosName)
      PEWriteNameSp(s->out, WOAtom("Pattern"));
    else
      PEWriteNameSp(s->out, PDEWriteResourceName(s, color.space));
    WOPut(s, stroke ? "CS " : "cs ");
  }
  ASInt32 n = color.space ? PDEColorSpaceGetNumComps(color.space) : 1;
  if (n < 0) n = 0;
  if (n > 7) n = 7;
  if (family == WOAtom("ICCBased") || family == WOAtom("Separation")) {
    WOWriteValues(s, color.value.color, n);
    WOPut(s, stroke ? " SCN" : " scn");
  } else if (family == WOAtom("Pattern")) {
    // An uncoloured pattern takes its colour components before its name, counted in the underlying
    // space.
    if (WOUncolouredPattern(color.value.colorObj2)) {
      ASInt32 base = PDEColorSpaceGetBaseNumComps(color.space);
      if (base < 0) base = 0;
      if (base > 7) base = 7;
      if (PDEColorSpaceGetBaseFamily(color.space) == WOAtom("DeviceN"))
        WOWriteDeviceNValues(s, color.value.colorObj, color.value.color, base);
      else
        WOWriteValues(s, color.value.color, base);
    }
    if (!color.value.colorObj2) ASRaise(kASErrBadParm);
    PEWriteNameSp(s->out, PDEWriteResourceName(s, color.value.colorObj2));
    WOPut(s, stroke ? "SCN" : "scn");
  } else if (family == WOAtom("DeviceN")) {
    WOWriteDeviceNValues(s, color.value.colorObj, color.value.color, n);
    WOPut(s, stroke ? " SCN" : " scn");
  } else {
    // The default RGB and grey spaces use the device operators too, although their family may be
    // another one.
    WOWriteValues(s, color.value.color, n);
    if (family == WOAtom("DeviceRGB") || defaultRGB)
      WOPut(s, stroke ? "RG" : "rg");
    else if (family == WOAtom("DeviceGray") || defaultGray)
      WOPut(s, stroke ? "G" : "g");
    else if (family == WOAtom("DeviceCMYK"))
      WOPut(s, stroke ? "K" : "k");
    else
      WOPut(s, stroke ? "SC" : "sc");
  }
  WONewline(s);
  // The frame takes over the whole colour, pointers included, and later calls compare against
  // these.
  have = color;
  f->gstate.wasSetFlags |= stroke ? kWOStrokeKnown : kWOFillKnown;
}

void PDEWriteIntent(PDEWriteState* s, ASAtom intent) {
  PDEWriteFrame* f = s->top;
  // Both 0 and -1 mean that no intent is set. Going from a set intent to none writes
  // RelativeColorimetric, the PDF default, to undo the earlier one.
  auto none = [](ASAtom a) { return a == 0 || a == static_cast<ASAtom>(-1); };
  const ASAtom have = f->gstate.renderIntent;
  if ((none(intent) && none(have)) || intent == have) return;
  PDEWriteEndShow(s);
  PEWriteNameSp(s->out, none(intent) ? WOAtom("RelativeColorimetric") : intent);
  WOPut(s, "ri");
  WONewline(s);
  f->gstate.renderIntent = intent;
  f->gstate.wasSetFlags |= kPDERenderIntentSet;
}

void PDEWriteExtGState(PDEWriteState* s, PDEObject q) {
  if (!s->writeExtGState) return;
  PDEWriteFrame* f = s->top;
  PDEObject r = f->gstate.extGState;
  if (!q && !s->defaultExtGState) return;
  // The pointer comparison counts once the state is known; until then the checks below decide
  // whether something must be written.
  if ((f->gstate.wasSetFlags & kPDEExtGStateSet) && q == r) return;
  // Neither side has a state, so it is marked as known without output.
  if (!r && !q) {
    f->gstate.wasSetFlags |= kPDEExtGStateSet;
    return;
  }
  if (r && q && PDEExtGStateDictsEqual(r, q)) {
    f->gstate.wasSetFlags |= kPDEExtGStateSet;
    return;
  }
  // Built from both the old and the new state, because gs changes just the entries it is given and
  // would leave the others in force.
  const CosObj dict = PDEExtGStateMakeResetDict(r, q, s->doc);
  PDEObject made = PDEExtGStateFromCosObj(dict);
  PDEDocRecord record = PDEDocRecordOfCosDoc(s->doc);
  // An object the document already holds is preferred over the new one. Otherwise the new one is
  // held by the record first, so that releasing the local reference below does not end its life
  // while the frame points to it.
  PDEObject use = PDEDocFindHeldObject(made, record);
  try {
    if (!use) {
      PDEDocHoldObject(made, record);
      use = made;
    }
  } catch (...) {
    PDERelease(made);
    throw;
  }
  PDERelease(made);
  // Looked up before adding, so a state used again keeps its existing resource name.
  ASAtom name = PDEContentGetResourceName(s->resourceOwner, use);
  if (name == static_cast<ASAtom>(-1))
    name = PDEContentAddResource(s->resourceOwner, use, s->doc, s->resources,
                                 static_cast<ASAtom>(-1));
  if (name == static_cast<ASAtom>(-1)) ASRaise(kASErrBadParm);
  // The text object ends here; WOWriteRun therefore begins text after the graphic state is
  // written.
  PDEWriteEndText(s);
  PEWriteNameSp(s->out, name);
  WOPut(s, "gs");
  WONewline(s);
  f = s->top;
  // The frame records the object that was written, not q, and the next call compares with that
  // one.
  f->gstate.extGState = use;
  f->gstate.wasSetFlags |= kPDEExtGStateSet;
}

void PDEWriteGState(PDEWriteState* s, const PDEGraphicState* g, ASBool fill, ASBool stroke) {
  PDEWriteFrame* f = s->top;
  PDEGraphicState& have = f->gstate;
  auto known = [&](ASUns32 bit) { return (have.wasSetFlags & bit) != 0; };
  if (fill) {
    PDEWriteColor(s, g->fillColorSpec, 0, (have.wasSetFlags & kWOFillKnown) == 0);
    // Flatness serves fill and stroke alike. When both are asked for, the stroke part writes it,
    // so it is not written twice.
    if (!stroke && (g->flatness != have.flatness || !known(kPDEFlatnessSet))) {
      PDEWriteEndShow(s);
      PEWriteFixedSp(s->out, g->flatness, 3);
      WOPut(s, "i ");
      WONewline(s);
      have.flatness = g->flatness;
      have.wasSetFlags |= kPDEFlatnessSet;
    }
  }
  if (stroke) {
    PDEWriteColor(s, g->strokeColorSpec, 1, (have.wasSetFlags & kWOStrokeKnown) == 0);
    bool any = false;
    auto fixedValue = [&](ASFixed want, ASFixed& value, ASUns32 bit, const char* op) {
      if (want == value && known(bit)) return;
      PDEWriteEndShow(s);
      PEWriteFixedSp(s->out, want, 3);
      WOPut(s, op);
      value = want;
      have.wasSetFlags |= bit;
      any = true;
    };
    auto intValue = [&](ASInt32 want, ASInt32& value, ASUns32 bit, const char* op) {
      if (want == value && known(bit)) return;
      PDEWriteEndShow(s);
      PEWriteIntSp(s->out, want);
      WOPut(s, op);
      value = want;
      have.wasSetFlags |= bit;
      any = true;
    };
    fixedValue(g->flatness, have.flatness, kPDEFlatnessSet, "i ");
    fixedValue(g->lineWidth, have.lineWidth, kPDELineWidthSet, "w ");
    fixedValue(g->miterLimit, have.miterLimit, kPDEMiterLimitSet, "M ");
    intValue(g->lineJoin, have.lineJoin, kPDELineJoinSet, "j ");
    intValue(g->lineCap, have.lineCap, kPDELineCapSet, "J ");
    // The stroke values share one line, which is ended if at least one of them was written.
    if (any) WONewline(s);
    ASInt32 count = g->dashLen;
    // At most 11 dash entries are compared and written, while dashLen is compared and stored as
    // given.
    if (count < 0) count = 0;
    if (count > 11) count = 11;
    if (!known(kPDEDashSet) || g->dashPhase != have.dashPhase || g->dashLen != have.dashLen ||
        std::memcmp(g->dash, have.dash, sizeof(ASFixed) * static_cast<size_t>(count)) != 0) {
      PDEWriteEndShow(s);
      WOPut(s, "[");
      for (ASInt32 i = 0; i < count; ++i) {
        // The last entry goes without a trailing space, as the bracket follows it directly.
        if (i + 1 < count)
          PEWriteFixedSp(s->out, g->dash[i], 3);
        else
          PEWriteFixed(s->out, g->dash[i], 3);
      }
      WOPut(s, "]");
      PEWriteFixedSp(s->out, g->dashPhase, 3);
      WOPut(s, "d ");
      WONewline(s);
      have.dashPhase = g->dashPhase;
      have.dashLen = g->dashLen;
      std::memcpy(have.dash, g->dash, sizeof have.dash);
      have.wasSetFlags |= kPDEDashSet;
    }
  }
  // These apply to painting in general, so they are checked even when neither fill nor stroke is
  // asked for.
  PDEWriteIntent(s, g->renderIntent);
  PDEWriteExtGState(s, g->extGState);
}

// ---- Text objects ----

void PDEWriteBeginText(PDEWriteState* s) {
  // BT resets the text and line matrices, so the frame returns to identity and zero offsets. The
  // font is forgotten too, which makes the next run write Tf; spacing, scale, rise and render mode
  // carry over between text objects and stay known.
  PDEWriteEndShow(s);
  WOPut(s, "BT");
  WONewline(s);
  PDEWriteFrame* f = s->top;
  PEMatrixSetIdentity(&f->textMatrix);
  f->lineOffset = f->penAdvance = {0, 0};
  f->font = nullptr;
  f->textKnown &= ~static_cast<ASUns32>(kPDEKnownFont);
  s->inText = 1;
}

void PDEWriteEndText(PDEWriteState* s) {
  // Callers may ask for this outside a text object; a stray ET would break the stream.
  if (!s->inText) return;
  PDEWriteEndShow(s);
  WOPut(s, "ET");
  WONewline(s);
  s->inText = 0;
}

// Has to run before any other operator is written, so that buffered bytes come out ahead of it.
// With nothing buffered it returns at once, which makes repeated calls cheap.
void PDEWriteEndShow(PDEWriteState* s) {
  PDEWriteShowBuffer& b = s->show;
  if (!b.tjMode && !b.arrayOpen && b.pendingCount == 0) return;
  WOFlushPending(s);
  // Still set after the flush if the bytes went into an array; in plain mode the flush has already
  // written its own Tj.
  if (b.arrayOpen) {
    WOPut(s, "]TJ");
    WONewline(s);
  }
  b.tjMode = 0;
  b.arrayOpen = 0;
}

void PDEWriteTextRuns(PDEWriteState* s, const PDEWriteTextRun* runs, ASInt32 count,
                      const ASFixedMatrix& matrix, ASBool clipText) {
  // Comes before the count check, so the matrix is handled even when there are no runs.
  PDEWriteDirectMatrix(s, matrix, 1);
  if (count <= 0) return;
  if (!runs) ASRaise(kASErrBadParm);
  s->resourceOwner->procSets |= kPDEProcSetText;
  for (ASInt32 i = 0; i < count; ++i) WOWriteRun(s, runs[i], clipText);
  // The last bytes are written out here, but the text object stays open, so a following text
  // element can go on in it without a new BT.
  PDEWriteEndShow(s);
}

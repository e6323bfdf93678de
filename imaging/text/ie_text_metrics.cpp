// Text metrics: string and per-code advances, the clean-up of shown strings, the text rendering
// matrix and the one-time measuring of a compiled text run record.
#include "imaging/text/ie_text_metrics.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "imaging/content/ip_compiled.h"
#include "imaging/content/ip_parser.h"
#include "imaging/ip_machine.h"
#include "imaging/resources/ie_gstate.h"
#include "imaging/text/ie_text_layout.h"
#include "imaging/text/ie_text_metrics_private.h"
#include "postscript/port/doc_resources.h"
#include "support/core/as_errors.h"
#include "support/core/as_memory.h"

namespace {

// Render modes with the stroke bit: 1, 2, 5, 6 (modes outside 0 to 7 have no bits).
bool StrokesText(ASInt32 mode) { return mode == 1 || mode == 2 || mode == 5 || mode == 6; }

// A spacing in text space per unit font size. With a font size of 0 the run shows nothing and
// moves nothing, so the spacing adds nothing instead of an infinite advance.
float PerUnitSize(float spacing, float fontSize) { return fontSize == 0 ? 0 : spacing / fontSize; }

// Start of the bytes after the last code that ends within count bytes.
ASUns16 CutToWholeCodes(PDFont font, const ASUns8* codes, ASUns16 count) {
  // A font without a table, a decoder or a CodeLength entry keeps the full count, since there is
  // nothing to find code boundaries with.
  IEHeldEncodingTable held(font);
  CMapRec* decoder = held.get() ? held.get()->decoder : nullptr;
  if (!decoder || !decoder->procs->CodeLength) return count;
  ASInt32 at = 0;
  while (at < count) {
    const ASInt32 n = decoder->procs->CodeLength(decoder, codes + at, count - at);
    // A length of zero or less, or a code reaching past count, ends the walk with at still on the
    // last complete boundary. Five bytes of two-byte codes step through 2 and 4, and 4 is
    // returned.
    if (n <= 0 || at + n > count) break;
    at += n;
  }
  return static_cast<ASUns16>(at);
}

// Owns a block until the scope ends, so an early exit frees it too. Copying is deleted because two
// holders would free the same block twice.
class Freed {
 public:
  explicit Freed(void* block) : block_(block) {}
  ~Freed() { ASFreeIfNotNull(block_); }
  Freed(const Freed&) = delete;
  Freed& operator=(const Freed&) = delete;

 private:
  void* block_;
};

}  // namespace

// A null font yields 0, so every flag test on it fails.
ASUns16 PDFontGetFlags(PDFont font) {
  return font ? static_cast<ASUns16>(font->flags & 0xFFFF) : 0;
}

// Sums the decoder's widths, then adds the character spacing once per code, not per byte. Widths
// 0.5 and 0.25 with a spacing of 2 at size 10 give 0.75 + 0.2 * 2 = 1.15.
float IEStringAdvance(PDFont font, const ASUns8* codes, ASUns16 count, float charSpacing,
                      float wordSpacing, float fontSize) {
  IEHeldTextDecoder decoder(font);
  float sum = 0;
  ASInt32 n = 0;
  const ASUns8* cursor = codes;
  ASInt32 remaining = count;
  while (remaining > 0) {
    const ASInt32 before = remaining;
    sum += ASFixedToFloat(PDTextDecoderWidth(decoder.get(), &cursor, &remaining));
    ++n;
    // A decoder that consumes no bytes would otherwise keep this loop running forever.
    if (remaining >= before) break;
  }
  if (charSpacing != 0) sum += PerUnitSize(charSpacing, fontSize) * static_cast<float>(n);
  if (wordSpacing != 0) {
    const float ws = PerUnitSize(wordSpacing, fontSize);
    IEForEachSeparator(decoder.get()->table, codes, count, 3, [&](ASInt32) { sum += ws; });
  }
  return sum;
}

void IECharAdvances(float* advances, PDFont font, const ASUns8* codes, ASUns16 count,
                    float charSpacing, float wordSpacing, float fontSize, ASRealPoint* total) {
  const bool vertical = PDFontGetWMode(font) != kIEHorizontal;
  *total = {0, 0};
  // Only the entry at a code's first byte is written below, so the later bytes of a multi-byte
  // code rely on this fill. The caller's array must hold 2 * count floats.
  std::memset(advances, 0, sizeof(float) * 2 * count);
  const float cs = PerUnitSize(charSpacing, fontSize);
  IEHeldTextDecoder held(font);
  PDFontTextDecoder* decoder = held.get();
  const ASUns8* cursor = codes;
  ASInt32 remaining = count;
  auto at = [&] { return static_cast<ASInt32>(cursor - codes); };
  if (!vertical) {
    while (remaining > 0) {
      const ASInt32 before = remaining;
      // Taken before the decoder call, which moves the cursor on to the next code.
      const ASInt32 index = at();
      advances[2 * index] = PDTextDecoderWidthFloat(decoder, &cursor, &remaining) + cs;
      if (remaining >= before) break;
    }
  } else if (remaining > 0) {
    // A vertical entry is the step from one code's origin to the next, so it needs the next code's
    // position vector and is written one code late. Vectors (0.5, 0.9) then (0.25, 0.9) with w =
    // -1 and no spacing give the first code (0.25, -1).
    float w = 0;
    ASRealPoint v{0, 0};
    ASInt32 index = at();
    PDTextDecoderAdvanceAndOriginFloat(decoder, &cursor, &remaining, &w, &v);
    *total = v;
    float wPrev = w + cs;
    ASRealPoint vPrev = v;
    while (remaining > 0) {
      const ASInt32 before = remaining;
      const ASInt32 next = at();
      PDTextDecoderAdvanceAndOriginFloat(decoder, &cursor, &remaining, &w, &v);
      advances[2 * index] = vPrev.h - v.h;
      advances[2 * index + 1] = wPrev - v.v + vPrev.v;
      wPrev = w + cs;
      vPrev = v;
      index = next;
      if (remaining >= before) break;
    }
    // The last code has no successor, so its vector goes in whole. The differences cancel over the
    // run: all entries add up to total plus the sum of the widths and character spacings.
    advances[2 * index] = vPrev.h;
    advances[2 * index + 1] = vPrev.v + wPrev;
  }
  if (wordSpacing != 0) {
    // Added last because the loops above assign their entries and would overwrite it. It goes to v
    // in vertical writing and to h otherwise.
    const float ws = PerUnitSize(wordSpacing, fontSize);
    IEForEachSeparator(decoder->table, codes, count, 3,
                       [&](ASInt32 space) { advances[2 * space + (vertical ? 1 : 0)] += ws; });
  }
}

ASUns16 IETextFixControlChars(PDFont font, ASUns8* codes, ASUns16 count, ASUns16 replace) {
  if (PDFontGetCodeKind(font) != 1) return count;
  const ASUns16 flags = PDFontGetFlags(font);
  if (flags & (kPDFontCode9 | kPDFontCode0))
    for (ASUns32 i = 0; i < count; ++i)
      if ((codes[i] == '\t' && (flags & kPDFontCode9)) || (codes[i] == 0 && (flags & kPDFontCode0)))
        codes[i] = ' ';
  // Carriage return and line feed both lie below '!', so any higher final byte means there is
  // nothing to trim. The test for 0 comes first to keep the index from going below the string.
  if (count == 0 || codes[count - 1] >= '!') return count;
  const bool cr = (flags & kPDFontCode13) != 0;
  const bool lf = (flags & kPDFontCode10) != 0;
  // Stops at the first byte whose flag is not set: "A\r\n" shrinks to 1 with both flags, but stays
  // at 3 with only the carriage return flag. With replace the dropped bytes become spaces, yet the
  // count still shrinks.
  while (count > 0) {
    const ASUns8 last = codes[count - 1];
    if (!((cr && last == '\r') || (lf && last == '\n'))) break;
    if (replace) codes[count - 1] = ' ';
    --count;
  }
  return count;
}

void IETextBoxThroughMatrix(const ASRealMatrix& matrix, const ASRealRect& box, ASRealRect* out,
                            float inset) {
  ASRealMatrixTransformRect(out, &box, &matrix);
  ASRealRectOutset(out, -inset, -inset);
}

void IETextRenderingMatrix(const IPMachine* machine, ASRealMatrix* out,
                           const ASRealMatrix& lineMatrix) {
  const IEGStateRec& g = *machine->gstate.get();
  ASRealMatrix m = lineMatrix;
  // Once a run has moved the pen, the origin kept by AdvanceTextPosition replaces the translation
  // of the line matrix; its other four values stay.
  if (g.lineOriginOverrides) {
    m.h = g.textLineOrigin.h;
    m.v = g.textLineOrigin.v;
  }
  // The rise goes in before the scaling so that it stays in unscaled text units and is not
  // multiplied by the font size.
  if (g.textRise != 0) ASRealMatrixTranslate(&m, &m, 0, g.textRise);
  ASRealMatrixScale(&m, &m, g.fontSize * g.horizontalScaling, g.fontSize);
  *out = m;
}

// ---- Machine members ----

PDFontRec* IPMachine::CurrentFont() const {
  // Each missing link, like a negative font index, gives null, which MeasureTextRecord turns into
  // kIEErrNoFont.
  if (!gstate || gstate->font < 0 || !current || !current->parser) return nullptr;
  DocResourcesRec* resources = current->parser->Resources();
  if (!resources || !resources->fontList ||
      static_cast<ASUns32>(gstate->font) >= resources->fontList->count)
    return nullptr;
  return DocResourcesRecGetFont(resources, gstate->font);
}

// The result is still per unit font size, only converted to fixed point.
ASFixed IPMachine::StringAdvanceFixed(PDFontRec* font, const ASUns8* codes, ASUns16 count) {
  const SmartPointer<IEGStateRec> state = gstate;
  return ASFloatToFixed(
      IEStringAdvance(font, codes, count, state->charSpacing, state->wordSpacing, state->fontSize));
}

// Only the linear part of the matrix acts on the advance: with a plain scale of 12, an advance of
// 0.5 moves the origin by 6. The sum builds on textLineOrigin, which must already hold the run's
// start.
void IPMachine::AdvanceTextPosition(const ASRealMatrix& matrix, const ASRealPoint& advance) {
  ASRealPoint moved;
  ASRealMatrixTransformDelta(&moved, &matrix, &advance);
  gstate->textLineOrigin.h += moved.h;
  gstate->textLineOrigin.v += moved.v;
  gstate->lineOriginOverrides = 1;
}

// The first call measures the run, stores the results in the record and returns its device box.
// Later calls find the stored advance, skip the measuring and return the empty rectangle, but
// still move the pen.
ASRealRect IPMachine::MeasureTextRecord(ASInt32 recordOffset, ASUns16 isArray) {
  ASRealRect result = kASRealRectEmpty;
  PDFont font = CurrentFont();
  if (!font) ASRaise(kIEErrNoFont);
  IEGStateRec& g = *gstate.get();
  ASRealMatrix m;
  IETextRenderingMatrix(this, &m, g.textMatrix);
  const bool vertical = PDFontGetWMode(font) != kIEHorizontal;
  ASUns8* record = IEObjArrayData(this, static_cast<ASUns32>(recordOffset));
  float advance = IPReadAt<float>(record + 16);
  if (advance == kIETextUnmeasured) {
    const bool emptyBox = PDFontHasEmptyBBox(font);
    const ASArray* strings = current->chunks[kIPChunkStrings - 1]->bytes;
    const ASUns32 data = IPReadAt<ASUns32>(record + 28);
    float back = 0;
    float forward = 0;
    if (isArray) {
      ASUns8* head = IEObjArrayData(this, data);
      const ASUns16 elements = IPReadAt<ASUns16>(head);
      ASUns8* first = head + sizeof(IPArrayRecord);
      const ASUns16 n = IETextArrayCodeCount(strings, first, elements);
      // The extra byte keeps the request above zero when the array holds no codes.
      auto* joined = static_cast<ASUns8*>(ASMallocOrRaise(static_cast<ASSize>(n) + 1));
      Freed freeJoined(joined);
      float pen = 0;
      ASRealPoint origin{0, 0};
      advance =
          IETextLayoutArray(this, strings, first, elements, joined, nullptr, font, &m, &pen, &back,
                            &forward, &origin, (PDFontGetFlags(font) & kPDFontCode9) ? 1 : 0, 1,
                            g.charSpacing, g.wordSpacing, g.fontSize);
      // An array without elements leaves both extents at their starting bounds.
      if (back == FLT_MAX || back == -FLT_MAX) back = 0;
      if (forward == FLT_MAX || forward == -FLT_MAX) forward = 0;
      // Horizontal text moves towards larger x and vertical text towards smaller y, so the sign
      // that means "behind the start" flips. Offset 32 holds this flag for an array and the usable
      // byte count for a single string.
      const bool behind = vertical ? back > 0 : back < 0;
      IPWriteAt(record + 32, static_cast<ASInt16>(behind ? 1 : 0));
      if (emptyBox) PrepareType3Glyphs(font, joined, n);
    } else {
      ASUns8* string = IETextStringBytes(strings, data);
      const ASUns16 stored = IPReadAt<ASUns16>(string - 2);
      // Trailing bytes are only left out of the count, but flagged tabs and NULs become spaces in
      // the stored string itself.
      ASUns16 usable = IETextFixControlChars(font, string, stored, 0);
      advance = IEStringAdvance(font, string, usable, g.charSpacing, g.wordSpacing, g.fontSize);
      forward = advance;
      // The cut affects the stored count and the glyphs prepared, not the advance measured above.
      if (PDFontGetFlags(font) & kPDFontCode32) usable = CutToWholeCodes(font, string, usable);
      IPWriteAt(record + 32, usable);
      if (emptyBox) PrepareType3Glyphs(font, string, usable);
    }
    // Replacing the unmeasured mark is what makes later calls skip this block, so it waits until
    // the layout has finished.
    IPWriteAt(record + 16, advance);
    IPWriteAt(record + 20, m.h);
    IPWriteAt(record + 24, m.v);

    ASFixedRect fixedBox;
    PDFontGetBBox(font, &fixedBox);
    ASRealRect box;
    ASRealRectFromFixedRect(&box, &fixedBox);
    ASRealRectNormalize(&box, &box);
    // Text keeps a minimum height of -0.5 to 1 per unit size, even when the font's box is empty or
    // too flat.
    box.y0 = std::min(box.y0, -0.5f);
    box.y1 = std::max(box.y1, 1.0f);
    float margin = 0;
    // Only a negative sum widens the box: spacings of -2 and -1 at size 10 give 0.3, positive ones
    // give 0.
    if (g.wordSpacing != 0 || g.charSpacing != 0)
      margin = std::max(0.0f, -PerUnitSize(g.wordSpacing + g.charSpacing, g.fontSize));
    if (vertical) {
      box.y0 += forward + margin;
    } else {
      // The font box at the last pen position sets the right edge: a box ending at 0.6 with
      // forward 3 reaches 3.6. Array adjustments that pull the pen left of the start widen the
      // left edge.
      box.x1 += forward + margin;
      if (back < 0) box.x0 = std::min(box.x0, back);
    }
    ASRealRectNormalize(&box, &box);
    // Stroked text grows by the miter allowance before the CTM, never inwards.
    const float inset =
        StrokesText(g.textRenderMode) ? -std::abs(g.miterLimit * g.lineWidth * 0.5f) : 0.0f;
    ASRealRect user;
    // The allowance is in user units: miter limit 10 and line width 2 add 10 on each side before
    // the CTM scales the box.
    IETextBoxThroughMatrix(m, box, &user, inset);
    ASRealRectNormalize(&user, &user);
    ASRealMatrixTransformRect(&result, &user, &g.ctm);
  }
  // Runs for measured records too, since the next run starts where this one ends.
  AdvanceTextPosition(m, vertical ? ASRealPoint{0, advance} : ASRealPoint{advance, 0});
  return result;
}

// Text runs: storage, measuring with the font's widths, the state setters, boxes and the split.
#include "editing/text/pde_text_run.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "editing/fonts/pde_kv_adaptors.h"
#include "editing/pde_colorspace.h"
#include "editing/pde_doc_records.h"
#include "frame/binder/tessel_catalogue.h"
#include "frame/binder/tessel_error.h"
#include "support/core/as_memory.h"

namespace {

constexpr ASErrorCode kRunWrongType = 0x40100002;
// The two nonzero entries are 1 and 100 in fixed point, the same values RunNormalized puts in for
// a zero font size and a zero horizontal scale. Runs without a text state of their own read this
// one through StateOf.
constexpr PDETextState kDefaultTextState = {0, 0, 0, 0, fixedOne, 100 * fixedOne, 0};
constexpr PDEDoubleMatrix kDoubleIdentity = {1, 0, 0, 1, 0, 0};

// Takes a const pointer and gives back a writable record, because even the getters store results
// in the run: the character count and the font box.
PDETextItemRec* RunOf(const void* run) {
  return reinterpret_cast<PDETextItemRec*>(PDECheckTextItem(run));
}

// Changing the left edge alone is enough, since PDETextItemGetBBox looks at nothing else to decide
// whether the stored box still holds. Whatever changes the font, state, matrix, offsets or bytes
// has to call this.
void RunMarkStale(PDETextItemRec* r) { r->bbox.left = kPDEStaleLeft; }

double RunD(ASFixed v) { return ASFixedToDouble(v); }

// Out-of-range values saturate instead of wrapping.
ASFixed RunFixed(double v) {
  // NaN is the one value that differs from itself. It would fail both range tests below and reach
  // the integer conversion, so it becomes 0 here.
  if (!(v == v)) return 0;
  if (v >= 32767.99998) return fixedPositiveInfinity;
  if (v <= -32768.0) return fixedNegativeInfinity + 1;
  return ASDoubleToFixedRound(v);
}

PDEDoubleMatrix RunDoubleOf(const ASFixedMatrix& m) {
  return {RunD(m.a), RunD(m.b), RunD(m.c), RunD(m.d), RunD(m.h), RunD(m.v)};
}
ASFixedMatrix RunFixedOf(const PDEDoubleMatrix& m) {
  return {RunFixed(m.a), RunFixed(m.b), RunFixed(m.c), RunFixed(m.d), RunFixed(m.e), RunFixed(m.f)};
}

// Points are row vectors: x' = a*x + c*y + e and y' = b*x + d*y + f.
PDEDoublePoint RunApply(const PDEDoubleMatrix& m, double x, double y) {
  return {m.a * x + m.c * y + m.e, m.b * x + m.d * y + m.f};
}

// The shift happens in the matrix's own input space, before the matrix acts. With a = 2 and b = 0,
// a dx of 3 moves e by 6, not by 3.
void RunPreTranslate(PDEDoubleMatrix* m, double dx, double dy) {
  m->e += dx * m->a + dy * m->c;
  m->f += dx * m->b + dy * m->d;
}

const PDETextState& StateOf(const PDETextItemRec* r) {
  return r->textState ? *r->textState : kDefaultTextState;
}

// Guarantees a nonzero size and scale in each stored state, which the divisions by fontSize
// elsewhere depend on. A render mode of 5 becomes 1, and 7 becomes 3.
PDETextState RunNormalized(const PDETextState& in) {
  PDETextState s = in;
  s.renderMode = in.renderMode % 4;  // the remainder keeps the sign
  if (s.fontSize == 0) s.fontSize = fixedOne;
  if (s.hScale == 0) s.hScale = 100 * fixedOne;
  return s;
}

// Gives null for an empty string, so a run with length 0 may have no buffer at all. The caller
// owns the result.
ASUns8* RunCopyBytes(const ASUns8* bytes, ASInt32 length) {
  if (length <= 0) return nullptr;
  auto* out = static_cast<ASUns8*>(ASMallocOrRaise(static_cast<ASSize>(length)));
  std::memcpy(out, bytes, static_cast<size_t>(length));
  return out;
}

void RunFreeGlyphs(PDETextItemRec* r) {
  ASFree(r->glyphOffsets);
  ASFree(r->glyphPositions);
  r->glyphOffsets = nullptr;
  r->glyphPositions = nullptr;
  r->glyphCount = 0;
}

// The glyph data of `count` glyphs from `first` on, offsets rebased to the first one's byte.
void RunTakeGlyphs(PDETextItemRec* to, const ASInt32* offsets, const PDEDoublePoint* positions,
                   ASInt32 count) {
  // The offsets array has count + 1 entries, the last being the end of the last glyph. Offsets 4,
  // 6, 9 with a count of 2 are stored as 0, 2, 5.
  if (count <= 0 || !offsets) return;
  auto* o = static_cast<ASInt32*>(
      ASMallocOrRaise(ASMulSizeOrRaise(static_cast<ASSize>(count) + 1, sizeof(ASInt32))));
  PDEDoublePoint* p = nullptr;
  if (positions) {
    try {
      p = static_cast<PDEDoublePoint*>(
          ASMallocOrRaise(ASMulSizeOrRaise(static_cast<ASSize>(count), sizeof *p)));
    } catch (...) {
      ASFree(o);
      throw;
    }
    std::memcpy(p, positions, static_cast<size_t>(count) * sizeof *p);
  }
  for (ASInt32 i = 0; i <= count; ++i) o[i] = offsets[i] - offsets[0];
  // The old arrays go only after both new ones exist, so a failed allocation leaves the target's
  // glyph data as it was.
  RunFreeGlyphs(to);
  to->glyphOffsets = o;
  to->glyphPositions = p;
  to->glyphCount = count;
}

// A positive count is taken as given; otherwise the codes are counted up to a terminating zero.
// Null codes without a count give 0.
ASInt32 CodeCount(const ASUns32* codes, ASInt32 given) {
  if (given > 0) return given;
  ASInt32 n = 0;
  if (codes)
    while (codes[n]) ++n;
  return n;
}

// Stores a zero-terminated copy, which lets PDETextItemCopy pass a count of 0 and have the length
// found again. It does not free an earlier text, so it is meant for newly allocated runs.
void RunSetActualText(PDETextItemRec* r, const ASUns32* codes, ASInt32 count) {
  count = CodeCount(codes, count);
  if (!codes || count <= 0) return;
  auto* out = static_cast<ASUns32*>(
      ASMallocOrRaise(ASMulSizeOrRaise(static_cast<ASSize>(count) + 1, sizeof(ASUns32))));
  std::memcpy(out, codes, static_cast<size_t>(count) * sizeof(ASUns32));
  out[count] = 0;
  r->actualText = out;
}

// Also runs for half-built records when creation or copying fails, so it has to cope with fields
// that were not filled yet, such as a null font.
void RunDestroy(PDEObject object) {
  auto* r = reinterpret_cast<PDETextItemRec*>(object);
  const PDEGraphicState* gs = r->gstate;
  r->gstate = nullptr;
  PDEGraphicStateDropHeld(gs);
  ASFree(r->textState);
  ASFree(r->bytes);
  RunFreeGlyphs(r);
  ASFree(r->actualText);
  PDEFont font = r->font;
  r->font = nullptr;
  // An error raised while the font is released is caught here, so that the record itself is still
  // freed below.
  if (font && PDEObjectIsValid(font)) ASCatchToCode([&] { PDERelease(font); });
  PDEObjectFree(object);
}

const PDETypeMethodTable kTextItemMethods = {.PDEMethodDestroy = RunDestroy};

PDETextItemRec* RunAllocate() {
  auto* r = reinterpret_cast<PDETextItemRec*>(
      PDENewObject(kPDETextItem, sizeof(PDETextItemRec), &kTextItemMethods, nullptr));
  // A new run starts with the identity matrix, no valid box and a count of -1, which means the
  // characters have not been counted yet.
  r->matrix = kDoubleIdentity;
  r->bbox = kPDEStaleRect;
  r->numChars = -1;
  return r;
}

// Each byte becomes the big-endian glyph the font's engine instance gives it.
std::basic_string<ASUns8> RunGlyphCodes(PDEFont font, const ASUns8* bytes, ASInt32 length) {
  KVObject handle = nullptr;
  PDEFontGetEngineInstance(&handle, font);
  const CKVObjectRef instance(handle, true);
  std::basic_string<ASUns8> out;
  out.reserve(static_cast<size_t>(length) * 2);
  for (ASInt32 at = 0; at < length; ++at) {
    int32_t glyph = 0;
    // Without an engine instance the lookup is skipped and the glyph stays 0, so the output still
    // has two bytes for each input byte.
    if (instance.IsSet() && !TesselAsk<KVFontInstanceGetGlyphIDProc>(
                                GetKVFontInstanceProcs(), KVFontInstanceSlot::GetGlyphID,
                                instance.Get(), static_cast<uint32_t>(bytes[at]), &glyph))
      ASRaise(kASErrGeneral);
    // The low 16 bits are written high byte first: glyph 0x0123 gives the bytes 01 and 23.
    out.push_back(static_cast<ASUns8>(glyph >> 8));
    out.push_back(static_cast<ASUns8>(glyph));
  }
  return out;
}

// The end is tested as count > n - index because index + count could overflow. An index equal to n
// passes when count is 0.
void RunCheckIndexRange(PDETextItemRec* r, ASInt32 index, ASInt32 count) {
  const ASInt32 n = PDETextItemGetNumChars(reinterpret_cast<PDETextItem>(r));
  if (index < 0 || count < 0 || index > n || count > n - index) ASRaise(kASErrBadParm);
}

// Box of the run or one character before it is mapped to the page: in text space, widened by
// the advance, as (x0, y0, x1, y1).
struct RunLocalBox {
  double x0, y0, x1, y1;
  PDEDoubleMatrix at;
};

// A negative index asks for the whole run. The result stays in text space, with the matrix that
// maps it to the page in `at`, so that PDETextItemGetBBox and PDETextItemGetQuad can each map the
// corners their own way.
RunLocalBox RunBoxInTextSpace(PDETextItemRec* r, ASInt32 index, ASUns32 flags) {
  PDETextItem run = reinterpret_cast<PDETextItem>(r);
  const ASInt32 n = PDETextItemGetNumChars(run);
  const bool whole = index < 0;
  if (!whole && index >= n) ASRaise(kASErrBadParm);
  const bool fontBox = (flags & kPDETextItemFontBox) != 0;
  // How far the box is stretched. The font box already covers one glyph, so a whole run of 5
  // characters needs the advance of the first 4, and a single character needs none. Without the
  // font box the full advance is used.
  PDEDoublePoint v{0, 0};
  if (whole && !fontBox)
    PDETextItemGetAdvance(run, 0, n, &v);
  else if (whole && n >= 2)
    PDETextItemGetAdvance(run, 0, n - 1, &v);
  else if (!whole && !fontBox)
    PDETextItemGetAdvance(run, index, 1, &v);
  PDEFontAttrsRec attrs{};
  PDEFontGetAttrsRec(r->font, &attrs, sizeof attrs);
  // Record order: left, top, right, bottom.
  const double left = attrs.fontBBox[0] / 1000.0, top = attrs.fontBBox[1] / 1000.0;
  const double right = attrs.fontBBox[2] / 1000.0, bottom = attrs.fontBBox[3] / 1000.0;
  double x0 = left, y0 = bottom, x1 = right, y1 = top;
  // Without the font box, the box has no extent along the writing direction until the advance is
  // added: horizontal text keeps the font's height and vertical text keeps its width.
  if (!fontBox) {
    if (PDEFontGetWMode(r->font) == 1)
      y0 = y1 = 0;
    else
      x0 = x1 = 0;
  }
  PDEDoubleMatrix ts;
  PDETextItemGetTextSpaceMatrix(run, &ts);
  // Starts inside out, so the first corner sets all four sides. The advance is added after the
  // text space matrix because PDETextItemGetAdvance has already applied the horizontal scale; a
  // negative advance moves the low side instead of the high one.
  RunLocalBox box{1e300, 1e300, -1e300, -1e300, {}};
  for (const PDEDoublePoint& p :
       {RunApply(ts, x0, y0), RunApply(ts, x1, y0), RunApply(ts, x0, y1), RunApply(ts, x1, y1)}) {
    box.x0 = std::min(box.x0, p.x);
    box.y0 = std::min(box.y0, p.y);
    box.x1 = std::max(box.x1, p.x);
    box.y1 = std::max(box.y1, p.y);
  }
  (v.x < 0 ? box.x0 : box.x1) += v.x;
  (v.y < 0 ? box.y0 : box.y1) += v.y;
  PDETextItemGetMatrixAtD(run, whole ? 0 : index, &box.at);
  return box;
}

// Modes 1 and 2 stroke the outlines, and a stroke lies half on each side of its path. A line width
// of 2 therefore widens the box by 1 on each side.
double RunStrokeHalfWidth(const PDETextItemRec* r) {
  const ASInt32 mode = StateOf(r).renderMode;
  if ((mode != 1 && mode != 2) || !r->gstate) return 0;
  return RunD(r->gstate->lineWidth) / 2;
}

void RunEscape(std::string* out, const ASUns8* bytes, ASInt32 length) {
  constexpr size_t kCut = 250;
  // The limit is tested before each byte, so an escape begun at 249 characters can bring the text
  // to 252.
  for (ASInt32 i = 0; i < length && out->size() < kCut; ++i) {
    const ASUns8 b = bytes[i];
    // Byte 10 is written as a backslash and 0a. Zero bytes are escaped as well, so the text can be
    // passed on as a C string without ending early.
    if (b < 32 || b > 125) {
      char hex[4];
      std::snprintf(hex, sizeof hex, "\\%02x", b);
      *out += hex;
    } else {
      *out += static_cast<char>(b);
    }
  }
}

}  // namespace

PDETextItem PDETextItemCheck(const void* run) { return RunOf(run); }

// The result applies `first` and then `second`. A shift by 1 in x followed by a scale of 2 gives e
// = 2; in the other order e would be 1.
PDEDoubleMatrix PDEDoubleMatrixConcat(const PDEDoubleMatrix& first, const PDEDoubleMatrix& second) {
  return {first.a * second.a + first.b * second.c,
          first.a * second.b + first.b * second.d,
          first.c * second.a + first.d * second.c,
          first.c * second.b + first.d * second.d,
          first.e * second.a + first.f * second.c + second.e,
          first.e * second.b + first.f * second.d + second.f};
}

// ---- Creation and copy ----

PDETextItem PDETextItemCreate(const ASUns8* bytes, ASInt32 length, PDEFont font,
                              const PDEGraphicState* gstate, ASUns32 gstateSize,
                              const PDETextState* textState, ASUns32 textStateSize,
                              const ASFixedMatrix* matrix) {
  // Stricter than PDETextItemNew, which accepts an empty string and a missing matrix. The
  // converted matrix may live on this stack frame because PDETextItemNew copies its value.
  if (!matrix || !bytes || length <= 0) ASRaise(kASErrBadParm);
  const PDEDoubleMatrix m = RunDoubleOf(*matrix);
  PDETextItemParams p;
  p.bytes = bytes;
  p.length = length;
  p.font = font;
  p.gstate = gstate;
  p.gstateSize = gstateSize;
  p.textState = textState;
  p.textStateSize = textStateSize;
  p.matrix = &m;
  return PDETextItemNew(p);
}

PDETextItem PDETextItemNew(const PDETextItemParams& p) {
  PDECheckFont(p.font);
  if (p.length < 0 || (!p.bytes && p.length > 0) || p.glyphCount < 0 ||
      (p.glyphCount > 0 && !p.glyphOffsets) || p.actualTextCount < 0)
    ASRaise(kASErrBadParm);
  // Glyph offsets must rise within the bytes, or later cuts would read past them.
  for (ASInt32 i = 0; i < p.glyphCount; ++i)
    if (p.glyphOffsets[i] < 0 || p.glyphOffsets[i + 1] < p.glyphOffsets[i] ||
        p.glyphOffsets[i + 1] > p.length)
      ASRaise(kASErrBadParm);
  PDETextItemRec* r = RunAllocate();
  try {
    // Fonts made to store glyphs as two-byte codes take the caller's characters through their
    // engine instance.
    if ((p.font->flags & kPDEFontTwoByteCodes) && p.length > 0) {
      if (p.length > 0x3FFFFFFF) ASRaise(kASErrBadParm);  // two bytes each must fit the length
      const std::basic_string<ASUns8> codes = RunGlyphCodes(p.font, p.bytes, p.length);
      r->bytes = RunCopyBytes(codes.data(), static_cast<ASInt32>(codes.size()));
      r->length = r->allocated = static_cast<ASInt32>(codes.size());
    } else {
      r->bytes = RunCopyBytes(p.bytes, p.length);
      r->length = r->allocated = p.length;
    }
    // The reference is taken before the pointer is stored. If taking it fails, r->font is still
    // unset and the cleanup does not release a reference the run never had.
    PDEAddRef(p.font);
    r->font = p.font;
    if (p.gstate) r->gstate = PDEGraphicStateHold(p.gstate, p.gstateSize);
    if (p.textState) PDETextItemSetTextState(r, p.textState, p.textStateSize);
    if (p.matrix) r->matrix = *p.matrix;
    if (p.lineOffset) r->lineOffset = *p.lineOffset;
    if (p.penOffset) r->penOffset = *p.penOffset;
    if (p.kernOffset) r->kernOffset = *p.kernOffset;
    // Set only when the caller gave all three offsets; one or two of them are stored but do not
    // count as explicit.
    r->explicitOffsets = p.lineOffset && p.penOffset && p.kernOffset ? 1 : 0;
    RunTakeGlyphs(r, p.glyphOffsets, p.glyphPositions, p.glyphCount);
    RunSetActualText(r, p.actualText, p.actualTextCount);
  } catch (...) {
    // Releasing the partly filled record leaves the cleanup of whatever it already owns to
    // RunDestroy.
    PDERelease(&r->header);
    throw;
  }
  return r;
}

PDETextItem PDETextItemCopy(PDETextItem run, ASUns32 flags) {
  PDETextItemRec* r = RunOf(run);
  const auto nonZero = [](const PDEDoublePoint& p) { return p.x != 0 || p.y != 0; };
  // The stored bytes are codes already: copy them as they are.
  PDETextItemRec* copy = RunAllocate();
  try {
    copy->bytes = RunCopyBytes(r->bytes, r->length);
    copy->length = copy->allocated = r->length;
    PDEAddRef(r->font);
    copy->font = r->font;
    // Flag 0x1 leaves the graphics state out of the copy. Otherwise the copy takes a hold of its
    // own, which its RunDestroy drops again.
    if (!(flags & 0x1)) copy->gstate = PDEGraphicStateHoldAgain(r->gstate);
    if (r->textState) PDETextItemSetTextState(copy, r->textState, sizeof(PDETextState));
    copy->matrix = r->matrix;
    if (nonZero(r->lineOffset)) copy->lineOffset = r->lineOffset;
    if (nonZero(r->penOffset)) copy->penOffset = r->penOffset;
    if (nonZero(r->kernOffset)) copy->kernOffset = r->kernOffset;
    copy->explicitOffsets = r->explicitOffsets;
    RunTakeGlyphs(copy, r->glyphOffsets, r->glyphPositions, r->glyphCount);
    RunSetActualText(copy, r->actualText, 0);
    copy->numChars = r->numChars;
  } catch (...) {
    PDERelease(&copy->header);
    throw;
  }
  return copy;
}

// ---- Accessors ----

PDEFont PDETextItemGetFont(PDETextItem run) { return RunOf(run)->font; }

ASInt32 PDETextItemGetTextLen(PDETextItem run) { return RunOf(run)->length; }

// Returns the full byte length whatever the buffer size, so a caller can pass a null buffer first
// to learn how much room is needed.
ASInt32 PDETextItemGetText(PDETextItem run, ASUns8* buffer, ASUns32 size) {
  PDETextItemRec* r = RunOf(run);
  if (buffer) PDECopySized(buffer, size, r->bytes, static_cast<ASUns32>(r->length));
  return r->length;
}

void PDETextItemGetGState(PDETextItem run, PDEGraphicState* out, ASUns32 size) {
  PDETextItemRec* r = RunOf(run);
  // A run without a graphics state raises here, unlike a missing text state, for which the default
  // is handed out.
  if (!out || !r->gstate) ASRaise(kASErrBadParm);
  PDECopySized(out, size, r->gstate, sizeof(PDEGraphicState));
}

void PDETextItemGetTextState(PDETextItem run, PDETextState* out, ASUns32 size) {
  PDETextItemRec* r = RunOf(run);
  if (!out) ASRaise(kASErrBadParm);
  PDECopySized(out, size, &StateOf(r), sizeof(PDETextState));
}

// Spacings are divided by the font size to fit a size of 1: a character spacing of 6 at size 12
// becomes 0.5. Size, scale and rise are reported at their defaults, and the run itself is not
// changed.
void PDETextItemGetTextStateUnitSize(PDETextItem run, PDETextState* out, ASUns32 size) {
  PDETextItemRec* r = RunOf(run);
  if (!out) ASRaise(kASErrBadParm);
  PDETextState unit = kDefaultTextState;
  if (const PDETextState* s = r->textState) {
    unit.flags = s->flags & kPDETextStateLowFlags;
    unit.renderMode = s->renderMode;
    unit.charSpacing = ASFixedDiv(s->charSpacing, s->fontSize);
    unit.wordSpacing = ASFixedDiv(s->wordSpacing, s->fontSize);
  }
  PDECopySized(out, size, &unit, sizeof unit);
}

ASInt32 PDETextItemGetNumChars(PDETextItem run) {
  PDETextItemRec* r = RunOf(run);
  // Counted on first use and then kept. Code that changes the bytes or the font must set numChars
  // again, or later index checks and offsets would follow the old string.
  if (r->numChars < 0) r->numChars = PDEFontCountCodes(r->font, r->bytes, r->length);
  return r->numChars;
}

ASInt32 PDETextItemGetByteOffset(PDETextItem run, ASInt32 index) {
  PDETextItemRec* r = RunOf(run);
  const ASInt32 n = PDETextItemGetNumChars(run);
  if (index < 0 || index > n) ASRaise(kASErrBadParm);
  // As many characters as bytes means that each code is one byte, so the index is the offset. An
  // index equal to n is allowed and gives the end of the string.
  if (n == r->length) return index;
  return PDEFontGetCodeOffset(r->font, r->bytes, r->length, index, nullptr);
}

void PDETextItemGetTextMatrix(PDETextItem run, ASFixedMatrix* out) {
  PDETextItemRec* r = RunOf(run);
  if (!out) ASRaise(kASErrBadParm);
  *out = RunFixedOf(r->matrix);
}

// Moves the run's matrix to the origin of the character at `index`, by the three offsets plus the
// advance of the characters before it. Index 0 needs no measuring.
void PDETextItemGetMatrixAtD(PDETextItem run, ASInt32 index, PDEDoubleMatrix* out) {
  PDETextItemRec* r = RunOf(run);
  if (!out) ASRaise(kASErrBadParm);
  PDEDoubleMatrix m = r->matrix;
  double dx = r->lineOffset.x + r->penOffset.x + r->kernOffset.x;
  double dy = r->lineOffset.y + r->penOffset.y + r->kernOffset.y;
  if (index > 0) {
    PDEDoublePoint advance;
    PDETextItemGetAdvance(run, 0, index, &advance);
    dx += advance.x;
    dy += advance.y;
  } else if (index < 0) {
    ASRaise(kASErrBadParm);
  }
  RunPreTranslate(&m, dx, dy);
  *out = m;
}

void PDETextItemGetMatrixAt(PDETextItem run, ASInt32 index, ASFixedMatrix* out) {
  if (!out) ASRaise(kASErrBadParm);
  PDEDoubleMatrix m;
  PDETextItemGetMatrixAtD(run, index, &m);
  *out = RunFixedOf(m);
}

void PDETextItemGetTextSpaceMatrix(PDETextItem run, PDEDoubleMatrix* out) {
  PDETextItemRec* r = RunOf(run);
  *out = kDoubleIdentity;
  if (const PDETextState* s = r->textState) {
    // At size 12 and a scale of 50 percent, x is multiplied by 6 and y by 12; the rise shifts y.
    out->a = RunD(s->fontSize) * RunD(s->hScale) / 100;
    out->d = RunD(s->fontSize);
    out->f = RunD(s->textRise);
  }
}

void PDETextItemGetAdvance(PDETextItem run, ASInt32 start, ASInt32 count, PDEDoublePoint* out) {
  PDETextItemRec* r = RunOf(run);
  if (!out) ASRaise(kASErrBadParm);
  const ASInt32 n = PDETextItemGetNumChars(run);
  if (start < 0 || start > n) ASRaise(kASErrBadParm);
  // A negative count means up to the end of the run. The start was checked first, so n - start
  // cannot be negative.
  if (count < 0) count = n - start;
  RunCheckIndexRange(r, start, count);
  const ASInt32 from = PDETextItemGetByteOffset(run, start);
  const ASInt32 to = PDETextItemGetByteOffset(run, start + count);
  // Widths come in thousandths. Two characters of 500 and 250 give 0.75; at size 12 with scaled
  // widths that is 9, a character spacing of 0.5 makes it 10, and a scale of 50 percent then gives
  // 5.
  double width =
      to > from ? PDEFontGetStringWidth(r->font, r->bytes + from, to - from) / 1000.0 : 0.0;
  double scale = 1;
  if (const PDETextState* s = r->textState) {
    const double size = RunD(s->fontSize);
    if ((s->flags & kPDETextStateScaledWidths) && size != 0) width *= size;
    // Spacing is added for the last character too, so the advance ends where a following character
    // would start.
    if (s->charSpacing != 0 && count != 0) width += RunD(s->charSpacing) * count;
    if (s->wordSpacing != 0) {
      // Word spacing applies only to one-byte codes equal to 32; a 32 inside a longer code is not
      // a space. When all codes are one byte, the font need not be asked for each offset.
      const bool single = n == r->length;
      for (ASInt32 i = start; i < start + count; ++i) {
        ASInt32 codeLength = 1;
        const ASInt32 at =
            single ? i : PDEFontGetCodeOffset(r->font, r->bytes, r->length, i, &codeLength);
        if (codeLength == 1 && at < r->length && r->bytes[at] == 32) width += RunD(s->wordSpacing);
      }
    }
    scale = RunD(s->hScale) / 100;
  }
  // Vertical text moves along y, and the horizontal scale does not apply to it.
  if (PDEFontGetWMode(r->font) == 1)
    *out = {0, width};
  else
    *out = {width * scale, 0};
}

// ---- Changes ----

void PDETextItemSetFont(PDETextItem run, PDEFont font) {
  PDETextItemRec* r = RunOf(run);
  PDECheckFont(font);
  // The new reference comes before the old one is released, so setting the font the run already
  // has cannot free it in between.
  PDEAddRef(font);
  PDEFont old = r->font;
  r->font = font;
  if (old) PDERelease(old);
  // Another font may divide the same bytes into a different number of codes.
  r->numChars = -1;
  RunMarkStale(r);
}

void PDETextItemSetGState(PDETextItem run, const PDEGraphicState* state, ASUns32 size) {
  PDETextItemRec* r = RunOf(run);
  if (!state || size == 0) ASRaise(kASErrBadParm);
  // Holding the new state first means that an error leaves the old one in place. The box goes
  // stale because the line width can enter into it.
  const PDEGraphicState* held = PDEGraphicStateHold(state, size);
  const PDEGraphicState* old = r->gstate;
  r->gstate = held;
  PDEGraphicStateDropHeld(old);
  RunMarkStale(r);
}

void PDETextItemSetTextState(PDETextItem run, const PDETextState* state, ASUns32 size) {
  PDETextItemRec* r = RunOf(run);
  RunMarkStale(r);
  if (!state) {
    ASFree(r->textState);
    r->textState = nullptr;
    return;
  }
  PDETextState given = kDefaultTextState;
  // Anything the sized copy does not fill stays 0, and RunNormalized then turns a zero size or
  // scale into 1 or 100.
  std::memset(&given, 0, sizeof given);
  PDECopySized(&given, sizeof given, state, size);
  if (!r->textState)
    r->textState = static_cast<PDETextState*>(ASMallocOrRaise(sizeof(PDETextState)));
  *r->textState = RunNormalized(given);
}

void PDETextItemSetMatrixD(PDETextItem run, const PDEDoubleMatrix* matrix) {
  PDETextItemRec* r = RunOf(run);
  if (!matrix) ASRaise(kASErrBadParm);
  r->matrix = *matrix;
  // With the offsets cleared, the given matrix alone places the first character.
  // PDETextItemSetTextMatrixOnly keeps the offsets, so there they still shift the text.
  r->lineOffset = r->penOffset = r->kernOffset = {0, 0};
  r->explicitOffsets = 0;
  RunMarkStale(r);
}

void PDETextItemSetMatrix(PDETextItem run, const ASFixedMatrix* matrix) {
  RunOf(run);
  if (!matrix) ASRaise(kASErrBadParm);
  const PDEDoubleMatrix m = RunDoubleOf(*matrix);
  PDETextItemSetMatrixD(run, &m);
}

void PDETextItemSetTextMatrixOnly(PDETextItem run, const ASFixedMatrix* matrix) {
  PDETextItemRec* r = RunOf(run);
  if (!matrix) ASRaise(kASErrBadParm);
  r->matrix = RunDoubleOf(*matrix);
  RunMarkStale(r);
}

// The bytes are stored as codes, without the engine lookup that PDETextItemNew may do. `allocated`
// is the buffer's capacity and can exceed `length`.
void PDETextItemSetText(PDETextItem run, const ASUns8* bytes, ASInt32 length) {
  PDETextItemRec* r = RunOf(run);
  if (length < 0) ASRaise(kASErrBadParm);
  if (!bytes || length == 0) {
    ASFree(r->bytes);
    r->bytes = nullptr;
    r->length = r->allocated = 0;
  } else if (length > r->allocated) {
    auto* grown = static_cast<ASUns8*>(ASMalloc(static_cast<ASSize>(length)));
    if (!grown) ASRaise(kASErrNoMemory);
    // Copied before the old buffer is freed, because `bytes` may point into it. The memmove in the
    // next branch is there for the same overlap.
    std::memcpy(grown, bytes, static_cast<size_t>(length));
    ASFree(r->bytes);
    r->bytes = grown;
    r->length = r->allocated = length;
  } else {
    std::memmove(r->bytes, bytes, static_cast<size_t>(length));
    r->length = length;
  }
  // Glyph offsets of the old string would point into the new one.
  RunFreeGlyphs(r);
  r->numChars = -1;
  RunMarkStale(r);
}

void PDETextItemReplaceBytesAt(PDETextItem run, ASInt32 index, const ASUns8* bytes,
                               ASInt32 length) {
  PDETextItemRec* r = RunOf(run);
  if (!bytes || length <= 0) ASRaise(kASErrBadParm);
  const ASInt32 n = PDETextItemGetNumChars(run);
  if (index < 0 || index >= n) ASRaise(kASErrBadParm);
  const ASInt32 at = PDETextItemGetByteOffset(run, index);
  // The new bytes are laid over the string from the character's offset and may cover several
  // characters. If they reach past the end the string grows: 4 bytes at offset 3 of a 5-byte
  // string give 7 bytes.
  if (length > r->length - at) {
    const ASInt64 end = static_cast<ASInt64>(at) + length;
    if (end > 0x7FFFFFFF) ASRaise(kASErrBadParm);
    // Built in a separate string because the kept front part and the new bytes are both needed
    // while PDETextItemSetText replaces the buffer.
    std::basic_string<ASUns8> grown(r->bytes, static_cast<size_t>(at));
    grown.append(bytes, static_cast<size_t>(length));
    PDETextItemSetText(run, grown.data(), static_cast<ASInt32>(grown.size()));
    return;
  }
  std::memmove(r->bytes + at, bytes, static_cast<size_t>(length));
  r->numChars = -1;
  RunMarkStale(r);
}

void PDETextItemRemoveChars(PDETextItem run, ASInt32 index, ASInt32 count) {
  PDETextItemRec* r = RunOf(run);
  if (count == 0) return;
  RunCheckIndexRange(r, index, count);
  const ASInt32 n = PDETextItemGetNumChars(run);
  if (index == 0 && count == n) {
    PDETextItemSetText(run, nullptr, 0);
    return;
  }
  const ASInt32 from = PDETextItemGetByteOffset(run, index);
  const ASInt32 to = PDETextItemGetByteOffset(run, index + count);
  // Closes the gap in place. The buffer keeps its capacity, so a later longer text may still fit
  // without a new allocation.
  std::memmove(r->bytes + from, r->bytes + to, static_cast<size_t>(r->length - to));
  r->length -= to - from;
  // Glyphs that stand one for each character go with their characters; other glyph data no
  // longer matches the bytes.
  if (r->glyphCount == n && r->glyphOffsets) {
    const ASInt32 cut = to - from;
    // Runs up to and including glyphCount to move the end offset as well. Removing character 1
    // from offsets 0, 2, 4, 6 cuts 2 bytes and leaves 0, 2, 4.
    for (ASInt32 i = index + count; i <= r->glyphCount; ++i)
      r->glyphOffsets[i - count] = r->glyphOffsets[i] - cut;
    if (r->glyphPositions)
      std::memmove(r->glyphPositions + index, r->glyphPositions + index + count,
                   static_cast<size_t>(r->glyphCount - index - count) * sizeof(PDEDoublePoint));
    r->glyphCount -= count;
  } else {
    RunFreeGlyphs(r);
  }
  r->numChars = -1;
  RunMarkStale(r);
}

// Drops size, scale, rise and offsets without compensating in the matrix.
// PDETextItemSetTextStateKeepMatrix therefore folds them into the matrix before calling this.
void PDETextItemResetToUnitSize(PDETextItem run) {
  PDETextItemRec* r = RunOf(run);
  r->lineOffset = r->penOffset = r->kernOffset = {0, 0};
  if (r->textState) {
    PDETextState unit = kDefaultTextState;
    unit.charSpacing = ASFixedDiv(r->textState->charSpacing, r->textState->fontSize);
    unit.wordSpacing = ASFixedDiv(r->textState->wordSpacing, r->textState->fontSize);
    unit.renderMode = r->textState->renderMode;
    *r->textState = unit;
  }
  RunMarkStale(r);
}

void PDETextItemSetTextStateKeepMatrix(PDETextItem run, const PDETextState* state, ASUns32 size) {
  PDETextItemRec* r = RunOf(run);
  if (state) {
    // Copied before anything changes, since `state` may point to the run's own text state, which
    // the reset below overwrites.
    PDETextState given;
    std::memset(&given, 0, sizeof given);
    PDECopySized(&given, sizeof given, state, size);
    given.flags &= kPDETextStateLowFlags;
    PDEDoubleMatrix ts, at;
    PDETextItemGetTextSpaceMatrix(run, &ts);
    PDETextItemGetMatrixAtD(run, 0, &at);
    // The old size, scale, rise and offsets move into the matrix: size 12 at x = 100 gives a = 12
    // and e = 100 under an identity matrix. Both parts must be read before the reset, which clears
    // the offsets so that they are not applied twice.
    r->matrix = PDEDoubleMatrixConcat(ts, at);
    PDETextItemResetToUnitSize(run);
    PDETextItemSetTextState(run, &given, sizeof given);
  } else {
    PDETextItemSetTextState(run, nullptr, 0);
  }
  // A null state takes the short way: the matrix and the offsets stay as they are, and only this
  // mark is cleared.
  r->explicitOffsets = 0;
}

// ---- Geometry ----

void PDETextItemGetBBox(PDETextItem run, ASInt32 index, ASUns32 flags, ASFixedRect* out) {
  PDETextItemRec* r = RunOf(run);
  if (!out) ASRaise(kASErrBadParm);
  // Only the whole run's font box is stored. Boxes of single characters and boxes without the font
  // box are worked out on each call.
  const bool cached = index < 0 && (flags & kPDETextItemFontBox);
  if (cached && r->bbox.left != kPDEStaleLeft) {
    *out = r->bbox;
    return;
  }
  const RunLocalBox box = RunBoxInTextSpace(r, index, flags);
  // All four corners are mapped because under a rotation or skew any of them can become an
  // extreme.
  double x0 = 1e300, y0 = 1e300, x1 = -1e300, y1 = -1e300;
  for (const PDEDoublePoint& p :
       {RunApply(box.at, box.x0, box.y0), RunApply(box.at, box.x1, box.y0),
        RunApply(box.at, box.x0, box.y1), RunApply(box.at, box.x1, box.y1)}) {
    x0 = std::min(x0, p.x);
    y0 = std::min(y0, p.y);
    x1 = std::max(x1, p.x);
    y1 = std::max(y1, p.y);
  }
  // Added after the mapping to the page, so the run's matrix does not scale the line width.
  const double grow = RunStrokeHalfWidth(r);
  const ASFixedRect result = {RunFixed(x0 - grow), RunFixed(y1 + grow), RunFixed(x1 + grow),
                              RunFixed(y0 - grow)};
  if (cached) r->bbox = result;
  *out = result;
}

void PDETextItemGetQuad(PDETextItem run, ASInt32 index, ASUns32 flags, ASFixedQuad* out) {
  PDETextItemRec* r = RunOf(run);
  if (!out) ASRaise(kASErrBadParm);
  const RunLocalBox box = RunBoxInTextSpace(r, index, flags);
  const auto corner = [&](double x, double y) {
    const PDEDoublePoint p = RunApply(box.at, x, y);
    return ASFixedPoint{RunFixed(p.x), RunFixed(p.y)};
  };
  // Each corner is mapped on its own, so a rotated run gives a rotated quad. Top means the higher
  // y in text space, and no stroke width is added.
  out->tl = corner(box.x0, box.y1);
  out->tr = corner(box.x1, box.y1);
  out->bl = corner(box.x0, box.y0);
  out->br = corner(box.x1, box.y0);
}

// ---- Split, resources, dump ----

PDETextItem PDETextItemSplit(PDETextItem run, ASInt32 index) {
  PDETextItemRec* r = RunOf(run);
  const ASInt32 n = PDETextItemGetNumChars(run);
  // Both parts must keep at least one character.
  if (index <= 0 || index >= n) ASRaise(kASErrBadParm);
  // The cut and the advance are measured while the run is still whole.
  const ASInt32 cut = PDETextItemGetByteOffset(run, index);
  PDEDoublePoint advance;
  PDETextItemGetAdvance(run, 0, index, &advance);
  PDETextItem tail = PDETextItemCopy(run, 0);
  try {
    PDETextItemRec* t = tail;
    // The tail's bytes from the cut on; its glyphs from the index on.
    std::memmove(t->bytes, t->bytes + cut, static_cast<size_t>(t->length - cut));
    t->length -= cut;
    t->numChars = n - index;
    RunFreeGlyphs(t);
    if (r->glyphCount > index)
      RunTakeGlyphs(t, r->glyphOffsets + index,
                    r->glyphPositions ? r->glyphPositions + index : nullptr, r->glyphCount - index);
    // Moves the tail's origin to where the character at `index` stood. With an advance of 5 and a
    // pen offset of 2, the tail starts at 7 and the text stays in place on the page.
    t->penOffset.x += advance.x;
    t->penOffset.y += advance.y;
    RunMarkStale(t);
  } catch (...) {
    PDERelease(&tail->header);
    throw;
  }
  // The original is shortened only once the tail is complete, so an error before this point leaves
  // it unchanged. Its buffer and capacity stay.
  r->length = cut;
  r->numChars = index;
  if (r->glyphCount > index) r->glyphCount = index;
  // The tail received the whole actual text with the copy; dropping it here keeps it from
  // appearing twice.
  ASFree(r->actualText);
  r->actualText = nullptr;
  RunMarkStale(r);
  return tail;
}

ASBool PDETextItemEnumResources(PDETextItem run, PDEElement element,
                                PDEElementEnumResourcesProc proc, void* clientData) {
  PDETextItemRec* r = RunOf(run);
  if (!proc) ASRaise(kASErrBadParm);
  // The graphics state's resources come first and the font last. A 0 from the first step ends the
  // enumeration, and the font is not reported.
  if (!PDEGStateEnumResources(r->gstate, element, proc, clientData)) return 0;
  return proc(&r->font->header, element, clientData);
}

ASBool PDETextItemDump(PDETextItem run, PDEDumpProc proc, void* clientData) {
  PDETextItemRec* r = RunOf(run);
  ASFixedRect box;
  // Asks for the kind of box that is cached, so a dump also fills r->bbox when it is stale.
  PDETextItemGetBBox(run, kPDETextItemWhole, kPDETextItemFontBox, &box);
  char line[512];
  std::snprintf(line, sizeof line, "font: %lx\tmatrix: %f %f %f %f %f %f\tbbox: %d %d %d %d",
                static_cast<unsigned long>(reinterpret_cast<uintptr_t>(r->font)), r->matrix.a,
                r->matrix.b, r->matrix.c, r->matrix.d, r->matrix.e, r->matrix.f, box.left >> 16,
                box.bottom >> 16, box.right >> 16, box.top >> 16);
  // A callback that returns 0 stops the dump. With a null callback the function runs on and
  // returns 1.
  if (proc && !proc(&r->header, line, clientData)) return 0;
  if (r->gstate) PDEColorValueDump(&r->header, &r->gstate->fillColorSpec, 2, proc, clientData);
  std::string text;
  RunEscape(&text, r->bytes, r->length);
  return proc ? proc(&r->header, text.data(), clientData) : 1;
}

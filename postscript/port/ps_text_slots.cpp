// The print port's show and text-clip slots: texts of the graphics manager written as glyph runs.
#include "postscript/port/ps_text_slots.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "fonts/model/pd_font.h"
#include "fonts/model/pd_text_decoder.h"
#include "frame/binder/tessel_binding.h"
#include "frame/binder/tessel_catalogue.h"
#include "frame/binder/tessel_error.h"
#include "frame/binder/tessel_string_atom.h"
#include "frame/binder/tessel_terminate.h"
#include "imaging/text/ie_text_draw.h"
#include "postscript/job/ps_cjk_font_item.h"
#include "postscript/job/ps_job_stages.h"
#include "postscript/port/ps_glyph_run.h"
#include "postscript/port/ps_glyph_run_emitter.h"
#include "postscript/port/ps_print_port.h"
#include "support/core/as_atoms.h"
#include "support/core/as_errors.h"

namespace {

using GetNumTextProc = TesselErr (*)(TesselContainer list, int32_t* count);
using GetNthTextProc = TesselErr (*)(TesselContainer list, int32_t n, TesselContainer* out);

// A text handed to a slot that is no text at all.
constexpr ASErrorCode kPSErrNoText = 0x40000003;

bool IsIdentity(const float* m) {
  return m[0] == 1 && m[1] == 0 && m[2] == 0 && m[3] == 1 && m[4] == 0 && m[5] == 0;
}

// The font's own width of each code, in the units of the layout's advances.
std::vector<float> FontWidths(PDFont font, const ASUns8* codes,
                              const std::vector<int32_t>& bounds) {
  const size_t count = bounds.empty() ? 0 : bounds.size() - 1;
  std::vector<float> widths(count, 0.0f);
  PDFontTextDecoder* decoder = nullptr;
  if (font) ASCatchToCode([&] { decoder = PDFontAcquireTextDecoder(font); });
  if (!decoder) return widths;
  for (size_t i = 0; i < count; ++i) {
    const ASUns8* cursor = codes + bounds[i];
    ASInt32 remaining = bounds[i + 1] - bounds[i];
    float w = 0;
    if (ASCatchToCode([&] { w = PDTextDecoderWidthFloat(decoder, &cursor, &remaining); }) == 0)
      widths[i] = w;
  }
  PDFontReleaseTextDecoder(decoder);
  return widths;
}

bool IsType0(PDFont font) { return font && PDFontGetSubtype(font) == ASPredefinedAtom<"Type0">(); }

// A Type 3 font is defined in the job under its own codes: a run's codes go out as they are.
class Type3CodesEmitter : public PSGlyphEmitter {
 public:
  bool EmitPS(const ASUns8* codes, int32_t length, PSEmittedPiece* piece) override {
    if (!codes || !piece || length <= 0) return false;
    const int32_t n = std::min(length, kPieceLimit);
    piece->codes.assign(codes, codes + n);
    piece->consumed = n;
    piece->component = 0;
    piece->shift = 0;
    return true;
  }

 private:
  static constexpr int32_t kPieceLimit = 1024;
};

// Whether the job shows the Type 0 font through a simple font of its own (its first item).
bool ShownThroughSimpleFont(PDPSPrintPortImpl* port, PDFont font) {
  if (!IsType0(font)) return false;
  PSCJKFontResourceProc proc = PSClientCJKResourceProc(port->job);
  if (!proc) return false;
  PSCJKFontResource resource{};
  proc(font, &resource, port->job);
  return resource.count > 0 && resource.items && (resource.items[0].flags & kPSCJKItemWinAnsi) != 0;
}

// One text object carrying its source text: written as a glyph run.
int32_t WriteBoundText(PDPSPrintPortImpl* port, TesselContainer container, TextBinder* binder,
                       int32_t renderFlags) {
  const IETextInstance* instance = binder->instance.get();
  if (!instance || !instance->font) ASRaise(kPSErrNoTextInstance);
  PSGlyphRunText run;
  run.text = instance;
  if (binder->hasRun) {
    for (int i = 0; i < 6; ++i) run.textMatrix[i] = binder->matrix[i];
    run.writingMode = binder->vertical;
    const size_t whole = binder->glyphs.Size() / sizeof(IEGlyphRecord);
    const size_t count =
        binder->glyphCount > 0 ? std::min(whole, static_cast<size_t>(binder->glyphCount)) : 0;
    if (count > 0) {
      run.positions = static_cast<const IEGlyphRecord*>(binder->glyphs.Data());
      run.positionCount = count;
    }
  }
  const std::vector<int32_t> bounds =
      PSCodeBounds(instance->font, instance->codes, instance->codeCount);
  run.codeBounds = bounds;
  // The font's widths matter only where the printer shows the font with them.
  std::vector<float> widths;
  if (PSPortFontWidthsReliable(port, instance->font))
    widths = FontWidths(instance->font, instance->codes, bounds);
  run.widths = widths.empty() ? nullptr : widths.data();
  PSTextGlyphEmitter emitter(container);
  Type3CodesEmitter type3;
  PSSimpleSubstituteEmitter simple(instance->font);
  if (PDFontGetSubtype(instance->font) == ASPredefinedAtom<"Type3">())
    run.emitter = &type3;
  else if (ShownThroughSimpleFont(port, instance->font))
    run.emitter = &simple;
  else
    run.emitter = &emitter;
  return WriteGlyphRun(port, run, renderFlags);
}

int32_t WriteText(PDPSPrintPortImpl* port, TesselContainer text, int32_t renderFlags) {
  if (TextBinder* binder = IETextBinderOf(CTesselContainerRef(text)))
    return WriteBoundText(port, text, binder, renderFlags);
  return WriteSeparatedShow(port, text, renderFlags);
}

// The texts of the two text-list members, made once (a page asks for them at every show) and
// dropped when the binder is unbound.
Tessel_NT_MT::CachedTesselStringAtom gGetNumText("GetNumText");
Tessel_NT_MT::CachedTesselStringAtom gGetNumTextType("KVTextListGetNumTextProc");
Tessel_NT_MT::CachedTesselStringAtom gGetNthText("GetNthText");
Tessel_NT_MT::CachedTesselStringAtom gGetNthTextType("KVTextListGetNthTextProc");

// The object's method of the member, or null.
void* MethodOf(TesselContainer object, Tessel_NT_MT::CachedTesselStringAtom& member,
               Tessel_NT_MT::CachedTesselStringAtom& procType) {
  TesselProcs container = GetTesselContainerProcs();
  if (!object || !container) return nullptr;
  void* method = nullptr;
  TesselErr error = TesselSlot<TesselGetMethodV3Proc>(container, TesselContainerSlot::GetMethod)(
      &method, object, member.Get().Atom(), procType.Get().Atom(), 1);
  if (error) TesselErrorRelease(error);
  return error ? nullptr : method;
}

// The texts of a list in order, or false when the container is no text list. Only the two
// methods read here are asked for: a list need not answer the others.
bool ListTexts(TesselContainer list, std::vector<TesselContainer>* out) {
  auto count = reinterpret_cast<GetNumTextProc>(MethodOf(list, gGetNumText, gGetNumTextType));
  auto nth = reinterpret_cast<GetNthTextProc>(MethodOf(list, gGetNthText, gGetNthTextType));
  if (!count || !nth) return false;
  int32_t n = 0;
  if (TesselErr error = count(list, &n)) {
    TesselErrorNote(error);
    return false;
  }
  for (int32_t i = 0; i < n; ++i) {
    TesselContainer text = nullptr;
    if (TesselErr error = nth(list, i, &text)) {
      TesselErrorNote(error);
      ASRaise(kPSErrNoText);
    }
    out->push_back(text);
  }
  return true;
}

// Shows or clips through a ShowOp: painted with the current paint, or emitted as a clip.
void RunShow(PDPSPrintPortImpl* port, TesselContainer text, bool single, int32_t flags,
             const float* matrix, bool clip) {
  if (!text) ASRaise(kPSErrNoText);
  PSTextFlushCheck(port);
  int32_t written = 0;
  ShowOp op(flags, matrix, port, &written, text, single);
  const ASErrorCode code = ASCatchToCode([&] {
    if (clip)
      op.Emit(1);
    else if (flags & (kPSShowFill | kPSShowStroke))
      PSPaintOp(port, op);
  });
  port->textCount += written;
  if (code) ASRaise(code);
}

}  // namespace

int32_t PSShowKind(int32_t flags) { return ((flags & 2) * 2 | (flags & 1)) * 4; }

ShowOp::ShowOp(int32_t flags, const float* matrix, PDPSPrintPortImpl* port, int32_t* count,
               TesselContainer text, bool single)
    : MarkingOp(PSShowKind(flags)),
      flags(flags),
      matrix(matrix),
      port(port),
      count(count),
      text(text),
      single(single) {}

void ShowOp::Emit(int32_t mode) {
  const int32_t render = (mode & 1) ? kPSRenderClip : kind;
  if (matrix) port->Concat(matrix);
  // Clips and strokes build the glyphs' outlines as the path: nothing else may be on it.
  if (render & (kPSRenderClip | kPSRenderStroke)) port->printf(port->stream, "n\n");
  std::vector<TesselContainer> texts;
  // The machine hands a single text object where a list is expected; it carries a binder.
  if (single || IETextBinderOf(CTesselContainerRef(text)) || !ListTexts(text, &texts))
    texts.assign(1, text);
  for (TesselContainer one : texts) {
    const int32_t written = WriteText(port, one, render);
    if (count) *count += written;
  }
  if (render & kPSRenderClip) port->printf(port->stream, " W n\n");
  if (matrix && !IsIdentity(matrix)) {
    const double det = double(matrix[0]) * matrix[3] - double(matrix[1]) * matrix[2];
    if (det == 0 || !std::isfinite(det)) return;
    const double a = matrix[3] / det, b = -matrix[1] / det, c = -matrix[2] / det,
                 d = matrix[0] / det;
    const float inverse[6] = {float(a),
                              float(b),
                              float(c),
                              float(d),
                              float(-(matrix[4] * a + matrix[5] * c)),
                              float(-(matrix[4] * b + matrix[5] * d))};
    port->Concat(inverse);
  }
}

void PSTextFlushCheck(PDPSPrintPortImpl* port) {
  const int32_t limit = port->Params().textFlushLimit;
  if (limit <= 0 || port->textCount < limit || !port->gstate->pageLevel) return;
  if (port->controller) PSReleasePageFonts(port->controller, 5);
  port->textCount = 0;
  port->gstate->textWord = -1;
  if (port->gstack) port->gstack->ForEach([](PrintGStateRec& state) { state.textWord = -1; });
}

TesselErr PDPSPrintPortImpl::Show(TesselContainer textList, int32_t flags, const float* matrix) {
  Keep([&] { RunShow(this, textList, false, flags, matrix, false); });
  return nullptr;
}

TesselErr PDPSPrintPortImpl::ShowOld(TesselContainer text, int32_t flags, const float* matrix) {
  Keep([&] { RunShow(this, text, true, flags, matrix, false); });
  return nullptr;
}

TesselErr PDPSPrintPortImpl::TextClip(TesselContainer textList, int32_t flags,
                                      const float* matrix) {
  Keep([&] { RunShow(this, textList, false, flags, matrix, true); });
  return nullptr;
}

TesselErr PDPSPrintPortImpl::TextClipOld(TesselContainer text, int32_t flags, const float* matrix) {
  Keep([&] { RunShow(this, text, true, flags, matrix, true); });
  return nullptr;
}

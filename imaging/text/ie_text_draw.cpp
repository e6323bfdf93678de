// Drawing of text runs: layout of a run request, one glyph run per chunk shown through the port
// as font-engine text objects (fill, stroke, both glyph by glyph, or a stroke imitated by fills),
// Type 3 runs, clipping runs queued for the end of the text object, and the port's failures after
// a show turned into font warnings of the document.
#include "imaging/text/ie_text_draw.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <span>
#include <vector>

#include "document/pd_doc.h"
#include "fonts/model/engine/font_warnings.h"
#include "fonts/model/pd_font.h"
#include "fonts/model/pd_font_private.h"
#include "fonts/model/pd_text_decoder.h"
#include "frame/binder/tessel_catalogue.h"
#include "frame/binder/tessel_error.h"
#include "imaging/content/ip_compiled.h"
#include "imaging/content/ip_parser.h"
#include "imaging/ip_grafon_wrappers.h"
#include "imaging/ip_machine.h"
#include "imaging/machine/ip_drawing_context.h"
#include "imaging/machine/ip_machine_private.h"
#include "imaging/resources/ie_colorspace.h"
#include "imaging/resources/ie_gstate.h"
#include "imaging/text/ie_glyph_run.h"
#include "imaging/text/ie_text_layout.h"
#include "imaging/text/ie_text_metrics.h"
#include "platform/grafon/grafon.h"
#include "support/core/as_atoms.h"
#include "support/core/as_errors.h"
#include "support/core/as_fixed.h"
#include "support/core/as_warnings.h"

using ip_machine::CallPort;
using ip_machine::Note;
using ip_machine::PortOf;

namespace {

constexpr ASInt32 kShowFill = 1;
constexpr ASInt32 kShowStroke = 2;
constexpr ASInt32 kShowFillWithOption = 0x41;
constexpr ASInt32 kTextKindGlyphs = 0;
constexpr ASInt32 kTextKindType3 = 2;
constexpr ASInt32 kPortOptionsSetBits = 2;
constexpr ASInt32 kPortOptionsClearBits = 3;
constexpr ASInt32 kPortOptionsGlyphPair = 0x80000;
constexpr ASInt32 kWarningMask = 15;
constexpr ASUns32 kExternalTextWarnings = 0x20;
constexpr ASErrorCode kWarnLimitExceeded = 0x20030071;
constexpr ASErrorCode kWarnEmbeddedUnusable = 0x20030031;
constexpr ASErrorCode kWarnFontUnusable = 0x20030032;
constexpr ASInt32 kEngineLimitCode = 3;
// The 16-bit value at byte 48 of a CIDFontType2 font's default metrics moves its glyph origins.
constexpr size_t kMetricsBytes = 64;
constexpr size_t kOriginMetricAt = 48;

bool Fills(ASInt32 mode) { return mode == 0 || mode == 2 || mode == 4 || mode == 6; }
bool Strokes(ASInt32 mode) { return mode == 1 || mode == 2 || mode == 5 || mode == 6; }
bool Clips(ASInt32 mode) { return mode >= 4 && mode <= 7; }

void Show(const CGrafonPortRef& port, const CTesselContainerRef& text, ASInt32 mode) {
  if (text.Empty()) return;
  Note(CallPort<GrafonPortShowProc>(port, GrafonPortMethod::Show, text.Get(), mode,
                                    static_cast<const float*>(nullptr)));
}

void PortOptions(const CGrafonPortRef& port, ASInt32 verb, ASInt32 bits) {
  GrafonPortOptions(port, verb, bits);
}

template <ASAtomName name>
bool IsSubtype(PDFont font) {
  return PDFontGetSubtype(font) == ASPredefinedAtom<name>();
}

// Releases the glyph run on every way out.
class HeldGlyphRun {
 public:
  HeldGlyphRun() { IEGlyphRunInit(&run); }
  ~HeldGlyphRun() { IEGlyphRunRelease(&run); }
  HeldGlyphRun(const HeldGlyphRun&) = delete;
  HeldGlyphRun& operator=(const HeldGlyphRun&) = delete;
  void Reset() {
    IEGlyphRunRelease(&run);
    IEGlyphRunInit(&run);
  }
  IEGlyphRun run;
};

// The print port draws a Type 3 text from the codes its binder holds; the text object itself has
// no engine glyphs. Given each code's origin and a matrix whose glyph em box holds the font's
// bounding box, a flattened page bounds the text by where its glyphs can paint rather than by its
// clip (a page of such text beside a translucent fill composited every text in every piece).
// Nothing when the font gives no bounding box or the codes no advances.
void BoundType3Run(IEGlyphRun* bounded, const IEGlyphRun& run, const IETextInstance& instance,
                   const ASRealMatrix& matrix) {
  std::memcpy(bounded->matrix, run.matrix, sizeof bounded->matrix);
  // More codes than the advances-to-positions step takes keep the clip as their bound.
  if (!instance.font || !instance.advances || instance.codeCount <= 0 ||
      instance.codeCount > 0xFFFF || PDFontHasEmptyBBox(instance.font))
    return;
  // The font's box is its two corners through its matrix: the box of the glyphs only while the
  // matrix neither turns nor slants them.
  ASFixedMatrix fontMatrix{};
  if (ASCatchToCode([&] { PDFontGetType3Matrix(instance.font, &fontMatrix); }) != 0 ||
      fontMatrix.b != 0 || fontMatrix.c != 0)
    return;
  const ASRealRect box = PDFontGetRealBBox(instance.font);
  if (!(box.x0 < box.x1 && box.y0 < box.y1)) return;
  // The em box scaled up until it holds the bounding box.
  const double scale = std::max({1.0, box.x0 / kGrafonGlyphEmBox[0], box.y0 / kGrafonGlyphEmBox[1],
                                 box.x1 / kGrafonGlyphEmBox[2], box.y1 / kGrafonGlyphEmBox[3]});
  for (float& value : std::span(bounded->matrix, 4)) value = static_cast<float>(value * scale);
  const int32_t count = instance.codeCount;
  std::vector<float> origins(2 * static_cast<size_t>(count));
  IETextAdvancesToPositions(origins.data(), instance.advances, matrix, static_cast<ASUns16>(count));
  bounded->glyphs.~CTesselSharedBuffer();
  new (&bounded->glyphs) CTesselSharedBuffer(IESharedBufferNew(3 * count));
  if (!bounded->glyphs.Data() || bounded->glyphs.Size() < sizeof(IEGlyphRecord) * count) return;
  auto* records = static_cast<IEGlyphRecord*>(bounded->glyphs.Data());
  for (int32_t i = 0; i < count; ++i)
    records[i] = IEGlyphRecord{instance.codes[i], origins[2 * i], origins[2 * i + 1]};
  bounded->glyphCount = count;
}

void* Alloc(size_t bytes) { return ASMallocOrRaise(static_cast<ASSize>(bytes ? bytes : 1)); }

// The glyph run's transparency: knockout off while the state paints with transparency.
bool PaintsTransparently(const IEGStateRec& g) {
  if (g.fillColor.alpha < 1 || g.strokeColor.alpha < 1) return true;
  const ASAtom blend = g.blendModes[0];
  return blend != 0 && blend != ASPredefinedAtom<"Normal">() &&
         blend != ASPredefinedAtom<"Compatible">();
}

// The font's box in text space, through the glyph run's matrix (its second row back upward) and
// moved to the glyph, outset by the line width.
void GlyphBox(PDFont font, const IEGlyphRun& run, const IEGlyphRecord& glyph, float lineWidth,
              float* box) {
  ASFixedRect fixedBox;
  PDFontGetBBox(font, &fixedBox);
  ASRealRect r;
  ASRealRectFromFixedRect(&r, &fixedBox);
  const float* m = run.matrix;
  const ASRealMatrix through{m[0], m[1], -m[2], -m[3], glyph.h, glyph.v};
  ASRealRect out;
  ASRealMatrixTransformRect(&out, &r, &through);
  ASRealRectNormalize(&out, &out);
  const float w = lineWidth != 0 ? std::abs(lineWidth) : 1.0f;
  box[0] = out.x0 - w;
  box[1] = out.y0 - w;
  box[2] = out.x1 + w;
  box[3] = out.y1 + w;
}

// The byte length of the code at codes (at least 1, at most available).
ASInt32 CodeLength(PDFont font, const ASUns8* codes, ASInt32 available) {
  if (available <= 0) return 0;
  if (IsSubtype<"Type1">(font) || IsSubtype<"Type3">(font) || IsSubtype<"TrueType">(font)) return 1;
  PDFontTextDecoder* decoder = PDFontAcquireTextDecoder(font);
  ASInt32 length = 1;
  if (decoder) {
    const ASUns8* cursor = codes;
    ASInt32 remaining = available;
    ASCatchToCode([&] { PDTextDecoderWidthFloat(decoder, &cursor, &remaining); });
    length = static_cast<ASInt32>(cursor - codes);
    PDFontReleaseTextDecoder(decoder);
  }
  return std::clamp(length, ASInt32{1}, available);
}

// The port a page is recorded into for the print port, on this thread.
thread_local TesselContainer tPrintRecordingPort = nullptr;
// The display list recorded for the print port that keeps its Type 3 text as procedures.
thread_local TesselContainer tPrintListPort = nullptr;

bool RecordedForPrint(const CGrafonPortRef& port) {
  return tPrintRecordingPort && port.Get() == tPrintRecordingPort;
}

}  // namespace

void IESetPrintRecordingPort(TesselContainer port) { tPrintRecordingPort = port; }

IEPrintListScope::IEPrintListScope(TesselContainer port) : previous_(tPrintListPort) {
  tPrintListPort = port;
}
IEPrintListScope::~IEPrintListScope() { tPrintListPort = previous_; }

ASInt32 IEGlyphPortType(const CGrafonPortRef& port) {
  const bool list = tPrintListPort && port.Get() == tPrintListPort;
  return RecordedForPrint(port) || list ? 1 : IEPortType(port);
}

ASInt32 IEPortType(const CGrafonPortRef& port) {
  if (port.Empty() || !port.PortProcs()) return -1;
  return TesselSlot<GrafonPortGetPortTypeProc>(port.PortProcs(),
                                               GrafonPortMethod::GetPortType)(port.Get());
}

bool IETextBinderWanted(ASInt32 portType, bool printing) {
  return portType == 1 || portType == 3 || portType == 6 || printing ||
         ASExternalWarningWanted(kExternalTextWarnings);
}

// ---- Layout ----

void IETextLayoutRun(IPMachine* machine, ASInt32 flags, ASUns8* record, const ASArray* strings,
                     ASUns8* elements, ASInt32 elementCount, ASInt32, ASInt32, PDFont font,
                     ASRealMatrix* matrix, float charSpacing, float wordSpacing, float fontSize,
                     float, const SmartPointer<IETextArgs>& given) {
  IETextArgs* args = given.get();
  if (!args || !font || !record || !strings) ASRaise(kASErrBadParm);
  if (machine) machine->GetEngineFont(font);
  args->font = font;
  const bool isArray = (flags & kIELayoutArray) != 0;
  const bool keepCodes = (flags & (kIELayoutType3Positions | kIELayoutType3Port)) != 0;
  const bool wantPositions = (flags & (kIELayoutType3Positions | kIELayoutPositions)) != 0;
  const ASUns16 count = static_cast<ASUns16>(std::clamp(elementCount, 0, 0xFFFF));
  const ASInt32 n =
      isArray ? IETextArrayCodeCount(strings, elements, count) : IPReadAt<ASUns16>(record + 32);
  const size_t codeBytes = static_cast<size_t>(n) + 1;
  const size_t pairBytes = 8 * static_cast<size_t>(n);
  if (isArray) args->joinedCodes = static_cast<ASUns8*>(Alloc(codeBytes));
  if (!keepCodes) args->mappedCodes = static_cast<ASUns8*>(Alloc(codeBytes));
  if (wantPositions) args->positions = static_cast<float*>(Alloc(pairBytes));
  args->advances = static_cast<float*>(Alloc(pairBytes));
  std::memset(args->advances, 0, pairBytes);

  const bool vertical = PDFontGetWMode(font) != kIEHorizontal;
  ASRealPoint total{0, 0};
  if (isArray) {
    float pen = 0, low = 0, high = 0;
    // No machine: drawing never moves the text position, only the run's matrix.
    IETextLayoutArray(nullptr, strings, elements, count, args->joinedCodes, args->advances, font,
                      matrix, &pen, &low, &high, nullptr, 0, 0, charSpacing, wordSpacing, fontSize);
    args->codes = args->joinedCodes;
  } else {
    const ASUns8* bytes = IETextStringBytes(strings, IPReadAt<ASUns32>(record + 28));
    args->codes = bytes;
    IECharAdvances(args->advances, font, bytes, static_cast<ASUns16>(n), charSpacing, wordSpacing,
                   fontSize, &total);
  }

  float v = 0;
  if (IsSubtype<"Type0">(font)) {
    PDFont descendant = PDFontGetDescendant(font, 0);
    if (descendant && IsSubtype<"CIDFontType2">(descendant)) {
      ASUns8 metrics[kMetricsBytes] = {};
      PDFontGetMetrics(descendant, ASPredefinedAtom<"Default">(), metrics, sizeof metrics);
      ASInt16 value;
      std::memcpy(&value, metrics + kOriginMetricAt, sizeof value);
      v = static_cast<float>(value) * 0.001f;
    }
  }
  ASRealPoint origin{0, 0};
  if (v != 0) {
    if (vertical) {
      origin.v = -v;
      total.v -= v;
    } else {
      origin = {0, -v};
      total = {0, -v};
    }
  }
  if (vertical || v != 0) {
    ASRealPoint mapped;
    ASRealMatrixTransformDelta(&mapped, matrix, &origin);
    args->originOffset[0] = mapped.h;
    args->originOffset[1] = mapped.v;
    ASRealMatrixTransformDelta(&mapped, matrix, &total);
    matrix->h -= mapped.h;
    matrix->v -= mapped.v;
  }
  if (wantPositions) {
    IETextAdvancesToPositions(args->positions, args->advances, *matrix, static_cast<ASUns16>(n));
    ASFree(args->advances);
    args->advances = nullptr;
  }
  if (!keepCodes) {
    ASInt32 mappedCount = n;
    args->codes = IETextMapCodes(args->mappedCodes, args->codes, n, font, &mappedCount);
  }
  args->ResetChunks(n);
}

// ---- The run ----

void IPMachine::DrawTextRun(IETextShowRequest& request) {
  PDFont font = request.font;
  if (!font || !gstate || !current) ASRaise(kIEErrNoFont);
  SmartPointer<IETextArgs> args(new IETextArgs());
  IEGStateRec& g = *gstate.get();
  const CGrafonPortRef port = drawing ? PortOf(drawing->port) : CGrafonPortRef();
  const ASInt32 portType = IEPortType(port);
  const ASArray* strings =
      current->chunks[kIPChunkStrings - 1] ? current->chunks[kIPChunkStrings - 1]->bytes : nullptr;
  ASRealMatrix matrix = request.matrix;

  // A page recorded for the print port builds its text as the print port takes it: the list
  // port's own kind is the one the GDI printing path records into, whose font copies the print
  // port never uses (and which cost a search of the host fonts for every new font).
  const bool recordedForPrint = RecordedForPrint(port);
  const ASInt32 glyphPortType = IEGlyphPortType(port);
  if (IsSubtype<"Type3">(font)) {
    // A page recorded for the print port keeps its Type 3 text as text, as the print port takes it.
    const bool printsType3 = portType == 1 || recordedForPrint;
    const ASInt32 flags = (request.isArray ? kIELayoutArray : 0) |
                          (printsType3 ? kIELayoutType3Port : kIELayoutType3Positions);
    IETextLayoutRun(this, flags, request.record, strings, request.elements, request.elementCount,
                    request.firstCode, request.lastCode, font, &matrix, g.charSpacing,
                    g.wordSpacing, g.fontSize, g.horizontalScaling, args);
    if (printsType3) {
      // The print port draws Type 3 text itself: it gets the codes through the binder only.
      HeldGlyphRun held, bounded;
      IEGlyphRunSetMatrix(&held.run, matrix, 0);
      SmartPointer<IETextInstance> instance(new IETextInstance(args));
      BoundType3Run(&bounded.run, held.run, *instance.get(), matrix);
      CTesselContainerRef text = IENewKVText(bounded.run, nullptr, kTextKindType3);
      IEAttachTextBinder(text, instance, &held.run);
      InstallColor(&g.fillColor, nullptr, 0, 1, 1);
      Show(port, text, kShowFill);
    } else if (args->ChunkLength() > 0 && args->positions) {
      ShowType3Text(args->ChunkCodes(), args->ChunkLength(), font, matrix,
                    args->positions + 2 * static_cast<ptrdiff_t>(args->chunkStart));
    }
    return;
  }

  if (!(current->flags & kIPExecDraw)) return;
  const ASInt32 mode = g.textRenderMode;
  if (Fills(mode) || Strokes(mode)) {
    const ASInt16 oneSubFont = subFontOption && glyphPortType == 5 ? 1 : 0;
    IETextLayoutRun(this, request.isArray ? kIELayoutArray : 0, request.record, strings,
                    request.elements, request.elementCount, request.firstCode, request.lastCode,
                    font, &matrix, g.charSpacing, g.wordSpacing, g.fontSize, g.horizontalScaling,
                    args);
    HeldGlyphRun held;
    float values[kIEFontValueCapacity] = {};
    float point[2] = {0, 0};
    const ASInt32 engineFont = GetEngineFont(font);
    while (!args->IsDone()) {
      ASInt16 outFlag = 0;
      IEBuildGlyphRun(&held.run, font, engineFont, glyphPortType, args, matrix, values, &outFlag,
                      oneSubFont, point, engineQueryWord,
                      reinterpret_cast<const char*>(actualText));
      DrawGlyphRun(font, &held.run, args, outFlag);
      held.Reset();
      args->NextChunk();
    }
  }
  if (Clips(mode)) {
    const ASInt32 arrayOffset =
        request.isArray && request.record ? IPReadAt<ASInt32>(request.record + 28) : 0;
    AddPendingTextClip(request.recordOffset, static_cast<ASUns16>(request.isArray), arrayOffset,
                       request.matrix);
  }
}

// ---- One glyph run ----

void IPMachine::DrawGlyphRun(PDFontRec* font, IEGlyphRun* run, const SmartPointer<IETextArgs>& args,
                             ASInt16 outline) {
  if (!run || !run->fontDict.IsSet() || !gstate) return;
  IEGStateRec& g = *gstate.get();
  const CGrafonPortRef port = drawing ? PortOf(drawing->port) : CGrafonPortRef();
  // The port hands its pending error over when asked: one it had before stays out of this run's
  // judgement, and one that appears while glyphs are shown is kept for the end.
  const bool hadError = port.HasError();
  Tessel_NT_MT::CTesselError appeared;
  auto newError = [&] {
    if (!hadError && appeared.Empty() && !port.Empty()) appeared = port.GetError();
    return !appeared.Empty();
  };
  const ASInt32 portType = IEPortType(port);
  const ASInt32 showMode =
      drawing && drawing->GetTextShowOption() ? kShowFillWithOption : kShowFill;
  FontWarning collector(font);
  const IETextWarningClosure closure{reinterpret_cast<void*>(&FontWarningReport), kWarningMask,
                                     &collector};
  const bool tkOffTransparent = !g.textKnockout && PaintsTransparently(g);
  const ASInt32 mode = g.textRenderMode;
  const bool fill = Fills(mode);
  const bool stroke = Strokes(mode);
  const bool fillStroke = fill && stroke;
  const bool binder = IETextBinderWanted(portType, PrintMode());
  const float* m = run->matrix;
  const bool degenerate = (m[0] == 0 && m[2] == 0) || (m[1] == 0 && m[3] == 0);

  auto show = [&] {
    if (degenerate) return;
    if (!tkOffTransparent && !fillStroke) {
      CTesselContainerRef text = IENewKVText(*run, &closure, kTextKindGlyphs);
      if (binder)
        IEAttachTextBinder(text, SmartPointer<IETextInstance>(new IETextInstance(args)), run);
      if (fill) {
        InstallColor(&g.fillColor, nullptr, 0, 1, 1);
        Show(port, text, showMode);
      } else if (stroke) {
        StrokeTextObject(port, text, outline, run->glyphs);
      }
      return;
    }
    const auto* records = static_cast<const IEGlyphRecord*>(run->glyphs.Data());
    const ASInt32 glyphCount =
        records ? std::min<ASInt64>(run->glyphCount, run->glyphs.Size() / sizeof(IEGlyphRecord))
                : 0;
    // Codes and advances of the chunk, consumed glyph by glyph; a glyph past the chunk's codes
    // (a ligature expanded) gets none.
    const ASUns8* codes = args ? args->ChunkCodes() : nullptr;
    float* advances = args ? args->ChunkAdvances() : nullptr;
    ASInt32 remaining = args ? args->ChunkLength() : 0;
    for (ASInt32 i = 0; i < glyphCount && !newError(); ++i) {
      const IEGlyphRecord glyph = records[i];
      const ASUns8 knockout =
          g.strokeColor.overprint && g.fillColor.alpha == g.strokeColor.alpha ? 0 : 1;
      const bool perGlyphGroup = fillStroke && (tkOffTransparent || knockout == 0);
      if (perGlyphGroup) {
        float box[4];
        GlyphBox(font, *run, glyph, g.lineWidth, box);
        PortGSave(port);
        GrafonPortSetAlpha(port, 1.0f, false);
        GrafonPortStartTransparencyGroup(port, box, current->blendingSpace, false, knockout != 0);
      }
      if (fillStroke) PortOptions(port, kPortOptionsSetBits, kPortOptionsGlyphPair);

      HeldGlyphRun one;
      one.run.fontDict = run->fontDict;
      std::memcpy(one.run.matrix, run->matrix, sizeof one.run.matrix);
      one.run.encoding = run->encoding;
      one.run.fontValues = run->fontValues;
      one.run.fontValueCount = run->fontValueCount;
      one.run.vertical = run->vertical;
      one.run.engineWord = run->engineWord;
      one.run.glyphs.~CTesselSharedBuffer();
      new (&one.run.glyphs) CTesselSharedBuffer(IESharedBufferNew(3));
      if (one.run.glyphs.Data() && one.run.glyphs.Size() >= sizeof glyph) {
        std::memcpy(one.run.glyphs.Data(), &glyph, sizeof glyph);
        one.run.glyphCount = 1;
      }
      CTesselContainerRef text = IENewKVText(one.run, &closure, kTextKindGlyphs);
      const ASInt32 length = codes ? CodeLength(font, codes, remaining) : 0;
      if (binder) {
        SmartPointer<IETextInstance> instance(
            length > 0 ? new IETextInstance(length, codes, advances, font)
                       : new IETextInstance(0, nullptr, nullptr, font));
        IEAttachTextBinder(text, instance, &one.run);
      }
      if (length > 0) {
        codes += length;
        advances += 2 * static_cast<ptrdiff_t>(length);
        remaining -= length;
      }
      if (fill) {
        InstallColor(&g.fillColor, nullptr, 0, 1, 1);
        Show(port, text, showMode);
      }
      if (stroke) StrokeTextObject(port, text, outline, one.run.glyphs);
      if (fillStroke) PortOptions(port, kPortOptionsClearBits, kPortOptionsGlyphPair);
      if (perGlyphGroup) {
        GrafonPortEndTransparencyGroup(port);
        PortGRestore(port);
        // The restore took the colours the port had: both are sent again when next used.
        g.colorInPort = nullptr;
        g.colorStale = 1;
      }
    }
  };
  auto report = [&] {
    TextFontWarningsFlush(&collector);
    FontWarningDispatch(&collector);
    collector.items.clear();
  };
  try {
    show();
  } catch (...) {
    report();
    throw;
  }
  report();

  if (hadError || !newError()) return;
  if (portType == 1) {
    const int32_t code = appeared.GetID();
    ASRaise(code ? static_cast<ASErrorCode>(code) : 1);
  }
  if (portType == 6) ASRaise(1);
  PDDoc doc = PDFontGetDoc(font);
  if (appeared.Matches("KV", kEngineLimitCode)) {
    fontLimitFlag = 1;
    PDDocAddWarningCString(doc, kWarnLimitExceeded, nullptr);
    return;
  }
  const ASErrorCode warning = PDFontIsEmbedded(font) ? kWarnEmbeddedUnusable : kWarnFontUnusable;
  PDDocRecordFontWarning(doc, warning, PDFontNameText(font));
  fontLimitFlag = 0;
  ASRaise(0);
}

// ---- Strokes ----

void IPMachine::StrokeTextObject(const CGrafonPortRef& port, const CTesselContainerRef& text,
                                 ASInt16 outline, const CTesselSharedBuffer& glyphs) {
  IEGStateRec& g = *gstate.get();
  if (outline != 1) {
    InstallColor(&g.strokeColor, nullptr, 0, 1, 0);
    Show(port, text, kShowStroke);
    return;
  }
  InstallColor(&g.fillColor, nullptr, 0, 1, 1);
  ImitateTextStroke(port, text, glyphs);
}

void IPMachine::ImitateTextStroke(const CGrafonPortRef& port, const CTesselContainerRef& text,
                                  const CTesselSharedBuffer& glyphs) {
  CGrafonPortRef raster;
  if (drawing && !drawing->port.Empty()) raster.InitRasterPort(drawing->port);
  if (raster.Empty() || !raster.ExtraProcs()) {
    // Without a device mapping there is no pixel to step by: the text is stroked after all.
    InstallColor(&gstate->strokeColor, nullptr, 0, 1, 0);
    Show(port, text, kShowStroke);
    return;
  }
  float one[2] = {1, 1};
  float zero[2] = {0, 0};
  GrafonRasterPortInverseMapPoint(raster, one);
  GrafonRasterPortInverseMapPoint(raster, zero);
  const float dx = one[0] - zero[0];
  const float dy = one[1] - zero[1];
  auto move = [&](float h, float v) { IEGlyphRunOffsetBlock(glyphs.Data(), glyphs.Size(), h, v); };
  move(dx, dy);
  Show(port, text, kShowFill);
  move(-2 * dx, 0);
  Show(port, text, kShowFill);
  move(0, -2 * dy);
  Show(port, text, kShowFill);
  move(2 * dx, 0);
  Show(port, text, kShowFill);
  move(-dx, dy);
  const float white = 1.0f;
  CTesselContainerRef space;
  space.InitNewGrafonBaseColorSpace(kIEFamilyGray, false, false, false, false, false);
  CTesselContainerRef server;
  server.InitNewGrafonConstantServer(space, &white);
  PortSetColorServer(port, server, nullptr, false);
  gstate->colorInPort = nullptr;
  Show(port, text, kShowFill);
}

// Type 3 fonts to PostScript. Each used glyph's content is played by a machine over the font's
// parsed glyph procedures into a display list, which is replayed into the print port inside the
// glyph's procedure; the glyph's d0 or d1 reaches the port first, through the machine's client
// callback, so setcharwidth or setcachedevice opens the procedure.
#include "postscript/port/ps_type3_font.h"

#include <cstring>
#include <memory>

#include "cos/cos_write.h"
#include "document/pd_services.h"
#include "imaging/text/pd_type3_cache.h"
#include "frame/binder/tessel_error.h"
#include "frame/grafon_client/grafon_objects.h"
#include "imaging/content/ip_parser.h"
#include "imaging/draw/pd_draw.h"
#include "imaging/ip_machine.h"
#include "imaging/machine/ip_drawing_context.h"
#include "imaging/machine/ip_text_show_ops.h"
#include "imaging/resources/ie_gstate.h"
#include "imaging/resources/ie_pattern.h"
#include "postscript/job/pd_print_controller.h"
#include "postscript/job/ps_doc_trailer.h"
#include "postscript/job/ps_res_tree.h"
#include "postscript/port/pd_page_t3_usage.h"
#include "postscript/port/ps_annot_print.h"
#include "postscript/port/ps_page_draw.h"
#include "support/core/as_errors.h"
#include "support/core/as_fixed.h"
#include "support/streams/as_stm_formatter.h"

namespace {

constexpr ASErrorCode kPSErrType3Glyphs = 0x2007000F;
// Encoding names are broken onto a new line before the line would pass this many characters.
constexpr size_t kEncodingLine = 64;

const char* GlyphName(const PDFontEncodingArray& names, int32_t code) {
  const char* name = names.names ? names.names[code] : nullptr;
  if ((!name || !*name) && names.base) name = names.base[code];
  return name && *name ? name : nullptr;
}

bool Binary(const PDPSPrintPortImpl* port) {
  return port->level >= 2 && port->Params().allowBinary != 0;
}

// While the font is written the job's level reads 1 and the font counts one more user; both are
// put back on every way out.
class WritingScope {
 public:
  WritingScope(PDPrintParams* params, Type3FontRec* record)
      : params_(params), record_(record), level_(params->psLevel) {
    params_->psLevel = 1;
    ++record_->busy;
  }
  ~WritingScope() {
    params_->psLevel = level_;
    if (record_->busy > 0) --record_->busy;
  }
  WritingScope(const WritingScope&) = delete;
  WritingScope& operator=(const WritingScope&) = delete;

 private:
  PDPrintParams* params_;
  Type3FontRec* record_;
  ASInt32 level_;
};

// The page's usage entry of the font: from the usage record of the machine that plays the page.
const PageT3Usage::Entry* UsageEntry(PDPSPrintPortImpl* port, PDDoc doc, CosObj fontDict) {
  IPMachine* machine = port->machine;
  if (!machine) return nullptr;
  const SmartPointer<IPParser> root = machine->GetRootParser();
  PageT3Usage* usage = root ? root->T3Usage() : nullptr;
  if (!usage) return nullptr;
  const ASInt32 key = PDDocGetResourcesRec(doc)->FindFontIndex(fontDict);
  return key < 0 ? nullptr : usage->Find(key);
}

ASInt16 SwallowError(void*, ASErrorCode, const char*) { return 1; }

void PlayForUsage(PDDrawRec* record);

// Nothing has noted the Type 3 codes of the page the font is written for: the page is played once
// into a null port by a machine that only notes them. In the document setup that page is made the
// one resources are written for first.
void NotePageUsage(PDPSPrintPortImpl* port) {
  _t_PDPrintController* controller = port->controller;
  if (!controller || controller->pageIndex < 0) return;
  const bool otherPage =
      controller->page && PDPageGetNumber(controller->page) != controller->pageIndex;
  if (!controller->drawRec || otherPage) {
    const ASInt32 index = controller->pageIndex;
    controller->pageIndex = -1;
    PSSwitchResourcePage(controller, index);
  }
  auto* record = static_cast<PDDrawRec*>(controller->drawRec);
  if (!record) return;
  port->machine = record->machine;
  PlayForUsage(record);
}

// Plays the page of the record once into a null port, noting the Type 3 codes it shows.
void PlayForUsage(PDDrawRec* record) {
  PDDrawArgs args;
  args.port = PDNewNullPort();
  args.updateRect = &record->cropBox;
  args.errorProc = &SwallowError;
  PDDrawState* state = PDDrawRecPrepare(kPDDrawPrint, record, args);
  if (!state) return;
  if (state->machine) state->machine->t3UsageMode = 1;
  PDDrawResult result{};
  const ASErrorCode code = ASCatchToCode([&] { PDDrawStateRun(state, &result, 0); });
  PDDrawStateDestroy(state);
  if (code) ASRaise(code);
}

// Adds the codes of the font that the other pages of first..last show: a font defined once for
// several pages holds the glyphs all of them show.
void NoteRangeUsage(PDPSPrintPortImpl* port, PDDoc doc, CosObj fontDict, ASInt32 first,
                    ASInt32 last, ASUns8 used[256]) {
  const ASInt32 key = PDDocGetResourcesRec(doc)->FindFontIndex(fontDict);
  const ASInt32 pages = PDDocGetNumPages(doc);
  const ASInt32 current = port->controller ? port->controller->pageIndex : -1;
  if (key < 0 || first < 0) return;
  for (ASInt32 index = first; index <= last && index < pages; ++index) {
    if (index == current) continue;
    PDPage page = PDDocAcquirePage(doc, index);
    PDDrawRec* record = nullptr;
    const ASErrorCode code = ASCatchToCode([&] {
      record = PDPageAcquireDrawRec(page, 1);
      PageT3Usage* usage = record && record->parser ? record->parser->T3Usage() : nullptr;
      if (usage && !usage->Find(key)) PlayForUsage(record);
      if (const PageT3Usage::Entry* entry = usage ? usage->Find(key) : nullptr)
        for (int32_t code = 0; code < 256; ++code) used[code] |= entry->used[code];
    });
    if (record) ASCatchToCode([&] { PDPageReleaseDrawRec(record); });
    PDPageRelease(page);
    if (code) ASRaise(code);
  }
}

bool IsName(CosObj obj, const char* name) {
  return CosObjGetType(obj) == CosName && CosNameValue(obj) == ASAtomFromString(name);
}

// "/Key value def" for an entry the PDF font dictionary has.
void WriteFontEntry(PDPSPrintPortImpl* port, CosObj fontDict, const char* key) {
  const CosObj value = CosDictGetByString(fontDict, key);
  if (CosObjIsNull(value)) return;
  ASStmPutPSName(port->stream, key, static_cast<uint32_t>(std::strlen(key)), Binary(port), false);
  CosObjWritePS(value, port->stream, port->level, Binary(port) ? 1 : 0);
  port->printf(port->stream, "def\n");
}

// "/Encoding [...] def": the used codes with glyph names by name, every run of other codes as
// "n nND".
void WriteEncoding(PDPSPrintPortImpl* port, const PDFontEncodingArray& names,
                   const ASUns8 used[256]) {
  ASStm stm = port->stream;
  port->printf(stm, "/Encoding [");
  int32_t skipped = 0;
  size_t onLine = 0;
  for (int32_t code = 0; code < 256; ++code) {
    const char* name = GlyphName(names, code);
    if (!name || !used[code]) {
      ++skipped;
      continue;
    }
    if (skipped) {
      port->printf(stm, "\n%d nND\n", skipped);
      skipped = 0;
      onLine = 0;
    }
    const size_t length = std::strlen(name) + 2;
    if (onLine > 0 && onLine + length > kEncodingLine) {
      port->printf(stm, "\n");
      onLine = 0;
    }
    ASStmPutPSName(stm, name, static_cast<uint32_t>(length - 2), Binary(port), false);
    onLine += length;
  }
  if (skipped) port->printf(stm, "\n%d nND", skipped);
  port->printf(stm, "] def\n");
}

struct GlyphRun {
  PDPSPrintPortImpl* port;
  const float* fontMatrix;
  bool declared;  // the glyph's d0 or d1 is written; those of glyphs it shows are not its own
};

// The machine's client callback while a glyph plays: d0 and d1 reach the port.
ASInt32 GlyphClient(IPMachine* machine, ASInt32 op, void* data) {
  if (op != kIPClientCharWidth && op != kIPClientCacheDevice) return 1;
  auto* run = static_cast<GlyphRun*>(data);
  const ASFixed* values = machine->clientValues;
  if (!values || run->declared) return 1;
  run->declared = true;
  IPGlyphMetrics metrics{};
  metrics.kind = op == kIPClientCharWidth ? 1 : 2;
  metrics.width[0] = ASFixedToFloat(values[0]);
  metrics.width[1] = ASFixedToFloat(values[1]);
  if (metrics.kind == 2)
    for (int i = 0; i < 4; ++i) metrics.box[i] = ASFixedToFloat(values[2 + i]);
  Type3GlyphMetrics(run->port, metrics, run->fontMatrix);
  return 1;
}

// Plays one glyph's procedure into a display list and the list into the print port.
void PlayGlyph(PDPSPrintPortImpl* port, PDFont font, Type3FontRec* record, ASInt32 glyph,
               GlyphRun* run) {
  const CTesselContainerRef cell = IENewDisplayListPort();
  if (cell.Empty()) ASRaise(kASErrNoMemory);
  IEPortSetDefaultRenderParams(cell);
  const SmartPointer<DrawingContext> drawing(
      new DrawingContext(cell, nullptr, nullptr, nullptr, 0, 0, 0, 0, 0.0f, 0));
  IPMachine* page = port->machine;
  const IPExecContext* outer = page ? page->current : nullptr;
  auto machine = std::make_unique<IPMachine>(
      record->parser, drawing, font->fontDict, outer ? outer->resourceOwner : CosNewNull(),
      outer ? outer->pageFonts : SmartPointer<PageFontInfo>(), page ? page->ocContext : nullptr, 1,
      0);
  machine->printMode = 1;
  machine->errorProc = &SwallowError;
  machine->clientProc = &GlyphClient;
  machine->clientData = run;
  machine->gstate->textObjectDepth = static_cast<ASInt16>(machine->gstate->textObjectDepth + 2);
  machine->gstate->inGlyphProc = 1;
  // The procedure runs with the text's colour current: what the glyph paints before its content
  // sets a colour of its own (a glyph of another Type 3 font it shows, say) is painted in that
  // colour, so the machine's starting colour is never sent.
  machine->gstate->colorInherited = 1;
  IPChunkCursorRec from;
  static_assert(sizeof from == sizeof record->glyphStarts[glyph]);
  std::memcpy(&from, &record->glyphStarts[glyph], sizeof from);
  machine->RunFrom(from, kIPExecDraw | kIPExecClientCallback);
  machine.reset();
  GrafonDisplayListPortRef list;
  list.InitExisting(cell.Get());
  PSPlayDisplayList(list, PSBindPort(port->container));
}

}  // namespace

void WriteType3Font(PDPSPrintPortImpl* port, CosObj fontDict, ASInt32 firstPage, ASInt32 lastPage) {
  if (CosObjGetType(fontDict) != CosDict ||
      !IsName(CosDictGetByString(fontDict, "Subtype"), "Type3"))
    return;
  PDDoc doc = port->job ? port->job->doc : nullptr;
  if (!doc) return;
  PDFont font = PSAcquirePDFont(doc, fontDict);
  if (!font) return;
  const PageT3Usage::Entry* entry = UsageEntry(port, doc, fontDict);
  if (!entry) {
    NotePageUsage(port);
    entry = UsageEntry(port, doc, fontDict);
  }
  if (!entry) return;
  // The entry lives in an array that noting codes may move; the flags are kept apart.
  ASUns8 used[256];
  std::memcpy(used, entry->used, sizeof used);
  // In the document setup the font serves every page of its range; a page's own setup defines
  // it for that page.
  if (lastPage > firstPage && port->controller && port->controller->walkMode == 0)
    NoteRangeUsage(port, doc, fontDict, firstPage, lastPage, used);

  ASUns8 codes[256];
  int32_t count = 0;
  for (int32_t code = 0; code < 256; ++code)
    if (used[code]) codes[count++] = static_cast<ASUns8>(code);
  SmartPointer<Type3Font> held = PDFontAcquireType3Font(font);
  Type3FontRec* record = Type3FontRecOf(held);
  if (!record || !IPMachineCompileType3Glyphs(port->machine, font, codes, count) ||
      !record->parser || !record->codeToGlyph || !record->glyphStarts)
    ASRaise(kPSErrType3Glyphs);

  WritingScope writing(port->job->params, record);
  ASStm stm = port->stream;
  char name[32];
  CosObjMakeName(fontDict, name, 1);
  port->printf(stm, "10 dict begin\nT3Defs\n/FontType 3 def\n/FontName ");
  port->printf(stm, "%s ", name);
  port->printf(stm, "def\n");
  WriteFontEntry(port, fontDict, "FontMatrix");
  WriteFontEntry(port, fontDict, "FontBBox");
  {
    PDFontEncodingArray names(font, 1);
    WriteEncoding(port, names, used);
  }
  WriteGlyphProcs(port, font, record, used);
  port->printf(stm, "FontName currentdict end\ndefinefont pop\n");
}

void WriteGlyphProcs(PDPSPrintPortImpl* port, PDFont font, Type3FontRec* record,
                     const ASUns8 used[256]) {
  ASStm stm = port->stream;
  const CosObj charProcs = CosDictGetByString(font->fontDict, "CharProcs");
  const ASInt32 procedures = CosObjGetType(charProcs) == CosDict ? CosDictLength(charProcs) : 0;
  port->printf(stm, "/GlyphProcs %d dict begin\n/.notdef {250 0 d0} bind def\n", procedures + 1);

  const bool pendingBefore = CoreHasPendingTesselError();
  const bool hasMatrix = !CosObjIsNull(CosDictGetByString(font->fontDict, "FontMatrix"));
  GlyphRun run{port, hasMatrix ? record->fontMatrix : nullptr, false};
  PDFontEncodingArray names(font, 1);
  for (int32_t code = 0; code < 256; ++code) {
    const char* name = GlyphName(names, code);
    const ASInt32 glyph = record->codeToGlyph[code];
    if (!name || glyph < 0 || glyph >= record->glyphCount || !used[code]) continue;
    ASStmPutPSName(stm, name, static_cast<uint32_t>(std::strlen(name)), Binary(port), false);
    port->printf(stm, port->level == 1 ? "{{\n" : "{\n");
    {
      GStackPusher pushed(port->gstack, port->gstate);
      PrintGStateRec& g = *port->gstate.get();
      g.type3Word = code;
      g.pageLevel = 0;
      g.colorLocked = 1;
      g.glyphRewrite = 1;
      g.type3Font = record;
      // A glyph whose content fails ends there; its procedure is closed all the same.
      run.declared = false;
      ASCatchToCode([&] { PlayGlyph(port, font, record, glyph, &run); });
    }
    if (port->level == 1) port->printf(stm, "} exec ");
    port->printf(stm, "} bind def\n");
  }
  port->printf(stm, "currentdict end def\n");
  if (!pendingBefore && CoreHasPendingTesselError()) ASRaise(kASErrNoMemory);
}

void Type3GlyphMetrics(PDPSPrintPortImpl* port, const IPGlyphMetrics& metrics,
                       const float* fontMatrix) {
  ASStm stm = port->stream;
  const ASFixed wx = ASFloatToFixed(metrics.width[0]);
  const ASFixed wy = ASFloatToFixed(metrics.width[1]);
  if (metrics.kind == 1) {
    port->printf(stm, "%f %f setcharwidth\n", wx, wy);
    port->gstate->colorLocked = 0;
    return;
  }
  if (metrics.kind != 2) return;
  const float* b = metrics.box;
  // The corners as points: a box given the wrong way round stays empty.
  float corners[4] = {b[0], b[1], b[2], b[3]};
  auto map = [&corners](const float* m) {
    for (int i = 0; i < 4; i += 2) {
      const float x = corners[i], y = corners[i + 1];
      corners[i] = m[0] * x + m[2] * y + m[4];
      corners[i + 1] = m[1] * x + m[3] * y + m[5];
    }
  };
  map(port->gstate->ctm);
  if (fontMatrix) map(fontMatrix);
  const ASRealRect mapped{corners[0], corners[1], corners[2], corners[3]};
  const bool cached = (mapped.x0 < mapped.x1 && mapped.y0 <= mapped.y1) ||
                      (mapped.x0 <= mapped.x1 && mapped.y0 < mapped.y1);
  if (cached)
    port->printf(stm, "%f %f %f %f %f %f setcachedevice\n", wx, wy, ASFloatToFixed(b[0]),
                 ASFloatToFixed(b[1]), ASFloatToFixed(b[2]), ASFloatToFixed(b[3]));
  else
    port->printf(stm, "%f %f setcharwidth\n", wx, wy);
}

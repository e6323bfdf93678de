// Type 3 fonts in the content machine: the glyph parser's set-up with its recursion check, the
// font's invalidation, the compilation of the glyph procedures a string needs, each run once in
// a glyph machine that measures it, and the d0 and d1 handlers.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "cos/cos_resource_enum.h"
#include "fonts/model/pd_font.h"
#include "imaging/text/pd_type3_cache.h"
#include "imaging/content/ip_parser.h"
#include "imaging/ip_machine.h"
#include "imaging/machine/ip_drawing_context.h"
#include "imaging/machine/ip_text_show_ops.h"
#include "imaging/resources/ie_gstate.h"
#include "support/core/as_errors.h"
#include "support/core/as_fixed.h"
#include "support/core/as_memory.h"
#include "support/files/as_file_classes.h"

namespace {

// Compiles Type 3 glyph procedures into the font's own parser and runs each newly compiled one
// once in a separate glyph machine to pick up its metrics and marks. MakeType3Parser checks the
// font and sets up empty glyph tables, and IPMachineCompileType3Glyphs fills them code by code. A
// running glyph reaches SetCharWidth or SetCacheDevice, which leave their operands in thread-local
// metrics. Errors in either step end in InvalidateType3Font, after which the font compiles nothing
// more. A thread-local chain of codes in progress keeps a glyph from compiling into a parser that
// is being read.
constexpr ASUns32 kGlyphRunMode = 2;
constexpr ASUns32 kGlyphMeasureMode = 11;
// Raised again unchanged by the compile function and kept out of the parser's error report, unlike
// a fault in the font itself.
constexpr ASErrorCode kStopCode = 0x400A0013;

// Looks for the target among the fonts reached from its own resources. A match sets stop to end
// the walk; a different font goes on to the base handler.
class Type3FontRecursionDetector : public CosResourceEnumerator {
 public:
  explicit Type3FontRecursionDetector(CosObj target) : target_(target) {}
  void OnFont(CosObj key, CosObj font) override {
    if (CosObjEqual(font, target_)) {
      found = 1;
      stop = 1;
      return;
    }
    CosResourceEnumerator::OnFont(key, font);
  }
  ASUns8 found = 0;

 private:
  CosObj target_;
};

bool NameIs(CosObj obj, const char* name) {
  return CosObjGetType(obj) == CosName && CosNameValue(obj) == ASAtomFromString(name);
}

bool IsType3(PDFont font) { return font && PDFontGetSubtype(font) == ASAtomFromString("Type3"); }

// Raises the busy count for a scope.
class BusyScope {
 public:
  explicit BusyScope(Type3FontRec* rec) : rec_(rec) { ++rec_->busy; }
  ~BusyScope() { Lower(); }
  // Clears rec_ so the destructor does nothing after an early call. The error paths lower the
  // count by hand before they invalidate the font, and a second decrement would take away another
  // scope's hold.
  void Lower() {
    if (rec_ && rec_->busy > 0) --rec_->busy;
    rec_ = nullptr;
  }
  BusyScope(const BusyScope&) = delete;
  BusyScope& operator=(const BusyScope&) = delete;

 private:
  Type3FontRec* rec_;
};

// Codes whose glyph procedure is being compiled or run on this thread, per font record, and
// fonts whose glyph parser a running glyph reads from.
struct GlyphInProgress {
  const Type3FontRec* font;
  ASInt32 code;  // -1 while the font's glyph parser is read by a running glyph
  GlyphInProgress* outer;
};
thread_local GlyphInProgress* tInProgress = nullptr;
thread_local IPGlyphMetrics tGlyphMetrics{};

// Tells the operator listener about d0 (kind 8) or d1 (kind 9) with the values in 16.16 fixed.
void TellGlyphMetrics(IPMachine* m, ASInt32 kind, const float* values, int count) {
  if (!(m->current->flags & kIPExecClientCallback)) return;
  // The array lives in this stack frame, so clientValues holds only during the call and is cleared
  // after it. A d0 width of 500 and 0 arrives as 32768000 and 0, with the four unused slots zero.
  ASFixed fixed[6] = {};
  for (int i = 0; i < count; ++i) fixed[i] = ASFloatToFixed(values[i]);
  m->clientValues = fixed;
  m->CallClient(kind, 0);
  m->clientValues = nullptr;
}
thread_local ASUns32 tGlyphRuns = 0;

// An entry with code -1 blocks every code of its font, an ordinary entry just its own. While 65 is
// being compiled, 65 is refused and 66 is not; once that glyph runs, both are.
bool InProgress(const Type3FontRec* font, ASInt32 code) {
  for (GlyphInProgress* at = tInProgress; at; at = at->outer)
    if (at->font == font && (at->code == code || at->code == -1)) return true;
  return false;
}

// The chain points at the entry inside this object, so scopes must end in the reverse order of
// their creation, and a copy would restore the chain a second time.
class InProgressScope {
 public:
  InProgressScope(const Type3FontRec* font, ASInt32 code) : entry_{font, code, tInProgress} {
    tInProgress = &entry_;
  }
  ~InProgressScope() { tInProgress = entry_.outer; }
  InProgressScope(const InProgressScope&) = delete;
  InProgressScope& operator=(const InProgressScope&) = delete;

 private:
  GlyphInProgress entry_;
};

// The font's own name for the code wins, and a missing or empty one falls back to the base
// encoding. Null means that the code has no glyph name.
const char* GlyphName(const PDFontEncodingArray& names, ASInt32 code) {
  const char* name = names.names ? names.names[code] : nullptr;
  if ((!name || !*name) && names.base) name = names.base[code];
  return name && *name ? name : nullptr;
}

ASFile FileOf(CosObj obj) {
  CosDoc doc = nullptr;
  if (ASCatchToCode([&] { doc = CosObjGetDoc(obj); }) != 0 || !doc) return nullptr;
  return CosDocGetFile(doc);
}

// The table starts with one cursor per code in the font's own names, but GlyphName also accepts
// base encoding names, so more glyphs can turn up. The single growth step goes straight to
// kType3Codes. If the allocation fails, the record still holds its old block.
void EnsureGlyphRoom(Type3FontRec* rec) {
  if (rec->glyphCount < rec->glyphCapacity) return;
  if (rec->glyphCapacity >= kType3Codes) ASRaise(kIPErrBadType3Font);
  void* grown = ASRealloc(rec->glyphStarts, sizeof(IPCursor) * kType3Codes);
  if (!grown) ASRaise(kASErrNoMemory);
  rec->glyphStarts = static_cast<IPCursor*>(grown);
  rec->glyphCapacity = kType3Codes;
}

}  // namespace

ASBool Type3FontIsRecursive(CosObj fontDict) {
  if (CosObjGetType(fontDict) != CosDict ||
      !NameIs(CosDictGetByString(fontDict, "Subtype"), "Type3"))
    return 0;
  CosObj resources = CosDictGetByString(fontDict, "Resources");
  if (CosObjIsNull(resources)) return 0;
  Type3FontRecursionDetector detector(fontDict);
  detector.EnumResources(resources);
  return detector.found;
}

// Points at this thread's one record, which the next glyph run clears and the next d0 or d1
// overwrites, so callers must copy what has to last.
const IPGlyphMetrics* IPLastGlyphMetrics() { return &tGlyphMetrics; }

void IPMachine::InvalidateType3Font(PDFontRec* font, ASErrorCode code) {
  if (!IsType3(font)) return;
  SmartPointer<Type3Font> held = PDFontAcquireType3Font(font);
  Type3FontRec* rec = Type3FontRecOf(held);
  if (!rec) return;
  // Goes through the parser, so it must come before the parser is dropped.
  if (rec->parser && code != kStopCode) rec->parser->ReportError(code, nullptr, 1);
  rec->parser = SmartPointer<IPParser>();
  // The starts are positions in the parser just released and mean nothing without it.
  ASFreeIfNotNull(rec->glyphStarts);
  rec->glyphStarts = nullptr;
  rec->glyphCount = 0;
  rec->glyphCapacity = 0;
  rec->invalid = 1;
}

// On failure this reports the error, invalidates the font and returns a null reference. Errors
// raised while building do not leave the method, so callers must test the result.
SmartPointer<IPParser> IPMachine::MakeType3Parser(PDFontRec* font) {
  SmartPointer<Type3Font> held = PDFontAcquireType3Font(font);
  Type3FontRec* rec = Type3FontRecOf(held);
  if (!rec) return SmartPointer<IPParser>();
  BusyScope busy(rec);
  try {
    ASExceptionScope frame;
    const CosObj dict = font->fontDict;
    if (Type3FontIsRecursive(dict)) ASRaise(kIPErrBadType3Font);
    IPExecContext* context = current;
    if (context && context->parserRef)
      rec->parser = SmartPointer<IPParser>(new IPParser(context->parserRef, dict));
    else
      rec->parser = SmartPointer<IPParser>(
          new IPParser(CosObjGetDoc(dict), PDDocGetResourcesRec(PDFontGetDoc(font)), dict));
    CosObj matrix = CosDictGetByString(dict, "FontMatrix");
    if (CosObjGetType(matrix) != CosArray) ASRaise(kIPErrBadType3Font);
    for (ASInt32 i = 0; i < 6; ++i) {
      CosObj value = CosArrayGet(matrix, i);
      const CosType kind = CosObjGetType(value);
      if (kind != CosInteger && kind != CosReal) ASRaise(kIPErrBadType3Font);
      rec->fontMatrix[i] = CosFloatValue(value);
    }
    PDFontEncodingArray names(font, 0);
    ASInt32 named = 0;
    // Counts the codes that have a name to size the cursor table: 5 named codes give room for 5
    // glyphs. A font that names none is refused.
    if (names.names)
      for (ASInt32 c = 0; c < kType3Codes; ++c)
        if (names.names[c] && *names.names[c]) ++named;
    if (named == 0) ASRaise(kIPErrBadType3Font);
    ASFreeIfNotNull(rec->glyphStarts);
    rec->glyphStarts = nullptr;
    rec->glyphCount = 0;
    rec->glyphCapacity = 0;
    rec->glyphStarts = static_cast<IPCursor*>(ASCallocOrRaise(named, sizeof(IPCursor)));
    rec->glyphCapacity = static_cast<ASUns16>(named);
    if (CosObjGetType(CosDictGetByString(dict, "CharProcs")) != CosDict)
      ASRaise(kIPErrBadType3Font);
    if (!rec->codeToGlyph)
      rec->codeToGlyph = static_cast<ASInt16*>(ASMallocOrRaise(sizeof(ASInt16) * kType3Codes));
    // -1 marks a code as not compiled. Indexes left from an earlier parser would point into the
    // cursor table that was just replaced.
    for (ASInt32 c = 0; c < kType3Codes; ++c) rec->codeToGlyph[c] = -1;
    return rec->parser;
  } catch (...) {
    const ASErrorCode code = ASErrorFromCurrentException();
    busy.Lower();
    ASCatchToCode([&] { InvalidateType3Font(font, code); });
    ASCatchToCode([&] { ReportError(code); });
    return SmartPointer<IPParser>();
  }
}

// Returns 0 when the font cannot be used or a glyph is refused, and 1 otherwise, even if nothing
// new had to be compiled. The stop code and lack of memory are raised to the caller instead.
ASUns16 IPMachineCompileType3Glyphs(IPMachine* machine, PDFontRec* font, const ASUns8* codes,
                                    ASInt32 count) {
  if (!machine || !IsType3(font)) return 0;
  SmartPointer<Type3Font> held = PDFontAcquireType3Font(font);
  Type3FontRec* rec = Type3FontRecOf(held);
  if (!rec || rec->invalid) return 0;
  BusyScope busy(rec);
  ASFileModeScope noWait(FileOf(font->fontDict), false, true);

  SmartPointer<IPParser> parser = rec->parser;
  if (!parser) {
    ASCatchToCode([&] { parser = machine->MakeType3Parser(font); });
    if (!parser) return 0;
  }

  std::unique_ptr<IPMachine> glyphMachine;
  std::unique_ptr<PDFontEncodingArray> names;
  ASInt32 compiled = 0;
  // Decided before the runs: a font with an empty box gets one from the marks of its glyphs, and
  // this also picks the run mode.
  const bool measure = PDFontHasEmptyBBox(font) != 0;
  try {
    ASExceptionScope frame;
    names.reset(new PDFontEncodingArray(font, 1));
    if (!names->names && !names->base) ASRaise(kIPErrBadType3Font);
    const CosObj charProcs = CosDictGetByString(font->fontDict, "CharProcs");
    const ASUns32 mode = measure ? kGlyphMeasureMode : kGlyphRunMode;
    for (ASInt32 i = 0; i < count; ++i) {
      const ASInt32 code = codes[i];
      // Compiled codes are skipped before the in-progress test, so a running glyph may still show
      // finished glyphs of its own font. For the codes A, B, A in a new font, A gets index 0, B
      // gets 1 and the second A stops here.
      if (!GlyphName(*names, code) || (rec->codeToGlyph && rec->codeToGlyph[code] >= 0)) continue;
      if (InProgress(rec, code)) {
        // A glyph that shows itself, or a glyph parser that would grow under a running glyph.
        machine->ReportError(kIPErrBadType3Font);
        // Leaves the font valid, because an outer call on this thread is still using its parser.
        return 0;
      }
      if (!rec->codeToGlyph) ASRaise(kIPErrBadType3Font);
      if (!glyphMachine) {
        IPExecContext* context = machine->current;
        // Glyph runs measure and never draw, so they need no port of their own.
        SmartPointer<DrawingContext> drawing;
        glyphMachine.reset(new IPMachine(
            parser, drawing, font->fontDict, context ? context->resourceOwner : CosNewNull(),
            context ? context->pageFonts : SmartPointer<PageFontInfo>(), machine->ocContext, 1, 0));
        glyphMachine->errorProc = machine->errorProc;
        glyphMachine->errorData = machine->errorData;
        glyphMachine->noWait = machine->noWait;
        glyphMachine->gstate->textObjectDepth =
            static_cast<ASInt16>(glyphMachine->gstate->textObjectDepth + 2);
        glyphMachine->gstate->inGlyphProc = 1;
      }
      CosObj proc = CosDictGetByString(charProcs, GlyphName(*names, code));
      if (CosObjGetType(proc) != CosStream) continue;
      InProgressScope compiling(rec, code);
      EnsureGlyphRoom(rec);
      // Taken before RunContent appends the procedure, so it marks where the glyph begins. The
      // stop added afterwards keeps the run from going on into the next glyph.
      const IPCursor start = parser->EndCursor();
      rec->glyphStarts[rec->glyphCount] = start;
      parser->RunContent(proc, 0, machine->noWait, machine->errorProc, machine->errorData);
      parser->AppendStop();
      {
        InProgressScope running(rec, -1);
        IPChunkCursorRec from;
        std::memcpy(&from, &start, sizeof from);
        // Without this, a glyph that has neither d0 nor d1 would show the metrics of the glyph
        // before it.
        tGlyphMetrics = IPGlyphMetrics{};
        ++tGlyphRuns;
        glyphMachine->RunFrom(from, mode);
      }
      // Set after the run, so a glyph that raises gets no index. The count cannot have moved
      // meanwhile, since the -1 entry refused nested compiles for this font.
      rec->codeToGlyph[code] = static_cast<ASInt16>(rec->glyphCount);
      ++rec->glyphCount;
      ++compiled;
    }
  } catch (...) {
    ASErrorCode code = ASErrorFromCurrentException();
    // Other errors are folded into the one bad-font code. The font is invalidated in either case,
    // but just the stop code and lack of memory travel on to the caller.
    if (code != kStopCode && code != kASErrNoMemory) {
      ASCatchToCode([&] { machine->ReportError(kIPErrBadType3Font); });
      code = kIPErrBadType3Font;
    }
    busy.Lower();
    ASCatchToCode([&] { machine->InvalidateType3Font(font, code); });
    glyphMachine.reset();
    if (code == kStopCode || code == kASErrNoMemory) ASRaise(code);
    return 0;
  }

  if (measure && compiled > 0 && glyphMachine) {
    ASRealRect box = glyphMachine->markBounds;
    if (box.x0 <= box.x1 && box.y0 <= box.y1) {
      // Widens the box by a tenth of its size on each side before FontMatrix maps it. Marks from 0
      // to 100 become -10 to 110, which a scale of 0.001 turns into -0.01 to 0.11.
      const float dx = (box.x1 - box.x0) / 10;
      const float dy = (box.y1 - box.y0) / 10;
      box = {box.x0 - dx, box.y0 - dy, box.x1 + dx, box.y1 + dy};
      const float* m = rec->fontMatrix;
      const ASRealMatrix matrix{m[0], m[1], m[2], m[3], m[4], m[5]};
      ASRealRect mapped;
      ASRealMatrixTransformRect(&mapped, &box, &matrix);
      ASRealRectNormalize(&mapped, &mapped);
      ASFixedRect current;
      PDFontGetBBox(font, &current);
      ASRealRect was;
      ASRealRectFromFixedRect(&was, &current);
      // A font box that is not empty by now is joined rather than replaced, so what it already
      // covers stays inside.
      if (was.x0 < was.x1 && was.y0 < was.y1) ASRealRectUnion(&mapped, &mapped, &was);
      ASFixedRect fixed;
      ASFixedRectFromRealRect(&fixed, &mapped);
      PDFontSetBBox(font, &fixed);
    }
  }
  return 1;
}

// d0: the glyph's width; d1: its width and box.
void IPMachine::SetCharWidth() {
  IPGlyphMetrics metrics{1, {}, {}};
  metrics.width[0] = NextReal();
  metrics.width[1] = NextReal();
  tGlyphMetrics = metrics;
  TellGlyphMetrics(this, kIPClientCharWidth, metrics.width, 2);
}

void IPMachine::SetCacheDevice() {
  IPGlyphMetrics metrics{2, {}, {}};
  metrics.width[0] = NextReal();
  metrics.width[1] = NextReal();
  // The operands must be read in this order, the two width values before the four box values; the
  // listener gets the same six in the same order.
  for (float& v : metrics.box) v = NextReal();
  tGlyphMetrics = metrics;
  float values[6] = {metrics.width[0], metrics.width[1]};
  std::copy_n(metrics.box, 4, values + 2);
  TellGlyphMetrics(this, kIPClientCacheDevice, values, 6);
}

// Drops the 0 or 1 result, but a stop or out-of-memory error still passes through.
void IPMachine::PrepareType3Glyphs(PDFontRec* font, const ASUns8* codes, ASInt32 count) {
  IPMachineCompileType3Glyphs(this, font, codes, count);
}

// The pending text clip applied as one clip of the graphics manager: every queued run laid out
// again, its first glyph run made a font-engine text object of one text list, the list clipped
// with, and the font warnings of the runs reported whatever happened.
#include <cstring>
#include <memory>
#include <vector>

#include "fonts/model/engine/font_warnings.h"
#include "imaging/content/ip_parser.h"
#include "imaging/ip_machine.h"
#include "imaging/machine/ip_drawing_context.h"
#include "imaging/machine/ip_machine_private.h"
#include "imaging/resources/ie_gstate.h"
#include "imaging/text/ie_glyph_run.h"
#include "imaging/text/ie_text_draw.h"
#include "imaging/text/ie_text_layout.h"
#include "postscript/port/doc_resources.h"
#include "support/core/as_errors.h"
#include "support/core/as_warnings.h"

using ip_machine::PortOf;

namespace {

constexpr ASInt32 kWarningMask = 15;

// The context's own chunks are searched before the parser's; null means that neither has the slot.
IPChunk* ChunkAt(const IPExecContext* context, ASInt32 slot) {
  for (IPChunk* chunk : context->chunks)
    if (chunk && chunk->slot == slot) return chunk;
  return context->parser ? context->parser->ChunkAtSlot(slot) : nullptr;
}

// Raises instead of returning null. With 40 bytes in the chunk, positions 0 to 39 give a pointer
// and 40 raises.
ASUns8* BytesAt(const IPExecContext* context, const IPCursorPair& at) {
  IPChunk* chunk = ChunkAt(context, at.slot);
  if (!chunk || !chunk->bytes || at.position < 0 ||
      static_cast<ASUns32>(at.position) >= chunk->bytes->count)
    ASRaise(kASErrBadParm);
  return chunk->bytes->data + at.position;
}

}  // namespace

// The error is raised before the flag and the list are cleared, so a failed flush leaves both as
// they were. On success the emptied list stays allocated for the next clip.
void IPMachine::FlushTextClip() {
  IETextShowRequest request;
  request.mode = kIETextShowClip;
  ApplyTextClip(request);
  if (request.colors.error) ASRaise(request.colors.error);
  if (gstate) gstate->textClipPending = 0;
  if (textRecords) ASArraySetCount(textRecords, 0);
}

// Failures end up in request.colors.error instead of being raised, so the caller has to test it.
void IPMachine::ApplyTextClip(IETextShowRequest& request) {
  const ASUns32 n = textRecords ? textRecords->count : 0;
  std::vector<SmartPointer<IETextArgs>> runs(n);
  // Each closure hands the font engine a bare collector pointer, so the collectors have fixed heap
  // addresses and are declared outside the lambda, where they outlive the text list.
  std::vector<std::unique_ptr<FontWarning>> collectors(n);
  const CGrafonPortRef port = drawing ? PortOf(drawing->port) : CGrafonPortRef();
  const ASInt32 portType = IEPortType(port);
  const bool binder = IETextBinderWanted(portType, PrintMode());
  bool completed = false;
  const ASErrorCode code = ASCatchToCode([&] {
    CTesselContainerRef list = IENewKVTextList();
    IEGlyphRun run;
    IEGlyphRunInit(&run);
    struct Release {
      IEGlyphRun* run;
      ~Release() { IEGlyphRunRelease(run); }
    } release{&run};
    float values[kIEFontValueCapacity] = {};
    DocResourcesRec* resources =
        current && current->parser ? current->parser->Resources() : nullptr;
    for (ASUns32 i = 0; i < n; ++i) {
      IETextClipEntry entry;
      std::memcpy(&entry, ASArrayAt(textRecords, i), sizeof entry);
      runs[i] = SmartPointer<IETextArgs>(new IETextArgs());
      if (!resources || !resources->fontList || entry.fontIndex < 0 ||
          static_cast<ASUns32>(entry.fontIndex) >= resources->fontList->count)
        ASRaise(kASErrBadParm);
      PDFont font = DocResourcesRecGetFont(resources, entry.fontIndex);
      const ASArray* strings = ChunkAt(current, entry.strings.slot)
                                   ? ChunkAt(current, entry.strings.slot)->bytes
                                   : nullptr;
      ASUns8* record = BytesAt(current, entry.record);
      ASUns8* elements = nullptr;
      ASInt32 count = 0;
      if (entry.isArray) {
        ASUns8* array = BytesAt(current, entry.array);
        count = IPReadAt<ASUns16>(array);
        elements = array + sizeof(IPArrayRecord);
      }
      // IETextLayoutRun moves this copy to the run's adjusted origin, and the glyph run must be
      // built with the moved one. For a horizontal CIDFontType2 run with a default metric of 880,
      // v is 0.88 and an identity matrix has its v raised by 0.88.
      ASRealMatrix matrix = entry.matrix;
      IETextLayoutRun(this, entry.isArray ? kIELayoutArray : 0, record, strings, elements, count,
                      request.firstCode, request.lastCode, font, &matrix, entry.charSpacing,
                      entry.wordSpacing, entry.fontSize, entry.horizontalScaling, runs[i]);
      collectors[i] = std::make_unique<FontWarning>(font);
      const IETextWarningClosure closure{reinterpret_cast<void*>(&FontWarningReport), kWarningMask,
                                         collectors[i].get()};
      ASInt16 outFlag = 0;
      IEBuildGlyphRun(&run, font, GetEngineFont(font), IEGlyphPortType(port), runs[i], matrix,
                      values, &outFlag, 0, nullptr, engineQueryWord,
                      reinterpret_cast<const char*>(actualText));
      if (run.fontDict.IsSet()) {
        CTesselContainerRef text = IENewKVText(run, &closure, 0);
        if (binder)
          IEAttachTextBinder(text, SmartPointer<IETextInstance>(new IETextInstance(runs[i])), &run);
        KVTextListAddText(list, text);
      }
      IEGlyphRunRelease(&run);
      // The Release guard frees the run once more on leaving the lambda, so it must be valid again
      // after each pass.
      IEGlyphRunInit(&run);
    }
    // One clip with the whole list keeps the union of the runs; clipping run by run would
    // intersect them. The mode tested is the one current at the flush.
    if (gstate && gstate->textRenderMode >= 4 && gstate->textRenderMode <= 7)
      GrafonPortTextClip(port, list, 0, nullptr);
    completed = true;
  });
  for (const std::unique_ptr<FontWarning>& collector : collectors) {
    // Runs not reached before a failure have no collector.
    if (!collector) continue;
    // Caught separately, so a raise while reporting one run neither stops the other reports nor
    // replaces the code from the clip.
    ASCatchToCode([&] {
      TextFontWarningsFlush(collector.get());
      FontWarningDispatch(collector.get());
    });
    collector->items.clear();
  }
  // The caught code goes on as it is: a bare 1 is no error code, and the run's callers took it
  // for success, dropping a clip the page needed.
  if (!completed) request.colors.error = code ? code : kASErrGeneral;
}

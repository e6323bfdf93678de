// Pending text clips, the captured colours of a text-show request, the outermost parser of a
// machine and the thin wrappers of text showing.
#include "imaging/text/ie_text_clip.h"

#include <cstring>

#include "frame/binder/pos_interfaces.h"
#include "frame/binder/tessel_catalogue.h"
#include "frame/binder/tessel_error.h"
#include "frame/grafon/grafon_slots.h"
#include "imaging/content/ip_parser.h"
#include "imaging/ip_machine.h"
#include "platform/grafon/grafon_ports.h"
#include "support/core/as_errors.h"

namespace {

constexpr ASUns32 kClipListCapacity = 4;
constexpr ASUns32 kClipListGrowth = 32;
constexpr int32_t kPortOptionsSet = 1;

void Note(TesselErr error) {
  if (error) TesselErrorNote(error);
}

// The byte count comes from the source array because values is a bare pointer here, so a
// destination needs room for every component of an IEColorRec.
void CopyColor(const IEColorRec& from, Resource<ColorSpace>* space, float* values,
               Resource<MadePattern>* pattern) {
  *space = from.colorSpace;
  *pattern = from.pattern;
  std::memcpy(values, from.components, sizeof from.components);
}

}  // namespace

ASArray* IETextClipListNew() {
  return ASArrayNewEx(sizeof(IETextClipEntry), kClipListCapacity, kClipListGrowth);
}

// Queues a run by chunk slot and offset, which ApplyTextClip turns back into pointers at the
// flush. It reads gstate and current untested; DrawTextRun has checked both before it calls. The
// chunk constants count from one and the chunks array from zero, hence the - 1.
void IPMachine::AddPendingTextClip(ASInt32 recordOffset, ASUns16 isArray, ASInt32 arrayOffset,
                                   const ASRealMatrix& matrix) {
  if (!textRecords) ASRaise(kASErrBadParm);
  const IEGStateRec& g = *gstate.get();
  const ASInt32 recordSlot = current->chunks[kIPChunkRecords - 1]->slot;
  IETextClipEntry entry;
  // The entry is appended as raw bytes, so clearing it first gives the padding, and the array pair
  // of a string run, a fixed value of zero.
  std::memset(&entry, 0, sizeof entry);
  entry.record = {recordSlot, recordOffset};
  entry.isArray = static_cast<ASInt16>(isArray);
  if (isArray) entry.array = {recordSlot, arrayOffset};
  entry.strings = {current->chunks[kIPChunkStrings - 1]->slot, 0};
  entry.fontIndex = g.font;
  // DrawTextRun passes the request's own matrix, not its copy moved by IETextLayoutRun: the flush
  // lays the run out again, and a moved matrix would be shifted twice.
  entry.matrix = matrix;
  // Spacing, size and scaling are taken now, since the graphics state may change before the flush.
  entry.charSpacing = g.charSpacing;
  entry.wordSpacing = g.wordSpacing;
  entry.fontSize = g.fontSize;
  entry.horizontalScaling = g.horizontalScaling;
  ASArrayAppend(textRecords, &entry);
  gstate->textClipPending = 1;
}

IETextShowColors::IETextShowColors() : error(0) {
  std::memset(fillColor, 0, sizeof fillColor);
  std::memset(strokeColor, 0, sizeof strokeColor);
}

IETextShowColors::~IETextShowColors() {
  strokePattern = Resource<MadePattern>();
  strokeColorSpace = Resource<ColorSpace>();
  fillPattern = Resource<MadePattern>();
  fillColorSpace = Resource<ColorSpace>();
}

void IPMachine::CaptureTextColors(IETextShowColors* colors) const {
  const IEGStateRec& g = *gstate.get();
  CopyColor(g.fillColor, &colors->fillColorSpace, colors->fillColor, &colors->fillPattern);
  CopyColor(g.strokeColor, &colors->strokeColorSpace, colors->strokeColor, &colors->strokePattern);
}

// Follows previous to the context that has none: with B nested in A and C in B, a call from C
// returns A's parser. Without a context the result is an empty pointer.
SmartPointer<IPParser> IPMachine::GetRootParser() const {
  const IPExecContext* context = current;
  if (!context) return SmartPointer<IPParser>();
  while (context->previous) context = context->previous;
  return context->parserRef;
}

void IETextThreadSetup() {}

void KVTextListAddText(const CTesselContainerRef& list, const CTesselContainerRef& text) {
  if (list.Empty() || !list.Procs()) return;
  Note(TesselSlot<KVTextListAddTextProc>(list.Procs(), KVTextListMethod::AddText)(list.Get(),
                                                                                  text.Get()));
}

void GrafonPortTextClip(const CGrafonPortRef& port, const CTesselContainerRef& list, int32_t flags,
                        const float* matrix) {
  if (port.Empty() || !port.PortProcs()) return;
  Note(TesselSlot<GrafonPortTextListClipProc>(port.PortProcs(), GrafonPortMethod::TextClip)(
      port.Get(), list.Get(), flags, matrix));
}

void GrafonPortSetOptions(const CGrafonPortRef& port, int32_t value) {
  if (port.Empty() || !port.PortProcs()) return;
  TesselSlot<GrafonPortOptionsProc>(port.PortProcs(), GrafonPortMethod::PortOptions)(
      port.Get(), kPortOptionsSet, value);
}

// The 32-bit code is widened with its sign, so -1 stays -1.
int64_t PDPSPortGetRealError(const CTesselContainerRef& printPort) {
  if (printPort.Empty() || !printPort.Procs()) return 0;
  return TesselSlot<PDPSPortGetRealErrorProc>(printPort.Procs(),
                                              PDPSPrintPortSlot::GetRealError)(printPort.Get());
}

// An unbound port leaves point as it was, which looks like an identity mapping; ImitateTextStroke
// tests ExtraProcs before it maps (1, 1) and (0, 0) and takes their difference as one pixel step.
void GrafonRasterPortInverseMapPoint(const CGrafonPortRef& rasterPort, float* point) {
  if (rasterPort.Empty() || !rasterPort.ExtraProcs()) return;
  Note(TesselSlot<GrafonRasterPortInverseMapPointProc>(
      rasterPort.ExtraProcs(), GrafonRasterPortSlot::InverseMapPoint)(rasterPort.Get(), point));
}

// Drawings of a record: preparing a machine from the draw flags and arguments, running it,
// blanking a failed record, the three drawing entries, and the drawing of a content object that
// is no page (a form) into a caller's port.
#include "document/pd_doc.h"
#include "frame/binder/tessel_error.h"
#include "frame/core/core_globals.h"
#include "frame/grafon/grafon_port_ref.h"
#include "imaging/content/ip_parser.h"
#include "imaging/draw/pd_draw.h"
#include "imaging/draw/pd_page_draw_ports.h"
#include "imaging/ip_grafon_wrappers.h"
#include "imaging/machine/ip_drawing_context.h"
#include "imaging/machine/ip_machine_private.h"
#include "imaging/resources/ie_gstate.h"
#include "support/core/as_errors.h"

namespace {

// Turns a draw record, flags and arguments into a content machine, runs it into a port and writes
// the painted bounds back to the record. The entry functions fill the arguments for
// PDDrawRecPrepare, which builds a PDDrawState owning the machine; RunAndDestroy then calls
// PDDrawStateRun and frees the state whether or not the run raised. The record outlives these
// states and carries what one run leaves for the next: its content bounds and a failed flag. Once
// that flag is set, later states get no machine, and running them only fills the crop box on the
// port.
ASInt16 ReportToDocument(void* doc, ASErrorCode code, const char* text) {
  return PDDocReportDrawWarning(static_cast<PDDoc>(doc), code, text);
}
// The answer 1 matches the true that PDDocReportDrawWarning gives, so the machine hears the same
// answer whether or not warnings are reported.
ASInt16 AcceptSilently(void*, ASErrorCode, const char*) { return 1; }

// Reduces the test to 0 or 1 because the results go into narrow fields: a bit such as 0x8000000
// kept as a mask would be cut to 0 in 16 bits. With several bits given, one set bit is enough.
ASUns16 On(ASUns32 flags, ASUns32 bits) { return (flags & bits) ? 1 : 0; }

// The preferences every drawing takes from the thread.
ASUns32 WithPreferenceFlags(ASUns32 flags) {
  // Preferences only add bits, so a flag the caller set stays set. Without thread globals the
  // flags come back unchanged.
  if (!CoreGetThreadGlobals()) return flags;
  if (CorePrefDrawFlagA()) flags |= kPDDrawFlagA;
  if (CorePrefDrawFlagB()) flags |= kPDDrawFlagB;
  return flags;
}

// The thread's colour-override preference as drawing arguments; all zero when it is off.
void TakeOverride(PDDrawArgs& args) {
  ASUns16 v1 = 0, v2 = 0;
  CoreDrawOverrideRec first{}, second{};
  if (!CoreGetThreadGlobals() || !CoreGetDrawOverride(&v1, &v2, &first, &second)) return;
  args.overrideOn = 1;
  args.overrideValue1 = v1;
  args.overrideValue2 = v2;
  for (int i = 0; i < 3; ++i) {
    // The preference holds 16.16 colours and the arguments hold floats, so 0x8000 becomes 0.5.
    // PDDrawRecPrepare converts back to fixed for the drawing context.
    args.overrideColor1[i] = ASFixedToFloat(first.words[i]);
    args.overrideColor2[i] = ASFixedToFloat(second.words[i]);
  }
}

void SetSwitches(IPMachine& m, ASUns32 flags) {
  m.secondPort = On(flags, kPDDrawSecondPort);
  m.imagesOff = On(flags, kPDDrawNoImages);
  // With kPDDrawNoXObjectModes the two switches keep the values the machine was constructed with.
  // Otherwise both are overwritten, with 0 when their bit is clear.
  if (!(flags & kPDDrawNoXObjectModes)) {
    m.xobjectSwitches[0] = On(flags, kPDDrawXObjectMode1);
    m.xobjectSwitches[1] = On(flags, kPDDrawXObjectMode2);
  }
  m.noWait = On(flags, kPDDrawNoWait);
  m.transparencyCheck = static_cast<ASUns8>(
      On(flags, kPDDrawTransparencyCheck | kPDDrawTransparencyCheck2 | kPDDrawTransparencyCheck3));
  // kPDDrawPrintRectFill alone also means print mode and sets both fields; kPDDrawPrint alone sets
  // just this one.
  m.printMode = static_cast<ASUns8>(On(flags, kPDDrawPrint | kPDDrawPrintRectFill));
  m.printRectFill = static_cast<ASUns8>(On(flags, kPDDrawPrintRectFill));
  m.monochrome = On(flags, kPDDrawMonochrome);
  m.imageReuse = On(flags, kPDDrawImageReuse);
  m.pageGroupIsolated = On(flags, kPDDrawIsolatedPageGroup);
  m.pageGroupWanted = On(flags, kPDDrawPageGroup);
  m.groupFlags[0] = On(flags, kPDDrawMarkedContentMetadata);
  m.groupFlags[1] = On(flags, kPDDrawMarkedContentGroups);
  m.groupFlags[2] = On(flags, kPDDrawOPIGroups);
  m.ignoreDefaults = On(flags, kPDDrawIgnoreDefaults);
  m.workingSpaceOption = static_cast<ASUns8>(On(flags, kPDDrawWorkingSpace));
  m.thinLines = static_cast<ASUns8>(On(flags, kPDDrawThinLines));
  m.queryBlendingProfile = static_cast<ASUns8>(On(flags, kPDDrawQueryBlendingProfile));
  m.paintBackground = static_cast<ASUns8>(On(flags, kPDDrawPaintBackground));
  m.everyMarkedContent = static_cast<ASUns8>(On(flags, kPDDrawEveryMarkedContent));
}

void InheritBlendingSpace(IPMachine& m, const CTesselContainerRef& space) {
  // Space and flag are set together. A later call replaces the space of an earlier one, which
  // PDDrawRecPrepare relies on.
  m.current->inheritedBlendingSpace = space;
  m.current->hasInheritedBlendingSpace = 1;
}

// The port's device matrix; the identity without the graphics-state interface.
ASRealMatrix DeviceMatrix(const CTesselContainerRef& holder) {
  ASRealMatrix m{1, 0, 0, 1, 0, 0};
  CGrafonPortRef gstate;
  gstate.InitGStatePort(holder);
  if (gstate.Empty() || !gstate.GStateProcs()) return m;
  float values[6];
  // An error of the call is noted, not raised, and the identity is returned, so the caller can
  // transform without a check.
  if (TesselErr error = TesselSlot<GrafonGStatePortGetMatrixProc>(
          gstate.GStateProcs(), GrafonGStatePortMethod::GetMatrix)(gstate.Get(), values)) {
    TesselErrorNote(error);
    return m;
  }
  return {values[0], values[1], values[2], values[3], values[4], values[5]};
}

bool PortHasPendingError(const CTesselContainerRef& holder) {
  // The error handed back has to be released here; only its presence matters to the caller.
  TesselErr pending = ip_machine::CallPort<GrafonPortGetTesselErrorProc>(
      ip_machine::PortOf(holder), GrafonPortMethod::GetTesselError);
  if (!pending) return false;
  TesselErrorRelease(pending);
  return true;
}

// The strict comparisons make a line, a point or a rectangle with swapped corners count as empty:
// 0 0 100 0 has no area.
bool HasArea(const ASRealRect& r) { return r.x1 > r.x0 && r.y1 > r.y0; }

// The parser's content bounds with the paths the run painted, which the machine keeps as its
// mark bounds; a run that made the bounds known hands them to the parser for later drawings.
ASRealRect PaintedBounds(const IPMachine& m, IPParser& parser) {
  const float* b = parser.ContentBounds();
  ASRealRect bounds{b[0], b[1], b[2], b[3]};
  if (!HasArea(m.markBounds)) return bounds;
  // An empty parser rectangle is replaced, not joined, so its corner cannot widen the result: 0 0
  // 0 0 with marks 50 50 200 80 gives 50 50 200 80. Parser bounds 0 0 100 100 with the same marks
  // give 0 0 200 100.
  if (HasArea(bounds))
    ASRealRectUnion(&bounds, &bounds, &m.markBounds);
  else
    bounds = m.markBounds;
  if (m.boundsKnown) {
    const float known[4] = {bounds.x0, bounds.y0, bounds.x1, bounds.y1};
    parser.SetContentBounds(known, 1);
  }
  return bounds;
}

// Runs the prepared state and destroys it, raising what the run raised.
void RunAndDestroy(PDDrawState* state, PDDrawResult* result) {
  try {
    ASExceptionScope frame;
    PDDrawStateRun(state, result, 0);
  } catch (...) {
    // The code is read while the exception is still current, then the state is freed, then the
    // code is raised again. Raising first would leak the state and its machine.
    const ASErrorCode code = ASErrorFromCurrentException();
    PDDrawStateDestroy(state);
    ASRaise(code);
  }
  PDDrawStateDestroy(state);
}

}  // namespace

PDDrawState* PDDrawRecPrepare(ASUns32 flags, PDDrawRec* record, const PDDrawArgs& args) {
  // A record that failed before gets a state without a machine. The state keeps the port itself,
  // as there is no drawing context to hold it and PDDrawStateRun needs it for blanking.
  if (record->failed) {
    auto* state = new PDDrawState();
    state->record = record;
    state->updateRect = args.updateRect ? *args.updateRect : kIPUnboundedRect;
    state->port = args.port;
    return state;
  }
  SmartPointer<DrawingContext> drawing(new DrawingContext(
      args.port, args.group, &record->mediaBox, &record->cropBox, args.valueC,
      flags & kPDDrawNoImages, On(flags, kPDDrawFlagA), On(flags, kPDDrawFlagB), args.numberA,
      args.numberB));
  ASInt32 triple1[3], triple2[3];
  for (int i = 0; i < 3; ++i) {
    triple1[i] = ASFloatToFixed(args.overrideColor1[i]);
    triple2[i] = ASFloatToFixed(args.overrideColor2[i]);
  }
  drawing->SetOverride(args.overrideOn, args.overrideValue1, args.overrideValue2, triple1, triple2);

  // This function owns the machine until the state below takes it, so the catch deletes it when a
  // set-up step raises.
  auto* machine =
      new IPMachine(record->parser, drawing, record->parser->BaseObject(), record->resourceOwner,
                    SmartPointer<PageFontInfo>(), args.ocContext, args.keepOCContext, 1);
  try {
    ASExceptionScope frame;
    IPMachine& m = *machine;
    m.preregisterFonts = args.preregisterFonts;
    m.errorProc = args.errorProc;
    m.errorData = args.errorData;
    m.progressProc = args.cancelProc;
    m.progressData = args.cancelData;
    SetSwitches(m, flags);
    // A machine already attached to the record passes its blending space on before SetupColor
    // runs.
    if (record->machine && record->machine->current &&
        !record->machine->current->blendingSpace.Empty())
      InheritBlendingSpace(m, record->machine->current->blendingSpace);
    m.SetupColor(m.current->resourceOwner);
    // This comes after the record's space was assigned, so a blending space set on the thread
    // replaces it.
    if (const CoreThreadGlobals* globals = CoreGetThreadGlobals();
        globals && !globals->blendingColorSpace.Empty())
      InheritBlendingSpace(m, globals->blendingColorSpace);
    // Only the low two bits are rewritten: a word of 0x7 with kPDDrawOption1 alone becomes 0x4 |
    // 0x2 = 0x6.
    m.optionWord = (m.optionWord & ~0x3u) | On(flags, kPDDrawOption0) |
                   (On(flags, kPDDrawOption1) << 1);
    // A given matrix replaces the initial transformation and is not multiplied into it; null keeps
    // the one the machine began with.
    if (args.matrix) m.gstate->ctm = *args.matrix;
    m.SetXObjectLimit(args.xobjectLimit);
    m.elementProc = args.elementProc;
    m.clientProc = args.clientProc;
    // The machine is given one data pointer. With an element callback it is elementData, and
    // clientData is then not passed on, so a caller using both callbacks must make elementData
    // serve both.
    m.clientData = args.elementProc ? args.elementData : args.clientData;
    m.pageWidth = args.pageWidth;
    m.pageHeight = args.pageHeight;
  } catch (...) {
    const ASErrorCode code = ASErrorFromCurrentException();
    delete machine;
    ASRaise(code);
  }
  auto* state = new PDDrawState();
  state->record = record;
  state->machine = machine;
  // The rectangle is copied, so the caller's pointer need not outlive this call.
  state->updateRect = args.updateRect ? *args.updateRect : kIPUnboundedRect;
  return state;
}

void PDDrawStateRun(PDDrawState* state, PDDrawResult* result, ASInt32 budget) {
  PDDrawRec* record = state->record;
  // No machine means a failed record. The crop box is taken to device space, because the fill
  // expects device coordinates, and the run is reported as finished and not stopped early.
  if (!state->machine) {
    if (!state->port.Empty()) {
      const ASRealMatrix m = DeviceMatrix(state->port);
      ASRealRect device;
      ASRealMatrixTransformRect(&device, &record->cropBox, &m);
      GrafonPortFillDeviceRect(state->port, device.x0, device.y0, device.x1, device.y1, 0);
    }
    *result = {0, 1, 0, 0, 1};
    return;
  }
  IPMachine& m = *state->machine;
  IPRunInfo info{};
  ASErrorCode caught = 0;
  try {
    ASExceptionScope frame;
    m.Execute(&info, &state->updateRect, budget);
  } catch (...) {
    // The error is held so that the result and the record's failed flag are written before it is
    // raised at the end.
    caught = ASErrorFromCurrentException();
  }
  *result = {info.cancelled, info.done, info.limitReached, info.limitPainted, info.imageWordDone};
  // Only a complete run may update the content bounds; a stopped or failed one has seen just part
  // of the content.
  if (!caught && !result->stoppedEarly && result->finished) {
    const ASRealRect bounds = PaintedBounds(m, *record->parser.get());
    ASRealRect clipped;
    ASRealRectIntersect(&clipped, &bounds, &record->cropBox);
    // Content lying wholly outside the crop box, or painting nothing, leaves no area, and the crop
    // box stands in.
    record->contentBounds = HasArea(clipped) ? clipped : record->cropBox;
  }
  // A port can hold an error that Execute did not raise. Outside print mode it fails the record,
  // so the next drawing is blanked; in print mode the record keeps its flag and
  // PDPageDrawWithAnnots does its own port check.
  if (!m.printMode && m.drawing && PortHasPendingError(m.drawing->port)) record->failed = 1;
  if (caught) {
    record->failed = 1;
    // A caller that catches the error still reads a finished result and has no reason to continue
    // the run.
    result->finished = 1;
    ASRaise(caught);
  }
}

void PDDrawStateDestroy(PDDrawState* state) {
  if (!state) return;
  IPMachine* machine = state->machine;
  state->machine = nullptr;
  delete machine;
  delete state;
}

void PDDrawRecDraw(PDDrawRec* record, PDDrawResult* result, ASUns32 flags,
                   const PDDrawArgs& given, CosObj annot, ASBool reportWarnings) {
  PDDrawArgs args = given;
  // The caller's override, numbers and error callback are discarded here: this entry draws without
  // the colour override and takes the rest from the preferences and reportWarnings.
  args.overrideOn = args.overrideValue1 = args.overrideValue2 = 0;
  for (int i = 0; i < 3; ++i) args.overrideColor1[i] = args.overrideColor2[i] = 0;
  args.numberA = CoreGetThreadGlobals() ? static_cast<float>(CorePrefDrawNumberA()) : 0;
  args.numberB = CoreGetThreadGlobals() ? CorePrefDrawNumberB() : 0;
  args.errorProc = reportWarnings ? ReportToDocument : AcceptSilently;
  args.errorData = record->doc;
  PDDrawState* state = PDDrawRecPrepare(WithPreferenceFlags(flags), record, args);
  // A failed record has a state without a machine, hence the test.
  if (state->machine) state->machine->drawnAnnot = annot;
  RunAndDestroy(state, result);
}

namespace {

// Holds the optional-content context made for one drawing and releases it.
class DrawOCContext {
 public:
  explicit DrawOCContext(PDOCContext context) : context_(context) {}
  // A copy would release the same context twice.
  DrawOCContext(const DrawOCContext&) = delete;
  DrawOCContext& operator=(const DrawOCContext&) = delete;
  ~DrawOCContext() { PDOCContextRelease(context_); }
  PDOCContext Get() const { return context_; }

 private:
  PDOCContext context_;
};

// The arguments of a drawing into a caller's port: the document's warnings and an
// optional-content context kept for the drawing; the print entries add the colour-override
// preference and value C 1.0.
PDDrawArgs PortArgs(PDDoc doc, PDOCContext oc) {
  PDDrawArgs args;
  args.errorProc = ReportToDocument;
  args.errorData = doc;
  args.ocContext = oc;
  args.keepOCContext = 1;
  args.numberA = CoreGetThreadGlobals() ? static_cast<float>(CorePrefDrawNumberA()) : 0;
  args.numberB = CoreGetThreadGlobals() ? CorePrefDrawNumberB() : 0;
  return args;
}
PDDrawArgs PrintArgs(const PDDrawRec* record, PDOCContext oc) {
  PDDrawArgs args = PortArgs(record->doc, oc);
  args.valueC = 0x10000;
  TakeOverride(args);
  return args;
}

}  // namespace

void PDDrawRecDrawToPort(PDDrawRec* record, const CTesselContainerRef& port, ASUns32 flags,
                         const ASRealRect* updateRect, PDOCContext ocContext, ASInt32 pageWidth,
                         ASInt32 pageHeight) {
  // The holder lives until the function ends, so the context outlasts the machine using it, also
  // when the run raises. Null selects the document's context, and the copy keeps the release from
  // touching the caller's own.
  DrawOCContext oc(PDOCContextCopy(ocContext ? ocContext : PDDocGetOCContext(record->doc)));
  PDDrawArgs args = PrintArgs(record, oc.Get());
  args.port = port;
  args.updateRect = updateRect;
  args.pageWidth = pageWidth;
  args.pageHeight = pageHeight;
  PDDrawResult result{};
  RunAndDestroy(PDDrawRecPrepare(WithPreferenceFlags(flags), record, args), &result);
}

void PDDrawCosContentToPort(CosObj content, const CTesselContainerRef& port, ASUns32 drawFlags,
                            const ASRealRect* updateRect, IPMachineProgressProc cancelProc,
                            void* cancelData, PDOCContext ocContext) {
  const CosType type = CosObjGetType(content);
  if (type != CosStream && type != CosArray) ASRaise(kASErrBadParm);
  PDDoc doc = PDDocFromCosDoc(CosObjGetDoc(content));
  // A form's own matrix places it, as painting it would; the port is left as it was given.
  float matrix[6] = {1, 0, 0, 1, 0, 0};
  bool placed = false;
  if (type == CosStream) {
    const CosObj m = CosDictGet(CosStreamDict(content), ASAtomFromString("Matrix"));
    // A Matrix that is no array of six is ignored, and the port is then neither saved nor changed.
    if (CosObjGetType(m) == CosArray && CosArrayLength(m) == 6) {
      for (ASInt32 i = 0; i < 6; ++i) {
        const CosObj value = CosArrayGet(m, i);
        const CosType t = CosObjGetType(value);
        // An element that is no number keeps the identity's value: [2 0 0 /X 10 20] gives 2 0 0 1
        // 10 20.
        matrix[i] = t == CosInteger || t == CosReal ? CosFloatValue(value) : matrix[i];
      }
      placed = true;
    }
  }
  const CGrafonPortRef gstatePort(port.Get());
  // The record is made before the port is saved, so an error raised here leaves the port
  // untouched.
  PDDrawRec* record = PDDrawRecNew(doc, content, content, nullptr, nullptr, 0, 1);
  if (placed) {
    PortGSave(gstatePort);
    PortConcat(gstatePort, matrix);
  }
  // Errors are caught as a code so that the port is restored and the record released before the
  // error goes on to the caller.
  const ASErrorCode code = ASCatchToCode([&] {
    DrawOCContext oc(PDOCContextCopy(ocContext ? ocContext : PDDocGetOCContext(doc)));
    PDDrawArgs args = PortArgs(doc, oc.Get());
    args.port = port;
    args.updateRect = updateRect;
    args.cancelProc = cancelProc;
    args.cancelData = cancelData;
    PDDrawResult result{};
    RunAndDestroy(PDDrawRecPrepare(WithPreferenceFlags(drawFlags), record, args), &result);
  });
  if (placed) PortGRestore(gstatePort);
  // An error while releasing is dropped, so it cannot hide the code of the drawing.
  ASCatchToCode([&] { PDPageReleaseDrawRec(record); });
  if (code) ASRaise(code);
}

void PDDrawRecDrawForPrint(PDDrawRec* record, ASUns16 preregisterFonts, ASUns16 print,
                           ASUns16 printKeepingWorkingSpaces) {
  ASUns32 flags = 0;
  if (print) flags |= kPDDrawPrint;
  // Given alone this still runs in print mode, because SetSwitches derives printMode from either
  // print flag.
  if (printKeepingWorkingSpaces) flags |= kPDDrawPrintRectFill;
  DrawOCContext oc(PDOCContextCopy(PDDocGetOCContext(record->doc)));
  PDDrawArgs args = PrintArgs(record, oc.Get());
  // The run paints nowhere; it serves the machine's side effects, such as the font registration
  // asked for by preregisterFonts, within the crop box.
  args.port = PDNewNullPort();
  args.updateRect = &record->cropBox;
  args.preregisterFonts = preregisterFonts;
  PDDrawResult result{};
  RunAndDestroy(PDDrawRecPrepare(WithPreferenceFlags(flags), record, args), &result);
}

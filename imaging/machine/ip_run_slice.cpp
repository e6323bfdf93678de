// Running a machine in slices: the preparation of a slice, one step of it, and the set-up of the
// port and the page at the first step.
#include <cmath>
#include <memory>

#include "frame/binder/tessel_error.h"
#include "frame/colour/colour_state.h"
#include "frame/core/core_globals.h"
#include "frame/grafon/grafon_port_ref.h"
#include "frame/hueko/hueko_binding.h"
#include "imaging/content/ip_operators.h"
#include "imaging/content/ip_parser.h"
#include "imaging/ip_grafon_wrappers.h"
#include "imaging/ip_machine.h"
#include "imaging/machine/ip_drawing_context.h"
#include "imaging/machine/ip_machine_private.h"
#include "imaging/resources/ie_gstate.h"
#include "support/core/as_errors.h"
#include "support/files/as_files.h"

using ip_machine::CallPort;
using ip_machine::Note;
using ip_machine::PortOf;

namespace {

// Execute does not raise this code on to its caller; the caller gets the run info instead, as
// after an ordinary slice.
constexpr ASErrorCode kIPErrDataNotYet = 0x400A0013;
constexpr int32_t kIPPortOptionBits = 0x2204;
// The colour engine's option of a content run ("kptc") and its table slots.
constexpr uint32_t kIPEngineOptionKptc = 0x6B707463;
constexpr uint32_t kHuekoSlotGetOption = 3;
constexpr uint32_t kHuekoSlotSetOption = 4;

using GrafonImageGetBitsPerPixelProc = int32_t (*)(TesselContainer image);

// InitRasterPort leaves the reference empty when the holder has no raster port, and that is the
// whole test.
bool IsRasterPort(const CTesselContainerRef& holder) {
  CGrafonPortRef raster;
  raster.InitRasterPort(holder);
  return !raster.Empty();
}

// Bits per pixel of a raster port's image; 0 without one.
int32_t RasterBitsPerPixel(const CTesselContainerRef& holder) {
  CGrafonPortRef raster;
  raster.InitRasterPort(holder);
  if (raster.Empty()) return 0;
  CTesselContainerRef image;
  raster.RasterPortGetImage(image, 0, 0, nullptr);
  TesselProcs procs = GetGrafonImageProcs();
  if (image.Empty() || !procs) return 0;
  return TesselSlot<GrafonImageGetBitsPerPixelProc>(procs, GrafonImageSlot::GetBitsPerPixel)(
      image.Get());
}

// Callback for EnumResourceCategory in Step. Keys that are not names are skipped, and the index
// GetFontIndex returns is dropped: the call is made for its effect on the machine.
void RegisterFont(IPMachine* machine, CosObj key, CosObj) {
  if (CosObjGetType(key) != CosName) return;
  machine->GetFontIndex(CTesselStringAtom(ASAtomGetString(CosNameValue(key))));
}

}  // namespace

// Puts the port on the default intent and overprint mode 0, with one thread-wide function serving
// both under-colour removal and black generation. Where the thread has no imaging state or no
// default function, null is set for both. Errors are handed to Note, so one refused setting does
// not keep the next from being tried.
void IEPortSetDefaultRenderParams(const CTesselContainerRef& holder) {
  const CGrafonPortRef port = PortOf(holder);
  Note(CallPort<GrafonPortIntProc>(port, GrafonPortMethod::SetRenderIntent,
                                   IEDefaultRenderingIntent()));
  Note(CallPort<GrafonPortIntProc>(port, GrafonPortMethod::SetOverPrintMode, 0));
  ASThreadContext* context = ASGetThreadContext();
  const CTesselContainerRef* function =
      context && context->imaging ? context->imaging->defaultFunction : nullptr;
  TesselContainer f = function ? function->Get() : nullptr;
  Note(CallPort<GrafonPortObjectProc>(port, GrafonPortMethod::SetUnderColorRemoval, f));
  Note(CallPort<GrafonPortObjectProc>(port, GrafonPortMethod::SetBlackGeneration, f));
}

// Runs one slice: prepares the thread, the clock and the rectangles, lets Step do the work, then
// puts the borrowed settings back before an error may leave. Once the run is done, further calls
// change nothing here and just report the info.
IPRunInfo* IPMachine::Execute(IPRunInfo* info, const ASRealRect* updateRect, ASInt32 budget) {
  if (runState == kIPRunDone) return GetRunInfo(info);
  ImagingThreadState* state = IPThreadState();
  // bindingEnabled belongs to the thread, not to this machine, so both branches below must restore
  // it.
  const ASUns16 savedBinding = state->bindingEnabled;
  state->bindingEnabled = printMode;
  timeBudget = budget;
  // A budget of 0 gives the all-ones deadline, which the run loop takes as no deadline. With ticks
  // at 1000, a budget of 50 gives 1050.
  deadline = budget ? ASGetTicks() + static_cast<ASUns32>(budget) : 0xFFFFFFFFu;
  // Flags left by an earlier slice would otherwise make Step end the run at once.
  stopped = 0;
  cancelled = 0;
  ASRealRect rect = updateRect ? DeviceRectToUser(*updateRect, gstate->ctm, drawing->port, 1)
                               : drawing->secondArea;
  ASRealRect rounded;
  ASRealRectRoundOut(&rounded, &rect);
  drawRect = rounded;
  // The corners are inverted to mean empty: growing this by min and max, as BeginContent does,
  // yields exactly the rectangle added.
  current->paintedBounds = {1e30f, 1e30f, -1e30f, -1e30f};
  // The first switch wins when both are set.
  current->xobjectMode = xobjectSwitches[0] ? 1 : xobjectSwitches[1] ? 2 : 0;
  IPParser* parser = current->parser;
  // In mode 2, fully parsed content without name objects needs no step; runState stays as it was.
  const bool skip = current->xobjectMode == 2 && parser->State() == kIPStateFinished &&
                    parser->NameObjectCount() == 0;
  if (!skip) {
    // The parser's former setting is kept and put back after the step, whether or not the step
    // failed.
    const ASBool formerNoWait = parser->SetFileNoWait(noWait != 0);
    ASErrorCode failure = 0;
    try {
      ASExceptionScope frame;
      Step(drawRect);
    } catch (...) {
      // Kept as a code rather than rethrown here, so that the restoring below runs first.
      failure = ASErrorFromCurrentException();
    }
    state = IPThreadState();
    state->bindingEnabled = savedBinding;
    parser->SetFileNoWait(formerNoWait);
    // Step closes the group itself on its normal way out. This catches an exception raised after
    // the content was consumed but before that point, which would leave the port inside an open
    // group.
    if (runState == kIPRunConsumed && pageGroupOpen) {
      GrafonPortEndTransparencyGroup(PortOf(drawing->port));
      pageGroupOpen = 0;
    }
    if (failure && failure != kIPErrDataNotYet) ASRaise(failure);
  } else {
    state->bindingEnabled = savedBinding;
  }
  return GetRunInfo(info);
}

// Sets the run up the first time, runs a portion, and closes the run when the content is consumed
// or the slice was stopped. Returns what RunSlice gave, or 0 when it was not called.
ASErrorCode IPMachine::Step(const ASRealRect& rect) {
  if (preregisterFonts) EnumResourceCategory("Font", RegisterFont);
  ComputeExecFlags();
  IPParser* parser = current->parser;
  if (runState == kIPRunNotBegun) {
    // Content a single pass went through has lost parts: it is parsed again.
    if (parser->Consumed()) parser->Reset();
    HoldDirectRecords();
    // Run resumes from execCursor, so the cursor and the chunk of each of its four positions must
    // be set together.
    current->execCursor = parser->StartCursor();
    for (int kind = 0; kind < 4; ++kind)
      current->chunks[kind] = parser->ChunkAtSlot(current->execCursor.pair[kind].slot);
    if (eraseRequest && (current->flags & kIPExecDraw) && IsRasterPort(drawing->port))
      eraseState = kIPErasePending;
    BeginContent(rect);
    // Set only after BeginContent returns: if that raises, the run still counts as not begun and
    // the next Step repeats the set-up.
    runState = kIPRunBegun;
  }
  ASErrorCode result = 0;
  // An unfinished parse or an open nested form goes slice by slice. Finished content at depth 0 is
  // run through RunRemaining, and only if a flag or font registration needs it.
  if (parser->State() != kIPStateFinished || depth != 0) {
    result = RunSlice();
  } else if (runState == kIPRunBegun &&
             ((current->flags & (kIPExecDraw | kIPExecSecondClient | kIPExecClientCallback)) ||
              preregisterFonts)) {
    RunRemaining();
  }
  if (runState == kIPRunConsumed) {
    // The group is ended before FinishContent, and the flag cleared so that Execute does not end
    // it twice.
    if (pageGroupOpen) {
      GrafonPortEndTransparencyGroup(PortOf(drawing->port));
      pageGroupOpen = 0;
    }
    FinishContent();
    runState = kIPRunDone;
    directHold_.reset();
    if (current->flags & (kIPExecCollectBounds | kIPExecCollectXObjectBounds)) {
      boundsKnown = 1;
      const float bounds[4] = {contentBounds.x0, contentBounds.y0, contentBounds.x1,
                               contentBounds.y1};
      parser->SetContentBounds(bounds, 1);
    }
  } else if (result || cancelled || stopped) {
    // The slice reset the parser, so nothing is left to resume: the run is over.
    FinishContent();
    runState = kIPRunDone;
    directHold_.reset();
  }
  return result;
}

// The document comes from the resource owner, or failing that from the parser's base object.
// Direct scalars are never asked for one. Without a document there is no hold; otherwise it lasts
// until Step marks the run done.
void IPMachine::HoldDirectRecords() {
  auto docOf = [](CosObj obj) { return CosObjIsDirectScalar(obj) ? nullptr : CosObjGetDoc(obj); };
  CosDoc doc = docOf(current->resourceOwner);
  if (!doc && current->parser) doc = docOf(current->parser->BaseObject());
  if (doc) directHold_ = std::make_unique<CosDirectRecordsHold>(doc);
}

// The order matters: bounds first, then port settings, colour engine and blending space, and last
// the groups and the background.
void IPMachine::BeginContent(const ASRealRect& rect) {
  IEGStateRec& gs = *gstate.get();
  gs.ResetColorsToGray();
  gs.deviceClipBounds = drawing->secondArea;
  ASRealMatrixInvTransformRect(&gs.clipBounds, &gs.deviceClipBounds, &gs.ctm);
  gs.pathBounds = {1e30f, 1e30f, -1e30f, -1e30f};
  ASRealRect visible;
  ASRealRectIntersect(&visible, &rect, &gs.deviceClipBounds);
  gs.visibleBounds = visible;
  clipLimit = visible;

  // Must come before the linearization choice below, which reads monochrome.
  if (monochrome && !printMode && RasterBitsPerPixel(drawing->port) == 8) monochrome = 0;

  const CGrafonPortRef port = PortOf(drawing->port);
  if (!port.Empty()) {
    Note(CallPort<GrafonPortIntProc>(port, GrafonPortMethod::SetStrokeAdjust, 1));
    IEPortSetDefaultRenderParams(drawing->port);
    if (!printMode) {
      GrafonPortOptions(port, kGrafonPortOptionsReplace,
                        static_cast<int32_t>(drawing->flag2) | kIPPortOptionBits);
      CoreThreadGlobals* globals = CoreGetThreadGlobals();
      // The null test on globals comes first because the next line reads through the pointer
      // whenever linear is false.
      const bool linear = !globals || CoreGetBlendingGamma() == 1.0f || monochrome;
      TesselContainer function = linear ? nullptr : globals->blendingGammaFunction.Get();
      Note(CallPort<GrafonPortObjectProc>(port, GrafonPortMethod::SetLinearizationFunction,
                                          function));
    }
  }

  BeginColorEngine();
  PrebuildPatterns();
  // An inherited blending space takes precedence over the port's own.
  if (!current->blendingSpaceIsGroups) {
    if (current->hasInheritedBlendingSpace)
      current->blendingSpace = current->inheritedBlendingSpace;
    else
      current->blendingSpace = PortColorSpace();
  }
  if (!port.Empty()) StartPageGroup();
  // The white goes down before any page content runs, so the content lies over it. The save and
  // restore keep its path and colour out of the page's state.
  if (printMode && queryBlendingProfile && paintBackground) {
    PortGSave(port);
    PortNewPath(port);
    CTesselContainerRef rgb;
    rgb.InitNewGrafonBaseColorSpace(1, false, false, false, false, false);
    const float white[3] = {1, 1, 1};
    CTesselContainerRef server;
    server.InitNewGrafonConstantServer(rgb, white);
    PortSetColorServer(port, server, nullptr, false);
    PortRect(port, rect.x0, rect.y0, rect.x1, rect.y1);
    Note(CallPort<GrafonPortProc>(port, GrafonPortMethod::Fill));
    PortGRestore(port);
    // With paintedBounds still empty from Execute, this gives rect itself.
    ASRealRect& painted = current->paintedBounds;
    painted = {std::min(painted.x0, rect.x0), std::min(painted.y0, rect.y0),
               std::max(painted.x1, rect.x1), std::max(painted.y1, rect.y1)};
  }
  OpenDocumentGroups();
}

// Saves the engine's option and sets it for this run; EndColorEngine writes the saved value back.
// If the option cannot be read, savedKptc keeps what it held.
void IPMachine::BeginColorEngine() {
  if (!HuekoEngineAvailable()) return;
  ASInt32 old = 0;
  if (HuekoProc<Hueko_GetOptionProc2>(kHuekoSlotGetOption)(kIPEngineOptionKptc, &old) == 0)
    savedKptc = old;
  // Printing, and asking for the blending profile, follow the thread's colour settings.
  ASInt32 value = 1;
  // Without thread globals the value stays 1, as it does for plain screen drawing.
  if ((printMode || queryBlendingProfile) && CoreGetThreadGlobals())
    value = CoreGetColorSettings()->GetKpc() ? 1 : 0;
  HuekoProc<Hueko_SetOptionProc2>(kHuekoSlotSetOption)(kIPEngineOptionKptc, value);
}

// Relies on savedKptc, so it belongs after BeginColorEngine.
void IPMachine::EndColorEngine() {
  if (!HuekoEngineAvailable()) return;
  HuekoProc<Hueko_SetOptionProc2>(kHuekoSlotSetOption)(kIPEngineOptionKptc, savedKptc);
}

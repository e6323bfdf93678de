// Rendering a page into a port, composing it through an off-screen composite when the page uses
// transparency (or, for separations, overprint and spot colours).
#include "imaging/draw/pd_page_render.h"

#include <algorithm>
#include <cstring>

#include "document/pd_page_blending_cs.h"
#include "document/pd_page_utils.h"
#include "frame/binder/tessel_catalogue.h"
#include "frame/colour/colour_settings.h"
#include "frame/colour/colour_state.h"
#include "frame/core/core_globals.h"
#include "frame/grafon/grafon_option_keys.h"
#include "frame/grafon/grafon_tables.h"
#include "imaging/content/ip_parser.h"
#include "imaging/draw/pd_draw_services.h"
#include "imaging/ip_color_convert_keys.h"
#include "imaging/ip_grafon_wrappers.h"
#include "imaging/ip_machine.h"
#include "imaging/machine/ip_drawing_context.h"
#include "imaging/machine/ip_separation_images.h"
#include "optional-content/pd_oc_context.h"

namespace {

// Raised by PDPageSetUpComposition when the composite port or its server comes out empty.
constexpr ASErrorCode kErrNoMemory = 0x40000002;
constexpr ASUns32 kPortOptionNoSeparations = 0x800000;

// Records a failure and lets the caller carry on. It is used for port calls whose failure should
// not stop the rendering.
void Note(TesselErr error) {
  if (error) TesselErrorNote(error);
}

// The caller's port matrix through its graphics-state view; false when it has none.
bool PortMatrix(const CGrafonPortRef& gstate, float* m) {
  // The procedure table is checked as well as the port, because the slot lookup below reads from
  // it.
  if (gstate.Empty() || !gstate.GStateProcs()) return false;
  auto get = TesselSlot<GrafonGStatePortGetMatrixProc>(gstate.GStateProcs(),
                                                       GrafonGStatePortMethod::GetVKTMatrix);
  if (!get) return false;
  TesselErr error = get(gstate.Get(), m);
  if (error) {
    TesselErrorNote(error);
    return false;
  }
  return true;
}

// Counterpart of PortMatrix, but without a result: an empty port or a missing slot leaves the
// matrix as it was, and an error is only noted.
void SetPortMatrix(const CGrafonPortRef& gstate, const float* m) {
  if (gstate.Empty() || !gstate.GStateProcs()) return;
  if (auto set =
          TesselSlot<GrafonPortMatrixProc>(gstate.GStateProcs(), GrafonGStatePortMethod::SetMatrix))
    Note(set(gstate.Get(), m));
}

// Looks the slot up and calls it with the port as first argument. Proc must match the slot's real
// signature, since the slot number alone does not let the compiler check it. An empty port or an
// empty slot makes the call do nothing.
template <class Proc, class... Args>
void CallPort(const CGrafonPortRef& port, uint32_t slot, Args... args) {
  if (port.Empty() || !port.PortProcs()) return;
  if (auto proc = TesselSlot<Proc>(port.PortProcs(), slot)) Note(proc(port.Get(), args...));
}

void PortOptions(const CGrafonPortRef& port, int32_t verb, int32_t bits) {
  GrafonPortOptions(port, verb, bits);
}

// Sets a boolean colour-conversion option by its name.
void SetOption(const GrafonDictionaryRef& options, const char* name, bool value) {
  if (options.Empty()) return;
  auto set = TesselSlot<DorvelDictionarySetProc>(options.SetProcs(), DorvelDictionaryMethod::Set);
  if (!set) return;
  using Keys = Tessel_NT_MT::Grafon_CCO_keys;
  // The names and the atoms from IPColorConvertOptionKeys share one index, so both tables must
  // keep the same order. A name that is not in the list is ignored without notice.
  for (uint32_t i = 0; i < Keys::kCount; ++i) {
    if (std::strcmp(Keys::kNames[i], name) != 0) continue;
    const Tessel_NT_MT::CTesselStringAtom& key = IPColorConvertOptionKeys().Key(i);
    // Falls back to the plain name when the shared key has no text. The local atom stays alive
    // until the set call has returned.
    const Tessel_NT_MT::CTesselStringAtom own(key.Empty() ? name : key.Text());
    Note(set(options.Get(), own.Atom(), value ? 1 : 0));
    return;
  }
}

// The family of the raster port's image's colour space; -1 when any step is missing.
ASInt32 RasterImageFamily(const CGrafonPortRef& raster) {
  // Each missing step gives -1, which can never equal the family Compose tests for, so a port that
  // cannot answer takes the ordinary fill path.
  if (raster.Empty()) return -1;
  CTesselContainerRef image;
  raster.RasterPortGetImage(image, 0, 0, nullptr);
  if (image.Empty()) return -1;
  auto getSpace = reinterpret_cast<TesselContainer (*)(TesselContainer)>(
      TesselGetProcAddress("GrafonImageInterface", "GetColorSpace", "GrafonImageGetColorSpaceV3"));
  auto getFamily = reinterpret_cast<int32_t (*)(TesselContainer)>(TesselGetProcAddress(
      "GrafonColorSpaceInterface", "GetFamily", "GrafonColorSpaceGetFamilyProc"));
  TesselContainer space = getSpace ? getSpace(image.Get()) : nullptr;
  return space && getFamily ? getFamily(space) : -1;
}

// Composes the composite onto the caller's port through the coverage as alpha.
void Compose(const CTesselContainerRef& port, const PDRenderComposition& c, ASUns32 flags,
             bool screenComposite, bool callerSecondPort) {
  // The cleared area is one unit wider on every side than the composed one: a device rectangle
  // from 10 to 20 is cleared from 9 to 21, so its edge pixels are covered too.
  if (callerSecondPort && screenComposite) {
    IEPortSetDefaultRenderParams(port);
    GrafonPortFillDeviceRect(port, c.deviceRect.x0 - 1, c.deviceRect.y0 - 1, c.deviceRect.x1 + 1,
                             c.deviceRect.y1 + 1, 0);
  }
  const GrafonDictionaryRef options = GrafonDictionaryRef::NewEmpty();
  // Newell blending is turned off for monochrome drawing, and the fast colour transform is used
  // only for the screen, never for a print composite.
  SetOption(options, "GrafonCCOUseNewellBlending", !(flags & kPDDrawMonochrome));
  SetOption(options, "GrafonCCOFastColorTransform", screenComposite);
  CGrafonPortRef gstate;
  gstate.InitGStatePort(port);
  if (gstate.Empty()) return;
  // Starts as the identity so that the restore at the end has a usable matrix even when the port
  // cannot report its own.
  float saved[6] = {1, 0, 0, 1, 0, 0};
  PortMatrix(gstate, saved);
  static const float kIdentity[6] = {1, 0, 0, 1, 0, 0};
  // deviceRect has already been through the port matrix. Without the identity here it would be
  // transformed twice: under a scale of 2, an edge at 100 would land at 200.
  SetPortMatrix(gstate, kIdentity);
  CTesselContainerRef alpha;
  alpha.InitNewGrafonImageServer(c.coverage.Get(), 0, 0);
  // Coverage as alpha and the composite as colour must both be set before the fill. Pixels the
  // page never touched then keep what the port already shows.
  GrafonPortSetAlphaServer(gstate, alpha, nullptr, false);
  PortSetColorServer(gstate, c.compositeServer, nullptr, false);
  PortRect(gstate, c.deviceRect.x0, c.deviceRect.y0, c.deviceRect.x1, c.deviceRect.y1);
  CGrafonPortRef raster;
  // With the flag set the raster reference stays empty, which forces the Fill branch below.
  if (!(flags & kPDRenderNoCMYKSourceCopy)) raster.InitRasterPort(port);
  // This branch hands the conversion options to the raster port and composes through its own
  // procedure table. Every other port, including one whose family could not be read, is filled
  // through the graphics-state view.
  if (!raster.Empty() && RasterImageFamily(raster) == 2) {
    IEPortSetDefaultRenderParams(port);
    GrafonPortSetColorConvertOptions(raster, options.Holder());
    CTesselContainerRef holder;
    holder.InitWithTable(port.Get(), false, GetGrafonRasterPortProcs());
    GrafonHolderCallFlag(holder, 1);
  } else {
    IEPortSetDefaultRenderParams(port);
    CallPort<GrafonPortProc>(gstate, GrafonPortMethod::Fill);
  }
  // Takes the coverage off again before the caller's matrix is put back, so later drawing into the
  // port is not masked by this page.
  GrafonPortSetAlphaServer(gstate, CTesselContainerRef(), nullptr, false);
  SetPortMatrix(gstate, saved);
}

}  // namespace

// Decides between three results. Simulated separations always ask for a composite. Transparency
// alone asks for one too, unless the page is a knockout group, which is then opened straight on
// the caller's port. With neither, nothing is set up. The caller must test made and groupStarted
// to know which steps to finish.
void PDPageSetUpComposition(PDDrawRec* record, PDPage page, bool compositeTransparency,
                            bool simulateSeparations, PDSpotList spots, ASInt32 fillMode,
                            CTesselContainerRef port, ASRealRect updateRect, bool separations,
                            ASInt32 plateCount, const IPSeparationPlate* plates,
                            CTesselContainerRef process, PDRenderComposition* out) {
  // Cleared before the early return, because the caller reads both fields whether or not anything
  // was set up.
  out->made = false;
  out->groupStarted = false;
  if (!simulateSeparations && !compositeTransparency) return;
  bool compositeNeeded = true;
  bool groupWanted = false;
  if (compositeTransparency && record && IPGroupIsKnockout(PDPageGetCosObj(page))) {
    groupWanted = true;
    out->groupStarted = true;
    if (!simulateSeparations) compositeNeeded = false;
  }
  CGrafonPortRef callerGState;
  callerGState.InitGStatePort(port);
  float pm[6] = {1, 0, 0, 1, 0, 0};
  // The identity is written again in full, so a matrix left half-filled by a failed getter is not
  // used.
  if (!PortMatrix(callerGState, pm)) {
    const float identity[6] = {1, 0, 0, 1, 0, 0};
    std::memcpy(pm, identity, sizeof pm);
  }
  const ASRealMatrix matrix{pm[0], pm[1], pm[2], pm[3], pm[4], pm[5]};
  // The update rectangle is in page space and the result in device space. Under a plain scale of
  // 2, 0 to 50 becomes 0 to 100. deviceRect itself stays unrounded; only the image bounds below
  // use the rounded copy.
  ASRealMatrixTransformRect(&out->deviceRect, &updateRect, &matrix);
  ASRealRect rounded;
  ASRealRectRoundOut(&rounded, &out->deviceRect);
  const auto pixel = [](ASReal v) { return static_cast<ASInt32>(v + 0.5f); };
  const ASInt32 px0 = pixel(rounded.x0), py0 = pixel(rounded.y0);
  const ASInt32 px1 = pixel(rounded.x1), py1 = pixel(rounded.y1);
  const ASRealRect& d = out->deviceRect;
  // Without a composite the group draws directly on the port, so the area is filled here first.
  // When a composite is made, this fill is skipped.
  if (fillMode == 1 && !compositeNeeded && groupWanted)
    GrafonPortFillDeviceRect(port, d.x0, d.y0, d.x1, d.y1, 0);
  // The caller's process space wins, then the page's blending space.
  if (process.Empty()) PDPageGetBlendingColorSpace(&process, page);
  // A set-up that chose no blending space composes in device RGB.
  if (process.Empty()) process.InitNewGrafonBaseColorSpace(1, false, false, false, false, false);
  if (compositeNeeded) {
    PDSpotList used;
    // Spots are handed on only for simulation. A composite made for transparency alone gets an
    // empty list, even when the page has spot colours.
    if (simulateSeparations) used = spots;
    // The edges are put in order first, so a pair such as 40 and 0 still gives an image running
    // from 0 to 40.
    IPMachine::MakeSeparationImageList(out->imageList, std::min(px0, px1), std::min(py0, py1),
                                       std::max(px0, px1), std::max(py0, py1), used, process,
                                       separations, plateCount, plates, &out->singlePlate,
                                       out->coverage);
    // An empty image list is not an error: made stays false and the page is drawn straight into
    // the caller's port.
    if (!out->imageList.Empty()) {
      out->compositePort.InitNewCompositePort(out->imageList.Get(), out->coverage.Get(), false);
      out->compositeServer.InitNewGrafonCompositeServer(out->imageList.Get(), 0);
      if (out->compositePort.Empty() || out->compositeServer.Empty()) ASRaise(kErrNoMemory);
      IEPortSetDefaultRenderParams(out->compositePort.Port());
      CGrafonPortRef compositeGState;
      compositeGState.InitGStatePort(out->compositePort.Port());
      // The composite takes the caller's matrix, so page content falls on the same device pixels
      // in both, and Compose can copy it without scaling.
      SetPortMatrix(compositeGState, pm);
      PortOptions(
          out->compositePort, 1,
          GrafonPortOptionsQuery(callerGState.Empty() ? CGrafonPortRef(port.Get()) : callerGState));
      // Set only once the port and the server both exist, so Compose never meets a half-built
      // composite.
      out->made = true;
    }
  }
  if (groupWanted) {
    // The bounds are given in page space, not as deviceRect, because the target port already
    // carries the page matrix.
    const float bounds[4] = {updateRect.x0, updateRect.y0, updateRect.x1, updateRect.y1};
    // Must choose the same port as the drawing variable in PDPageRenderToPort, since the group is
    // ended on that one.
    const CGrafonPortRef target = out->made ? out->compositePort : CGrafonPortRef(port.Get());
    GrafonPortStartTransparencyGroup(target, bounds, process, true, true);
  }
}

// Acquires the page's draw record to learn what the page uses, sets up the composition, releases
// the record, draws, ends the group and finally composes onto the caller's port. An empty port
// returns before any notice is sent or record acquired.
void PDPageRenderToPort(PDPage page, const CTesselContainerRef& port,
                        const CTesselContainerRef* group, ASFixed valueC, ASUns32 drawFlags,
                        const ASFixedRect* updateRect, IPMachineProgressProc cancelProc,
                        void* cancelData, PDOCContext ocContext, ASInt32 pageWidth,
                        ASInt32 pageHeight, const PDPreDrawList* pagePreDraw,
                        const PDPreDrawList* annotPreDraw) {
  ASRealRect update{};
  if (updateRect)
    update = ASRealRect{ASFixedToFloat(updateRect->left), ASFixedToFloat(updateRect->bottom),
                        ASFixedToFloat(updateRect->right), ASFixedToFloat(updateRect->top)};
  PDRenderComposition composition;
  if (port.Empty()) return;
  const bool notify = (drawFlags & kPDRenderNotifyContents) != 0;
  if (notify) PDPageNotifyContentsChanged(page, 1);

  PDDrawRec* record = PDPageAcquireDrawRec(page, 1);
  SmartPointer<IPParser> parser;
  bool screenComposite = false, compositeTransparency = false;
  const bool callerSecondPort = (drawFlags & kPDDrawSecondPort) != 0;
  ASUns32 flags = drawFlags;
  try {
    // Takes its own reference to the parser; the raw pointer used for the questions below is
    // borrowed from it.
    parser = record ? record->parser : SmartPointer<IPParser>();
    const bool print = (drawFlags & (kPDDrawPrint | kPDDrawPrintRectFill)) != 0;
    const CGrafonPortRef view(port.Get());
    // Stays -1 when the port cannot tell its type. Only type 0 counts as a raster, so such a port
    // gets no composite and is drawn into directly.
    ASInt32 type = -1;
    if (auto get = view.PortProcs() ? TesselSlot<GrafonPortGetPortTypeProc>(
                                          view.PortProcs(), GrafonPortMethod::GetPortType)
                                    : nullptr)
      type = get(port.Get());
    const bool raster = type == 0;
    screenComposite = raster && !print;
    bool printComposite = raster && print;
    const ASUns32 mask = print ? 2 : 0;
    IPParser* p = parser.get();
    const bool op = p && p->UsesOverprint(mask);
    const bool tr = p && p->UsesTransparency(mask);
    // The parser keeps no spot cache: the page's spot spaces are collected here.
    PDSpotList spots;
    PDPageGetSpots(PDPageGetCosObj(page), 1, &spots);
    const bool sp = spots.count > 0;
    const bool monochrome = (drawFlags & kPDDrawMonochrome) != 0;
    bool printSeparations = false, screenSeparations = false;
    if (!(drawFlags & kPDRenderNoSeparationSimulation)) {
      // In monochrome, overprint or spots alone are enough to simulate separations. In colour, the
      // page needs both spots and transparency: a colour print with spots but no transparency is
      // not simulated.
      printSeparations = printComposite && (monochrome ? (op || sp) : (sp && tr));
      // On the screen, separations are simulated for monochrome drawing only.
      screenSeparations = screenComposite && monochrome && (op || sp);
    } else {
      // Turning simulation off also turns off the print composite, so a transparent page is
      // printed straight into the port. The screen composite for transparency is not affected.
      printComposite = false;
    }
    const bool simulate = printSeparations || screenSeparations;
    compositeTransparency = (screenComposite || printComposite) && tr;

    // The colour settings are refreshed before the composition is set up, so its colour spaces and
    // the drawing work from the same state. Pages without transparency skip this unless they are
    // drawn in monochrome with overprint or spots.
    if (tr || (monochrome && (op || sp))) {
      const ColorSettingsPtr settings = CoreGetColorSettings();
      if (settings.get() && settings->Refresh()) CoreSetColorStateValue(1);
    }
    ASRealRect area = update;
    // The crop box only sizes the composition. The drawing call below still gets a null rectangle
    // when the caller gave none.
    if (!updateRect && record) area = record->cropBox;
    PDPageSetUpComposition(record, page, compositeTransparency, simulate, spots, 1, port, area,
                           false, 0, nullptr, CTesselContainerRef(), &composition);
    // The drawing no longer sees the second-port flag, but Compose does its own clearing for that
    // case from callerSecondPort, which was read from the untouched drawFlags.
    if (compositeTransparency) flags &= ~kPDDrawSecondPort;
    const CTesselContainerRef drawing = composition.made ? composition.compositePort.Port() : port;
    if (!(drawFlags & kPDDrawMonochrome))
      PortOptions(CGrafonPortRef(drawing.Get()), 2, kPortOptionNoSeparations);
    PDDrawRec* held = record;
    // Cleared before the release, so that if the release itself raises, the handler below does not
    // release the record a second time.
    record = nullptr;
    PDPageReleaseDrawRec(held);
    // A null context means the document's own one.
    const PDOCContext context = ocContext ? ocContext : PDDocGetOCContext(PDPageGetDoc(page));
    PDPageDrawWithAnnots(page, drawing, group, valueC, updateRect ? &update : nullptr, flags,
                         cancelProc, cancelData, nullptr, nullptr, nullptr, nullptr, context, 0, 1,
                         pagePreDraw, annotPreDraw, 1, pageWidth, pageHeight);
    // The group has to be closed before composing, so that its result is already in the composite
    // when that is copied to the port.
    if (composition.groupStarted) GrafonPortEndTransparencyGroup(CGrafonPortRef(drawing.Get()));
    if (composition.made) Compose(port, composition, drawFlags, screenComposite, callerSecondPort);
  } catch (...) {
    // Still set only when the failure came before the hand-over above. The composition's ports and
    // images are released by its own destructor.
    if (record) PDPageReleaseDrawRec(record);
    throw;
  }
  if (notify) PDPageNotifyContentsChanged(page, 1);
}

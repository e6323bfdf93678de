// The sh operator: a shading resource's paint server fitted to the clip and filled, its device
// bounds recorded for callers that collect them.
#include <algorithm>

#include "frame/grafon/grafon_slots.h"
#include "frame/grafon/grafon_tables.h"
#include "imaging/content/ip_parser.h"
#include "imaging/ip_grafon_wrappers.h"
#include "imaging/ip_machine.h"
#include "imaging/machine/ip_drawing_context.h"
#include "imaging/machine/ip_machine_private.h"
#include "imaging/machine/ip_path_ops.h"
#include "imaging/resources/ie_gstate.h"
#include "imaging/resources/ie_shading.h"
#include "platform/grafon/grafon.h"
#include "support/core/as_errors.h"

using ip_paint::Drawing;
using ip_paint::Port;

namespace {

// Carries the sh operator from its name operand to a port fill. PaintShading looks up the resource
// and takes the paint server of its ShadingDict; FitShadingServer rebuilds that server around the
// clip, and the result is filled. ShadingBounds separately turns the unfitted server into a device
// rectangle for the bounds a pass collects. Fitting and copying share MakeShadingServer, which
// reads a server's parameters and feeds them to the maker of the same kind. Two hooks link this
// code to others: the server bounds procedure set from outside, and the machine view handed to the
// shading builder.
constexpr ASErrorCode kIPErrMissingResource = 0x20070038;  // "A resource is missing"
enum : int32_t { kFunction = 4, kAxial = 5, kRadial = 6, kMesh = 7, kLattice = 8 };
constexpr ASRealRect kUnbounded{-1e30f, -1e30f, 1e30f, 1e30f};

// Null until IPSetShadingServerBounds is called; until then IPShadingServerArea answers
// kUnbounded, so the clip alone limits a shading's bounds.
IPShadingServerBoundsProc gServerBounds = nullptr;

// Gives -1 for an empty server, one without procs or one without a GetType slot. That lies outside
// kFunction to kLattice, so the range check in MakeShadingServer rejects it.
int32_t ServerType(const CTesselContainerRef& server) {
  if (server.Empty() || !server.Procs()) return -1;
  auto getType = TesselSlot<int32_t (*)(TesselContainer)>(server.Procs(), GrafonPaintSlot::GetType);
  return getType ? getType(server.Get()) : -1;
}

// The server's own box; false when it has none (or refuses to say).
bool ServerBox(const CTesselContainerRef& server, float* box) {
  // Reads the procs without a null check, so ServerType must have accepted the server first.
  auto getBox =
      TesselSlot<GrafonPaintGetBoundingBoxProc>(server.Procs(), GrafonPaintSlot::GetBoundingBox);
  int32_t hasBox = 0;
  if (!getBox) return false;
  // The error is released here and goes no further: a server that fails to answer is treated like
  // one without a box.
  if (TesselErr error = getBox(server.Get(), box, &hasBox)) {
    TesselErrorRelease(error);
    return false;
  }
  return hasBox != 0;
}

// The machine's drawing bounds and CTM, as the shading builder sees them.
bool MachineView(const IPMachine* machine, float* bounds, float* ctm) {
  // On false neither output array has been written, so the caller must not read them.
  if (!machine || !machine->drawing.get() || !machine->gstate.get()) return false;
  const ASRealRect& area = machine->drawing->area;
  if (area.x1 <= area.x0 || area.y1 <= area.y0) return false;
  bounds[0] = area.x0;
  bounds[1] = area.y0;
  bounds[2] = area.x1;
  bounds[3] = area.y1;
  const ASRealMatrix& m = machine->gstate->ctm;
  const float values[6] = {m.a, m.b, m.c, m.d, m.h, m.v};
  std::copy_n(values, 6, ctm);
  return true;
}

// Installed once the machine's handlers are linked.
const bool kMachineViewInstalled = (IEShadingSetMachineView(&MachineView), true);

}  // namespace

void IPSetShadingServerBounds(IPShadingServerBoundsProc proc) { gServerBounds = proc; }

ASRealRect IPShadingServerArea(const CTesselContainerRef& server) {
  return gServerBounds ? gServerBounds(server) : kUnbounded;
}

namespace {

// A new server of the shading server's kind from its parameters: fitted to the clip (the server
// itself when it already fits), or, without a clip, an unchanged copy with its own box and
// background.
void MakeShadingServer(CTesselContainerRef& out, const CTesselContainerRef& server,
                       const ASRealRect* clip, ASBool keepBackground) {
  // Released before server is read, so out must not be the same reference as server.
  out.Release();
  const int32_t type = ServerType(server);
  if (type < kFunction || type > kLattice) ASRaise(kIEErrBadShading);
  const bool copy = clip == nullptr;
  float own[4] = {};
  const bool hasBox = ServerBox(server, own);
  // For a copy of a server without a box this is all zeros; boxArg below then passes 0 instead of
  // this empty rectangle.
  ASRealRect box = copy ? ASRealRect{own[0], own[1], own[2], own[3]} : *clip;
  if (hasBox && !copy) {
    const ASRealRect ownRect{own[0], own[1], own[2], own[3]};
    // An own box 0,0,100,100 under a clip 50,50,200,200 gives 50,50,100,100. A server without a
    // box takes the whole clip as its box.
    ASRealRectIntersect(&box, &ownRect, clip);
  }
  const float fitted[4] = {box.x0, box.y0, box.x1, box.y1};

  CTesselContainerRef space, functions, source;
  float coords[6] = {};
  float matrix[6] = {1, 0, 0, 1, 0, 0};
  uint8_t extend[2] = {};
  float background[32] = {};
  uint8_t hasBackground = 0;
  float domain[2] = {0, 1};
  int32_t count = 0;
  uint8_t antiAlias = 0;
  switch (type) {
    case kFunction:
      server.GrafonPaintGetFunctionShadingParameters(space, functions, coords, matrix, extend,
                                                     background, &hasBackground, &antiAlias);
      break;
    case kAxial:
      server.GrafonPaintGetAxialShadingParameters(space, functions, coords, matrix, extend,
                                                  background, &hasBackground, domain, &antiAlias);
      break;
    case kRadial:
      server.GrafonPaintGetRadialShadingParameters(space, functions, coords, matrix, extend,
                                                   background, &hasBackground, domain, &antiAlias);
      break;
    case kMesh:
      server.GrafonPaintGetTriangleShadingParameters(space, functions, source, matrix, background,
                                                     &hasBackground, &count, &antiAlias);
      break;
    default:
      server.GrafonPaintGetLatticeShadingParameters(space, functions, source, matrix, background,
                                                    &hasBackground, &count, &antiAlias);
      break;
  }
  // Sharing needs the intersection to have left the own box exactly as it was: box 10,10,20,20
  // inside clip 0,0,100,100 qualifies. A server without a box must be rebuilt to gain the clip,
  // and one whose background is unwanted must be rebuilt to lose it.
  if (!copy && hasBox && std::equal(own, own + 4, fitted) && (!hasBackground || keepBackground)) {
    out = server;
    return;
  }
  const intptr_t boxArg = copy && !hasBox ? 0 : reinterpret_cast<intptr_t>(fitted);
  // A zero argument stands for no background, whether the server had none or the caller declined
  // it.
  const intptr_t backgroundArg =
      keepBackground && hasBackground ? reinterpret_cast<intptr_t>(background) : 0;
  const float identity[6] = {1, 0, 0, 1, 0, 0};
  switch (type) {
    case kFunction: {
      // The reader gives the shading's own Matrix; the maker takes it with the domain.
      GrafonFunctionShadingParams params{};
      // For this kind the reader fills coords with the domain, four values; the domain variable is
      // used by axial and radial only.
      std::copy_n(coords, 4, params.domain);
      std::copy_n(matrix, 6, params.matrix);
      out.InitNewGrafonFunctionShadingServer(space.Get(), reinterpret_cast<intptr_t>(&params),
                                             functions.Get(), reinterpret_cast<intptr_t>(identity),
                                             backgroundArg, boxArg, antiAlias != 0);
      break;
    }
    case kAxial:
    case kRadial: {
      GrafonGradientShadingParams params{};
      std::copy_n(coords, 6, params.coords);
      std::copy_n(domain, 2, params.domain);
      params.extend[0] = extend[0];
      params.extend[1] = extend[1];
      const intptr_t p = reinterpret_cast<intptr_t>(&params);
      const intptr_t m = reinterpret_cast<intptr_t>(matrix);
      if (type == kAxial)
        out.InitNewGrafonAxialShadingServer(space.Get(), p, functions.Get(), m, backgroundArg,
                                            boxArg, antiAlias != 0);
      else
        out.InitNewGrafonRadialShadingServer(space.Get(), p, functions.Get(), m, backgroundArg,
                                             boxArg, antiAlias != 0);
      break;
    }
    case kMesh:
      // The mesh maker takes count before source, the lattice maker source before count.
      out.InitNewGrafonMeshShadingServer(space.Get(), count, source.Get(),
                                         reinterpret_cast<intptr_t>(matrix), functions.Get(),
                                         backgroundArg, boxArg, antiAlias != 0, false);
      break;
    default:
      out.InitNewGrafonLatticeShadingServer(space.Get(), source.Get(), count,
                                            reinterpret_cast<intptr_t>(matrix), functions.Get(),
                                            backgroundArg, boxArg, antiAlias != 0, false);
      break;
  }
  if (out.Empty()) ASRaise(kIEErrBadShading);
}

}  // namespace

void IPMachine::FitShadingServer(CTesselContainerRef& out, const CTesselContainerRef& server,
                                 const ASRealRect& clip, ASBool keepBackground) {
  (void)kMachineViewInstalled;
  MakeShadingServer(out, server, &clip, keepBackground);
}

// The null clip selects the copy path, which never shares: out always gets a newly made server.
void IPCopyShadingServer(CTesselContainerRef& out, const CTesselContainerRef& server) {
  MakeShadingServer(out, server, nullptr, 1);
}

// The intersection is done before the CTM is applied, because clipBounds is in the same space as
// the server's area. With a CTM that only scales by 2, area 0,0,10,10 and clip 5,5,20,20 meet in
// 5,5,10,10, giving 10,10,20,20 on the device.
ASRealRect IPMachine::ShadingBounds(const CTesselContainerRef& server) const {
  ASRealRect area = IPShadingServerArea(server);
  const IEGStateRec& g = *gstate.get();
  ASRealRectIntersectWith(&area, &g.clipBounds);
  ASRealRect device;
  ASRealMatrixTransformRect(&device, &area, &g.ctm);
  return device;
}

void IPMachine::PaintShading() {
  // The operand is consumed before any early return, so that a pass that skips the shading still
  // leaves the stream at the next operator.
  const ASUns16 number = NextWord();
  IEGStateRec& g = *gstate.get();
  // Whatever happens, the next paint sends its colour again: the fill may have changed it.
  struct ColorChanged {
    IEGStateRec& g;
    ~ColorChanged() { g.colorInPort = nullptr; }
  } changed{g};
  const ASUns32 flags = current->flags;
  if (!(flags & (kIPExecDraw | kIPExecCollectXObjectBounds))) return;
  const CTesselStringAtom* atom = current->parser ? current->parser->GetName(number) : nullptr;
  // A missing name becomes empty text, so the lookup and the error report below never get a null
  // pointer.
  const char* text = atom && atom->c_str() ? atom->c_str() : "";
  const CosObj dict = LookupResource("Shading", CosNewName(nullptr, false, ASAtomFromString(text)));
  if (CosObjIsNull(dict)) {
    ReportError(kIPErrMissingResource, text);
    return;
  }
  const Resource<ShadingDict> handle(dict, this);
  const ShadingDict* shading = ShadingDict::Of(handle);
  if (!shading) return;
  // The pending background is erased only when the shading will really be painted, and before the
  // fill, which it would otherwise wipe out.
  if (Drawing(this) && OCVisible()) {
    EraseBackgroundIfPending();
    // Overprint and alpha as a fill sends them, without installing the colour.
    InstallColor(&g.fillColor, nullptr, false, false, true);
    CTesselContainerRef fitted;
    // The background is declined because in PDF a shading's Background entry does not apply to sh,
    // only to shading patterns.
    FitShadingServer(fitted, shading->server, g.clipBounds, false);
    GrafonPortShadingFill(Port(this), fitted);
  }
  // Independent of the drawing branch: a pass that only collects bounds gets here without
  // painting. The original server is measured, since ShadingBounds applies the clip itself.
  if (OCCountsForBounds()) {
    const ASRealRect device = ShadingBounds(shading->server);
    if (flags & kIPExecCollectXObjectBounds) AccumulateMarkBounds(device);
    ASRealRectUnion(&current->paintedBounds, &current->paintedBounds, &device);
  }
}

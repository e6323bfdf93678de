// Patterns as colours of the content machine: the operands of scn, the paint server a tiling
// cell becomes in the current state, the server sent to the port with the pattern matrix in user
// space, and the page's patterns made before its content runs.
#include <memory>

#include "frame/grafon/grafon_slots.h"
#include "frame/grafon/grafon_tables.h"
#include "imaging/content/ip_parser.h"
#include "imaging/ip_grafon_wrappers.h"
#include "imaging/ip_image_procs.h"
#include "imaging/ip_machine.h"
#include "imaging/machine/ip_drawing_context.h"
#include "imaging/machine/ip_gstate_ops.h"
#include "imaging/machine/ip_machine_private.h"
#include "imaging/resources/ie_colorspace.h"
#include "imaging/resources/ie_gstate.h"
#include "imaging/resources/ie_pattern.h"
#include "imaging/resources/ie_special_cs.h"
#include "platform/grafon/grafon.h"
#include "platform/grafon/grafon_display_list.h"
#include "support/core/as_errors.h"

using ip_machine::CallPort;
using ip_machine::Note;
using ip_machine::PortOf;

namespace {

// A coloured pattern takes no components: the count must be 0.
void ReadNoOperands(IPMachine* machine) {
  // The count word is consumed even when it is the expected 0, so the operand cursor ends just
  // past it.
  if (machine->NextWord() != 0) ASRaise(kIEErrSetColorArgs);
}

// Gives null for a colour that is not in a pattern space. Both callers test for that instead of
// raising here.
const PatternCS* PatternSpaceOf(const IEColorRec* color) {
  return ExactSpace<PatternCS>(ColorSpace::Of(color->colorSpace));
}

// The infinite cell box is clipped to the unit square.
ASRealRect CellClip(const float* bbox) {
  // All four sides must be out of range for the box to count as infinite. A box with a single
  // finite side, say a top of 100, is passed on unchanged.
  if (bbox[0] <= -kASRealHuge && bbox[1] <= -kASRealHuge && bbox[2] >= kASRealHuge &&
      bbox[3] >= kASRealHuge)
    return {0, 0, 1, 1};
  return {bbox[0], bbox[1], bbox[2], bbox[3]};
}

}  // namespace

// An uncoloured cell gets its colour from the operands, so they are read as components of the
// space beneath the pattern space and not of the pattern space itself.
void TilingPatternPrototype::ReadColorOperands(IPMachine* machine, IEColorRec* color) {
  if (!Uncolored()) {
    ReadNoOperands(machine);
    return;
  }
  const PatternCS* space = PatternSpaceOf(color);
  ColorSpace* underlying = space ? ColorSpace::Of(space->underlying) : nullptr;
  // Covers two cases: the colour is not in a pattern space, or its pattern space names no
  // underlying space to read components in.
  if (!underlying) ASRaise(kIEErrInvalidPattern);
  underlying->SetColorFromOperands(machine, color);
}

void ShadingPatternPrototype::ReadColorOperands(IPMachine* machine, IEColorRec*) {
  ReadNoOperands(machine);
}

// Plays the cell into a new display-list port and wraps that port in a pattern server. The result
// is released first, so a raise on the way leaves it empty and not holding an older server.
void TilingPatternPrototype::MakePaint(CTesselContainerRef& out, const IPMachine* machine) {
  out.Release();
  SmartPointer<IEGStateRec> state(IENewPatternState(machine));
  ResetStateForPattern(state);
  const CTesselContainerRef listPort = IENewDisplayListPort();
  if (listPort.Empty()) ASRaise(kIEErrInvalidPattern);
  IEPortSetDefaultRenderParams(listPort);
  const ASRealRect clip = CellClip(bbox);
  const CGrafonPortRef port = PortOf(listPort);
  // The clip is set before the graphics state is saved, so the restore after playback undoes what
  // the state and the cell changed but keeps the clip to the cell box.
  PortNewPath(port);
  PortRect(port, clip.x0, clip.y0, clip.x1, clip.y1);
  Note(CallPort<GrafonPortProc>(port, GrafonPortMethod::Clip));
  PortGSave(port);
  // The machine may be null here; thin lines are then taken as 0.
  IEGStateApplyToPort(*state.get(), listPort, machine ? machine->thinLines : 0);
  if (TesselProcs lists = GetGrafonDisplayListPortProcs())
    Note(TesselSlot<GrafonDisplayListPortPlayDisplayListProc>(
        lists, GrafonDisplayListPortSlot::PlayDisplayList)(cell.Get(), listPort.Get()));
  PortGRestore(port);
  const float box[4] = {clip.x0, clip.y0, clip.x1, clip.y1};
  // No matrix is passed, because the pattern matrix depends on the state at the time of painting
  // and is sent by SetAsColor. The box has to be the clipped one, so an infinite cell gets the
  // unit square here too.
  out.InitNewGrafonPatternServer(listPort.Get(), reinterpret_cast<intptr_t>(box),
                                 reinterpret_cast<intptr_t>(steps), 0, nullptr, 0, serial,
                                 paintCode | tilingCode);
  if (out.Empty()) ASRaise(kIEErrInvalidPattern);
}

// Sends the made server to the port with a matrix worked out from the CTM of the moment, so one
// made pattern can serve under different CTMs.
void ASPatternPrototype::SetAsColor(IEColorRec* color, IPMachine* machine,
                                    const Resource<ColorSpace>& underlying) {
  const MadePattern* made = MadePattern::Of(color->pattern);
  if (!made) ASRaise(kIEErrInvalidPattern);
  const IEGStateRec& g = *machine->gstate.get();
  const ASRealMatrix t = IEPatternUserMatrix(*made, g.ctm);
  const float matrix[6] = {t.a, t.b, t.c, t.d, t.h, t.v};
  // Without a drawing context the port is an empty reference, yet the checks below still run and
  // can raise.
  const CGrafonPortRef port = machine->drawing ? PortOf(machine->drawing->port) : CGrafonPortRef();
  if (!Uncolored()) {
    PortSetColorServer(port, made->server, matrix, g.alphaIsShape != 0);
    return;
  }
  // The shared server of an uncoloured pattern has no colour of its own, so a further server is
  // derived from it with the components read by ReadColorOperands. The shared one is only the
  // source and stays with the made pattern.
  const ColorSpace* space = ColorSpace::Of(underlying);
  if (!space) ASRaise(kIEErrInvalidPattern);
  CTesselContainerRef server;
  IPImages().newUncoloredPatternServer(server, made->server, space->grafonSpace,
                                       color->components);
  if (server.Empty()) ASRaise(kIEErrInvalidPattern);
  PortSetColorServer(port, server, matrix, g.alphaIsShape != 0);
}

// A pattern that brings its own graphics state decides overprint by the fill or stroke colour of
// that state. In the other cases, such as a plain colour, a pattern not yet made or one without a
// state, the flag of the colour itself counts.
ASUns8 IEColorOverprint(const IEColorRec& color, ASBool isFill) {
  const MadePattern* made = PatternSpaceOf(&color) ? MadePattern::Of(color.pattern) : nullptr;
  ASPatternPrototype* prototype = made ? made->Prototype() : nullptr;
  SmartPointer<IEGStateRec> own;
  if (prototype) prototype->GetPatternGState(own);
  if (!own.get()) return color.overprint;
  return isFill ? own->fillColor.overprint : own->strokeColor.overprint;
}

void IPMachine::PrebuildPatterns() {
  // The resources the content runs with: the page's, inherited through the page tree.
  if (!current || CosObjGetType(current->resources) != CosDict) return;
  const CosObj patterns = CosDictGet(current->resources, ASAtomFromString("Pattern"));
  if (CosObjGetType(patterns) != CosDict) return;
  // Each pattern is made once so that the cache holds it; one that fails is left for its use.
  CosObjEnum(
      patterns,
      [](CosObj, CosObj value, void* data) -> ASBool {
        auto* machine = static_cast<IPMachine*>(data);
        // The holder lives only for this statement, since making the pattern is all that is
        // wanted. The catch is inside the callback, so one bad pattern does not keep the later
        // ones from being made.
        if (!CosObjIsNull(value))
          ASCatchToCode([&] { const Resource<MadePattern> made(value, machine); });
        return 1;
      },
      this);
}

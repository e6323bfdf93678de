// Paint servers, overprint lists and the marking slots of the print port.
#include "postscript/port/ps_paint_server.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "frame/binder/tessel_catalogue.h"
#include "frame/binder/tessel_error.h"
#include "frame/binder/tessel_string_atom.h"
#include "frame/binder/tessel_terminate.h"
#include "frame/core/core_globals.h"
#include "frame/grafon/grafon_creators.h"
#include "imaging/ip_machine.h"
#include "imaging/machine/ip_drawing_context.h"
#include "imaging/resources/ie_pattern.h"
#include "platform/grafon/grafon.h"
#include "platform/grafon/grafon_image_queries.h"
#include "postscript/port/ps_color_space.h"
#include "postscript/port/ps_const_color.h"
#include "postscript/port/ps_conversion_target.h"
#include "postscript/port/ps_emit_routines.h"
#include "postscript/port/ps_print_port.h"
#include "postscript/port/ps_xp_hints.h"
#include "support/core/as_errors.h"

namespace {

// Replaces a null matrix in PSSetPaint, so that a kept paint record holds six real numbers to
// compare with the next ones.
constexpr float kIdentity[6] = {1, 0, 0, 1, 0, 0};

// A holder may arrive without a bound procedure table; the general paint table then serves, so
// callers can query either kind. The result can still be null, which the callers below test or
// leave to a raise.
TesselProcs PaintProcs(const CTesselContainerRef& server) {
  return server.Procs() ? server.Procs() : GetGrafonPaintProcs();
}

CTesselContainerRef PaintSpace(const CTesselContainerRef& server) {
  CTesselContainerRef space;
  TesselProcs procs = PaintProcs(server);
  if (!procs || server.Empty()) return space;
  if (TesselContainer cs =
          TesselSlot<GrafonGetObjectProc>(procs, GrafonPaintSlot::GetColorSpace)(server.Get()))
    space.InitWithTable(cs, false, GetGrafonColorSpaceProcs());
  return space;
}

// The caller's array must have room for kPSMaxComponents floats. An empty server gives 0 and
// leaves the array untouched, which is why callers zero it first.
int32_t ConstantValues(const CTesselContainerRef& server, float* values) {
  TesselProcs procs = PaintProcs(server);
  if (!procs || server.Empty()) return 0;
  // Asked with null, the procedure only gives the count. It is checked before the second call
  // writes, since a count above kPSMaxComponents would run past the caller's array.
  const int32_t n = TesselSlot<GrafonPaintGetConstantValuesProc>(
      procs, GrafonPaintSlot::GetConstantValues)(server.Get(), nullptr);
  if (n < 0 || n > kPSMaxComponents) ASRaise(kASErrNoMemory);
  TesselSlot<GrafonPaintGetConstantValuesProc>(procs, GrafonPaintSlot::GetConstantValues)(
      server.Get(), values);
  return n;
}

// A new constant server of the space with the values; 0x40000002 when none can be made.
CTesselContainerRef NewConstant(const CTesselContainerRef& space, const float* values) {
  CTesselContainerRef made;
  made.InitWithTable(GrafonNewConstantServer(space.Get(), reinterpret_cast<intptr_t>(values)), true,
                     GetGrafonPaintProcs());
  if (made.Empty()) ASRaise(kASErrNoMemory);
  return made;
}

int32_t ListCount(const CTesselContainerRef& list) {
  if (list.Empty()) ASRaise(kASErrNoMemory);
  return TesselSlot<GrafonGetIntProc>(PaintProcs(list),
                                      GrafonPaintSlot::NumCompositePaintServers)(list.Get());
}

// Takes an index from 0 to ListCount - 1; a member that cannot be had raises instead of leaving a
// gap in the overprinted stack.
CTesselContainerRef ListServer(const CTesselContainerRef& list, int32_t index) {
  TesselContainer server = TesselSlot<GrafonPaintGetPaintServerFromCompositeProc>(
      PaintProcs(list), GrafonPaintSlot::GetPaintServerFromComposite)(list.Get(), index);
  if (!server) ASRaise(kASErrNoMemory);
  CTesselContainerRef held;
  held.InitGrafonPaint(server);
  return held;
}

// Below level 3 a constant colour goes out in a space the level can express: spot colours
// through their tint transform, an Indexed colour over a Separation space as its entry.
CTesselContainerRef ResolveConstant(CTesselContainerRef server, PDPSPrintPortImpl* port) {
  // One replacement can yield a space that needs another: at level 1 an Indexed colour over
  // Separation first becomes a tint, and the next pass turns that tint into the alternate space.
  // Eight passes bound the chain; after them the server goes out as it stands.
  for (int32_t guard = 0; guard < 8; ++guard) {
    const CTesselContainerRef space = PaintSpace(server);
    const int32_t family = PSColorSpaceFamily(space);
    float values[kPSMaxComponents] = {};
    const int32_t n = ConstantValues(server, values);
    // Separation is given up only at level 1, DeviceN up to level 2. With a plate list both are
    // kept, because the plates need the colorants themselves; separableEPS keeps Separation as
    // well.
    const bool separation = family == kPSFamilySeparation && port->level == 1 &&
                            !port->Params().separableEPS && !port->plates;
    const bool deviceN = family == kPSFamilyDeviceN && port->level <= 2 && !port->plates;
    if (separation || deviceN) {
      CTesselContainerRef base = PSColorSpaceBase(space);
      if (base.Empty()) ASRaise(kASErrNoMemory);
      // Level 1 has no CIE-based spaces: an alternate in Lab or with a profile is passed over,
      // the colour going straight into the device space the output choice gives for it.
      const int32_t baseFamily = PSColorSpaceFamily(base);
      if (port->level == 1 && (baseFamily == kPSFamilyLab ||
                               (baseFamily <= kPSFamilyCMYK && PSColorSpaceHasProfile(base)))) {
        CTesselContainerRef conversion, delivered;
        uint8_t convert = 0;
        PSImageConversionTarget(base, conversion, delivered, convert, port);
        // An empty result keeps the alternate space, so the conversion below has a target either
        // way.
        if (!delivered.Empty()) base = delivered;
      }
      float out[kPSMaxComponents] = {};
      PSConvertOneColor(space, values, base, out, port);
      server = NewConstant(base, out);
      continue;
    }
    if (family == kPSFamilyIndexed) {
      const CTesselContainerRef base = PSColorSpaceBase(space);
      // An Indexed space over another kind of base, or a colour without an index value, is left as
      // it is.
      if (PSColorSpaceFamily(base) != kPSFamilySeparation || n < 1) return server;
      TesselProcs procs = GetGrafonColorSpaceProcs();
      const int32_t entries = TesselSlot<GrafonGetIntProc>(
          procs, GrafonColorSpaceSlot::GetIndexedNumEntries)(space.Get());
      const int32_t m = TesselSlot<GrafonGetIntProc>(
          procs, GrafonColorSpaceSlot::GetIndexedNumComps)(space.Get());
      const auto* table =
          static_cast<const uint8_t*>(TesselSlot<GrafonColorSpaceGetIndexedTableProc>(
              procs, GrafonColorSpaceSlot::GetIndexedTable)(space.Get()));
      if (entries < 1 || m < 1 || !table) ASRaise(kASErrNoMemory);
      // A NaN or infinite index counts as 0, since lround has no defined result for it. Others are
      // rounded and held inside the table: with 256 entries 2.6 selects entry 3, and 300.7 selects
      // 255.
      const float index = std::isfinite(values[0]) ? values[0] : 0.0f;
      const int32_t entry =
          static_cast<int32_t>(std::clamp(std::lround(index), 0L, static_cast<long>(entries - 1)));
      float tint[kPSMaxComponents] = {};
      // Entries lie m bytes apart, and a Separation base needs just the first byte of one. Entry 3
      // with m = 1 reads table[3]; a byte of 51 becomes the tint 51 / 255 = 0.2.
      tint[0] = table[static_cast<size_t>(entry) * m] / 255.0f;
      server = NewConstant(base, tint);
      continue;
    }
    return server;
  }
  return server;
}

// Compares bits, not values: 0 and -0 count as different. The cost of such a mismatch is that the
// paint is set once more, never that a change is missed.
bool SameMatrix(const float* a, const float* b) {
  return std::memcmp(a, b, 6 * sizeof(float)) == 0;
}

// A spot space every colorant of which is "None" marks nothing.
bool PaintsNothing(const CTesselContainerRef& space) {
  const int32_t family = PSColorSpaceFamily(space);
  if (family != kPSFamilySeparation && family != kPSFamilyDeviceN) return false;
  const int32_t n = PSColorSpaceComponents(space);
  for (int32_t i = 0; i < n; ++i)
    if (!PSIsNoneColorant(PSColorSpaceColorant(space, i))) return false;
  // A space reporting no components passes the loop untested, so it must not count as all "None";
  // its marks are still painted.
  return n > 0;
}

// Declared ahead because the two call each other: Dispatch hands a list here, and each member
// comes back to Dispatch through PSPaintOp.
void PaintList(PDPSPrintPortImpl* port, MarkingOp& op);

// The client object under which the flattener hangs trapping-hint artwork on a paint server,
// read through the binder's cached atom of that name.
Tessel_NT_MT::CTesselStringAtom HintsInterface() {
  static constexpr const char* kName = "ZORTransparencyTrappingData";
  if (Tessel_NT_MT::CachedTesselStringAtom* cached = TesselCachedAtomFor(kName))
    return cached->Get();
  return Tessel_NT_MT::CTesselStringAtom(kName);
}

// The list merged by the graphics manager into one server for the machine's port, for a printer
// that is not to overprint; the list's trapping hints go with the merged server.
CTesselContainerRef MergeList(const CTesselContainerRef& list, PDPSPrintPortImpl* port) {
  auto convert = TesselSlot<GrafonPaintConvertCompositeToProcessProcV7>(
      PaintProcs(list), GrafonPaintSlot::ConvertCompositeToProcess);
  if (!convert) ASRaise(kASErrNoMemory);
  // Stays empty when no machine is drawing; the conversion is then given a null port.
  CTesselContainerRef machinePort;
  if (port->machine && port->machine->drawing) machinePort = port->machine->drawing->port;
  CTesselContainerRef options;
  options.Attach(GrafonNewDictionary(), true);
  TesselContainer made = nullptr;
  if (TesselErr error = convert(list.Get(), machinePort.Get(), options.Get(), &made)) {
    TesselErrorNote(error);
    ASRaise(kASErrNoMemory);
  }
  CTesselContainerRef merged;
  merged.InitWithTable(made, true, GetGrafonPaintProcs());
  if (merged.Empty()) ASRaise(kASErrNoMemory);
  if (TesselContainer hints = PSPaintXPHints(list)) {
    TesselProcs c = GetTesselContainerProcs();
    // The merged server is a new object, so the hints are registered on it under the same atom
    // that PSPaintXPHints reads. A failure is noted as a binder error and the merged paint is used
    // all the same.
    if (TesselErr error =
            c ? TesselSlot<TesselRegisterInstanceV2Proc>(c, TesselContainerSlot::RegisterInstance)(
                    merged.Get(), HintsInterface().Atom(), hints)
              : nullptr)
      TesselErrorNote(error);
  }
  return merged;
}

// Sets the current colour paint, deciding first what becomes of a list: with plates it is kept or
// dropped, with the print preference on it is merged into one server, otherwise it is kept whole
// for PaintList. PSSetPaint does the actual recording and writing.
void PSSetColorServer(PDPSPrintPortImpl* port, const CTesselContainerRef& server,
                      const float* matrix, uint8_t flag) {
  // Tested before the empty check, so while the colour is locked even an empty server is passed
  // over without raising.
  if (port->gstate->colorLocked) return;
  if (server.Empty()) ASRaise(kASErrNoMemory);
  CTesselContainerRef held = server;
  if (!held.Procs()) held.InitGrafonPaint(server.Get());
  if (PSPaintType(held) == kPSPaintList) {
    if (port->plates) {
      // Once colorants go to the process plates the list's members cannot be told apart on
      // the plates: nothing is kept as the paint.
      PSSetPaint(port->plates->anyConverted ? CTesselContainerRef() : held, matrix, flag,
                 *port->gstate.get(), false, port);
      return;
    }
    if (CorePrefPrintFlag()) {
      const CTesselContainerRef merged = MergeList(held, port);
      // A merge that answers with a list again is painted as a list, not merged forever.
      if (PSPaintType(merged) != kPSPaintList) {
        // Goes one level deep at most: the merged server is no list, so the nested call falls
        // through to PSSetPaint.
        PSSetColorServer(port, merged, matrix, flag);
        return;
      }
      held = merged;
    }
  }
  // A list otherwise stays one record: an operation paints its members one over another.
  PSSetPaint(held, matrix, flag, *port->gstate.get(), false, port);
}

// Chooses how an operation is carried out from the pair of colour paint and alpha paint. Constant
// colours were already written by PSSetPaint, so with no alpha the bare operator is enough; images
// and lists need their own routines.
void Dispatch(PDPSPrintPortImpl* port, MarkingOp& op) {
  PrintGStateRec& g = *port->gstate.get();
  const int32_t s = g.paint.server.Empty() ? kPSPaintConstant : PSPaintType(g.paint.server);
  // firstPaint is the alpha record filled by SetAlphaServer. When no alpha is set, PSPaintType
  // answers kPSPaintNone for its empty server.
  const int32_t a = PSPaintType(g.firstPaint.server);
  if (PaintsNothing(g.paint.colorSpace)) return;
  // Pairs that have no rendering of their own are painted in solid black, so the shape still
  // appears.
  auto fallback = [&] {
    WriteBlack(port);
    op.Emit(0);
  };
  auto asConstant = [&] {
    if (a == kPSPaintImage)
      PSPaintAlphaMask(port, op);
    else if (a == kPSPaintNone)
      op.Emit(0);
    else if (a == kPSPaintPattern && s == kPSPaintConstant)
      return;
    else
      fallback();
  };
  switch (s) {
    case kPSPaintConstant:
    case kPSPaintPattern:
    case 4:
    case 5:
    case 6:
      asConstant();
      return;
    case kPSPaintMeshFirst:
    case kPSPaintMeshLast:
      // From level 3 on the mesh is made the pattern here, at each operation. At level 2
      // PSSetPaint has already done it when the paint was set.
      if (port->level >= 3) PSSetPatternPaint(g.paint.server, g.paint.matrix, port);
      asConstant();
      return;
    case kPSPaintImage:
      // The last argument tells the image painter whether an image alpha accompanies the colour
      // image.
      if (a == kPSPaintImage)
        PSPaintImageServer(port, op, true);
      else if (a == kPSPaintNone)
        PSPaintImageServer(port, op, false);
      else
        fallback();
      return;
    case kPSPaintList:
      PaintList(port, op);
      return;
    default:
      fallback();
  }
}

// The device box of the list's first image: the image's bounds under its image matrix and the
// list's matrix. False when the list holds no image.
bool FirstImageBox(const CTesselContainerRef& list, int32_t count, const float* listMatrix,
                   float* box) {
  for (int32_t i = 0; i < count; ++i) {
    const CTesselContainerRef server = ListServer(list, i);
    if (PSPaintType(server) != kPSPaintImage) continue;
    auto parameters = TesselSlot<GrafonPaintGetImageParametersV3Proc>(
        PaintProcs(server), GrafonPaintSlot::GetImageParameters);
    auto bounds = GetGrafonImageProcs() ? TesselSlot<GrafonImageGetBoundsProc>(
                                              GetGrafonImageProcs(), GrafonImageSlot::GetBounds)
                                        : nullptr;
    if (!parameters || !bounds) ASRaise(kASErrNoMemory);
    TesselContainer image = nullptr;
    float own[6];
    int32_t b[4] = {};
    TesselErr error = parameters(server.Get(), &image, own);
    if (!error) error = bounds(image, b);
    if (error) {
      TesselErrorNote(error);
      ASRaise(kASErrNoMemory);
    }
    // The image's own matrix applies first, then the list's. Own {0.5 0 0 0.5 10 20} under list {2
    // 0 0 2 5 5} gives scale 1 and offset 10·2+5 = 25, 20·2+5 = 45, so bounds 0 0 100 50 become
    // the box 25 45 125 95.
    const float* l = listMatrix;
    const float m[6] = {own[0] * l[0] + own[1] * l[2],        own[0] * l[1] + own[1] * l[3],
                        own[2] * l[0] + own[3] * l[2],        own[2] * l[1] + own[3] * l[3],
                        own[4] * l[0] + own[5] * l[2] + l[4], own[4] * l[1] + own[5] * l[3] + l[5]};
    // Starts inside out, so the first corner sets all four sides.
    box[0] = box[1] = 1e30f;
    box[2] = box[3] = -1e30f;
    // Bit 0 of the counter picks left or right, bit 1 the other axis. All four corners are needed
    // because under rotation or skew any of them can be the outermost.
    for (int32_t corner = 0; corner < 4; ++corner) {
      const float u = static_cast<float>(b[corner & 1 ? 2 : 0]);
      const float v = static_cast<float>(b[corner & 2 ? 3 : 1]);
      const float x = u * m[0] + v * m[2] + m[4];
      const float y = u * m[1] + v * m[3] + m[5];
      box[0] = std::min(box[0], x);
      box[1] = std::min(box[1], y);
      box[2] = std::max(box[2], x);
      box[3] = std::max(box[3], y);
    }
    return true;
  }
  return false;
}

// Paints the list's members in order over the same shape: the first with overprint off, the later
// ones with it on, so that they add to the first instead of knocking it out. Whatever a member
// raises, the list is put back as the current paint before the code is raised again.
void PaintList(PDPSPrintPortImpl* port, MarkingOp& op) {
  // The list's record is kept apart: each member becomes the current paint in turn.
  const PSPaintRec listPaint = port->gstate->paint;
  const CTesselContainerRef list = listPaint.server;
  const int32_t count = ListCount(list);
  if (count <= 0) return;
  auto restore = [&] { port->gstate->paint = listPaint; };
  const ASErrorCode code = ASCatchToCode([&] {
    // The hint block belongs to the composite output; with plates it is left out.
    const TesselContainer hints = port->plates ? nullptr : PSPaintXPHints(list);
    if (hints) {
      FirstImageBox(list, count, listPaint.matrix, port->xpImageBox);
      port->GSave();
      // The block is written under the operation's clip. The code is caught so that the clip is
      // undone by GRestore even when writing fails, and then raised again.
      const ASErrorCode blockCode = ASCatchToCode([&] {
        op.Clip();
        PSWriteXPHintsBlock(port, hints);
      });
      port->GRestore();
      if (blockCode) ASRaise(blockCode);
    }
    // currentoverprint leaves the printer's present setting on the operand stack, where the
    // closing setoverprint picks it up. Everything written between must leave that stack balanced.
    if (!port->plates) port->printf(port->stream, "currentoverprint\nfalse setoverprint\n");
    for (int32_t i = 0; i < count; ++i) {
      PSSetColorServer(port, ListServer(list, i), listPaint.matrix, 0);
      // Painting consumes the path, so each member paints inside its own save and the next one
      // finds the path again.
      port->GSave();
      // Plates take overprint from the graphics state instead of operators. Set after GSave, it is
      // undone by the GRestore below.
      if (port->plates && i > 0) port->gstate->overprint = 1;
      PSPaintOp(port, op);
      port->GRestore();
      // Written after GRestore, because overprint is part of the graphics state and a restore
      // would take it back. It holds for every later member.
      if (!port->plates && i == 0) port->printf(port->stream, "true setoverprint\n");
    }
    if (!port->plates) port->printf(port->stream, "setoverprint\n");
    if (hints) port->printf(port->stream, "ZOREndXPImage\n%%%%End   XP Image\n");
    // The saves around the members kept the path alive; it is dropped here, as a single painting
    // operator would have done.
    port->NewPath();
  });
  restore();
  if (code) ASRaise(code);
}

void PaintSimple(PDPSPrintPortImpl* port, int32_t kind, const char* text) {
  SimpleOp op(kind, text, port);
  PSPaintOp(port, op);
}

}  // namespace

CTesselContainerRef PSPaintSpace(const CTesselContainerRef& server) { return PaintSpace(server); }

TesselContainer PSPaintXPHints(const CTesselContainerRef& server) {
  if (server.Empty()) return nullptr;
  return static_cast<TesselContainer>(
      TesselContainerGetInstance(server.Get(), HintsInterface().Atom()));
}

int32_t PSConstantValues(const CTesselContainerRef& server, float* values) {
  return ConstantValues(server, values);
}

// Answers kPSPaintNone for an empty server, which callers rely on to recognise a missing alpha
// paint.
int32_t PSPaintType(const CTesselContainerRef& server) {
  TesselProcs procs = PaintProcs(server);
  if (!procs || server.Empty()) return kPSPaintNone;
  return TesselSlot<GrafonGetIntProc>(procs, GrafonPaintSlot::GetType)(server.Get());
}

// Colour is not handled here: it has gone out before, through PSSetPaint or the black fallback of
// Dispatch.
void SimpleOp::Emit(int32_t) {
  if (port->plates)
    WriteSeparatedOperation(port, text, "n");
  else
    port->printf(port->stream, "%s\n", text);
}

void SimpleOp::Clip() { port->Clip(); }

// Records a paint in the colour or alpha half of the state and, for a constant colour, writes it
// if needed. flags[1] alone is raised when component values change; both flags are raised when the
// type, space, overprint mode or a conversion function does.
void PSSetPaint(const CTesselContainerRef& given, const float* matrix, uint8_t flags,
                PrintGStateRec& state, bool alpha, PDPSPrintPortImpl* port) {
  PSPaintRec& r = alpha ? state.firstPaint : state.paint;
  if (given.Empty()) {
    // Only the server goes; matrix, colour space and components stay in the record.
    r.server.Release();
    return;
  }
  CTesselContainerRef server = given;
  int32_t type = PSPaintType(server);
  if (type == kPSPaintPattern) {
    // A pattern whose prototype delegates to another paints with that one's server.
    const Resource<TilingPatternPrototype> prototype =
        Resource<TilingPatternPrototype>::FromContainer(server.Get());
    if (auto* own = dynamic_cast<TilingPatternPrototype*>(ASPatternPrototype::Of(prototype))) {
      CTesselContainerRef inner;
      own->MakePaintServer(inner);
      // A prototype that answers with the same server is painted as it is; without this test the
      // call would recurse forever.
      if (!inner.Empty() && inner.Get() != server.Get()) {
        if (!inner.Procs()) inner.InitGrafonPaint(inner.Get());
        PSSetPaint(inner, matrix, flags, state, alpha, port);
        return;
      }
    }
  }
  if (type == kPSPaintConstant && port->level < 3) {
    server = ResolveConstant(server, port);
    type = PSPaintType(server);
  }
  const float* m = matrix ? matrix : kIdentity;
  // These pending changes defeat the shortcut below. The same server set again after a new
  // rendering intent must still pass through, or the intent would not reach the output with it.
  const bool intentsDiffer = state.requestedIntent != state.writtenIntent;
  const bool opmPending = state.overprintMode == 1 && state.overprint && !r.flags[1];
  if (r.server.Get() == given.Get() && SameMatrix(r.matrix, m) && !opmPending &&
      !state.overprintGiven && !intentsDiffer)
    return;
  const CTesselContainerRef space = PaintSpace(server);
  const int32_t previous = r.server.Empty() ? kPSPaintConstant : PSPaintType(r.server);
  // Different objects may describe one space, so unequal pointers are settled by the graphics
  // manager's comparison. Two empty spaces are already equal as pointers.
  bool sameSpace = space.Get() == r.colorSpace.Get();
  if (!sameSpace && !space.Empty() && !r.colorSpace.Empty())
    sameSpace = TesselSlot<GrafonColorSpaceColorSpaceEqualProc>(
                    GetGrafonColorSpaceProcs(), GrafonColorSpaceSlot::ColorSpaceEqual)(
                    space.Get(), r.colorSpace.Get()) != 0;
  if (type != previous || !sameSpace || (intentsDiffer && PSColorSpaceHasProfile(space)))
    r.flags[0] = r.flags[1] = 1;
  // The record keeps the server it was given, so that the same server again is recognised.
  r.server = given;
  std::memcpy(r.matrix, m, sizeof r.matrix);
  r.colorSpace = space;

  if (type == kPSPaintConstant) {
    float values[kPSMaxComponents] = {};
    const int32_t n = ConstantValues(server, values);
    for (int32_t i = 0; i < n; ++i)
      if (i >= r.componentCount || values[i] != r.components[i]) r.flags[1] = 1;
    // Catches a shrinking colour, which the loop cannot see: going from 0 0 0 1 to a single 0
    // finds no differing value, but the counts 1 and 4 differ.
    if (n != r.componentCount) r.flags[1] = 1;
    // Copies the whole array, so components beyond n become 0 and no value of an earlier, longer
    // colour lingers.
    std::copy(values, values + kPSMaxComponents, r.components);
    r.componentCount = n;
    const int32_t family = PSColorSpaceFamily(space);
    if (family == kPSFamilyCMYK) {
      uint8_t has = 0;
      const int32_t opm = TesselSlot<GrafonColorSpaceGetOPMProc>(
          GetGrafonColorSpaceProcs(), GrafonColorSpaceSlot::GetOPM)(space.Get(), &has);
      // A CMYK space that states its own overprint mode overrides the one in the state, and the
      // colour is marked changed because the mode affects how it is written.
      if (has && opm != state.overprintMode) {
        state.overprintMode = opm;
        r.flags[0] = r.flags[1] = 1;
      }
    } else if (!state.Unknown()) {
      const bool rgbBased = family == kPSFamilyRGB ||
                            ((family == kPSFamilySeparation || family == kPSFamilyDeviceN) &&
                             PSColorSpaceFamily(PSColorSpaceBase(space)) == kPSFamilyRGB);
      // Undercolour removal and black generation act when RGB is turned into CMYK, so they matter
      // just for RGB and for spot spaces whose alternate is RGB.
      if (rgbBased) {
        TesselProcs procs = GetGrafonColorSpaceProcs();
        // Picks the space's own function, or the state's when it has none, and marks it pending
        // only if it differs from the one last taken. It does nothing unless the job's parameters
        // ask for that function.
        auto take = [&](bool wanted, uint32_t slot, const CTesselContainerRef& fallback,
                        CTesselContainerRef& current, uint8_t& pending) {
          if (!wanted) return;
          CTesselContainerRef function = fallback;
          if (TesselContainer own = TesselSlot<GrafonGetObjectProc>(procs, slot)(space.Get()))
            function.InitGrafonFunction(own);
          if (function.Get() == current.Get()) return;
          current = function;
          pending = 1;
          r.flags[0] = r.flags[1] = 1;
        };
        take(port->Params().emitUndercolorRemoval != 0, GrafonColorSpaceSlot::GetUCR,
             state.underColorRemoval, state.spaceUnderColorRemoval, state.underColorRemovalPending);
        take(port->Params().emitBlackGeneration != 0, GrafonColorSpaceSlot::GetBG,
             state.blackGeneration, state.spaceBlackGeneration, state.blackGenerationPending);
      }
    }
    // An alpha constant is only recorded. For a colour the rendering intent goes out first, so
    // that it is in force when the colour is set.
    if (!alpha) {
      PSEmitRenderingIntent(state.requestedIntent, port);
      WriteConstantColor(r, true, port);
    }
  } else if ((type >= 3 && type <= 6) ||
             ((type == kPSPaintMeshFirst || type == kPSPaintMeshLast) && port->level == 2)) {
    PSSetPatternPaint(server, r.matrix, port);
  }
}

// Every painting operation passes through here. The path is used up by it, so the current point is
// cleared and the path box turned inside out, even when painting raised; the code is raised again
// afterwards.
void PSPaintOp(PDPSPrintPortImpl* port, MarkingOp& op) {
  const ASErrorCode code = ASCatchToCode([&] { Dispatch(port, op); });
  PrintGStateRec& g = *port->gstate.get();
  g.hasCurrentPoint = 0;
  g.pathBox[0] = g.pathBox[1] = 1e30f;
  g.pathBox[2] = g.pathBox[3] = -1e30f;
  if (code) ASRaise(code);
}

// Keep holds on to a raised code instead of letting it leave the slot, so the null returned here
// does not mean success; the page body raises the kept code later.
TesselErr PDPSPrintPortImpl::SetColorServer(const CTesselContainerRef& server, const float* matrix,
                                            uint8_t flag) {
  Keep([&] { PSSetColorServer(this, server, matrix, flag); });
  return nullptr;
}

TesselErr PDPSPrintPortImpl::SetAlphaServer(const CTesselContainerRef& server, const float* matrix,
                                            uint8_t flag) {
  Keep([&] {
    CTesselContainerRef held = server;
    // Unlike a colour server, an empty alpha server is valid: it clears the alpha paint.
    if (!held.Empty() && !held.Procs()) held.InitGrafonPaint(server.Get());
    PSSetPaint(held, matrix, flag, *gstate.get(), true, this);
  });
  return nullptr;
}

TesselErr PDPSPrintPortImpl::Fill() {
  Keep([&] { PaintSimple(this, kPSMarkFill, "f"); });
  return nullptr;
}

TesselErr PDPSPrintPortImpl::EOFill() {
  Keep([&] { PaintSimple(this, kPSMarkEOFill, "eofill"); });
  return nullptr;
}

TesselErr PDPSPrintPortImpl::Stroke() {
  Keep([&] { PaintSimple(this, kPSMarkStroke, "S"); });
  return nullptr;
}

TesselErr PDPSPrintPortImpl::FillClip() {
  Keep([&] {
    // clippath replaces the current path, so the caller's path is saved around it. The code is
    // caught to let GRestore run before it is raised again.
    GSave();
    printf(stream, "clippath\n");
    const ASErrorCode code = ASCatchToCode([&] { PaintSimple(this, kPSMarkFill, "f"); });
    GRestore();
    if (code) ASRaise(code);
  });
  return nullptr;
}

TesselErr PDPSPrintPortImpl::RectFill(float x, float y, float width, float height) {
  Keep(
      [&] {
        // Large enough for any finite floats: the longest %f takes 47 characters, so four of them
        // with three spaces and " rectfill" come to 200, plus the closing null.
        char text[256];
        std::snprintf(text, sizeof text, "%f %f %f %f rectfill", static_cast<double>(x),
                      static_cast<double>(y), static_cast<double>(width),
                      static_cast<double>(height));
        PaintSimple(this, kPSMarkFill, text);
      },
      false);
  return nullptr;
}

TesselErr PDPSPrintPortImpl::ShadingFill(const CTesselContainerRef& server) {
  // The shading is written directly, without becoming the current paint or passing through
  // Dispatch.
  Keep([&] { PSWriteShadingFill(server, this, 1, !gstate->pageLevel); });
  return nullptr;
}

// Graphics-state operators: save and restore over the machine's pool of state records, the
// matrix, line parameters, dash, flatness and rendering intent, each stored in the state first
// and then sent to the port when the run draws.
#include <algorithm>
#include <cstring>

#include "frame/colour/colour_small.h"
#include "imaging/content/ip_operators.h"
#include "imaging/content/ip_parser.h"
#include "imaging/ip_grafon_wrappers.h"
#include "imaging/ip_machine.h"
#include "imaging/machine/ip_drawing_context.h"
#include "imaging/machine/ip_gstate_ops.h"
#include "imaging/machine/ip_machine_private.h"
#include "imaging/machine/ip_path_ops.h"
#include "imaging/resources/ie_colorspace.h"
#include "imaging/resources/ie_function.h"
#include "imaging/resources/ie_gstate.h"
#include "imaging/resources/ie_halftone.h"
#include "imaging/resources/ie_rendering_intent.h"
#include "imaging/resources/ie_softmask.h"
#include "support/core/as_errors.h"

using ip_machine::CallPort;
using ip_machine::Drop;
using ip_machine::Note;
using ip_machine::PortOf;
using ip_paint::Drawing;
using ip_paint::Port;

namespace {

// Carries out the graphics-state operators. An operator reads its operands with NextReal or
// NextWord, stores the result in gstate and, while the run draws, passes it to the port.
// PushGState and PopGState keep the stack, the save depth and the port's own saves in step, with
// gstate set to the top record. ApplyExtGState handles many entries at once: the soft mask first,
// then IEGStateCopyEntries into the state, then SendEntries from the state to the port.
constexpr ASErrorCode kIPErrInTextObject = 0x20070029;  // "Illegal operation '%s' inside a text object."
// Depths 0 to 18 use the pool; a save at depth 19 or more allocates its own record.
constexpr ASInt32 kIPPooledLevels = 19;
constexpr ASInt32 kIPClientSave = 6;
constexpr ASInt32 kIPClientRestore = 7;
constexpr float kIPDashCeiling = 16383.0f;
constexpr float kIPDashClamped = 32667.0f;


// This only reports. When ReportError returns, the calling operator goes on as usual.
void CheckTextObject(IPMachine* m, const char* op) {
  if (m->gstate->textObjectDepth == 1) m->ReportError(kIPErrInTextObject, op);
}

// Maps the path geometry into the user space of a newly concatenated matrix.
void ReexpressPath(IEGStateRec& g, const ASRealMatrix& operand) {
  ASRealMatrix inverse;
  // The geometry must stay at the same place on the page, so it takes the inverse. With an operand
  // that scales by 2, a current point of (10, 20) becomes (5, 10). The operand has to be
  // invertible, which ConcatCTM checks before it calls.
  ASRealMatrixInvert(&inverse, &operand);
  // Bounds with x0 greater than x1 hold no path and stay as they are; a transform could turn them
  // into a real box.
  if (g.pathBounds.x0 <= g.pathBounds.x1)
    ASRealMatrixTransformRect(&g.pathBounds, &g.pathBounds, &inverse);
  // Clip bounds that reach 1e29 in x count as unlimited, and scaling them would lose that mark.
  if (g.clipBounds.x0 <= g.clipBounds.x1 && g.clipBounds.x0 > -1e29f && g.clipBounds.x1 < 1e29f)
    ASRealMatrixTransformRect(&g.clipBounds, &g.clipBounds, &inverse);
  if (g.currentPointDefined) {
    ASRealMatrixTransformPoint(&g.currentPoint, &inverse, &g.currentPoint);
    ASRealMatrixTransformPoint(&g.subpathStart, &inverse, &g.subpathStart);
  }
}

}  // namespace

void IPMachine::SaveGState() {
  CheckTextObject(this, "q");
  PushGState();
  CallClient(kIPClientSave, 0);
}

// Pushes a copy of the current record, so later operators change the copy while the record below
// keeps the saved values. Unlike SaveGState, it makes no text-object check and no client call.
void IPMachine::PushGState() {
  if (saveDepth >= kIPPooledLevels) {
    gstack->Push(SmartPointer<IEGStateRec>(new IEGStateRec(*gstate.get())));
  } else {
    SmartPointer<IEGStateRec>& slot = savePool[saveDepth];
    // A slot is allocated on its first use and overwritten in place after that. This relies on
    // PopGState lowering saveDepth: a slot still on the stack would lose its saved values.
    if (!slot) {
      slot = SmartPointer<IEGStateRec>(new IEGStateRec(*gstate.get()));
      ++savePoolFilled;
    } else {
      *slot.get() = *gstate.get();
    }
    gstack->Push(slot);
  }
  ++saveDepth;
  // The operators write through gstate, so it must move to the copy before anything else changes
  // the state.
  gstate = gstack->Top();
  if (Drawing(this)) PortGSave(Port(this));
}

void IPMachine::RestoreGState() {
  CheckTextObject(this, "Q");
  // A form's content restores only what it saved: one restore too many took the form's own state
  // and then the caller's.
  if (current && current->formStateBase > 0 && gstack->Count() <= current->formStateBase) return;
  PopGState();
  CallClient(kIPClientRestore, 0);
}

void IPMachine::PopGState() {
  // The bottom record has to stay, since gstate needs a record to refer to. With a count of 1 the
  // error is raised before the stack, the depth or the port changes.
  if (gstack->Count() < 2) ASRaise(kIEErrInvalidRestore);
  gstack->Pop();
  gstate = gstack->Top();
  // The test keeps the depth from falling below 0, the index of the first pool slot.
  if (saveDepth > 0) --saveDepth;
  if (Drawing(this)) PortGRestore(Port(this));
}

void IPMachine::ConcatCTM() {
  ASRealMatrix m;
  m.a = NextReal();
  m.b = NextReal();
  m.c = NextReal();
  m.d = NextReal();
  m.h = NextReal();
  m.v = NextReal();
  // Equal products mean a determinant of zero, as for a = 2 and b = c = d = 0. Such a matrix has
  // no inverse, and the path and the soft mask both need one below.
  if (m.a * m.d == m.b * m.c) ASRaise(kIEErrWrongOperandType);
  // The identity moves nothing, so the state and the port are left alone.
  if (m.a == 1 && m.b == 0 && m.c == 0 && m.d == 1 && m.h == 0 && m.v == 0) return;
  IEGStateRec& g = *gstate.get();
  const ASRealMatrix old = g.ctm;
  // Points go through the operand first and then through the old matrix: a scale by 2 under an old
  // shift of 10 takes x = 3 to 16.
  ASRealMatrixConcat(&g.ctm, &m, &old);
  ReexpressPath(g, m);
  if (g.softMask.get()) {
    // The mask stays where it was on the page: its matrix takes the inverse of the operand, after
    // the inverses of the operands before it (mask matrix, then the new matrix, is the old one).
    ASRealMatrix inverse;
    ASRealMatrixInvert(&inverse, &m);
    // The inverses add up over several operands: scaling by 2 and then by 3 leaves a mask matrix
    // that scales by 1/6.
    const ASRealMatrix oldMask = g.softMaskMatrix;
    ASRealMatrixConcat(&g.softMaskMatrix, &oldMask, &inverse);
  }
  if (Drawing(this)) {
    const float values[6] = {m.a, m.b, m.c, m.d, m.h, m.v};
    PortConcat(Port(this), values);
    // The port maps the mask through the new matrix too: it is given the mask again.
    if (const SoftMask* mask = SoftMask::Of(g.softMask)) {
      const ASRealMatrix& k = g.softMaskMatrix;
      const float maskMatrix[6] = {k.a, k.b, k.c, k.d, k.h, k.v};
      GrafonPortSetAlphaServer(Port(this), mask->server, maskMatrix, mask->alphaIsShape != 0);
    }
  }
}

void IPMachine::SetLineWidth() {
  const float width = NextReal();
  gstate->lineWidth = width;
  // Thin lines change only what the port gets. The state keeps the real width, so saves and copies
  // of it still carry the operand.
  if (Drawing(this)) PortSetLineWidth(Port(this), thinLines ? 0.0f : width);
}

void IPMachine::SetLineCap() {
  // The word is taken as signed 16 bits, so 0xFFFF is stored as -1.
  const ASInt32 cap = static_cast<ASInt16>(NextWord());
  gstate->lineCap = cap;
  if (Drawing(this)) Drop(CallPort<GrafonPortIntProc>(Port(this), GrafonPortMethod::SetLineCap, cap));
}

void IPMachine::SetLineJoin() {
  const ASInt32 join = static_cast<ASInt16>(NextWord());
  gstate->lineJoin = join;
  if (Drawing(this))
    Drop(CallPort<GrafonPortIntProc>(Port(this), GrafonPortMethod::SetLineJoin, join));
}

void IPMachine::SetMiterLimit() {
  const float limit = NextReal();
  gstate->miterLimit = limit;
  if (Drawing(this))
    Drop(CallPort<GrafonPortRealProc>(Port(this), GrafonPortMethod::SetMiterLimit, limit));
}

void IPMachine::SetFlatness() {
  const float flatness = NextReal();
  gstate->flatness = flatness;
  // Inside a pattern cell the value is kept in the state but not sent; SendEntries and
  // IEGStateApplyToPort follow the same rule.
  if (Drawing(this) && !gstate->inPatternCell)
    Drop(CallPort<GrafonPortRealProc>(Port(this), GrafonPortMethod::SetFlat, flatness));
}

void IPMachine::SetDash() {
  const ASUns32 offset = NextWord();
  const float phase = NextReal();
  IPChunk* chunk = current->chunks[2];
  // The first operand is a byte offset into chunk 2, where an IPArrayRecord is followed by the
  // elements. The sum is made in 64 bits so that a large offset cannot wrap round and pass the
  // test.
  if (!chunk || !chunk->bytes || static_cast<ASUns64>(offset) + sizeof(IPArrayRecord) > chunk->bytes->count)
    ASRaise(kASErrBadParm);
  ASUns8* head = chunk->bytes->data + offset;
  const ASUns16 count = IPReadAt<ASUns16>(head);
  // The count must fit dashArray, and the last element must end inside the chunk. Both are settled
  // before the loop writes to the state.
  if (count > kIEDashMax ||
      static_cast<ASUns64>(offset) + sizeof(IPArrayRecord) + sizeof(IPOperand) * count > chunk->bytes->count)
    ASRaise(kASErrBadParm);
  IEGStateRec& g = *gstate.get();
  for (ASUns16 i = 0; i < count; ++i) {
    ASUns8* at = head + sizeof(IPArrayRecord) + sizeof(IPOperand) * i;
    IPOperand element = IPReadAt<IPOperand>(at);
    float value;
    if (element.type == kIPReal) {
      std::memcpy(&value, &element.value, sizeof value);
      // A real above the ceiling is replaced by a larger fixed value, not cut to the ceiling:
      // 16383 stays, while 20000 and 40000 both become 32667.
      if (value > kIPDashCeiling) {
        value = kIPDashClamped;
        std::memcpy(&element.value, &value, sizeof value);
        // The replacement also goes back into the chunk. Reading it again gives the same result,
        // because 32667 is above the ceiling and is replaced by itself.
        IPWriteAt(at, element);
      }
    } else {
      value = static_cast<float>(element.value);
    }
    g.dashArray[i] = value;
  }
  g.dashPhase = phase;
  g.dashCount = count;
  if (Drawing(this)) PortSetLineDash(Port(this), phase, count, g.dashArray);
}

void IPMachine::SetRenderingIntent() {
  const ASUns16 number = NextWord();
  const CTesselStringAtom* name = current->parser ? current->parser->GetName(number) : nullptr;
  // A missing name is passed as null, which leaves the choice of code to RenderingIntentCode.
  const ASInt32 code = RenderingIntentCode(name && name->c_str() ? name->c_str() : nullptr);
  IEGStateRec& g = *gstate.get();
  // The comparison has to come before the new code is stored. Setting the same intent again does
  // not mark the colours stale.
  if (code != g.renderingIntent) g.colorStale = 1;
  g.renderingIntent = code;
  if (Drawing(this))
    Note(CallPort<GrafonPortIntProc>(Port(this), GrafonPortMethod::SetRenderIntent, code));
}

// ---- Graphics-state parameter dictionaries ----

namespace {

constexpr ASErrorCode kIPErrNoExtGState = 0x2007003A;

// Gives null when there is no function. Unlike IETransferObject, it does not turn an identity
// function into null.
TesselContainer FunctionObject(const Resource<Function>& f) {
  const auto* function = static_cast<const Function*>(f.get());
  return function ? function->grafonFunction.Get() : nullptr;
}

// Tries to take a raster reference to the drawing's port; if the reference stays empty, the port
// is not a raster port.
bool RasterPort(const IPMachine* m) {
  if (!m->drawing) return false;
  CGrafonPortRef raster;
  raster.InitRasterPort(m->drawing->port);
  return !raster.Empty();
}

}  // namespace

// Changes only the fields whose flag is set. The machine is used just to report an error, so g may
// be a copy that is not on its stack. The colour bookkeeping is not brought up to date here;
// ApplyExtGState does that afterwards.
void IEGStateCopyEntries(IPMachine* m, IEGStateRec& g, const EGState& e) {
  const IEGStateRec& v = e.values;
  const ASUns8* p = e.present;
  if (p[0] & kEGAlphaIsShape) g.alphaIsShape = v.alphaIsShape;
  if (p[0] & kEGBlackGeneration) g.blackGeneration = v.blackGeneration;
  if (p[0] & kEGBlendMode) std::copy(v.blendModes, v.blendModes + kIEBlendModeCount, g.blendModes);
  if (p[0] & kEGStrokeAlpha) g.strokeColor.alpha = v.strokeColor.alpha;
  if (p[0] & kEGFillAlpha) g.fillColor.alpha = v.fillColor.alpha;
  if (p[0] & kEGDash) {
    g.dashPhase = v.dashPhase;
    // The count is later passed to the port together with dashArray, so it is held between 0 and
    // kIEDashMax. The whole array is copied whatever the count.
    g.dashCount = std::clamp(v.dashCount, 0, kIEDashMax);
    std::copy(v.dashArray, v.dashArray + kIEDashMax, g.dashArray);
  }
  if (p[0] & kEGFlatness) g.flatness = v.flatness;
  if (p[0] & kEGFont) {
    g.font = v.font;
    g.fontSize = v.fontSize;
    // The text rendering matrix holds the size, as after Tf.
    g.textMatrixChanged = 1;
  }
  if (p[1] & kEGHalftone) g.halftone = v.halftone;
  if (p[1] & kEGHalftonePhase) std::copy(v.halftonePhase, v.halftonePhase + 2, g.halftonePhase);
  if (p[1] & kEGLineCap) g.lineCap = v.lineCap;
  if (p[1] & kEGLineJoin) g.lineJoin = v.lineJoin;
  if (p[1] & kEGLineWidth) g.lineWidth = v.lineWidth;
  if (p[1] & kEGMiterLimit) g.miterLimit = v.miterLimit;
  if (p[1] & kEGStrokeOverprint) {
    g.strokeColor.overprint = v.strokeColor.overprint;
    // A stroke overprint entry on its own sets the fill as well. With stroke true and fill false
    // both present, the stroke gets true and the fill keeps its own false.
    if (!(p[1] & kEGFillOverprint)) g.fillColor.overprint = v.strokeColor.overprint;
  }
  if (p[1] & kEGFillOverprint) g.fillColor.overprint = v.fillColor.overprint;
  if (p[2] & kEGOverprintMode) g.overprintMode = v.overprintMode;
  if (p[2] & kEGIntent) g.renderingIntent = v.renderingIntent;
  if (p[2] & kEGStrokeAdjust) g.strokeAdjust = v.strokeAdjust;
  if (p[2] & kEGSmoothness) g.smoothness = v.smoothness;
  if (p[2] & kEGTextKnockout) {
    // Inside a text object the knockout keeps its old value, while the remaining entries are still
    // copied.
    if (g.textObjectDepth == 1) m->ReportError(kIPErrInTextObject, "TK");
    else g.textKnockout = v.textKnockout;
  }
  if (p[2] & kEGTransfer)
    for (int i = 0; i < 4; ++i) g.transfer[i] = v.transfer[i];
  if (p[2] & kEGUnderColorRemoval) g.underColorRemoval = v.underColorRemoval;
}

namespace {

// The port calls of the entries, in the record's flag order.
void SendEntries(IPMachine* m, const EGState& e) {
  const CGrafonPortRef port = Port(m);
  // The flags come from the record but the values from the machine's state, so IEGStateCopyEntries
  // has to run first. Alpha, overprint and font entries change the state without a port call here.
  const IEGStateRec& g = *m->gstate.get();
  const ASUns8* p = e.present;
  // The halftone and transfer entries are held back while colour is ignored, in a pattern cell and
  // in a glyph procedure; the state has them all the same.
  const bool colorFree = !g.colorIgnored && !g.inPatternCell && !g.inGlyphProc;
  if ((p[0] & kEGBlackGeneration) && FunctionObject(g.blackGeneration))
    Note(CallPort<GrafonPortObjectProc>(port, GrafonPortMethod::SetBlackGeneration,
                                        FunctionObject(g.blackGeneration)));
  if (p[0] & kEGBlendMode) {
    // The state keeps a list of blend modes, but only its first element decides the mode sent.
    const ASInt32 mode = GrafonBlendModeFromAtom(g.blendModes[0]);
    Drop(CallPort<GrafonPortIntProc>(port, GrafonPortMethod::SetBlendingMode, mode));
    if (mode != 0)
      Drop(CallPort<GrafonPortObjectProc>(port, GrafonPortMethod::SetLinearizationFunction,
                                          nullptr));
  }
  if (p[0] & kEGDash) PortSetLineDash(port, g.dashPhase, g.dashCount, g.dashArray);
  if ((p[0] & kEGFlatness) && !g.inPatternCell)
    Drop(CallPort<GrafonPortRealProc>(port, GrafonPortMethod::SetFlat, g.flatness));
  if ((p[1] & kEGHalftone) && colorFree && Halftone::Of(g.halftone))
    GrafonPortSetHalftone(port, Halftone::Of(g.halftone)->grafonHalftone);
  if (p[1] & kEGLineCap)
    Drop(CallPort<GrafonPortIntProc>(port, GrafonPortMethod::SetLineCap, g.lineCap));
  if (p[1] & kEGLineJoin)
    Drop(CallPort<GrafonPortIntProc>(port, GrafonPortMethod::SetLineJoin, g.lineJoin));
  if (p[1] & kEGLineWidth) PortSetLineWidth(port, m->thinLines ? 0.0f : g.lineWidth);
  if (p[1] & kEGMiterLimit)
    Drop(CallPort<GrafonPortRealProc>(port, GrafonPortMethod::SetMiterLimit, g.miterLimit));
  if (p[2] & kEGOverprintMode) {
    // A nonzero field in the drawing forces the port's mode to 0, whatever the state asks for.
    const bool disabled = m->drawing && m->drawing->zero != 0;
    Note(CallPort<GrafonPortIntProc>(port, GrafonPortMethod::SetOverPrintMode,
                                     g.overprintMode && !disabled ? 1 : 0));
  }
  if (p[2] & kEGIntent)
    Note(CallPort<GrafonPortIntProc>(port, GrafonPortMethod::SetRenderIntent, g.renderingIntent));
  // A raster port is not sent the stroke adjustment, though the state keeps the value.
  if ((p[2] & kEGStrokeAdjust) && !RasterPort(m))
    Drop(CallPort<GrafonPortIntProc>(port, GrafonPortMethod::SetStrokeAdjust, g.strokeAdjust));
  // A negative smoothness is not sent, so the port stays with the value it has.
  if ((p[2] & kEGSmoothness) && g.smoothness >= 0 && !g.inPatternCell)
    Drop(CallPort<GrafonPortRealProc>(port, GrafonPortMethod::SetSmoothness, g.smoothness));
  if ((p[2] & kEGTransfer) && colorFree) {
    TesselContainer f[4];
    // An identity function becomes null here, so one call may carry functions and nulls side by
    // side.
    for (int i = 0; i < 4; ++i) f[i] = IETransferObject(g.transfer[i]);
    Drop(CallPort<GrafonPortSetTransferProc>(port, GrafonPortMethod::SetTransfer, f[0], f[1], f[2],
                                             f[3]));
  }
  if ((p[2] & kEGUnderColorRemoval) && FunctionObject(g.underColorRemoval))
    Note(CallPort<GrafonPortObjectProc>(port, GrafonPortMethod::SetUnderColorRemoval,
                                        FunctionObject(g.underColorRemoval)));
}

}  // namespace

void IPMachine::SetExtGState() {
  const ASUns16 number = NextWord();
  const CTesselStringAtom* atom = current->parser ? current->parser->GetName(number) : nullptr;
  const char* text = atom && atom->c_str() ? atom->c_str() : "";
  const CosObj dict =
      LookupResource("ExtGState", CosNewName(nullptr, false, ASAtomFromString(text)));
  if (CosObjIsNull(dict)) {
    ReportError(kIPErrNoExtGState, text);
  } else {
    // The handle holds the resource while ApplyExtGState reads from it.
    const Resource<EGState> handle(dict, this);
    if (const EGState* e = EGState::Of(handle)) {
      ApplyExtGState(*e);
      return;
    }
  }
  // Reached when the dictionary is missing or gives no record. The colour bookkeeping is reset
  // here just as ApplyExtGState does at its end.
  IEGStateRec& g = *gstate.get();
  g.colorInPort = nullptr;
  g.colorsEqual = IEColorRecEqual(g.fillColor, g.strokeColor);
}

void IPMachine::ApplyExtGState(const EGState& e) {
  IEGStateRec& g = *gstate.get();
  // The soft mask goes first: later entries may draw through it.
  if (e.present[2] & kEGSoftMask) {
    g.softMask = e.values.softMask;
    // A mask set now lies in the current user space; earlier cm operands no longer apply.
    g.softMaskMatrix = ASRealMatrix{1, 0, 0, 1, 0, 0};
    // No mask in the state means the port must drop the one it has. A new mask goes out with a
    // null matrix, since its matrix has just been set to the identity; ConcatCTM sends a full
    // matrix after a later operand.
    if (Drawing(this) && !g.softMask.get())
      Drop(CallPort<GrafonPortProc>(Port(this), GrafonPortMethod::RemoveAlphaServer));
    else if (const SoftMask* mask = Drawing(this) ? SoftMask::Of(g.softMask) : nullptr)
      GrafonPortSetAlphaServer(Port(this), mask->server, nullptr, mask->alphaIsShape != 0);
  }
  // The copy must come before the sending, because SendEntries takes its values from the state.
  IEGStateCopyEntries(this, g, e);
  if (Drawing(this)) SendEntries(this, e);
  // The entries may have changed alpha or overprint, so no colour counts as being in the port any
  // more. Fill and stroke are compared again: a stroke alpha alone can make two equal colours
  // differ.
  g.colorInPort = nullptr;
  g.colorsEqual = IEColorRecEqual(g.fillColor, g.strokeColor);
}

// Showing text in a Type 3 font: each code's compiled glyph procedure runs on the same machine in
// a nested execution context over the font's resources, under the glyph matrix at the code's
// position, between a save and a restore of the graphics state.
#include <algorithm>
#include <cmath>

#include "frame/grafon/grafon_port_ref.h"
#include "imaging/content/ip_parser.h"
#include "imaging/ip_grafon_wrappers.h"
#include "imaging/ip_machine.h"
#include "imaging/machine/ip_drawing_context.h"
#include "imaging/machine/ip_machine_private.h"
#include "imaging/resources/ie_gstate.h"
#include "imaging/text/pd_type3_cache.h"
#include "support/core/as_errors.h"

using ip_machine::CallPort;
using ip_machine::Drop;
using ip_machine::PortOf;

namespace {

constexpr int32_t kPortOptionsSetBits = 2;
constexpr int32_t kPortOptionsClear = 3;
constexpr int32_t kPortOptionsGlyphBits = 4;
// Glyph procedures neither collect bounds nor call the clients.
constexpr ASUns32 kGlyphRunMasked = kIPExecCollectBounds | 0x02 | kIPExecCollectXObjectBounds;

bool Drawing(const IPMachine* m) { return m->current && (m->current->flags & kIPExecDraw) != 0; }
CGrafonPortRef Port(const IPMachine* m) {
  return m->drawing ? PortOf(m->drawing->port) : CGrafonPortRef();
}

// A copy of the graphics state on the save stack, as q makes it.
void PushGState(IPMachine* m) {
  m->gstack->Push(SmartPointer<IEGStateRec>(new IEGStateRec(*m->gstate.get())));
  m->gstate = m->gstack->Top();
  if (Drawing(m)) PortGSave(Port(m));
}

// The state saved before depth saves: what a glyph procedure left saved is dropped with it.
void PopGStateTo(IPMachine* m, ASInt32 depth) {
  if (m->gstack->Count() < 2) ASRaise(kIEErrInvalidRestore);
  while (m->gstack->Count() > depth) {
    m->gstack->Pop();
    if (Drawing(m)) PortGRestore(Port(m));
  }
  m->gstate = m->gstack->Top();
}

void ConcatMatrix(IPMachine* m, const ASRealMatrix& matrix) {
  IEGStateRec& g = *m->gstate.get();
  const ASRealMatrix old = g.ctm;
  ASRealMatrixConcat(&g.ctm, &matrix, &old);
  if (Drawing(m)) {
    const float values[6] = {matrix.a, matrix.b, matrix.c, matrix.d, matrix.h, matrix.v};
    PortConcat(Port(m), values);
  }
}

// Counters raised for the whole call and lowered on every way out.
class NestingScope {
 public:
  NestingScope(IPMachine* m, Type3FontRec* rec) : m_(m), rec_(rec), state_(m->gstate) {
    ++rec_->busy;
    ++state_->textObjectDepth;
  }
  ~NestingScope() {
    if (rec_->busy > 0) --rec_->busy;
    --state_->textObjectDepth;
    state_->textMatrixChanged = 1;
    if (m_->gstate) m_->gstate->textMatrixChanged = 1;
  }
  NestingScope(const NestingScope&) = delete;
  NestingScope& operator=(const NestingScope&) = delete;

 private:
  IPMachine* m_;
  Type3FontRec* rec_;
  SmartPointer<IEGStateRec> state_;
};

}  // namespace

void IPMachine::ShowType3Text(const ASUns8* codes, ASInt32 count, PDFontRec* font,
                              const ASRealMatrix& matrix, const float* positions) {
  if (!font || !current || !gstack || !gstate) ASRaise(kASErrBadParm);
  SmartPointer<Type3Font> held = PDFontAcquireType3Font(font);
  Type3FontRec* rec = Type3FontRecOf(held);
  if (!rec) return;
  if (codes && count > 0) PrepareType3Glyphs(font, codes, count);
  if (!rec->parser || rec->invalid || !rec->codeToGlyph || !rec->glyphStarts || !codes ||
      count <= 0 || !positions)
    return;
  // A page played only to note its Type 3 codes runs a glyph procedure for the codes it may show
  // through text of its own; the procedures of a browser's icon font ran again on every page.
  if (t3UsageMode &&
      std::all_of(codes, codes + count, [&](ASUns8 code) { return rec->showsNoText[code] != 0; }))
    return;

  if (Drawing(this)) InstallColor(&gstate->fillColor, nullptr, 0, 1, 1);
  NestingScope nesting(this, rec);

  const CGrafonPortRef port = Port(this);
  CGrafonPortRef gstatePort;
  if (drawing && !drawing->port.Empty()) gstatePort.InitGStatePort(drawing->port);
  const bool snapping = Drawing(this) && !gstatePort.Empty() && gstatePort.GStateProcs();
  // Only the glyph bits are cleared here and set again at the end.
  GrafonPortOptions(port, kPortOptionsClear, kPortOptionsGlyphBits);

  ASErrorCode pending = 0;
  const SmartPointer<IPParser> parser = rec->parser;
  const ASInt32 contextDepth = gstack->Count();
  IPExecContext* const outer = current;
  // The glyph procedures find the font's resources in a context pushed as a form's is; its
  // base matrix is the transformation at the push.
  pending = ASCatchToCode([&] { PushExecContext(parser, font->fontDict); });
  const bool pushed = current != outer;

  for (ASInt32 i = 0; pushed && !pending && i < count; ++i) {
    const float* position = positions + 2 * static_cast<ptrdiff_t>(i);
    const ASInt16 glyph = rec->codeToGlyph[codes[i]];
    if (glyph < 0 || glyph >= rec->glyphCount) continue;
    if (t3UsageMode && rec->showsNoText[codes[i]]) continue;
    const ASUns32 showsBefore = t3UsageShows;
    const IPCursor start = rec->glyphStarts[glyph];
    const ASUns8 cullOff = gstate->noCulling;
    gstate->noCulling = 1;
    const ASInt32 saved = gstack->Count();
    pending = ASCatchToCode([&] { ::PushGState(this); });
    if (pending) {
      gstate->noCulling = cullOff;
      break;
    }
    pending = ASCatchToCode([&] {
      ASRealMatrix glyphMatrix = matrix;
      glyphMatrix.h = position[0];
      glyphMatrix.v = position[1];
      ConcatMatrix(this, glyphMatrix);
      const float* f = rec->fontMatrix;
      ConcatMatrix(this, ASRealMatrix{f[0], f[1], f[2], f[3], f[4], f[5]});
      if (snapping && TesselSlot<GrafonPortGetPortTypeProc>(
                          port.PortProcs(), GrafonPortMethod::GetPortType)(port.Get()) == 0) {
        float device[6];
        if (TesselErr error = TesselSlot<GrafonGStatePortGetMatrixProc>(
                gstatePort.GStateProcs(), GrafonGStatePortMethod::GetMatrix)(gstatePort.Get(),
                                                                             device)) {
          Drop(error);
        } else {
          // Glyphs sit on whole device pixels vertically.
          device[5] = std::floor(device[5] + 0.5f);
          Drop(TesselSlot<GrafonPortMatrixProc>(gstatePort.GStateProcs(),
                                                GrafonGStatePortMethod::SetMatrix)(gstatePort.Get(),
                                                                                   device));
        }
      }
      gstate->textMatrixChanged = 1;
      const ASInt32 block[8] = {
          start.pair[0].slot, start.pair[0].position, start.pair[1].slot, start.pair[1].position,
          start.pair[2].slot, start.pair[2].position, start.pair[3].slot, start.pair[3].position};
      IPExecContextSetRunBlock(this, block);
      Run(current->flags & ~kGlyphRunMasked, 0);
    });
    const ASErrorCode restored = ASCatchToCode([&] {
      if (gstack->Count() > saved) PopGStateTo(this, saved);
    });
    if (!pending) pending = restored;
    gstate->noCulling = cullOff;
    if (t3UsageMode && !pending && t3UsageShows == showsBefore) rec->showsNoText[codes[i]] = 1;
  }

  if (pushed) {
    // A glyph's unbalanced saves go with the context; restores past its own saves leave the
    // context's save to be dropped, never the caller's states.
    const ASErrorCode popped = ASCatchToCode([&] {
      while (gstack->Count() > contextDepth + 1) gstack->Pop();
      while (gstack->Count() < contextDepth + 1)
        gstack->Push(SmartPointer<IEGStateRec>(new IEGStateRec(*gstack->Top().get())));
      gstate = gstack->Top();
      PopExecContext();
    });
    if (!pending) pending = popped;
  }
  GrafonPortOptions(port, kPortOptionsSetBits, kPortOptionsGlyphBits);
  if (pending) ASRaise(pending);
}

// Text state, positioning and text object operators. A text object met unmeasured in a drawing
// run is first played with its marks held back (only its run records are measured), then played
// again from its BT; from then on its record carries its bounds and whether it must knock out
// its own glyphs inside one transparency group.
#include <cstring>

#include "imaging/content/ip_parser.h"
#include "imaging/ip_grafon_wrappers.h"
#include "imaging/ip_machine.h"
#include "imaging/machine/ip_gstate_ops.h"
#include "imaging/machine/ip_machine_private.h"
#include "imaging/machine/ip_path_ops.h"
#include "imaging/machine/ip_text_show_ops.h"
#include "imaging/resources/ie_gstate.h"
#include "imaging/resources/ie_softmask.h"
#include "imaging/text/ie_text_metrics.h"
#include "support/core/as_errors.h"

using ip_paint::Drawing;
using ip_paint::Port;

namespace {

constexpr ASRealMatrix kIdentity{1, 0, 0, 1, 0, 0};

// The open text object's record in its record chunk, or null when none is open or the position
// names nothing whole.
ASUns8* TextObjectRecord(IPMachine* m) {
  IPExecContext* cx = m->current;
  if (!cx || cx->textObjectDepth <= 0) return nullptr;
  const IPCursorPair at = cx->textObjectRecord;
  IPChunk* chunk = cx->chunks[kIPChunkRecords - 1];
  if ((!chunk || chunk->slot != at.slot) && cx->parser) chunk = cx->parser->ChunkAtSlot(at.slot);
  if (!chunk || !chunk->bytes || at.position < 0 ||
      static_cast<ASUns32>(at.position) + sizeof(IPTextObjectRecord) > chunk->bytes->count)
    return nullptr;
  return chunk->bytes->data + at.position;
}

ASUns32 RecordFlags(const ASUns8* record) { return IPReadAt<ASUns32>(record + 16); }

// Starts the line over at the line matrix moved by (tx, ty).
void MoveLine(IEGStateRec& g, float tx, float ty) {
  ASRealMatrixTranslate(&g.textMatrix, &g.textMatrix, tx, ty);
  g.textLineOrigin = {g.textMatrix.h, g.textMatrix.v};
  g.lineOriginOverrides = 0;
}

}  // namespace

ASUns8* IPMachineTextObjectRecord(IPMachine* machine) { return TextObjectRecord(machine); }

ASRealMatrix IPMachine::GetTextRenderingMatrix() {
  IEGStateRec& g = *gstate.get();
  if (g.textMatrixChanged) {
    IETextRenderingMatrix(this, &g.textSpaceMatrix, g.textMatrix);
    g.textMatrixChanged = 0;
  }
  return g.textSpaceMatrix;
}

void IPMachine::SetCharSpacing() { gstate->charSpacing = NextReal(); }
void IPMachine::SetWordSpacing() { gstate->wordSpacing = NextReal(); }
void IPMachine::SetTextRise() { gstate->textRise = NextReal(); }
void IPMachine::SetTextLeading() { gstate->negatedLeading = -NextReal(); }

void IPMachine::SetHorizontalScaling() {
  gstate->horizontalScaling = NextReal() / 100.0f;
  gstate->textMatrixChanged = 1;
}

void IPMachine::SetFont() {
  const ASUns16 number = NextWord();
  IEGStateRec& g = *gstate.get();
  g.fontSize = NextReal();
  const CTesselStringAtom* name = current->parser ? current->parser->GetName(number) : nullptr;
  ASInt32 index = -1;
  if (name) {
    const ASUns32 found = GetFontIndex(*name);
    if (found != 0xFFFFu) index = static_cast<ASInt32>(found);
  }
  // The lookup may have replaced the state (a nested run); the font goes to the current one.
  gstate->font = index;
  gstate->textMatrixChanged = 1;
}

void IPMachine::SetTextRenderMode() {
  if (Drawing(this) && gstate->textClipPending) {
    FlushTextClip();
    gstate->textClipPending = 0;
  }
  const auto mode = static_cast<ASInt16>(NextWord());
  gstate->textRenderMode = mode;
  if (mode < 0 || mode > 7) ASRaise(kIPErrTextArgRange);
}

void IPMachine::MoveTextPosition() {
  const float tx = NextReal();
  const float ty = NextReal();
  MoveLine(*gstate.get(), tx, ty);
}

void IPMachine::MoveTextPositionSetLeading() {
  const float tx = NextReal();
  const float ty = NextReal();
  MoveLine(*gstate.get(), tx, ty);
  gstate->negatedLeading = ty;
}

void IPMachine::NextLine() {
  IEGStateRec& g = *gstate.get();
  MoveLine(g, 0, g.negatedLeading);
}

void IPMachine::SetTextMatrix() {
  ASRealMatrix m;
  m.a = NextReal();
  m.b = NextReal();
  m.c = NextReal();
  m.d = NextReal();
  m.h = NextReal();
  m.v = NextReal();
  IEGStateRec& g = *gstate.get();
  g.textMatrix = m;
  g.textLineOrigin = {m.h, m.v};
  g.lineOriginOverrides = 0;
  g.textMatrixChanged = 1;
}

void IPMachine::BeginText() {
  IEGStateRec& g = *gstate.get();
  if (g.textClipPending) ASRaise(kIPErrTextOutlineOp);
  if (textRecords) ASArraySetCount(textRecords, 0);
  ++g.textObjectDepth;
  g.textMatrix = kIdentity;
  g.textLineOrigin = {0, 0};
  g.lineOriginOverrides = 0;
  g.textMatrixChanged = 1;

  const ASUns16 offset = NextWord();
  IPChunk* records = current->chunks[kIPChunkRecords - 1];
  current->textObjectRecord = {records ? records->slot : -1, offset};
  ++current->textObjectDepth;
  // The live position is still this BT's: the replay after measuring starts here.
  IPChunkCursorRec start;
  SaveChunkCursor(&start);
  for (int kind = 0; kind < 4; ++kind) current->textObjectStart.pair[kind] = start.pair[kind];

  const ASUns8* record = TextObjectRecord(this);
  if (!record || !Drawing(this)) return;
  const ASUns32 flags = RecordFlags(record);
  if (flags & kIPTextObjectMeasured) {
    if (!(flags & kIPTextObjectKnockout)) return;
    ASRealRect box;
    std::memcpy(&box, record, sizeof box);
    ASRealMatrixTransformRect(&box, &box, &current->baseMatrix);
    ASRealMatrixInvTransformRect(&box, &box, &gstate->ctm);
    ASRealRectNormalize(&box, &box);
    const float bounds[4] = {box.x0, box.y0, box.x1, box.y1};
    CTesselContainerRef space;
    GetGroupColorSpace(space);
    GrafonPortStartTransparencyGroup(Port(this), bounds, space, false, true);
  } else {
    ++current->ignoreMarkedContent;
    PushGState();
  }
}

void IPMachine::EndText() {
  ASUns8* record = TextObjectRecord(this);
  const bool draw = Drawing(this);
  if (record) {
    const ASUns32 flags = RecordFlags(record);
    if (!(flags & kIPTextObjectMeasured)) {
      if ((current->flags & kIPExecCollectBounds) || current->ignoreMarkedContent > 0)
        IPWriteAt<ASUns32>(record + 16, flags | kIPTextObjectMeasured);
      if (draw && current->ignoreMarkedContent > 0) {
        PopGState();
        --current->ignoreMarkedContent;
        IPChunkCursorRec start;
        for (int kind = 0; kind < 4; ++kind) start.pair[kind] = current->textObjectStart.pair[kind];
        RestoreChunkCursor(&start);
        for (int kind = 0; kind < 4; ++kind) current->textObjectStart.pair[kind].position = -1;
      }
    } else if ((flags & kIPTextObjectKnockout) && draw) {
      const CGrafonPortRef port = Port(this);
      GrafonPortEndTransparencyGroup(port);
      IEGStateRec& g = *gstate.get();
      IEGStateApplyToPort(g, drawing->port, thinLines);
      // Both colours go to the port again before the next mark.
      g.colorInPort = nullptr;
      if (const SoftMask* mask = SoftMask::Of(g.softMask)) {
        const ASRealMatrix& k = g.softMaskMatrix;
        const float maskMatrix[6] = {k.a, k.b, k.c, k.d, k.h, k.v};
        GrafonPortSetAlphaServer(port, mask->server, maskMatrix, mask->alphaIsShape != 0);
      }
    }
  }
  if (gstate->textClipPending) {
    FlushTextClip();
    gstate->textClipPending = 0;
  }
  if (current->textObjectDepth > 0) --current->textObjectDepth;
  gstate->lineOriginOverrides = 0;
  if (gstate->textObjectDepth > 0) --gstate->textObjectDepth;
}

// The content reader's text objects and text state: BT and ET with the snapshot that groups the
// clip members a text object adds, the line width scaled inside text objects, the text-state
// operators and the positioning operators. Showing text comes with the text elements.
#include "editing/pde_clip.h"
#include "editing/reader/pe_contrd_private.h"

namespace {

void ResetLine(FullStateRec* rec) {
  rec->lineOrigin = PEPoint{0, 0};
  rec->linePosition = PEPoint{0, 0};
  rec->textDisplacement = 0;
}

void MoveLine(FullStateRec* rec, double tx, double ty) {
  rec->lineOrigin.x += tx;
  rec->lineOrigin.y += ty;
  rec->linePosition = PEPoint{0, 0};
  rec->textDisplacement = 0;
}

// The clip members the text object added, from the snapshot's length on, become one group, so
// they clip as one; the non-painting elements recorded meanwhile move into it with them.
void GroupTextClip(_t_PDEState* s, ASInt32 first, ASInt32 count) {
  PEContRdLevel* level = PEContRdInnermostLevel(s);
  const ASInt32 e =
      level->painted ? 0 : PDEContentGetNumElems(s->content) - s->btElementCount;
  PDEClip clip = s->current->clip;
  if (count == 1 && e == 0 && PDEClipGetElem(clip, first)->type == kPDEText) return;
  PDEObject group = PDEGroupCreate();
  struct Hold {
    PDEObject object;
    ~Hold() { PEContRdReleaseSlot(object); }
  } hold{group};
  if (s->btClip && PDEClipGetNumElems(s->btClip) > 0) PDEElementSetClip(group, s->btClip);
  PDEContent content = PDEContentCreate();
  PDEGroupSetContent(group, content);
  PDERelease(content);
  for (ASInt32 i = 0; i < e; ++i) {
    const size_t at = static_cast<size_t>(s->btLevelListLength + i);
    if (at >= level->clipPositions.size()) break;
    PEContRdClipPos& pos = level->clipPositions[at];
    pos.elementIndex = pos.clipIndex - first + i;
    pos.clipIndex = first;
  }
  PEContRdOwnClip(s);
  clip = s->current->clip;
  for (ASInt32 i = first; i < first + count; ++i)
    PDEContentAddElem(content, 0x7FFFFFFE, PDEClipGetElem(clip, i));
  PDEClipRemoveElems(clip, first, count);
  PDEClipAddElem(clip, kASListAppend, group);
}

}  // namespace

void PEContRdOpBeginText(_t_PDEState* s) {
  FullStateRec* rec = s->current;
  rec->textMatrix = rec->ctm;
  if (!PEMatrixIsIdentity(&rec->ctm)) {
    rec->savedLineWidth = rec->gstate.lineWidth;
    rec->gstate.lineWidth =
        PEContRdToFixed(ASFixedToDouble(rec->gstate.lineWidth) * (rec->ctm.a + rec->ctm.c));
    rec->gstate.wasSetFlags |= kPDELineWidthSet;
  }
  ResetLine(rec);
  s->btClipLength = PDEClipGetNumElems(rec->clip);
  s->btElementCount = PDEContentGetNumElems(s->content);
  s->btLevelListLength = static_cast<ASInt32>(PEContRdInnermostLevel(s)->clipPositions.size());
  s->btQSeen = 0;
  s->btLevelDepth = static_cast<ASInt32>(s->levels.size());
  s->inText = 1;
  PEContRdReleaseSlot(s->btClip);
  s->btClip = rec->clip;
  PDEAddRef(s->btClip);
  rec->clipShared = 1;
}

void PEContRdOpEndText(_t_PDEState* s) {
  FullStateRec* rec = s->current;
  s->inText = 0;
  if (!PEMatrixIsIdentity(&rec->ctm)) rec->gstate.lineWidth = rec->savedLineWidth;
  struct ReleaseAtEnd {
    _t_PDEState* s;
    ~ReleaseAtEnd() { PEContRdReleaseSlot(s->btClip); }
  } release{s};
  PEContRdCommitClipText(s);
  if (s->btQSeen) return;
  if (s->btSequenceEndedInside || static_cast<ASInt32>(s->levels.size()) != s->btLevelDepth) {
    PEContRdMarkPainted(s);
    return;
  }
  const ASInt32 n = PDEClipGetNumElems(rec->clip);
  const ASInt32 first = s->btClipLength;
  if (first >= n) return;
  for (PEContRdPending* record : s->pending) record->clipChanged = 1;
  GroupTextClip(s, first, n - first);
}

void PEContRdOpCharSpacing(_t_PDEState* s) {
  s->current->textState.charSpacing = PEContRdToFixed(s->operands.PopNumber());
  s->current->textState.flags |= 0x1;
}
void PEContRdOpWordSpacing(_t_PDEState* s) {
  s->current->textState.wordSpacing = PEContRdToFixed(s->operands.PopNumber());
  s->current->textState.flags |= 0x2;
}
void PEContRdOpRenderMode(_t_PDEState* s) {
  s->current->textState.renderMode = s->operands.PopInteger();
  s->current->textState.flags |= 0x4;
}
void PEContRdOpHorizontalScaling(_t_PDEState* s) {
  s->current->textState.horizontalScaling = PEContRdToFixed(s->operands.PopNumber());
  s->current->textState.flags |= 0x10;
}
void PEContRdOpRise(_t_PDEState* s) {
  s->current->textState.rise = PEContRdToFixed(s->operands.PopNumber());
  s->current->textState.flags |= 0x20;
}
void PEContRdOpLeading(_t_PDEState* s) { s->current->negatedLeading = -s->operands.PopNumber(); }

void PEContRdOpMoveLine(_t_PDEState* s) {
  const double ty = s->operands.PopNumber();
  const double tx = s->operands.PopNumber();
  MoveLine(s->current, tx, ty);
}

void PEContRdOpMoveLineLeading(_t_PDEState* s) {
  const double ty = s->operands.PopNumber();
  const double tx = s->operands.PopNumber();
  MoveLine(s->current, tx, ty);
  s->current->negatedLeading = ty;
}

void PEContRdOpNextLine(_t_PDEState* s) { MoveLine(s->current, 0, s->current->negatedLeading); }

void PEContRdOpTextMatrix(_t_PDEState* s) {
  const PEMatrix m = PEContRdPopMatrix(s);
  FullStateRec* rec = s->current;
  PEMatrixConcat(&rec->textMatrix, &rec->ctm, &m);
  ResetLine(rec);
}

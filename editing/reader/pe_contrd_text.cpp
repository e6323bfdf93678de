// The content reader's text objects and text state: BT and ET with the snapshot that groups the
// clip members a text object adds, the line width scaled inside text objects, the text-state
// operators, the positioning operators, the font, and shown strings as runs of text elements.
#include <cstring>

#include "editing/fonts/pde_font.h"
#include "editing/pde_clip.h"
#include "editing/reader/pe_contrd_private.h"
#include "editing/text/pde_text.h"

namespace {

// BT and Tm both come through here. The displacement is cleared as well, so a number left over
// from an earlier TJ array cannot shift text placed by a new matrix.
void ResetLine(FullStateRec* rec) {
  rec->lineOrigin = PEPoint{0, 0};
  rec->linePosition = PEPoint{0, 0};
  rec->textDisplacement = 0;
}

// Offsets add up in lineOrigin while the text matrix stays untouched: two moves of (0, -12) leave
// lineOrigin.y at -24. The pen restarts at zero because linePosition is kept relative to that
// origin.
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
  // Once the level has painted, no recorded elements move and e is 0. Otherwise e is the number of
  // elements added to the content since BT.
  const ASInt32 e = level->painted ? 0 : PDEContentGetNumElems(s->content) - s->btElementCount;
  PDEClip clip = s->current->clip;
  // A lone text member with no elements beside it already clips as one, so it stays in the clip
  // without a wrapper.
  if (count == 1 && e == 0 && PDEClipGetElem(clip, first)->type == kPDEText) return;
  PDEObject group = PDEGroupCreate();
  // Drops the creation reference on every way out, a raise included; after the append below, the
  // clip is what keeps the group.
  struct Hold {
    PDEObject object;
    ~Hold() { PEContRdReleaseSlot(object); }
  } hold{group};
  // The group is itself clipped by what was in force at BT, unless that clip was empty.
  if (s->btClip && PDEClipGetNumElems(s->btClip) > 0) PDEElementSetClip(group, s->btClip);
  PDEContent content = PDEContentCreate();
  PDEGroupSetContent(group, content);
  PDERelease(content);
  for (ASInt32 i = 0; i < e; ++i) {
    const size_t at = static_cast<size_t>(s->btLevelListLength + i);
    if (at >= level->clipPositions.size()) break;
    // Each entry changes from a place in the clip to a place in the group. Before element i come
    // the text object's members up to its old clipIndex and the i elements recorded earlier. With
    // first = 2, i = 1 and clipIndex 4, elementIndex becomes 4 - 2 + 1 = 3 and clipIndex becomes
    // 2. elementIndex must be computed first, since it reads the old clipIndex.
    PEContRdClipPos& pos = level->clipPositions[at];
    pos.elementIndex = pos.clipIndex - first + i;
    pos.clipIndex = first;
  }
  // The record and btClip have shared this clip since BT, so the record needs one of its own
  // before members are removed. The pointer is read again because the call may have replaced it.
  PEContRdOwnClip(s);
  clip = s->current->clip;
  // The members are fetched by index, so they must go into the group before the removal below.
  // They were the tail of the clip, so the appended group lands at index first, the value the
  // positions were given above.
  for (ASInt32 i = first; i < first + count; ++i)
    PDEContentAddElem(content, 0x7FFFFFFE, PDEClipGetElem(clip, i));
  PDEClipRemoveElems(clip, first, count);
  PDEClipAddElem(clip, kASListAppend, group);
}

}  // namespace

// Takes the snapshot that ET compares against: clip length, element count, length of the level's
// position list and level depth. Text space starts out equal to the current matrix.
void PEContRdOpBeginText(_t_PDEState* s) {
  FullStateRec* rec = s->current;
  rec->textMatrix = rec->ctm;
  if (!PEMatrixIsIdentity(&rec->ctm)) {
    // The unscaled width is kept so that ET can put it back exactly instead of dividing a rounded
    // value. With a = 2 and c = 0, a width of 1 becomes 2 inside the text object.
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
  // A clip still held from an earlier BT is let go before the slot is overwritten. The new one
  // gets a reference of its own, and clipShared records that the current clip now has a second
  // holder.
  PEContRdReleaseSlot(s->btClip);
  s->btClip = rec->clip;
  PDEAddRef(s->btClip);
  rec->clipShared = 1;
}

void PEContRdOpEndText(_t_PDEState* s) {
  FullStateRec* rec = s->current;
  s->inText = 0;
  if (!PEMatrixIsIdentity(&rec->ctm)) rec->gstate.lineWidth = rec->savedLineWidth;
  // Runs on the early returns and on a raise too. The clip has to last until the end, because
  // GroupTextClip reads btClip.
  struct ReleaseAtEnd {
    _t_PDEState* s;
    ~ReleaseAtEnd() { PEContRdReleaseSlot(s->btClip); }
  } release{s};
  // Comes before the members are counted, so that whatever it adds to the clip falls inside the
  // group.
  PEContRdCommitClipText(s);
  if (s->btQSeen) return;
  // The snapshot's indexes belong to the level that was innermost at BT. If the depth differs now,
  // they cannot be applied, so the level is marked painted and no group is made.
  if (s->btSequenceEndedInside || static_cast<ASInt32>(s->levels.size()) != s->btLevelDepth) {
    PEContRdMarkPainted(s);
    return;
  }
  const ASInt32 n = PDEClipGetNumElems(rec->clip);
  const ASInt32 first = s->btClipLength;
  if (first >= n) return;
  // Pending records are told of the change before the grouping rewrites the clip.
  for (PEContRdPending* record : s->pending) record->clipChanged = 1;
  GroupTextClip(s, first, n - first);
}

// Each text-state operator stores its value and sets its own bit in flags: 0x1 character spacing,
// 0x2 word spacing, 0x4 render mode, 0x8 font size, 0x10 horizontal scaling, 0x20 rise.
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
  s->current->textState.hScale = PEContRdToFixed(s->operands.PopNumber());
  s->current->textState.flags |= 0x10;
}
void PEContRdOpRise(_t_PDEState* s) {
  s->current->textState.textRise = PEContRdToFixed(s->operands.PopNumber());
  s->current->textState.flags |= 0x20;
}
// Stored with its sign turned so that T* can add it directly: 12 TL keeps -12, and the next line
// moves by (0, -12).
void PEContRdOpLeading(_t_PDEState* s) { s->current->negatedLeading = -s->operands.PopNumber(); }

// Operands come off the stack last first, so ty is popped before tx.
void PEContRdOpMoveLine(_t_PDEState* s) {
  const double ty = s->operands.PopNumber();
  const double tx = s->operands.PopNumber();
  MoveLine(s->current, tx, ty);
}

void PEContRdOpMoveLineLeading(_t_PDEState* s) {
  const double ty = s->operands.PopNumber();
  const double tx = s->operands.PopNumber();
  MoveLine(s->current, tx, ty);
  // Already in the negated form: 0 -14 TD leaves the same leading as 14 TL.
  s->current->negatedLeading = ty;
}

void PEContRdOpNextLine(_t_PDEState* s) { MoveLine(s->current, 0, s->current->negatedLeading); }

void PEContRdOpTextMatrix(_t_PDEState* s) {
  const PEMatrix m = PEContRdPopMatrix(s);
  FullStateRec* rec = s->current;
  // Built from the current matrix and the operand alone, so a second Tm replaces the first instead
  // of adding to it. The line offsets were measured under the old matrix and start again.
  PEMatrixConcat(&rec->textMatrix, &rec->ctm, &m);
  ResetLine(rec);
}

// ---- Fonts and shown text ----

namespace {

constexpr ASErrorCode kPEContRdWrongOperand = 0x4010000E;

// The run of the string at the current position, with the line origin, the line position and
// the displacement as its three offsets.
PDETextItem NewShownRun(FullStateRec* rec, const std::string& bytes, const PEPoint& displacement,
                        bool withGState) {
  const PDETextState state = rec->textState;
  const PDEDoubleMatrix matrix = {rec->textMatrix.a, rec->textMatrix.b, rec->textMatrix.c,
                                  rec->textMatrix.d, rec->textMatrix.e, rec->textMatrix.f};
  const PDEDoublePoint line{rec->lineOrigin.x, rec->lineOrigin.y};
  const PDEDoublePoint pen{rec->linePosition.x, rec->linePosition.y};
  const PDEDoublePoint kern{displacement.x, displacement.y};
  PDETextItemParams p;
  p.bytes = reinterpret_cast<const ASUns8*>(bytes.data());
  p.length = static_cast<ASInt32>(bytes.size());
  p.font = reinterpret_cast<PDEFont>(rec->font);
  // Runs for painting carry the graphic state; runs collected for clipping are made without one.
  if (withGState) {
    p.gstate = &rec->gstate;
    p.gstateSize = sizeof rec->gstate;
  }
  p.textState = &state;
  p.textStateSize = sizeof state;
  p.matrix = &matrix;
  p.lineOffset = &line;
  p.penOffset = &pen;
  p.kernOffset = &kern;
  return PDETextItemNew(p);
}

// Hands the run's reference to the element.
void AppendRun(PDEObject text, PDETextItem run) {
  try {
    PDETextInsertRunAt(text, kASListAppend, run);
  } catch (...) {
    PDERelease(run);
    throw;
  }
  // The caller goes on using the run to measure its advance, which rests on the reference the text
  // element now holds.
  PDERelease(run);
}

}  // namespace

void PEContRdShowText(_t_PDEState* s, double d, const std::string& bytes) {
  FullStateRec* rec = s->current;
  if (!rec->font) ASRaise(kASErrBadParm);
  const ASInt32 mode = rec->textState.renderMode;
  // Modes 0 to 3 go to the painted element only, 4 to 6 to both the painted element and the clip
  // text, 7 to the clip text only. Every mode takes at least one branch, so last is set by the
  // time the advance is read.
  const bool visible = mode != 7;
  const bool clipping = mode >= 4;
  PEPoint displacement{0, 0};
  // The writing mode picks the axis: vertical fonts shift along y, horizontal ones along x.
  if (d != 0)
    displacement =
        PDEFontGetWMode(reinterpret_cast<PDEFont>(rec->font)) ? PEPoint{0, d} : PEPoint{d, 0};
  // An empty string shows nothing; its displacement still moves the line on.
  if (bytes.empty()) {
    rec->linePosition.x += displacement.x;
    rec->linePosition.y += displacement.y;
    return;
  }
  if (s->lastAction != kPELastText) PEContRdFlushText(s);
  PDETextItem last = nullptr;
  if (visible) {
    PEContRdMarkPainted(s);
    // Consecutive strings share one text element, which gets its clip when it is created. Any
    // other action in between flushes it above, and the next string starts a new one.
    if (!s->pendingText) {
      PDEObject text = PDETextCreate();
      try {
        PEContRdAttachClip(s, text);
      } catch (...) {
        PDERelease(text);
        throw;
      }
      s->pendingText = text;
      s->lastAction = kPELastText;
    }
    last = NewShownRun(rec, bytes, displacement, true);
    AppendRun(s->pendingText, last);
  }
  if (clipping) {
    // Clip text gathers on the state record across strings until it is committed at ET.
    if (!rec->pendingClipText) rec->pendingClipText = PDETextCreate();
    last = NewShownRun(rec, bytes, displacement, false);
    AppendRun(rec->pendingClipText, last);
  }
  PDEDoublePoint advance;
  PDETextItemGetAdvance(last, 0, -1, &advance);
  rec->linePosition.x += advance.x + displacement.x;
  rec->linePosition.y += advance.y + displacement.y;
}

void PEContRdOpFont(_t_PDEState* s) {
  FullStateRec* rec = s->current;
  rec->textState.fontSize = PEContRdToFixed(s->operands.PopNumber());
  rec->textState.flags |= 0x8;
  const std::string name = s->operands.PopName();
  // Selecting the same font again changes only the size, without another resource lookup.
  if (name == rec->fontName && rec->font) return;
  // Font and name are cleared before the lookup, so if it raises, the record does not pair a name
  // with a font that was not loaded, and a later Tf looks it up again.
  PEContRdReleaseSlot(rec->font);
  rec->fontName.clear();
  const CosObj dict = PEContRdGetResource(s, "Font", name.c_str());
  rec->font = &PDEFontFromCosObj(&dict)->header;
  rec->fontName = name;
}

void PEContRdOpShow(_t_PDEState* s) { PEContRdShowText(s, 0, s->operands.PopString()); }

void PEContRdOpNextLineShow(_t_PDEState* s) {
  const std::string bytes = s->operands.PopString();
  PEContRdOpNextLine(s);
  PEContRdShowText(s, 0, bytes);
}

void PEContRdOpSpacedNextLineShow(_t_PDEState* s) {
  const std::string bytes = s->operands.PopString();
  FullStateRec* rec = s->current;
  // The operands are word spacing, character spacing, string, so they pop in reverse. Both
  // spacings must be set before the string is shown, since the run takes the text state as it
  // stands then.
  rec->textState.charSpacing = PEContRdToFixed(s->operands.PopNumber());
  rec->textState.wordSpacing = PEContRdToFixed(s->operands.PopNumber());
  rec->textState.flags |= 0x1 | 0x2;
  PEContRdOpNextLine(s);
  PEContRdShowText(s, 0, bytes);
}

// Numbers add up in textDisplacement until the next string uses them. One after the last string
// stays pending for a later array, unless a line move or a new matrix clears it.
void PEContRdOpShowArray(_t_PDEState* s) {
  FullStateRec* rec = s->current;
  // Numbers are thousandths of the font size, and horizontal writing also applies the scaling
  // percentage. At size 12 and 100 percent, -250 moves the pen by 250 * 12 / 1000 = 3; at 50
  // percent, by 1.5.
  double scale = ASFixedToDouble(rec->textState.fontSize);
  if (rec->font && !PDEFontGetWMode(reinterpret_cast<PDEFont>(rec->font)))
    scale *= ASFixedToDouble(rec->textState.hScale) / 100;
  const CosObj array = s->operands.PopArray();
  struct Destroy {
    CosObj array;
    ~Destroy() {
      // The destructor may run while a raise is unwinding, so an error from the destroy call must
      // not escape it.
      if (!CosObjIsNull(array)) ASCatchToCode([&] { CosObjDestroyDeep(array); });
    }
  } destroy{array};
  const ASInt32 count = CosArrayLength(array);
  for (ASInt32 i = 0; i < count; ++i) {
    const CosObj item = CosArrayGet(array, i);
    switch (CosObjGetType(item)) {
      case CosInteger:
        rec->textDisplacement -= CosIntegerValue(item) * scale / 1000;
        break;
      case CosReal:
        rec->textDisplacement -= CosFloatValue(item) * scale / 1000;
        break;
      case CosString: {
        ASInt32 length = 0;
        const char* text = CosStringValue(item, &length);
        PEContRdShowText(s, rec->textDisplacement,
                         std::string(text, static_cast<size_t>(length > 0 ? length : 0)));
        rec->textDisplacement = 0;
        break;
      }
      default:
        ASRaise(kPEContRdWrongOperand);
    }
  }
}

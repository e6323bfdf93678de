// The content reader's paths and clipping: segments gathered in the state's word buffer with
// move-to folding, painting into path elements, the pending clip rule, and the clip
// bookkeeping other handlers share (copy-on-write, attaching, committing clip text).
#include <cstring>

#include "editing/pde_clip.h"
#include "editing/pde_path.h"
#include "editing/reader/pe_contrd_private.h"

namespace {

// Gathers path segments as 32-bit words in one buffer on the state, then turns that buffer into a
// painted element, a clip member or both. Segments must come first and the painting last, since
// the painting reads the gathered words, the current matrix and the pending clip rule, then
// empties the buffer. A record may change its clip in place only while clipOwned is set and
// clipShared is clear; otherwise the clip is copied first.
constexpr ASUns32 kMoveToBytes = 12;

void GrowPathBuffer(_t_PDEState* s, ASUns32 needed) {
  ASUns64 capacity = s->pathCapacity;
  while (capacity < needed) {
    const ASUns64 whole = capacity & ~static_cast<ASUns64>(3);
    if (whole < 4096) {
      capacity += 1024;
    } else {
      // The step is the smallest power of two, at least 2048, that exceeds a quarter of the size:
      // 4096 bytes grow by 2048, 16384 by 8192.
      ASUns64 step = 2048;
      while (step <= whole / 4) step <<= 1;
      capacity += step;
    }
  }
  if (capacity > 0x7FFFFFFF) ASRaise(kASErrNoMemory);
  s->pathBuffer = static_cast<ASUns8*>(ASReallocOrRaise(s->pathBuffer, capacity));
  s->pathCapacity = static_cast<ASUns32>(capacity);
}

void ShrinkPathBuffer(_t_PDEState* s) {
  s->pathLength = 0;
  s->trailingMove = 0;
  if (s->pathCapacity <= kPEContRdPathKeep) return;
  void* smaller = nullptr;
  // Shrinking is optional: if it raises, the error is dropped and the larger buffer stays in use
  // with its capacity.
  ASCatchToCode([&] { smaller = ASReallocOrRaise(s->pathBuffer, kPEContRdPathKeep); });
  if (!smaller) return;
  s->pathBuffer = static_cast<ASUns8*>(smaller);
  s->pathCapacity = kPEContRdPathKeep;
}

}  // namespace

void PEContRdAddPathSegment(_t_PDEState* s, ASInt32 opcode, ASInt32 operandCount) {
  if (s->operands.Size() < operandCount) ASRaise(kPEContRdTooFewPathOperands);
  if (opcode == kPDEMoveTo) {
    // A move-to right after a move-to replaces it.
    if (s->trailingMove && s->pathLength >= kMoveToBytes)
      s->pathLength -= kMoveToBytes;
    else
      s->trailingMove = 1;
  } else {
    s->trailingMove = 0;
  }
  const ASUns32 bytes = 4 * static_cast<ASUns32>(1 + operandCount);
  // Comparing the free space avoids a sum that could wrap; pathLength never exceeds pathCapacity.
  if (s->pathCapacity - s->pathLength < bytes) GrowPathBuffer(s, s->pathLength + bytes);
  // Room for the opcode and six operands, so operandCount must not exceed 6.
  ASInt32 words[7];
  words[0] = opcode;
  // The last operand is on top, so filling from the end restores written order: for "10 20 m",
  // words[2] gets 20 and then words[1] gets 10.
  for (ASInt32 i = operandCount; i >= 1; --i)
    words[i] = PEContRdToFixed(s->operands.PopNumber());
  std::memcpy(s->pathBuffer + s->pathLength, words, bytes);
  s->pathLength += bytes;
}

void PEContRdPaintPath(_t_PDEState* s, ASUns32 paintOp) {
  FullStateRec* rec = s->current;
  if (paintOp != 0 || rec->pendingClipRule == 0) PEContRdMarkPainted(s);
  // A move-to that nothing follows is dropped, but a path made of a single move-to (12 bytes) is
  // kept.
  if (s->trailingMove && s->pathLength > kMoveToBytes) {
    s->pathLength -= kMoveToBytes;
    s->trailingMove = 0;
  }
  if (s->pathLength == 0) return;
  const ASInt32 rule = rec->pendingClipRule;
  PDEObject path = nullptr;
  PDEObject clipPath = nullptr;
  try {
    path = PDEPathCreate();
    PDEPathSetData(path, reinterpret_cast<const ASInt32*>(s->pathBuffer), s->pathLength);
    ASFixedMatrix matrix;
    PEMatrixToFixed(&matrix, &rec->ctm);
    PDEElementSetMatrix(path, &matrix);
    if (paintOp != 0 || rule == 0) {
      PDEElementSetGState(path, &rec->gstate, sizeof rec->gstate);
      PDEPathSetPaintOp(path, paintOp);
      PEContRdAttachClip(s, path);
      PEContRdAddElem(s, path);
      s->lastAction = kPELastElement;
    }
    if (rule != 0) {
      for (PEContRdPending* record : s->pending) record->clipChanged = 1;
      // The painted element keeps its own state; the clip gets a copy without one.
      clipPath = paintOp != 0 ? PDEElementCopy(path, kPDEElementCopyNoGState) : path;
      if (clipPath == path) PDEAddRef(clipPath);
      PDEPathSetPaintOp(clipPath, static_cast<ASUns32>(rule));
      // Attaching the clip to the painted element marked it shared, so this makes a copy and the
      // element is not clipped by its own path.
      PEContRdOwnClip(s);
      PDEClipAddElem(rec->clip, kASListAppend, clipPath);
      s->lastAction = kPELastClip;
    }
  } catch (...) {
    if (clipPath) ASCatchToCode([&] { PDERelease(clipPath); });
    if (path) ASCatchToCode([&] { PDERelease(path); });
    rec->pendingClipRule = 0;
    ShrinkPathBuffer(s);
    throw;
  }
  if (clipPath) PDERelease(clipPath);
  PDERelease(path);
  rec->pendingClipRule = 0;
  ShrinkPathBuffer(s);
}

void PEContRdOwnClip(_t_PDEState* s) {
  FullStateRec* rec = s->current;
  if (rec->clipOwned && !rec->clipShared) return;
  // Copying comes before any change to the record, so a raise here leaves the old clip and flags
  // in place.
  PDEClip copy = PDEClipCopy(rec->clip, 0);
  PDEClip old = rec->clip;
  rec->clip = copy;
  rec->clipOwned = 1;
  rec->clipShared = 0;
  PDERelease(old);
}

void PEContRdAttachClip(_t_PDEState* s, PDEObject element) {
  FullStateRec* rec = s->current;
  if (PDEClipGetNumElems(rec->clip) == 0) return;
  PDEElementSetClip(element, rec->clip);
  // The element now holds the same clip, so the next change must go to a copy.
  rec->clipShared = 1;
}

void PEContRdCommitClipText(_t_PDEState* s) {
  FullStateRec* rec = s->current;
  PDEObject text = rec->pendingClipText;
  if (!text) return;
  // PEContRdPaintPath sets kPELastClip right after owning the clip, so the check is skipped while
  // that is still the last action.
  if (s->lastAction != kPELastClip) PEContRdOwnClip(s);
  PDEClipAddElem(rec->clip, kASListAppend, text);
  rec->pendingClipText = nullptr;
  PDERelease(text);
}

void PEContRdNoteNonPainting(_t_PDEState* s) {
  // Waiting clip text goes in first, so that the recorded position counts it.
  PEContRdCommitClipText(s);
  PEContRdLevel* level = PEContRdInnermostLevel(s);
  level->clipPositions.push_back(PEContRdClipPos{PDEClipGetNumElems(s->current->clip), -1});
}

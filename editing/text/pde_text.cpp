// Text elements: the run list, run and character addressing, the accessors that forward to the
// runs, the per-run setters and the element's methods.
#include "editing/text/pde_text.h"

#include <algorithm>
#include <cstdio>

#include "editing/pde_clip.h"
#include "support/core/as_containers.h"

namespace {

PDETextItem TextRunAt(PDETextRec* rec, ASInt32 index) {
  return static_cast<PDETextItem>(ASListGetItem(rec->runs, index));
}

void TextDestroy(PDEObject object) {
  auto* rec = reinterpret_cast<PDETextRec*>(object);
  // The test covers an element whose list was not made, as when ASListNew raises in PDETextCreate
  // and the element is released. The field is cleared first, so nothing reached through a release
  // sees a list that is being taken apart.
  if (ASList* runs = rec->runs) {
    rec->runs = nullptr;
    for (ASInt32 i = 0; i < ASListCount(runs); ++i) {
      PDETextItem run = static_cast<PDETextItem>(ASListGetItem(runs, i));
      // The catch is per run, so a raise from one release does not keep the other runs, the list
      // and the element from being freed.
      ASCatchToCode([&] { PDERelease(run); });
    }
    ASListDestroy(runs);
  }
  PDEElementFree(object);
}

// Unions the boxes of the runs and stores the result in the element's own bbox too, so the call
// writes to the element as well as to the caller's rectangle. Without runs both become zero.
void TextGetBBoxMethod(PDEObject object, ASFixedRect* box) {
  PDETextRec* rec = PDETextCheck(object);
  const ASInt32 n = ASListCount(rec->runs);
  if (n == 0) {
    *box = ASFixedRect{0, 0, 0, 0};
    rec->element.bbox = *box;
    return;
  }
  ASFixedRect all{};
  for (ASInt32 i = 0; i < n; ++i) {
    ASFixedRect one;
    PDETextItemGetBBox(TextRunAt(rec, i), kPDETextItemWhole, kPDETextItemFontBox, &one);
    // The min and max below need left <= right and bottom <= top.
    ASFixedRectNormalize(&one);
    // The first box seeds the union. Starting from the zeroed rectangle would pull the origin in:
    // a lone run from 100 to 200 would come out as 0 to 200.
    if (i == 0) {
      all = one;
    } else {
      all.left = std::min(all.left, one.left);
      all.bottom = std::min(all.bottom, one.bottom);
      all.right = std::max(all.right, one.right);
      all.top = std::max(all.top, one.top);
    }
  }
  rec->element.bbox = all;
  *box = all;
}

PDEObject TextCopyMethod(PDEObject object, ASUns32 flags) {
  PDETextRec* rec = PDETextCheck(object);
  PDEText copy = PDETextCreate();
  try {
    PDETextRec* out = PDETextCheck(copy);
    for (ASInt32 i = 0; i < ASListCount(rec->runs); ++i) {
      // The copied run comes with a reference held here and PDETextInsertRunAt adds the list's
      // own. Ours is dropped on both paths, which leaves the new element's list holding the run.
      PDETextItem run = PDETextItemCopy(TextRunAt(rec, i), flags);
      try {
        PDETextInsertRunAt(copy, kASListAppend, run);
      } catch (...) {
        PDERelease(run);
        throw;
      }
      PDERelease(run);
    }
    // The clip is carried over only on request. The box is taken as stored, not worked out again
    // from the copied runs.
    if (flags & kPDEElementCopyClipping) PDEElementSetClip(copy, rec->element.clip);
    out->element.bbox = rec->element.bbox;
  } catch (...) {
    PDERelease(copy);
    throw;
  }
  return copy;
}

ASBool TextEnumResourcesMethod(PDEObject object, PDEElementEnumResourcesProc proc,
                               void* clientData) {
  PDETextRec* rec = PDETextCheck(object);
  // The first 0 from a run ends the walk, and the clip is then not visited. Without a clip a full
  // walk gives 1.
  for (ASInt32 i = 0; i < ASListCount(rec->runs); ++i)
    if (!PDETextItemEnumResources(TextRunAt(rec, i), object, proc, clientData)) return 0;
  PDEClip clip = rec->element.clip;
  return clip ? PDEClipEnumResources(clip, proc, clientData) : 1;
}

ASBool TextDumpMethod(PDEObject object, ASInt32 depth, PDEDumpProc proc, void* clientData) {
  PDETextRec* rec = PDETextCheck(object);
  char line[64];
  std::snprintf(line, sizeof line, "Num elems: %ld {", static_cast<long>(ASListCount(rec->runs)));
  if (proc) proc(object, line, clientData);
  for (ASInt32 i = 0; i < ASListCount(rec->runs); ++i)
    PDETextItemDump(TextRunAt(rec, i), proc, clientData);
  char close[] = "}";
  // What the runs and the opening line returned is dropped. The result comes from the closing
  // line, or from the clip's dump when that follows.
  ASBool result = proc ? proc(object, close, clientData) : 0;
  // Depth 1 stops before the clip, other depths go down by one. A start at 0 hands on -1, so this
  // test sets no limit for it. The runs are dumped at any depth.
  if (depth != 1 && rec->element.clip)
    result = PDEObjectDump(rec->element.clip, depth - 1, proc, clientData);
  return result;
}

const PDETypeMethodTable kTextMethods = {.PDEMethodDestroy = TextDestroy,
                                         .PDEMethodDump = TextDumpMethod,
                                         .PDEMethodCopy = TextCopyMethod,
                                         .PDEMethodEnumResources = TextEnumResourcesMethod,
                                         .PDEMethodGetBBox = TextGetBBoxMethod};

// The run and the character offset in it (-1 by run).
PDETextItem TextFind(PDEText text, ASUns32 flags, ASInt32 index, ASInt32* offset) {
  // As the run is asked for, PDETextLocate makes its full checks: a bad index or a missing flag
  // raises and does not come back as null.
  PDETextItem run = nullptr;
  PDETextLocate(text, flags, index, &run, nullptr, offset);
  return run;
}

PDETextItem TextRunOnly(PDEText text, ASInt32 runIndex) { return PDETextGetRun(text, runIndex); }

// A divisor of 0, from a font size or horizontal scale of 0, leaves the value as it is.
ASFixed TextDivide(double value, double by) {
  if (by == 0) return ASFloatToFixed(value);
  return ASFloatToFixed(value / by);
}

}  // namespace

PDETextRec* PDETextCheck(const void* text) {
  return reinterpret_cast<PDETextRec*>(PDECheckText(text));
}

// ---- Element and runs ----

PDEText PDETextCreate() {
  PDEText text =
      PDEElementNew(kPDEText, sizeof(PDETextRec), &kTextMethods, nullptr, ASFixedRect{0, 0, 0, 0});
  try {
    reinterpret_cast<PDETextRec*>(text)->runs = ASListNew(1);
  } catch (...) {
    PDERelease(text);
    throw;
  }
  return text;
}

ASInt32 PDETextGetNumRuns(PDEText text) { return ASListCount(PDETextCheck(text)->runs); }

PDETextItem PDETextGetRun(PDEText text, ASInt32 runIndex) {
  PDETextRec* rec = PDETextCheck(text);
  if (runIndex < 0 || runIndex >= ASListCount(rec->runs)) ASRaise(kASErrBadParm);
  return TextRunAt(rec, runIndex);
}

void PDETextInsertRunAt(PDEText text, ASInt32 position, PDETextItem run) {
  PDETextRec* rec = PDETextCheck(text);
  PDETextItemCheck(run);
  // The reference is taken before the list holds the run and given back if the insertion raises,
  // so list entries and references stay matched. The caller keeps its own reference.
  PDEAddRef(run);
  try {
    ASListInsertAt(rec->runs, position, run);
  } catch (...) {
    PDERelease(run);
    throw;
  }
}

ASInt32 PDETextGetNumChars(PDEText text) {
  PDETextRec* rec = PDETextCheck(text);
  // Summed in 64 bits and capped: two runs of 0x40000000 characters add up to 0x80000000 and give
  // 0x7FFFFFFF.
  ASInt64 total = 0;
  for (ASInt32 i = 0; i < ASListCount(rec->runs); ++i)
    total += PDETextItemGetNumChars(TextRunAt(rec, i));
  return total > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<ASInt32>(total);
}

ASInt32 PDETextRunGetNumChars(PDEText text, ASInt32 runIndex) {
  return PDETextItemGetNumChars(PDETextGetRun(text, runIndex));
}

ASInt32 PDETextGetFirstCharOfRun(PDEText text, ASInt32 runIndex) {
  PDETextRec* rec = PDETextCheck(text);
  if (runIndex < 0 || runIndex >= ASListCount(rec->runs)) ASRaise(kASErrBadParm);
  // Adds up the runs before this one. With runs of 3, 4 and 2 characters, run 2 starts at
  // character 7.
  ASInt32 first = 0;
  for (ASInt32 i = 0; i < runIndex; ++i) first += PDETextItemGetNumChars(TextRunAt(rec, i));
  return first;
}

ASInt32 PDETextGetRunOfChar(PDEText text, ASInt32 charIndex) {
  // The -1 does not reach the caller: an index outside the text raises in PDETextLocate.
  ASInt32 runIndex = -1;
  PDETextLocate(text, kPDETextChar, charIndex, nullptr, &runIndex, nullptr);
  return runIndex;
}

// The answer is the identity for any flags and index; neither is looked at.
void PDETextGetElemMatrix(PDEText text, ASUns32, ASInt32, ASFixedMatrix* out) {
  PDETextCheck(text);
  if (!out) ASRaise(kASErrBadParm);
  *out = kPDEIdentity;
}

void PDETextLocate(PDEText text, ASUns32 flags, ASInt32 index, PDETextItem* run, ASInt32* runIndex,
                   ASInt32* offset) {
  PDETextRec* rec = PDETextCheck(text);
  if (!run && !runIndex && !offset) return;
  if (index < 0) ASRaise(kASErrBadParm);
  const ASInt32 count = ASListCount(rec->runs);
  ASInt32 at = -1, inside = -1;
  // The run flag wins when both flags are set, and the offset then stays -1, which the accessors
  // read as "the whole run".
  if (flags & kPDETextRun) {
    if (index >= count) ASRaise(kASErrBadParm);
    at = index;
  } else if (flags & kPDETextChar) {
    // What is left of the index shrinks run by run. With runs of 3 and 4 characters, index 5
    // leaves 2 after the first run and gives run 1, offset 2. A run without characters is passed
    // over, since nothing left is below 0.
    ASInt32 left = index;
    for (ASInt32 i = 0; i < count; ++i) {
      const ASInt32 n = PDETextItemGetNumChars(TextRunAt(rec, i));
      if (left < n) {
        at = i;
        inside = left;
        break;
      }
      left -= n;
    }
    // Reached with -1 when the index is at or past the total, so the position just after the last
    // character is refused too.
    if (at < 0) ASRaise(kASErrBadParm);
  } else {
    ASRaise(kASErrBadParm);
  }
  // Outputs are written only after the checks, so a raise leaves the caller's variables as they
  // were.
  if (run) *run = TextRunAt(rec, at);
  if (runIndex) *runIndex = at;
  if (offset) *offset = inside;
}

// ---- Accessors by (flags, index) ----

void PDETextGetBBox(PDEText text, ASUns32 flags, ASInt32 index, ASFixedRect* out) {
  if (!out) ASRaise(kASErrBadParm);
  ASInt32 offset = -1;
  PDETextItem run = TextFind(text, flags, index, &offset);
  PDETextItemGetBBox(run, offset, flags & kPDETextFontBox, out);
}

void PDETextGetQuad(PDEText text, ASUns32 flags, ASInt32 index, ASFixedQuad* out) {
  if (!out) ASRaise(kASErrBadParm);
  ASInt32 offset = -1;
  PDETextItem run = TextFind(text, flags, index, &offset);
  PDETextItemGetQuad(run, offset, flags & kPDETextFontBox, out);
}

void PDETextGetGState(PDEText text, ASUns32 flags, ASInt32 index, PDEGraphicState* out,
                      ASUns32 size) {
  PDETextItemGetGState(TextFind(text, flags, index, nullptr), out, size);
}

PDEFont PDETextGetFont(PDEText text, ASUns32 flags, ASInt32 index) {
  return PDETextItemGetFont(TextFind(text, flags, index, nullptr));
}

void PDETextGetTextState(PDEText text, ASUns32 flags, ASInt32 index, PDETextState* out,
                         ASUns32 size) {
  PDETextItemGetTextStateUnitSize(TextFind(text, flags, index, nullptr), out, size);
}

void PDETextGetTextStateRecord(PDEText text, ASUns32 flags, ASInt32 index, PDETextState* out,
                               ASUns32 size) {
  PDETextItemGetTextState(TextFind(text, flags, index, nullptr), out, size);
}

void PDETextGetMatrix(PDEText text, ASUns32 flags, ASInt32 index, ASFixedMatrix* out) {
  if (!out) ASRaise(kASErrBadParm);
  ASInt32 offset = -1;
  PDETextItem run = TextFind(text, flags, index, &offset);
  // By run the matrix is that of the character at offset 0.
  PDETextItemGetMatrixAt(run, offset < 0 ? 0 : offset, out);
}

void PDETextGetStrokeMatrix(PDEText text, ASUns32 flags, ASInt32 index, ASFixedMatrix* out) {
  PDETextItemGetTextMatrix(TextFind(text, flags, index, nullptr), out);
}

// Returns the byte count whether or not there is a buffer, so a call with null gives the size to
// allocate. By character, the bytes lie between two neighbouring offsets: in a run of two-byte
// codes, offset 2 gives bytes 4 and 5.
ASInt32 PDETextGetText(PDEText text, ASUns32 flags, ASInt32 index, ASUns8* buffer) {
  ASInt32 offset = -1;
  PDETextItem run = TextFind(text, flags, index, &offset);
  if (offset < 0) {
    const ASInt32 length = PDETextItemGetTextLen(run);
    if (buffer) PDETextItemGetText(run, buffer, static_cast<ASUns32>(length));
    return length;
  }
  const ASInt32 from = PDETextItemGetByteOffset(run, offset);
  const ASInt32 to = PDETextItemGetByteOffset(run, offset + 1);
  if (buffer && to > from) std::copy(run->bytes + from, run->bytes + to, buffer);
  return to - from;
}

ASInt32 PDETextGetTextLength(PDEText text, ASUns32 flags, ASInt32 index) {
  return PDETextGetText(text, flags, index, nullptr);
}

namespace {

// Advance of the whole run (from 0, count -1) or of one character. The run is handed back too,
// because the callers need its text state or matrix.
PDEDoublePoint TextAdvanceOf(PDEText text, ASUns32 flags, ASInt32 index, PDETextItem* run) {
  ASInt32 offset = -1;
  *run = TextFind(text, flags, index, &offset);
  PDEDoublePoint advance;
  if (offset < 0)
    PDETextItemGetAdvance(*run, 0, -1, &advance);
  else
    PDETextItemGetAdvance(*run, offset, 1, &advance);
  return advance;
}

}  // namespace

void PDETextGetAdvance(PDEText text, ASUns32 flags, ASInt32 index, ASFixedPoint* out) {
  if (!out) ASRaise(kASErrBadParm);
  PDETextItem run = nullptr;
  const PDEDoublePoint advance = TextAdvanceOf(text, flags, index, &run);
  PDETextState state;
  PDETextItemGetTextState(run, &state, sizeof state);
  // Takes the font size, and across also the horizontal scale in percent, out of the advance. With
  // size 12 and scale 50, an advance of 3 across becomes 3 / (12 * 0.5) = 0.5.
  const double size = ASFixedToDouble(state.fontSize);
  const double scale = ASFixedToDouble(state.hScale) / 100;
  out->h = TextDivide(advance.x, size * scale);
  out->v = TextDivide(advance.y, size);
}

void PDETextGetAdvanceScaled(PDEText text, ASUns32 flags, ASInt32 index, ASFixedPoint* out) {
  if (!out) ASRaise(kASErrBadParm);
  PDETextItem run = nullptr;
  PDEDoublePoint advance = TextAdvanceOf(text, flags, index, &run);
  if (flags & kPDETextPageSpace) {
    // An advance is a distance, so only the linear part of the matrix applies and the translation
    // stays out.
    const PDEDoubleMatrix& m = run->matrix;
    advance = {m.a * advance.x + m.c * advance.y, m.b * advance.x + m.d * advance.y};
  }
  out->h = ASFloatToFixed(advance.x);
  out->v = ASFloatToFixed(advance.y);
}

ASBool PDETextIsAtPoint(PDEText text, ASUns32 flags, ASInt32 index, ASFixed x, ASFixed y) {
  ASFixedRect box;
  PDETextGetBBox(text, flags, index, &box);
  ASFixedRectNormalize(&box);
  // Points on an edge count as inside.
  return x >= box.left && x <= box.right && y >= box.bottom && y <= box.top ? 1 : 0;
}

ASBool PDETextIsAtRect(PDEText text, ASUns32 flags, ASInt32 index, const ASFixedRect* rect) {
  if (!rect) ASRaise(kASErrBadParm);
  // Works on a copy, so that normalizing does not change the caller's rectangle. Boxes that only
  // touch count as meeting.
  ASFixedRect box, r = *rect;
  PDETextGetBBox(text, flags, index, &box);
  ASFixedRectNormalize(&box);
  ASFixedRectNormalize(&r);
  return box.left <= r.right && box.right >= r.left && box.bottom <= r.top && box.top >= r.bottom
             ? 1
             : 0;
}

void PDETextReplaceText(PDEText text, ASUns32 flags, ASInt32 index, const ASUns8* bytes,
                        ASInt32 length) {
  ASInt32 offset = -1;
  PDETextItem run = TextFind(text, flags, index, &offset);
  // By run the bytes replace the whole text of the run, by character only those of the one
  // character.
  if (offset < 0)
    PDETextItemSetText(run, bytes, length);
  else
    PDETextItemReplaceBytesAt(run, offset, bytes, length);
}

// ---- Per-run setters ----

void PDETextRunSetGState(PDEText text, ASInt32 runIndex, const PDEGraphicState* state,
                         ASUns32 size) {
  // These setters change the run object itself, which the list holds by pointer, so another holder
  // of the same run sees the change.
  PDETextItemSetGState(TextRunOnly(text, runIndex), state, size);
}

void PDETextRunSetFont(PDEText text, ASInt32 runIndex, PDEFont font) {
  // The run index is checked before the font, and both before the run is changed.
  PDETextItem run = TextRunOnly(text, runIndex);
  PDECheckFont(font);
  PDETextItemSetFont(run, font);
}

void PDETextRunSetTextState(PDEText text, ASInt32 runIndex, const PDETextState* state,
                            ASUns32 size) {
  PDETextItemSetTextStateKeepMatrix(TextRunOnly(text, runIndex), state, size);
}

void PDETextRunSetTextStateRecord(PDEText text, ASInt32 runIndex, const PDETextState* state,
                                  ASUns32 size) {
  PDETextItemSetTextState(TextRunOnly(text, runIndex), state, size);
}

void PDETextRunSetMatrix(PDEText text, ASInt32 runIndex, const ASFixedMatrix* matrix) {
  PDETextItemSetMatrix(TextRunOnly(text, runIndex), matrix);
}

void PDETextRunSetMatrixOnly(PDEText text, ASInt32 runIndex, const ASFixedMatrix* matrix) {
  PDETextItemSetTextMatrixOnly(TextRunOnly(text, runIndex), matrix);
}

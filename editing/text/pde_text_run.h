// Text runs: one string shown with one font, one text state, one graphic state and one text
// matrix, with optional pen, line and kerning offsets, per-glyph positions and replacement text.
// The text element keeps a list of them and forwards its per-run and per-character queries here.
#pragma once

#include "editing/fonts/pde_font.h"
#include "editing/pde_element.h"

// The text state as callers pass it: flags and render mode plain, the rest 16.16 fixed.
struct PDETextState {
  ASUns32 flags;  // bits 0-2 the caller's, bit 3 widths scale with the font size
  ASFixed charSpacing;
  ASFixed wordSpacing;
  ASInt32 renderMode;
  ASFixed fontSize;
  ASFixed hScale;  // percent
  ASFixed textRise;
};
static_assert(sizeof(PDETextState) == 28, "the text state keeps its seven words");

enum : ASUns32 { kPDETextStateLowFlags = 0x7, kPDETextStateScaledWidths = 0x8 };

struct PDEDoubleMatrix {
  double a, b, c, d, e, f;
};
struct PDEDoublePoint {
  double x, y;
};
// The matrix mapping through first, then second.
PDEDoubleMatrix PDEDoubleMatrixConcat(const PDEDoubleMatrix& first, const PDEDoubleMatrix& second);

struct PDETextItemRec {
  _t_PDEObject header;
  PDEDoubleMatrix matrix;
  // Drawn at the matrix translated (in text space) by the sum of the three.
  PDEDoublePoint lineOffset;
  PDEDoublePoint penOffset;
  PDEDoublePoint kernOffset;
  ASInt16 explicitOffsets;        // 1 when made with all three offsets given
  const PDEGraphicState* gstate;  // the bytes of a shared block, or null
  PDETextState* textState;        // null: the defaults
  PDEFont font;                   // one reference
  ASUns8* bytes;
  ASInt32 length;
  ASInt32 allocated;
  ASFixedRect bbox;  // whole-run box; left is kPDEStaleLeft while it must be computed again
  ASInt32 numChars;  // -1 while unknown
  ASInt32 glyphCount;
  ASInt32* glyphOffsets;  // glyphCount + 1 byte offsets, relative to the first
  PDEDoublePoint* glyphPositions;
  ASUns32* actualText;  // code points ended by 0, or null
};
using PDETextItem = PDETextItemRec*;

// The whole run where an operation takes a character index.
constexpr ASInt32 kPDETextItemWhole = -1;
// Bounding boxes: the font box and the advance of all but the last character (else a box of no
// width widened by the whole advance).
constexpr ASUns32 kPDETextItemFontBox = 0x8;

// 0x40100002 unless a live run.
PDETextItem PDETextItemCheck(const void* run);

// ---- Creation and copy ----
// Bytes, a non-zero length and the matrix are required (0x40000003).
PDETextItem PDETextItemCreate(const ASUns8* bytes, ASInt32 length, PDEFont font,
                              const PDEGraphicState* gstate, ASUns32 gstateSize,
                              const PDETextState* textState, ASUns32 textStateSize,
                              const ASFixedMatrix* matrix);
struct PDETextItemParams {
  const ASUns8* bytes = nullptr;
  ASInt32 length = 0;
  PDEFont font = nullptr;
  const PDEGraphicState* gstate = nullptr;
  ASUns32 gstateSize = 0;
  const PDETextState* textState = nullptr;
  ASUns32 textStateSize = 0;
  const PDEDoubleMatrix* matrix = nullptr;
  const PDEDoublePoint* lineOffset = nullptr;  // each null for none
  const PDEDoublePoint* penOffset = nullptr;
  const PDEDoublePoint* kernOffset = nullptr;
  ASInt32 glyphCount = 0;
  const ASInt32* glyphOffsets = nullptr;  // glyphCount + 1 offsets into the bytes
  const PDEDoublePoint* glyphPositions = nullptr;
  const ASUns32* actualText = nullptr;
  ASInt32 actualTextCount = 0;
};
// The full form: copies everything. A font of two-byte identity codes stores each byte's glyph
// from the font's engine instance as a big-endian 16-bit code.
PDETextItem PDETextItemNew(const PDETextItemParams& params);
// Flag bit 0 leaves out the graphic state.
PDETextItem PDETextItemCopy(PDETextItem run, ASUns32 flags);

// ---- Accessors ----
PDEFont PDETextItemGetFont(PDETextItem run);
ASInt32 PDETextItemGetTextLen(PDETextItem run);
// Copies at most size bytes; answers the run's length.
ASInt32 PDETextItemGetText(PDETextItem run, ASUns8* buffer, ASUns32 size);
// 0x40000003 when the run has none.
void PDETextItemGetGState(PDETextItem run, PDEGraphicState* out, ASUns32 size);
void PDETextItemGetTextState(PDETextItem run, PDETextState* out, ASUns32 size);
void PDETextItemGetTextStateUnitSize(PDETextItem run, PDETextState* out, ASUns32 size);
ASInt32 PDETextItemGetNumChars(PDETextItem run);
ASInt32 PDETextItemGetByteOffset(PDETextItem run, ASInt32 index);
// The text matrix alone, without the offsets.
void PDETextItemGetTextMatrix(PDETextItem run, ASFixedMatrix* out);
// Text matrix translated by the offsets and the advance of the characters before the index
// (0 .. character count).
void PDETextItemGetMatrixAt(PDETextItem run, ASInt32 index, ASFixedMatrix* out);
void PDETextItemGetMatrixAtD(PDETextItem run, ASInt32 index, PDEDoubleMatrix* out);
// a = size × scaling / 100, d = size, f = rise; identity without a text state.
void PDETextItemGetTextSpaceMatrix(PDETextItem run, PDEDoubleMatrix* out);
// Advance of count characters from start (count < 0: to the end) under the text state.
void PDETextItemGetAdvance(PDETextItem run, ASInt32 start, ASInt32 count, PDEDoublePoint* out);

// ---- Changes (each makes the cached box stale) ----
void PDETextItemSetFont(PDETextItem run, PDEFont font);
void PDETextItemSetGState(PDETextItem run, const PDEGraphicState* state, ASUns32 size);
// Null frees the stored state; render mode modulo 4 (sign kept), size 0 is 1, scaling 0 is 100.
void PDETextItemSetTextState(PDETextItem run, const PDETextState* state, ASUns32 size);
// Clears the offsets.
void PDETextItemSetMatrix(PDETextItem run, const ASFixedMatrix* matrix);
void PDETextItemSetMatrixD(PDETextItem run, const PDEDoubleMatrix* matrix);
// Keeps the offsets.
void PDETextItemSetTextMatrixOnly(PDETextItem run, const ASFixedMatrix* matrix);
void PDETextItemSetText(PDETextItem run, const ASUns8* bytes, ASInt32 length);
void PDETextItemReplaceBytesAt(PDETextItem run, ASInt32 index, const ASUns8* bytes, ASInt32 length);
void PDETextItemRemoveChars(PDETextItem run, ASInt32 index, ASInt32 count);
void PDETextItemResetToUnitSize(PDETextItem run);
void PDETextItemSetTextStateKeepMatrix(PDETextItem run, const PDETextState* state, ASUns32 size);

// ---- Geometry ----
// index kPDETextItemWhole for the run; flags kPDETextItemFontBox.
void PDETextItemGetBBox(PDETextItem run, ASInt32 index, ASUns32 flags, ASFixedRect* out);
void PDETextItemGetQuad(PDETextItem run, ASInt32 index, ASUns32 flags, ASFixedQuad* out);

// ---- Split, resources, dump ----
// Cuts at character index (0 < index < count); the tail comes back with one reference.
PDETextItem PDETextItemSplit(PDETextItem run, ASInt32 index);
ASBool PDETextItemEnumResources(PDETextItem run, PDEElement element,
                                PDEElementEnumResourcesProc proc, void* clientData);
ASBool PDETextItemDump(PDETextItem run, PDEDumpProc proc, void* clientData);

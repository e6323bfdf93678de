// Text elements: an ordered list of runs addressed by run or by character over the whole element,
// the accessors that forward to the run, the per-run setters and the editing of the run list
// (inserting with a cut, splitting, removing, and adding text or glyphs by font kind).
#pragma once

#include "editing/text/pde_text_run.h"

struct ASList;
using PDEText = PDEObject;

struct PDETextRec {
  PDEElementRec element;  // the matrix stays identity
  ASList* runs;           // of PDETextItem, one reference each
};

// Addressing flags.
enum : ASUns32 {
  kPDETextRun = 0x1,        // the index is a run index
  kPDETextChar = 0x2,       // the index is a character index over the whole element
  kPDETextPageSpace = 0x4,  // advances mapped through the run's matrix
  kPDETextFontBox = 0x8,    // passed on to the run's box
};

// 0x40100002 unless a live text element.
PDETextRec* PDETextCheck(const void* text);

// ---- Element and runs ----
PDEText PDETextCreate();
ASInt32 PDETextGetNumRuns(PDEText text);
// Borrowed; 0x40000003 outside 0 .. count - 1.
PDETextItem PDETextGetRun(PDEText text, ASInt32 runIndex);
// At that list position (clamped), with one reference.
void PDETextInsertRunAt(PDEText text, ASInt32 position, PDETextItem run);
ASInt32 PDETextGetNumChars(PDEText text);
ASInt32 PDETextRunGetNumChars(PDEText text, ASInt32 runIndex);
ASInt32 PDETextGetFirstCharOfRun(PDEText text, ASInt32 runIndex);
ASInt32 PDETextGetRunOfChar(PDEText text, ASInt32 charIndex);
void PDETextGetElemMatrix(PDEText text, ASUns32 flags, ASInt32 index, ASFixedMatrix* out);
// The run (borrowed), its index and the character's offset in it (-1 by run). Nothing is checked
// when all three outputs are null; a negative index raises 0x40000003.
void PDETextLocate(PDEText text, ASUns32 flags, ASInt32 index, PDETextItem* run, ASInt32* runIndex,
                   ASInt32* offset);

// ---- Accessors by (flags, index) ----
void PDETextGetBBox(PDEText text, ASUns32 flags, ASInt32 index, ASFixedRect* out);
void PDETextGetQuad(PDEText text, ASUns32 flags, ASInt32 index, ASFixedQuad* out);
void PDETextGetGState(PDEText text, ASUns32 flags, ASInt32 index, PDEGraphicState* out,
                      ASUns32 size);
PDEFont PDETextGetFont(PDEText text, ASUns32 flags, ASInt32 index);
// For font size 1: spacing divided by the size, render mode and flag bits 0-2 kept.
void PDETextGetTextState(PDEText text, ASUns32 flags, ASInt32 index, PDETextState* out,
                         ASUns32 size);
void PDETextGetTextStateRecord(PDEText text, ASUns32 flags, ASInt32 index, PDETextState* out,
                               ASUns32 size);
// By run: where the run is drawn (its text matrix with the offsets); by character: where the
// character is drawn.
void PDETextGetMatrix(PDEText text, ASUns32 flags, ASInt32 index, ASFixedMatrix* out);
// The run's own text matrix, without the offsets.
void PDETextGetStrokeMatrix(PDEText text, ASUns32 flags, ASInt32 index, ASFixedMatrix* out);
ASInt32 PDETextGetText(PDEText text, ASUns32 flags, ASInt32 index, ASUns8* buffer);
ASInt32 PDETextGetTextLength(PDEText text, ASUns32 flags, ASInt32 index);
void PDETextGetAdvance(PDEText text, ASUns32 flags, ASInt32 index, ASFixedPoint* out);
void PDETextGetAdvanceScaled(PDEText text, ASUns32 flags, ASInt32 index, ASFixedPoint* out);
ASBool PDETextIsAtPoint(PDEText text, ASUns32 flags, ASInt32 index, ASFixed x, ASFixed y);
ASBool PDETextIsAtRect(PDEText text, ASUns32 flags, ASInt32 index, const ASFixedRect* rect);
void PDETextReplaceText(PDEText text, ASUns32 flags, ASInt32 index, const ASUns8* bytes,
                        ASInt32 length);

// ---- Per-run setters ----
void PDETextRunSetGState(PDEText text, ASInt32 runIndex, const PDEGraphicState* state,
                         ASUns32 size);
void PDETextRunSetFont(PDEText text, ASInt32 runIndex, PDEFont font);
// The text state for font size 1; the run's matrix takes its old size and offsets.
void PDETextRunSetTextState(PDEText text, ASInt32 runIndex, const PDETextState* state,
                            ASUns32 size);
void PDETextRunSetTextStateRecord(PDEText text, ASInt32 runIndex, const PDETextState* state,
                                  ASUns32 size);
// Sets the text matrix and clears the offsets, so the run is drawn at the matrix.
void PDETextRunSetMatrix(PDEText text, ASInt32 runIndex, const ASFixedMatrix* matrix);
void PDETextRunSetMatrixOnly(PDEText text, ASInt32 runIndex, const ASFixedMatrix* matrix);

// ---- Editing ----
void PDETextSplitRun(PDEText text, ASInt32 charIndex);
void PDETextRemove(PDEText text, ASUns32 flags, ASInt32 index, ASInt32 count);
void PDETextRemoveRuns(PDEText text, ASInt32 runIndex, ASInt32 count);
// The run that was there, no longer held by the element (null when it is the same run).
PDETextItem PDETextReplaceRun(PDETextItem run, ASInt32 position, PDEText text);
// Inserts the run at (flags, index), cutting the run there in two; on failure the run list is
// as it was.
void PDETextInsertRunAtIndex(PDEText text, ASUns32 flags, ASInt32 index, PDETextItem run);

// Makes runs of the bytes by the font's kind (members of a composed font, a vertical font over
// a horizontal encoding: one run per character, else one run) and inserts them at the index.
// The text matrix is the position of the first character; the second matrix is not kept.
void PDETextAdd(PDEText text, ASUns32 flags, ASInt32 index, const ASUns8* bytes, ASInt32 length,
                PDEFont font, const PDEGraphicState* gstate, ASUns32 gstateSize,
                const PDETextState* textState, ASUns32 textStateSize,
                const PDEDoubleMatrix* textMatrix, const PDEDoubleMatrix* secondMatrix);
void PDETextAddFixed(PDEText text, ASUns32 flags, ASInt32 index, const ASUns8* bytes,
                     ASInt32 length, PDEFont font, const PDEGraphicState* gstate,
                     ASUns32 gstateSize, const PDETextState* textState, ASUns32 textStateSize,
                     const ASFixedMatrix* textMatrix, const ASFixedMatrix* secondMatrix);

// One glyph: its code (member index of a composed font in bits 16 and up), two words whose
// third must not be set without the second, and its position.
struct PDEGlyphRecord {
  ASUns32 code;
  ASUns32 word2;
  ASUns32 word3;
  float x;
  float y;
};
static_assert(sizeof(PDEGlyphRecord) == 20, "a glyph record keeps its 20 bytes");
// Glyphs from `start` on, `count` of them, take explicit positions and the values from `offset`
// on in the value array.
struct PDEGlyphPositionRun {
  ASInt32 start;
  ASInt32 count;
  ASInt32 offset;
  ASUns32 value;
};
struct PDEGlyphList {
  const PDEGlyphRecord* glyphs;
  ASInt32 glyphCount;
  const ASUns32* values;
  ASInt32 valueCount;
  const PDEGlyphPositionRun* positionRuns;
  ASInt32 positionRunCount;
};
void PDETextAddGlyphs(PDEText text, ASUns32 flags, ASInt32 index, PDEFont font,
                      const PDEGlyphList* glyphs, const PDEGraphicState* gstate, ASUns32 gstateSize,
                      const PDETextState* textState, ASUns32 textStateSize,
                      const PDEDoubleMatrix* textMatrix);

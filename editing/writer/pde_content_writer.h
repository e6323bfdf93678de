// The content writer: an editable content written back as a content stream and its resources
// dictionary. The write state, its frames and the steps are shared by the writer's sources and
// the incremental writer object; nothing here is for other modules.
#pragma once

#include <vector>

#include "editing/pde_contents.h"
#include "editing/pe_utils.h"
#include "editing/reader/pe_data_buffer.h"
#include "editing/text/pde_text_run.h"

// Flags of PDEContentToCosObj.
enum : ASUns32 {
  kPDEWriteAsForm = 0x2,
  kPDEWriteType3Glyph = 0x4,
  kPDEWriteDefaultSpaces = 0x40,
  kPDEWriteAssumeInitialState = 0x80,
  kPDEWriteShadingsBare = 0x100,
};
// Procedure-set bits of a content.
enum : ASUns32 { kPDEProcSetText = 0x1, kPDEProcSetImageB = 0x2, kPDEProcSetImageC = 0x4,
                 kPDEProcSetImageI = 0x8 };
// Known bits of a frame's text state.
enum : ASUns32 { kPDEKnownCharSpacing = 0x1, kPDEKnownWordSpacing = 0x2,
                 kPDEKnownRenderMode = 0x4, kPDEKnownFont = 0x8, kPDEKnownHScale = 0x10,
                 kPDEKnownRise = 0x20 };

constexpr ASInt32 kPDEWriteBufferLimit = 102400;
constexpr ASInt32 kPDEWriteBufferStep = 51200;

constexpr PDETextState kPDEWriteDefaultTextState = {0, 0, 0, 0, fixedOne,
                                                            100 * fixedOne, 0};

// What the output has established at one q level.
struct PDEWriteFrame {
  PDEGraphicState gstate;  // wasSetFlags holds the known bits; no references are held
  PDETextState textState;
  ASUns32 textKnown;
  PDEFont font;
  PEMatrix elementMatrix;
  PEMatrix textMatrix;  // last set with Tm
  PEPoint lineOffset;   // since Tm
  PEPoint penAdvance;   // since the line start
  double lastTD;
  ASInt32 clipDepth;  // clip elements pushed up to this frame
};

struct PDEWriteShowBuffer {
  ASUns16 arrayOpen;
  ASUns16 tjMode;
  ASUns8 pending[128];
  ASInt32 pendingCount;
  ASUns16 hexStrings;
  ASUns16 positionsMode;
  ASInt32 chunkOffset;
  ASInt32 chunkLength;
  PEPoint chunkPosition;
  ASInt32 glyphIndex;
  ASInt32 glyphsLeft;
  ASInt32 chunkGlyphs;
};

struct PDEWriteState {
  PDEContent content;
  PDEContent resourceOwner;
  CosDoc doc;
  ASUns32 flags;
  std::vector<PDEWriteFrame>* frames;
  PDEWriteFrame* top;
  ASUns16 inText;
  ASUns16 writeExtGState;
  PDEObject defaultExtGState;  // borrowed from the content
  PDEObject defaultRGB;        // one reference, or null
  PDEObject defaultGray;
  ASUns16 clipElementWritten;
  ASUns16 keepTextOpen;
  ASUns16 inClipContainer;
  ASUns16 containerInText;
  PDEClip currentClip;  // one reference, or null
  PDEWriteShowBuffer show;
  ASUns16 ctmQ;
  PEMatrix baseMatrix;
  ASFixedMatrix baseFixed;
  ASUns16 matricesInitialised;
  ASUns16 clipMode;
  PEDataBuffer out;
  PDEContentAttrs attrs;
  CosObj resources;
  ASUns16 lateRegistration;
  ASInt32 nesting;  // contents, clip groups and inline objects being written, one inside another
};

// Deeper nesting is refused with 0x40000003, as the reader refuses it.
constexpr ASInt32 kPDEWriteMaxNesting = 1000;

// One run of text as the writer needs it; text elements hand their runs over in this form.
struct PDEWriteTextRun {
  PDEFont font;
  const PDETextState* textState;  // null: the defaults
  const PDEGraphicState* gstate;          // null: none
  PEMatrix textMatrix;
  PEPoint lineStart;  // a
  PEPoint pen;        // b
  PEPoint kerning;    // c
  ASBool explicitOffsets;
  const ASUns8* bytes;
  ASInt32 length;
  ASInt32 glyphCount;           // 0: no per-glyph data
  const ASInt32* glyphOffsets;  // glyphCount + 1 byte offsets from the first byte
  PEPoint* glyphPositions;      // glyphCount; a first (0, 0) is replaced by the run's origin
  const ASUns32* actualText;    // NUL-terminated code points, or null
};

// One image as the writer needs it; image elements hand themselves over in this form.
struct PDEWriteImageView {
  ASBool isXObject;  // written by its resource name
  ASBool isMask;
  ASInt32 width;
  ASInt32 height;
  ASInt32 bitsPerComponent;
  PDEObject colorSpace;  // null for a mask
  ASBool indexed;
  ASBool interpolate;
  ASInt32 decodeCount;  // 0: no Decode array
  const ASFixed* decode;
  const ASUns8* data;  // inline images
  ASInt32 length;
  const PDEColorSpec* maskColor;  // the colour a mask paints with
  ASBool encoded;                 // the data are encoded with the element's filters
};

// ---- Steps (the incremental writer runs them one by one) ----
// A new state with the bottom frame pushed and the resources dictionary made.
PDEWriteState* PDEContentWriteStart(PDEContent content, ASUns32 flags, const void* attrs,
                                    ASUns32 attrsSize, CosDoc doc, ASUns16 lateRegistration);
void PDEContentWriteElems(PDEWriteState* state, PDEContent content);
void PDEContentWriteFinish(PDEWriteState* state, const PDEFilterArray* filters, CosObj* contents,
                           CosObj* resources);
// Frees the state; null is ignored.
void PDEContentWriteEnd(PDEWriteState* state);

// ---- Shared by the writer's sources ----
void PDEWritePushFrame(PDEWriteState* state);
void PDEWritePopFrame(PDEWriteState* state);
void PDEWriteQ(PDEWriteState* state);   // "q", newline, push
void PDEWriteBigQ(PDEWriteState* state);  // "Q", newline, pop
// ET when in text.
void PDEWriteEndText(PDEWriteState* state);
void PDEWriteBeginText(PDEWriteState* state);
// Flushes the show buffer and closes an open TJ array.
void PDEWriteEndShow(PDEWriteState* state);
// The element's graphic state with fill and/or stroke values.
void PDEWriteGState(PDEWriteState* state, const PDEGraphicState* gstate, ASBool fill,
                    ASBool stroke);
void PDEWriteColor(PDEWriteState* state, const PDEColorSpec& color, ASBool stroke, ASBool force);
void PDEWriteIntent(PDEWriteState* state, ASAtom intent);
void PDEWriteExtGState(PDEWriteState* state, PDEObject extGState);
// The resource name of the object, registering it when late registration asks; 0x40000003 when
// it has none.
ASAtom PDEWriteResourceName(PDEWriteState* state, PDEObject object);
// Text runs under the element matrix; with clipText the render mode is 7 and no graphic state is
// written.
void PDEWriteTextRuns(PDEWriteState* state, const PDEWriteTextRun* runs, ASInt32 count,
                      const ASFixedMatrix& matrix, ASBool clipText);
// The element matrix in clip mode (or for forms, images and shadings: keep = false).
void PDEWriteDirectMatrix(PDEWriteState* state, const ASFixedMatrix& matrix, ASBool keep);
// A text element's runs (render mode 7 and no graphic state for a clip text).
void PDEWriteTextElement(PDEWriteState* state, PDEObject text, ASBool clipText);
// An image element: Do of its XObject, or the image inline with its data.
void PDEWriteImageElement(PDEWriteState* state, PDEObject image);
// "/F" and, when any filter has parameters, "/DP" of an image holding encoded data.
void PDEWriteImageFilters(PDEWriteState* state, PDEObject image);
// An image element in its own q: graphic state, matrix, then Do or the inline image.
void PDEWriteImage(PDEWriteState* state, PDEObject element, const PDEWriteImageView& image);
// The table the document model's form merge runs through (PDSetEditingProcs).
const struct PDEditingProcs* PDEMergeProcs();
// A Cos object inline: 0x40000003 for streams.
void PDEWriteInlineCosObj(PDEWriteState* state, CosObj obj);

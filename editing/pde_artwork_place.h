// Placing stamped artwork (a form or an image) into a content: scaled, aligned and rotated in the
// page's displayed frame, mapped to the page, and made transparent through an ExtGState.
#pragma once

#include "editing/pde_content.h"
#include "editing/pde_element.h"

struct _t_PDPage;
struct _t_PDDoc;
struct PDWatermarkSpec;

struct PDEArtworkPlacement {
  ASInt16 pageRotation;  // 90, 180 or 270; anything else acts as 0
  ASUns16 proportional;  // offsets are fractions of the displayed width and height
  double vertOffset;
  ASInt16 vertAlign;  // 0 top, 1 centre, 2 bottom, 3 stretch
  double horizOffset;
  ASInt16 horizAlign;  // 0 left, 1 centre, 2 right, 3 stretch
  double scale;        // negative: fit keeping the proportions
  ASInt32 rotation;    // whole degrees, counter-clockwise
};

// The matrix that takes the artwork box onto the target. A box of no width (height) that has to
// be stretched or fitted raises 0x40000003.
ASRealMatrix PDEArtworkPlacementMatrix(const ASFixedRect& box, const ASFixedRect& target,
                                       const PDEArtworkPlacement& placement);

// Adds a placed copy of the artwork at the end (on top) or the front of the content; target null
// means the artwork's own box. False, doing nothing, for a null artwork or content. Opacity
// outside 0..1 and artwork other than forms and images are refused before anything changes.
ASBool PDEContentPlaceArtwork(PDEElement artwork, PDEContent content, const ASFixedRect* target,
                              ASInt16 pageRotation, ASUns16 onTop, ASUns16 proportional,
                              double vertOffset, ASInt16 vertAlign, double horizOffset,
                              ASInt16 horizAlign, double scale, ASInt32 rotation, double opacity,
                              PDEElement* outCopy, ASFixedRect* outBox);

// A Watermark-style annotation on the page whose appearance is the artwork, scaled, turned and made
// transparent, resting in the displayed frame by the alignments and offsets of the target's size;
// with fixedPrint, a FixedPrint dictionary places it again on paper of another size.
ASBool PDPageAddWatermarkAnnot(const char* subtype, PDEElement artwork, _t_PDPage* page,
                               const ASFixedRect* target, ASInt16 pageRotation,
                               ASUns16 proportional, double vertOffset, ASInt16 vertAlign,
                               double horizOffset, ASInt16 horizAlign, double scale,
                               ASInt32 rotation, double opacity, ASUns16 fixedPrint,
                               CosObj* outAnnot);

// Stamps the artwork on each page of the record's range, into the content or as annotations,
// tied to the "Watermark" or "Background" group (found or made; a failure there only leaves the
// group out). An empty or inverted range does nothing; a cancel stops after the current page.
void PDDocApplyWatermarkForm(_t_PDDoc* target, PDEElement form, const PDWatermarkSpec* spec);
// Makes the artwork of one stamping, marked with the name given; null when there is nothing to
// stamp.
using PDArtworkMakeProc = PDEElement (*)(void* data, const char* markName);
// One stamping operation: progress begun on a full monitor, the artwork made, then stamped on the
// record's range unless cancelled (its Cos object then to *outForm when given); the progress is
// ended and the artwork released on every way out.
void PDDocStampArtwork(_t_PDDoc* target, const PDWatermarkSpec* spec, PDArtworkMakeProc make,
                       void* makeData, CosObj* outForm);
// Stamps the drawing of a page (of any document) on the record's range: both documents must
// grant the change (else 0x40030028, nothing changed).
void PDDocApplyPageWatermark(_t_PDDoc* target, _t_PDPage* source, const PDWatermarkSpec* spec);

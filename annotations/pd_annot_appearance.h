// Which appearance stream of an annotation to draw, the rectangle it occupies (with the fixed-print
// placement of watermarks) and the matrix that maps the appearance onto it, honouring NoZoom and
// NoRotate for a zoom and page rotation.
#pragma once

#include "annotations/pd_annot_objects.h"
#include "annotations/pd_handler_registries.h"
#include "support/core/as_fixed.h"

constexpr ASInt32 kPDAnnotNoZoom = 0x08;
constexpr ASInt32 kPDAnnotNoRotate = 0x10;

// ---- Appearance selection ----
// AP[key], or AP[key][AS] when AP[key] is a dictionary. False keeps *stream, except that a state
// missing from the dictionary leaves it null. Errors answer false unless the thread re-raises.
ASBool PDAnnotGetAppearanceStream(PDAnnot annot, CosObj* stream, ASAtom key);
ASBool PDAnnotGetNormalAppearance(PDAnnot annot, CosObj* stream);
// The subtype handler's appearance for the mode and the caller's pointer when it has one (errors
// of the handler pass), else the normal appearance. *stream is null unless a stream was found.
ASBool PDAnnotGetDrawAppearance(PDAnnot annot, ASInt32 mode, void* callerData, CosObj* stream);
ASBool PDAnnotGetDrawAppearance(PDAnnot annot, ASInt32 mode, CosObj* stream);
// False without Subtype; else the subtype handler's answer when it has one, else true.
ASBool PDAnnotHandlerAllowsPrint(PDAnnot annot);
// The stock appearance that stands in for an annotation on a page, or null.
CosObj PDAnnotGetSubstituteAppearance(CosObj annot, PDPage page);

// ---- Rectangles ----
// The normalised Rect (kept from *rect when absent). With a page size, a Watermark's FixedPrint
// placement moves it, and the answer is true. Raises 0x20030009 for a non-dictionary.
ASBool PDAnnotGetPrintRect(PDAnnot annot, ASFixedRect* rect, ASUns32 pageWidth, ASUns32 pageHeight);
void PDAnnotGetRect(PDAnnot annot, ASFixedRect* rect);
// The rectangle as displayed: scaled by 1/zoom (NoZoom) and turned by the rotation (NoRotate)
// about its upper-left corner; the matrix that did it goes to *matrix when given.
void PDAnnotApplyNoZoomNoRotate(ASRealRect* out, const ASRealRect& rect, ASInt32 flags, float zoom,
                                ASInt16 rotation, ASRealMatrix* matrix);
// The stream's Matrix followed by the map of its transformed BBox onto the target.
void PDAnnotFitAppearanceMatrix(ASRealMatrix* out, const ASRealRect& target, CosObj stream);

// ---- Appearance matrices ----
// The fit onto target followed by the NoZoom/NoRotate matrix; *bbox, when given, the stream's
// normalised BBox.
void PDAnnotGetAppearanceMatrixForRect(const ASRealRect& target, ASInt32 flags, CosObj stream,
                                       float zoom, ASInt16 rotation, ASRealMatrix* matrix,
                                       ASRealRect* bbox);
// On the print rectangle for the page size.
void PDAnnotGetAppearanceMatrixForPage(PDAnnot annot, ASInt32 flags, CosObj stream, float zoom,
                                       ASInt16 rotation, ASRealMatrix* matrix, ASRealRect* bbox,
                                       ASUns32 pageWidth, ASUns32 pageHeight);
// With the annotation's own flags, on its Rect.
void PDAnnotGetAppearanceMatrix(PDAnnot annot, CosObj stream, float zoom, ASInt16 rotation,
                                ASRealMatrix* matrix, ASRealRect* bbox);
// The print rectangle as displayed.
void PDAnnotGetDisplayRect(ASRealRect* out, PDAnnot annot, float zoom, ASInt16 rotation,
                           ASRealMatrix* matrix, ASUns32 pageWidth, ASUns32 pageHeight);

// The annotation's secondary appearance, with its rectangle and the matrix that compensates the
// page rotation; null when it has none.
CosObj PDAnnotGetSecondaryAppearance(PDPage page, PDAnnot annot, ASFixedRect* rect,
                                     ASRealMatrix* matrix);

// Page drawing's names: the matrix and the rectangle an appearance is drawn with, for an
// annotation rectangle.
void PDAnnotGetDrawMatrix(const ASRealRect& rect, ASInt32 flags, CosObj appearance, float zoom,
                          ASInt16 rotation, ASRealMatrix* matrix, ASRealRect* bbox);
void PDAnnotGetDrawRect(const ASRealRect& rect, ASInt32 flags, CosObj appearance, float zoom,
                        ASInt16 rotation, ASRealRect* out);

// Number stamps: the small numbered box drawn next to an annotation whose handler numbers it, as
// a Form XObject in the annotation's document, where it goes on the page and the matrix that
// draws it upright on a rotated page. Forms and texts are cached per thread by number.
#pragma once

#include "annotations/pd_annot_objects.h"
#include "support/core/as_fixed.h"

struct PDAnnotHandlerRegistryRec;
struct _t_PDPage;
using PDPage = _t_PDPage*;

// The stamp form, or null when the annotation has no number (the rectangles are then not
// written). *annotRect is the annotation's rectangle with NoRotate, else its anchor point;
// *stampRect the box beside the anchor, before any turn.
CosObj PDAnnotGetNumberStamp(PDPage page, PDAnnot annot, ASFixedRect* annotRect,
                             ASFixedRect* stampRect);
// The same with *stampRect turned with the page about the anchor, and the matrix that draws the
// form onto it (the identity when there is no stamp).
CosObj PDAnnotGetNumberStampForPage(PDPage page, PDAnnot annot, ASFixedRect* stampRect,
                                    ASFixedMatrix* matrix);
// Printing's name: the stamp, the rectangle it fills and its matrix; false without a stamp.
ASBool PDAnnotGetAdjustedAppearance(PDPage page, PDAnnot annot, CosObj* form, ASRealRect* rect,
                                    ASRealMatrix* matrix);

// The box of a number: (0, 12, W, 0) as left, top, right, bottom.
ASFixedRect PDAnnotNumberStampBox(ASInt32 number);
// The content that draws the number in its box, on the heap (ASFree); null when out of memory.
char* PDAnnotNumberStampContent(ASInt32 number);

// The form's Matrix followed by the rotation R, moved and scaled onto *rect turned by R about its
// upper-left corner; *rect receives the turned rectangle.
void PDAnnotFitFormToRotatedRect(CosObj form, const ASFixedMatrix* rotation, ASFixedRect* rect,
                                 ASFixedMatrix* matrix);

// ---- The thread's cache, kept in the annotation handler list ----
void PDAnnotNumberStampCacheInit(PDAnnotHandlerRegistryRec* list);
// Forgets the forms of the Cos document (all forms and texts for null); entries of the list after
// its head are freed either way.
void PDAnnotNumberStampCachePurge(CosDoc doc);
void PDAnnotNumberStampCacheFree(PDAnnotHandlerRegistryRec* list);
// What the cache holds for a number, without adding to it: false when the number has no slot or
// node. The pointers stay the cache's.
ASBool PDAnnotNumberStampCacheLookup(ASInt32 number, CosDoc* doc, CosObj* form, const char** text);

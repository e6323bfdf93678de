// Artwork made from a page: the page's drawing as one form of the target document, upright as the
// page is displayed, without what its own optional-content context hides, optionally with its
// visible annotations merged in by the caller.
#pragma once

#include "editing/images/pde_form.h"

struct _t_PDPage;
struct _t_PDDoc;

using PDArtworkBeginProc = void (*)(_t_PDDoc* source, void* reserved);
// A stream drawing the given annotations; anything else is ignored.
using PDArtworkMergeProc = CosObj (*)(CosDoc target, void* reserved, CosObj* annots, ASInt32 count,
                                      CosObj resources);

// A form owned by the caller, or null for a null target, a page without document or a page with
// nothing to draw. With a mark name the outermost form carries the artwork mark. Errors are
// raised after every working object is released.
PDEForm PDPageMakeArtworkForm(_t_PDPage* page, _t_PDDoc* target, ASUns16 includeAnnots,
                              const char* markName, PDArtworkBeginProc begin,
                              PDArtworkMergeProc merge);

// A direct array [left bottom right top] of the rectangle, for a form's BBox.
CosObj PDEArtworkRectArray(CosDoc doc, const ASFixedRect& r);

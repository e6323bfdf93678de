// View destinations: explicit destination arrays made from a page, a fit type, a rectangle and
// a zoom, read back, validated, and resolved from names through the catalog.
#pragma once

#include "document/pd_doc.h"
#include "document/pd_page.h"

// The destination array's handle.
using PDViewDest = CosObj;

constexpr ASErrorCode kPDErrBadAction = 0x2003002E;
// An unspecified coordinate or zoom.
constexpr ASFixed kPDViewDestNull = static_cast<ASFixed>(0x80000000u);

// Asks for document modify; the rectangle's members and the zoom may be kPDViewDestNull.
PDViewDest PDViewDestCreate(PDDoc doc, PDPage page, ASAtom fitType, const ASFixedRect* rect,
                            ASFixed zoom);
void PDViewDestDestroy(PDViewDest dest);
ASBool PDViewDestIsValid(PDViewDest dest);
PDViewDest PDViewDestFromCosObj(CosObj obj);  // null unless valid
CosObj PDViewDestGetCosObj(PDViewDest dest);  // raises 0x2003002E unless valid
// Each out argument may be null; values the array leaves out read as kPDViewDestNull.
void PDViewDestGetAttr(PDViewDest dest, ASInt32* pageNumber, ASAtom* fitType, ASFixedRect* rect,
                       ASFixed* zoom);
// As above, but a page number outside the document reads as -1.
void PDViewDestGetAttrInRange(PDViewDest dest, ASInt32* pageNumber, ASAtom* fitType,
                              ASFixedRect* rect, ASFixed* zoom);
// The explicit destination behind a name (catalog Dests) or a string (the Dests name tree).
CosObj PDViewDestResolve(CosObj destOrName, PDDoc doc);

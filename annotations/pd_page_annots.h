// Creating annotation dictionaries and adding them to and removing them from a page's Annots
// array, with the page and annotation notifications around each change.
#pragma once

#include "annotations/pd_annot_objects.h"
#include "support/core/as_fixed.h"
#include "support/notify/as_notify.h"

// Insertion positions: the new annotation goes after the given index; these two are special.
constexpr ASInt32 kPDAnnotAddFirst = -1;
constexpr ASInt32 kPDAnnotAddLast = -2;

// A new indirect dictionary of the page's document with Type Annot, the Subtype and Rect as
// four reals; announced as created, added to no page.
PDAnnot PDPageCreateAnnot(PDPage page, ASAtom subtype, ASFixedRect rect);
// Inserts after the position (-1 first, -2 or past the end last), making an indirect Annots
// when the page has none. The did-add notice carries the error, which is then raised.
void PDPageAddAnnot(PDPage page, ASInt32 addAfter, PDAnnot annot);
PDAnnot PDPageCreateAndAddAnnot(PDPage page, ASAtom subtype, ASFixedRect rect, ASInt32 addAfter);
// Removes the annotation at the position (and its IRT entry); an emptied Annots goes. A position
// outside Annots raises 0x40000003 before any notification. With the thread's annotation
// numbering on, every annotation that moved up gets a "Sequence" change notice.
void PDPageRemoveAnnot(PDPage page, ASInt32 index);

// The page's annotation whose NM is the name, or null.
CosObj PDPageFindAnnotByName(PDPage page, const char* name, ASInt32 length);

// Fills the annotation slots of the document layer's neighbours; the core start calls it.
void PDAnnotFillDocNeighbours();

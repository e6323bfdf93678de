// Queries of the document model table on the items that content enumeration hands its clients:
// the box of a path, text or inline-image item, the painting of a path item, and entries of an
// XObject item's stream dictionary; and the component count of a colour-space family.
#pragma once

#include "cos/cos.h"
#include "support/core/as_fixed.h"
#include "support/core/as_functable.h"

// An element (PDContentElementRec) or a resource object (PDContentObjectRec): both start with
// their kind, which picks the record. Only read.
using PDContentItem = const void*;

// Never raises: an item without a box (resources, an inline image that is not there) gives
// left 0x7FFFFFFE, top 0x80000001, right 0x80000001, bottom 0x7FFFFFFE.
void PDContentItemGetBBox(PDContentItem item, ASFixedRect* out);
// Bits: 0x01 close, 0x02 stroke, 0x04 fill (nonzero), 0x08 fill (even-odd), 0x10 clip (nonzero),
// 0x20 clip (even-odd); 0 for items that are not paths.
ASUns32 PDContentItemGetPathPaint(PDContentItem item);
// XObject items only (else 0x40000001); the null object when the key is absent.
CosObj PDContentItemGetXObjectEntry(PDContentItem item, ASAtom key);
ASAtom PDContentItemGetXObjectSubtype(PDContentItem item);
// The stored (encoded) length, as the dictionary gives it.
ASInt32 PDContentItemGetXObjectLength(PDContentItem item);
ASInt32 PDColorSpaceFamilyCompCount(ASAtom family);

// The document model table's entries among these, or null.
ASFuncTableProc PDContentItemPDModelEntry(ASUns32 selector);

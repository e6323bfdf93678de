// Readers of the elements and resource objects that content enumeration hands its clients:
// graphics and text state, path points, text strings, image attributes, data and colour tables,
// XObject data and filters, and form attributes. Numbers go out in 16.16 fixed point.
#pragma once

#include <cstddef>

#include "imaging/enum/pd_content_enum.h"

constexpr ASErrorCode kPDErrIndexedTableShort = 0x2007002A;

// Byte layout of 132 bytes (no pointers).
struct PDGraphicsStateRec {
  ASFixedMatrix ctm;
  ASFixed fillColor[4];
  ASFixed strokeColor[4];
  ASAtom fillSpace;  // family; DeviceGray when it cannot be asked
  ASAtom strokeSpace;
  ASFixed flatness;
  ASInt32 lineCap;
  ASFixed dashPhase;
  ASInt32 dashCount;   // as stored
  ASFixed dashes[10];  // the first min(count, 10); the rest left as the caller had them
  ASInt32 lineJoin;
  ASFixed lineWidth;
  ASFixed miterLimit;
};
static_assert(sizeof(PDGraphicsStateRec) == 132);

// The font object first (a pointer), the text matrix last.
struct PDTextStateRec {
  PDContentObject font;  // lives as long as the element
  ASFixed charSpacing;
  ASFixed wordSpacing;
  ASFixed horizontalScale;  // Tz / 100
  ASFixed leading;          // as TL stores it: negated
  ASFixed textRise;
  ASFixed fontSize;
  ASInt32 renderMode;
  ASFixedMatrix textMatrix;
};

// Byte layout of 80 bytes, the same for inline images and image XObjects.
struct PDImageAttrsRec {
  ASInt32 width;
  ASInt32 height;
  ASInt32 bitsPerComponent;
  ASInt16 imageMask;
  ASInt16 interpolate;
  ASInt16 hasDecode;
  ASInt16 pad0;
  ASFixed decode[8];
  ASAtom colorSpaceFamily;
  ASInt16 indexed;
  ASInt16 pad1;
  ASInt32 highIndex;  // Indexed: entries - 1, else 0
  CosObj colorSpace;
  ASInt32 dataSize;
  ASInt32 components;  // written only into buffers longer than its offset
};
static_assert(sizeof(PDImageAttrsRec) == 80);
static_assert(offsetof(PDImageAttrsRec, colorSpace) == 64);

using PDPathPointProc = ASInt16 (*)(const ASFixedPoint* p, void* clientData);
using PDPathTwoPointProc = ASInt16 (*)(const ASFixedPoint* p1, const ASFixedPoint* p2,
                                       void* clientData);
using PDPathCurveProc = ASInt16 (*)(const ASFixedPoint* p1, const ASFixedPoint* p2,
                                    const ASFixedPoint* p3, void* clientData);
using PDPathCloseProc = ASInt16 (*)(void* clientData);
// Callbacks beyond the size word read as null; null callbacks go on.
struct PDPathMonitorRec {
  ASUns32 size;
  PDPathPointProc moveTo;
  PDPathPointProc lineTo;
  PDPathCurveProc curveTo;
  PDPathTwoPointProc curveToV;
  PDPathTwoPointProc curveToY;
  PDPathTwoPointProc rect;  // corner, then (width, height)
  PDPathCloseProc closePath;
};

using PDTextEnumProc = ASInt16 (*)(PDContentObject font, const ASUns8* bytes, ASInt32 length,
                                   ASFixed displacement, void* clientData);
using PDXObjectDataProc = ASInt16 (*)(const ASUns8* bytes, ASInt32 count, void* clientData);
using PDXObjectFilterProc = ASInt16 (*)(const char* name, CosObj decodeParms, void* clientData);

// Elements of the wrong kind raise 0x40000001, short buffers and bad sizes 0x40000003.
void PDContentElementGetMatrix(PDContentElement element, ASFixedMatrix* out);
void PDContentElementGetGState(PDContentElement element, void* buffer, ASInt32 length);
ASInt16 PDContentElementEnumText(PDContentElement element, PDTextEnumProc proc, void* clientData);
void PDContentElementGetTextState(PDContentElement element, void* buffer, ASInt32 length);
ASInt16 PDContentElementEnumPath(PDContentElement element, const PDPathMonitorRec* monitor,
                                 void* clientData);
void PDContentElementGetImageAttrs(PDContentElement element, void* buffer, ASInt32 length);
void PDContentElementGetImageData(PDContentElement element, void* buffer, ASInt32 length);
void PDContentElementGetImageLookup(PDContentElement element, void* buffer, ASInt32 length);

void PDXObjectReadData(PDContentObject xobject, PDXObjectDataProc proc, void* clientData);
// Answers 1, or the type code of a Filter that is neither a name nor an array (0 when absent).
ASInt32 PDXObjectEnumFilters(PDContentObject xobject, PDXObjectFilterProc proc, void* clientData);
void PDXObjectGetImageAttrs(PDContentObject xobject, void* buffer, ASInt32 length);
void PDXObjectGetImageLookup(PDContentObject xobject, void* buffer, ASInt32 length);
ASInt32 PDFormGetFormType(PDContentObject xobject);
void PDFormGetBBox(PDContentObject xobject, ASFixedRect* out);
void PDFormGetMatrix(PDContentObject xobject, ASFixedMatrix* out);
CosObj PDFormGetXUID(PDContentObject xobject);

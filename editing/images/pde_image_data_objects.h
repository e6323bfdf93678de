// Typed views of an image XObject's data for clients of the read table: "ImageFlate" (31) and
// "ImageJPX" (32) over an image stream, and the JPEG 2000 colour specification (33) and palette
// (34) objects whose read entries share that table.
#pragma once

#include "editing/images/pde_image.h"
#include "support/streams/as_stm_record.h"

struct PDEImageFlateRec {
  _t_PDEObject header;
  CosObj stream;
};

// The result fields are filled by a producer outside this layer; nothing here sets them.
struct PDEImageJPXRec {
  _t_PDEObject header;
  CosObj stream;
  ASUns8* resultData;    // ASMalloc, or null
  ASUns32 resultLength;  // bytes of resultData: reads never go past them
  ASInt32 resultValue;
  PDEObject resultColorSpace;  // one reference, or null
  PDEObject resultObject;      // one reference, or null
};

struct PDEColorSpaceJPXRec {
  _t_PDEObject header;
  ASInt32 method;  // 1: the record holds the enumerated specification
  ASInt32 record[9];
  ASUns8* data;  // ASMalloc, or null
  ASUns32 dataLength;
  PDEObject palette;  // one reference, or null
};

constexpr ASInt32 kPDEPaletteJPXMaxComps = 24;
struct PDEPaletteJPXRec {
  _t_PDEObject header;
  ASInt32 numEntries;
  ASInt32 compValues[kPDEPaletteJPXMaxComps];
  ASInt32 numComps;
  ASUns32 dataLength;
  ASUns8* data;  // ASMalloc, or null
};

// ---- Creation (one reference for the caller; `stream` is required, else 0x40000003) ----
PDEObject PDEImageFlateCreate(const CosObj* stream);
PDEObject PDEImageJPXCreate(const CosObj* stream);
// Empty objects for a producer to fill; the object frees what its pointers hold.
PDEObject PDEColorSpaceJPXCreate();
PDEObject PDEPaletteJPXCreate();

// ---- Classification (exceptions raise 0x20070008) ----
// The first FlateDecode or JPXDecode of an image XObject's filters, else "Unknown".
ASAtom PDEImageClassify(PDEImage image);

// ---- Reads; each checks the type first (0x40100002), out pointers are required
// (0x40000003) unless said otherwise ----
void PDEImageJPXGetCosObj(PDEObject image, CosObj* out);
void PDEImageFlateGetCosObj(PDEObject image, CosObj* out);
// Filled under a handler that raises 0x20070008 for any failure.
void PDEImageFlateGetAttrs(PDEObject image, PDEImageAttrs* out);
// One reference for the caller.
PDEColorSpace PDEImageFlateGetColorSpace(PDEObject image);
// Flags bit 0: the stored bytes, else the decoded data. The caller closes the stream.
ASStm PDEImageFlateOpenStm(PDEObject image, ASUns32 flags);
// The result's bytes, zeros past them or without a result; nothing for a null buffer.
void PDEImageJPXGetResultData(PDEObject image, ASUns8* buffer, ASUns32 length);
// One reference for the caller, or null without a ColorSpace entry.
PDEColorSpace PDEImageJPXGetColorSpace(PDEObject image);
// The decoded data when the stream is JPEG 2000 data the decoder reads, else null with nothing
// left open. The caller closes the stream.
ASStm PDEImageJPXOpenStm(PDEObject image);
ASInt32 PDEImageJPXGetResultValue(PDEObject image);
// One more reference each, or null.
PDEObject PDEImageJPXGetResultColorSpace(PDEObject image);
ASBool PDEImageJPXHasResultObject(PDEObject image);
PDEObject PDEImageJPXGetResultObject(PDEObject image);

ASInt32 PDEPaletteJPXGetNumEntries(PDEObject palette);
// Copies the component-count values into `values` (room for that count) and answers the count.
ASInt32 PDEPaletteJPXGetComponentValues(PDEObject palette, ASInt32* values);
ASInt32 PDEPaletteJPXGetNumComponents(PDEObject palette);
// A stream over the palette's bytes, valid while the palette lives; `length` may be null.
ASStm PDEPaletteJPXOpenDataStm(PDEObject palette, ASUns32* length);

// One more reference, or null.
PDEObject PDEColorSpaceJPXGetPalette(PDEObject space);
// True with the nine values copied (when `record` is given) for method 1.
ASBool PDEColorSpaceJPXGetRecord(PDEObject space, ASInt32* record);
// 0 without data; the length for a null buffer; else the bytes copied.
ASUns32 PDEColorSpaceJPXGetData(PDEObject space, ASUns8* buffer, ASUns32 capacity);

// The image layer's test of a stream for JPEG 2000 data: FFilter (else Filter) names only JPXDecode
// and the decoder reads the data; the open decoding stream goes to *out for the caller to close.
ASBool PDEJPXStreamTest(CosObj stream, ASStm* out);

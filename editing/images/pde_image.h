// Image elements: an image XObject placed by a content, an inline image with its parameter
// dictionary and data, or an image made from attributes that holds its own data; their
// attributes, data (in a buffer or as a stream, deep samples reduced to 8 bits), filter lists and
// the JPEG 2000 data of images whose first filter is JPXDecode.
#pragma once

#include "editing/pde_content.h"
#include "editing/pde_element.h"
#include "support/streams/as_stm_record.h"

struct PDEImageJPXImpl;

// No pointers: the same layout everywhere.
struct PDEImageAttrs {
  ASUns32 flags;
  ASInt32 width;
  ASInt32 height;
  ASInt32 bitsPerComponent;  // 1..8; deeper images report 8
  ASFixed decode[8];
  ASAtom intent;  // -1 when absent
};
static_assert(sizeof(PDEImageAttrs) == 52, "the attributes keep their 13 words");

// Attribute flags.
enum : ASUns32 {
  kPDEImageIsXObject = 0x1,
  kPDEImageIsMask = 0x2,
  kPDEImageInterpolate = 0x4,
  kPDEImageHaveDecode = 0x8,
  kPDEImageIsIndexed = 0x10,
  kPDEImageMaskIsStream = 0x20,
  kPDEImageMaskIsArray = 0x40,
};

// Element flags.
enum : ASUns32 {
  kPDEImageEncodedData = 0x1,
  kPDEImageXObjectElem = 0x2,
  kPDEImageInlineElem = 0x4,
};

// Data flags of the set and open operations.
enum : ASUns32 { kPDEImageEncoded = 0x1, kPDEImageStmReference = 0x2 };

struct PDEImageRec {
  PDEElementGStateRec element;
  PDEObject xobject;        // the XObject holder (one reference); null for other images
  CosObj obj;               // inline: the parameter dictionary
  PDEImageAttrs* attrs;     // shared block, null until first asked for
  PDEFilterArray* filters;  // shared block of images holding their own data, or null
  PDEColorSpace colorSpace;  // one reference
  PDEColorValueRec colorValue;
  ASUns32 flags;
  ASInt32 encodedLength;
  ASUns8* data;
  ASUns16 jpxTested;
  PDEImageJPXImpl* jpx;  // one reference, or null
};
using PDEImage = PDEObject;

// ---- Filter lists: a count followed by that many entries ----
// Bytes of a list of `count` entries (never less than the two-entry record).
ASUns32 PDEFilterArraySize(ASInt32 count);
inline PDEFilterSpec* PDEFilterArrayEntries(PDEFilterArray* filters) { return filters->spec; }
inline const PDEFilterSpec* PDEFilterArrayEntries(const PDEFilterArray* filters) {
  return filters->spec;
}
// Filters whose encoders take the keys of their DecodeParms, so new data can be encoded to
// decode with them.
ASBool PDEFilterReencodable(ASAtom name);
// The full name of an inline image's abbreviated filter name; any other name as it is.
ASAtom PDEFilterExpandName(ASAtom name);
// Filter and DecodeParms entries of the list in the dictionary (a name or arrays); the encode
// parameters of the list (one object, an array, or null) in *encodeParms.
void PDEFilterArrayPutIntoDict(CosDoc doc, CosObj dict, const PDEFilterArray* filters,
                               CosObj* encodeParms);
// Filters of a stream (or image dictionary, long or short keys): the count; with `out` (room
// for the count) the names and decode parameters, encode parameters null.
ASInt32 PDECosStreamGetFilterArray(CosObj stream, PDEFilterArray* out);

// ---- Creation (one reference for the caller) ----
// Flags bit 0: the data are encoded with the filters already.
PDEImage PDEImageCreate(const PDEImageAttrs* attrs, ASUns32 attrsSize, const ASFixedMatrix* matrix,
                        ASUns32 flags, PDEColorSpace space, const PDEColorValueRec* value,
                        const PDEFilterArray* filters, ASStm dataStm, const ASUns8* data,
                        ASUns32 length);
PDEImage PDEImageCreateFromXObject(CosObj stream, const ASFixedMatrix* matrix,
                                   PDEColorSpace space, const PDEColorValueRec* value);
// `length` 0 with null data: a zeroed buffer of the computed size.
PDEImage PDEImageCreateInline(CosObj dict, const ASFixedMatrix* matrix, PDEColorSpace space,
                              const PDEColorValueRec* value, const ASUns8* data, ASInt32 length);
// Bytes delivered into `into` (at most `room`), 0 at the end of the source.
using PDEImageReadProc = ASUns32 (*)(void* source, ASUns8* into, ASUns32 room);
// The decoded data read with `read` in pieces (PDEImageReadInPieces); short: 0x40100012. A failed
// creation leaves the dictionary to the caller.
PDEImage PDEImageCreateInlineRead(CosObj dict, const ASFixedMatrix* matrix, PDEColorSpace space,
                                  const PDEColorValueRec* value, PDEImageReadProc read,
                                  void* source);
// A new image XObject stream of the document from the element's description.
CosObj PDEImageMakeXObjectStream(CosDoc doc, PDEImage image, const PDEImageAttrs* attrs,
                                 const PDEFilterArray* filters, ASStm dataStm, const ASUns8* data,
                                 ASUns32 length, ASUns32 flags);

// ---- Accessors ----
void PDEImageGetAttrs(PDEImage image, PDEImageAttrs* out, ASUns32 size);
// Borrowed, except for JPEG 2000 data without a space and deep images of other than device and
// Lab spaces, whose new space the caller owns.
PDEColorSpace PDEImageGetColorSpace(PDEImage image);
void PDEImageSetColorSpace(PDEImage image, PDEColorSpace space);
ASBool PDEImageIsXObject(PDEImage image);
ASBool PDEImageGetEncodedLength(PDEImage image, ASInt32* length);
ASInt32 PDEImageGetDecode(PDEImage image, ASFixed* values, ASInt32 capacity);
void PDEImageSetDecode(PDEImage image, const ASFixed* values, ASInt32 count);
void PDEImageGetCosObj(PDEImage image, CosObj* out);
ASBool PDEImageHasSMask(PDEImage image);
void PDEImageSetSMask(PDEImage image, PDEImage mask);
PDEImage PDEImageGetSMaskImage(PDEImage image);
ASInt32 PDEImageGetMatte(PDEImage image, ASFixed* values, ASInt32 capacity);
void PDEImageSetMatte(PDEImage image, const ASFixed* values, ASInt32 count);
// Borrowed; no check.
ASUns8* PDEImageGetDataPtr(PDEImage image);

// ---- Data ----
// The byte count of the data; copied into `out` when given (room for that count).
ASUns32 PDEImageGetData(PDEImage image, ASUns8* out);
void PDEImageSetData(PDEImage image, ASUns32 flags, const ASUns8* buffer, ASUns32 length);
void PDEImageSetDataStm(PDEImage image, ASUns32 flags, const PDEFilterArray* filters, ASStm stm);
// The caller closes the stream.
ASStm PDEImageOpenDataStm(PDEImage image, ASUns32 flags);
ASInt32 PDEImageGetDataLen(PDEImage image);
ASInt32 PDEImageGetFilterArray(PDEImage image, PDEFilterArray* out);
ASAtom PDEImageGetDataType(PDEImage image);
PDEObject PDEImageGetImageFlate(PDEImage image);
PDEObject PDEImageGetImageJPX(PDEImage image);
// The typed data objects of an image stream (types 31 and 32).
PDEObject PDEImageFlateFromCosObj(CosObj stream);
PDEObject PDEImageJPXFromCosObj(CosObj stream);

// ---- Shared with the data and JPEG 2000 sources ----
constexpr ASErrorCode kPDEErrShortImageData = 0x40100012;
constexpr ASErrorCode kPDEErrImageSize = 0x20070008;
constexpr ASErrorCode kPDEErrJPXPalette = 0x20070037;

PDEImageRec* PDEImageCheck(const void* image);
CosObj PDEImageDict(PDEImageRec* rec);  // the stream dictionary or the inline dictionary
// Width, height and bits per component (0 when missing); 0x20070008 without width or height.
void PDEImageGetSize(PDEImageRec* rec, ASInt32* width, ASInt32* height, ASInt32* bits);
ASUns32 PDEImageXObjectDataSize(PDEImageRec* rec);
ASUns32 PDEImageAttrsDataSize(const PDEImageAttrs* attrs, PDEColorSpace space);
// Rows times bytes per row, computed in 64 bits; above 2^31 - 1 raises 0x40000003.
ASUns32 PDEImageRowsSize(ASInt64 width, ASInt64 height, ASInt64 bits, ASInt64 comps);
ASBool PDEImageIsDeep(PDEImageRec* rec);
// `size` bytes read with `read` into a new buffer (ASFree) that grows as bytes arrive, so a size
// claimed over little data is never allocated whole; short: 0x40100012.
ASUns8* PDEImageReadInPieces(ASUns32 size, PDEImageReadProc read, void* source);
// Reads the stream's decoded data into a new buffer (ASFree) of `size` bytes; short: 0x40100012.
ASUns8* PDEImageReadStreamData(CosObj stream, ASUns32 size);
// The element's JPEG 2000 data, made on the first call for an XObject whose first filter is
// JPXDecode; null otherwise.
PDEImageJPXImpl* PDEImageGetJPX(PDEImageRec* rec);
void PDEImageJPXRelease(PDEImageJPXImpl* jpx);
// JPEG 2000 data: width, height, components, largest depth; the decoded 8-bit samples (count
// answered, written when `out` is given); a stream over them; a colour space (new, or null).
void PDEImageJPXGetSize(PDEImageJPXImpl* jpx, ASInt32* width, ASInt32* height, ASInt32* comps,
                        ASInt32* bits);
ASUns32 PDEImageJPXReadData(PDEImageJPXImpl* jpx, ASUns8* out);
ASStm PDEImageJPXOpenDecodedStream(PDEImageJPXImpl* jpx);
PDEColorSpace PDEImageJPXColorSpace(PDEImageJPXImpl* jpx);
// A value for a dictionary of the document: indirect objects of the document by reference,
// direct ones copied, objects of other documents copied deep.
CosObj PDEImageCopyValue(CosDoc doc, CosObj value);
// A read stream that owns `data` (ASFree on close).
ASStm PDEImageOwnedMemoryStm(ASUns8* data, ASUns32 length);

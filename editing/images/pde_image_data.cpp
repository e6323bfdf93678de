// Image data: sizes, the data in a caller's buffer or as a stream, replacing it from a buffer or a
// stream, filter lists, the type of compression, and 16-bit samples reduced to 8 bits row by row.
#include <cstring>
#include <memory>

#include "cos/cos_streams.h"
#include "editing/images/pde_image.h"
#include "editing/pde_colorspace.h"
#include "editing/pde_cos_objects.h"
#include "editing/pde_doc_records.h"
#include "editing/writer/pde_cos_copy.h"
#include "support/streams/as_stm_mem.h"
#include "support/streams/as_stm_adaptor.h"
#include "support/streams/as_stm_proc.h"

namespace {

// Sizes, reads and replaces the bytes of an image element, choosing the path by how the image is
// held: JPEG 2000 data, a deep XObject, another XObject stream, or a buffer of the element itself.
// Readers first work out the decoded size from the code stream, dictionary or attributes, and
// XObject reads then raise if the source delivers less. Replacing XObject data puts new bytes and
// filters into the stream and drops the attributes and JPEG 2000 data cached in the record, so
// later calls derive them again. Filter lists pass between dictionaries and counted records on the
// way.
ASAtom DataKey(const char* name) { return ASAtomFromString(name); }

using DataStmHolder = std::unique_ptr<_t_ASStmRec, ASStmCloser>;

// Matches the AS allocator the buffers come from; release() is used wherever a finished buffer
// passes to someone else.
struct DataBufferFree {
  void operator()(ASUns8* bytes) const { ASFree(bytes); }
};
using DataBytes = std::unique_ptr<ASUns8, DataBufferFree>;

// Needs an XObject element: callers test rec->xobject first, directly or through PDEImageIsDeep or
// the data type.
CosObj DataStream(PDEImageRec* rec) { return PDEXObjectGetCosObj(rec->xobject); }

// A mask counts as one component even if a colour space is present. Otherwise the element's own
// space wins over the dictionary's, and having neither raises. The second key of each pair is the
// short form used by inline images.
ASInt32 DataComps(PDEImageRec* rec, CosObj dict) {
  CosObj value;
  if (PDECosDictGetEither(dict, DataKey("ImageMask"), DataKey("IM"), CosBoolean, &value) &&
      CosBooleanValue(value))
    return 1;
  if (rec->colorSpace) return PDEColorSpaceGetNumComps(rec->colorSpace);
  CosObj space;
  if (PDECosDictGetEither(dict, DataKey("ColorSpace"), DataKey("CS"), 0, &space))
    return PDECosColorSpaceNumComps(space, 1);
  ASRaise(kPDEErrImageSize);
}

// A missing ImageMask entry means the image is not a mask.
bool DataIsMask(CosObj dict) {
  CosObj value;
  return PDECosDictGetEither(dict, DataKey("ImageMask"), DataKey("IM"), CosBoolean, &value) &&
         CosBooleanValue(value);
}

// A full read of `size` bytes, looping over short reads of filter chains.
ASUns32 DataReadFully(ASStm stm, ASUns8* out, ASUns32 size) {
  ASUns32 done = 0;
  // A return of 0 ends the loop early, so the result can be below `size`; callers compare the two
  // and raise.
  while (done < size) {
    const ASUns32 n = ASStmRead(out + done, 1, size - done, stm);
    if (n == 0) break;
    done += n;
  }
  return done;
}

// 16-bit samples (high byte first) to 8 bits, rounded: v * 255 / 65535.
void DataReduceRow(const ASUns8* in, ASUns8* out, ASUns32 samples) {
  for (ASUns32 i = 0; i < samples; ++i) {
    const ASUns32 v = (ASUns32{in[2 * i]} << 8) | in[2 * i + 1];
    // 65535 / 255 is 257, so adding 128 before dividing rounds to nearest: 128 gives 256 / 257 =
    // 0, 129 gives 257 / 257 = 1, and 65535 gives 255.
    out[i] = static_cast<ASUns8>((v + 128) / 257);
  }
}

// The reduced 8-bit data of a deep XObject, row by row into `out` (room for the size answered);
// without `out` only the size.
ASUns32 DataReduceDepth(PDEImageRec* rec, ASUns8* out) {
  ASInt32 width, height, bits;
  PDEImageGetSize(rec, &width, &height, &bits);
  const CosObj stream = DataStream(rec);
  const ASInt32 comps = DataComps(rec, CosStreamDict(stream));
  // At 8 bits a row has no padding, so outRow is both the byte count and the sample count handed
  // to DataReduceRow. Three RGB pixels give outRow 9 and inRow 18.
  const ASUns32 outRow = PDEImageRowsSize(width, 1, 8, comps);
  const ASUns32 total = PDEImageRowsSize(width, height, 8, comps);
  if (!out) return total;
  const ASUns32 inRow = PDEImageRowsSize(width, 1, 16, comps);
  DataBytes row(static_cast<ASUns8*>(ASMallocOrRaise(inRow ? inRow : 1)));
  DataStmHolder stm(CosStreamOpenStm(stream, kCosOpenDecoded));
  // Only one 16-bit row is held at a time. A short row raises, with the rows before it already
  // written to `out`.
  for (ASInt32 y = 0; y < height; ++y) {
    if (DataReadFully(stm.get(), row.get(), inRow) != inRow) ASRaise(kPDEErrShortImageData);
    DataReduceRow(row.get(), out + static_cast<ASSize>(y) * outRow, outRow);
  }
  return total;
}

// State of a stream that owns its buffer. The record and the buffer are separate allocations, both
// freed by OwnedMemoryProc.
struct OwnedMemory {
  ASUns8* data;
  ASUns32 length;
  bool handed;
};

// The first call hands over the whole buffer at once; the next one, whether for more data or to
// close, frees it. The buffer must therefore not be freed by whoever opened the stream.
int32_t OwnedMemoryProc(uint8_t** base, int32_t, int closing, void* clientData) {
  auto* memory = static_cast<OwnedMemory*>(clientData);
  // The stream calls no more after an end or a close: either frees.
  if (closing || memory->handed) {
    *base = nullptr;
    // The buffer goes first because its pointer is read from the record.
    ASFree(memory->data);
    ASFree(memory);
    return 0;
  }
  memory->handed = true;
  *base = memory->data;
  // The count is signed, so lengths must stay within 2^31 - 1, the limit PDEImageRowsSize also
  // enforces.
  return static_cast<int32_t>(memory->length);
}

// The attribute dictionary of a data replacement under a new filter list, and the encode
// parameters that go with it.
CosObj DataFilterDict(CosObj stream, const PDEFilterArray* filters, CosObj* encodeParms) {
  CosDoc doc = CosObjGetDoc(stream);
  const CosObj old = CosStreamDict(stream);
  // Builds a separate dictionary and leaves the stream's own one alone; PDEImageSetDataStm passes
  // the result to CosStreamSetData.
  CosObj dict = CosNewDict(doc, 0);
  // Every entry but those of the old encoding stays: indirect values by reference, direct ones
  // copied (a direct object has one container).
  CosObjEnum(
      old,
      [](CosObj key, CosObj value, void* clientData) -> ASBool {
        const CosObj target = *static_cast<CosObj*>(clientData);
        CosDictPut(target, CosNameValue(key),
                   PDEImageCopyValue(CosObjGetDoc(target), value));
        return 1;
      },
      &dict);
  // These entries describe the old bytes. They must go before the new list is written, because an
  // empty list writes no Filter and a list without parameters writes no DecodeParms, which would
  // leave the old ones in force.
  CosDictRemove(dict, DataKey("Filter"));
  CosDictRemove(dict, DataKey("DecodeParms"));
  CosDictRemove(dict, DataKey("Length"));
  PDEFilterArrayPutIntoDict(doc, dict, filters, encodeParms);
  return dict;
}


// Under the stream's own filters, new decoded data are encoded with its DecodeParms, so that
// what is written decodes with them again. Filters this layer cannot encode with those
// parameters (DCT, JBIG2, JPEG 2000, Crypt) give way to FlateDecode without parameters.
void DataPrepareKeptFilters(CosObj stream, CosObj* encodeParms) {
  // Works on the stream's live dictionary, which PDEImageSetDataStm then passes on with the new
  // data.
  const CosObj dict = CosStreamDict(stream);
  const CosObj filter = CosDictGet(dict, DataKey("Filter"));
  const CosObj parms = CosDictGet(dict, DataKey("DecodeParms"));
  // One filter that cannot be re-encoded decides for the whole chain: [ASCII85Decode DCTDecode]
  // becomes a single FlateDecode.
  bool encodable = true;
  if (CosObjGetType(filter) == CosName) {
    encodable = PDEFilterReencodable(CosNameValue(filter));
  } else if (CosObjGetType(filter) == CosArray) {
    for (ASInt32 i = 0; i < CosArrayLength(filter); ++i) {
      const CosObj name = CosArrayGet(filter, i);
      if (CosObjGetType(name) != CosName || !PDEFilterReencodable(CosNameValue(name)))
        encodable = false;
    }
  } else {
    *encodeParms = CosNewNull();
    // Without a filter the data need no encode parameters.
    return;
  }
  // The existing DecodeParms double as encode parameters, so a Flate stream with a predictor is
  // written with that same predictor.
  if (encodable) {
    *encodeParms = parms;
    return;
  }
  CosDoc doc = CosObjGetDoc(stream);
  // The old DecodeParms belong to the replaced filters, so they are removed along with them.
  CosDictPut(dict, DataKey("Filter"), CosNewName(doc, 0, DataKey("FlateDecode")));
  CosDictRemove(dict, DataKey("DecodeParms"));
  *encodeParms = CosNewNull();
}

}  // namespace

// ---- Filter lists ----

ASBool PDEFilterReencodable(ASAtom name) {
  // Compares full names only; an abbreviation such as Fl has to go through PDEFilterExpandName
  // first.
  return name == DataKey("FlateDecode") || name == DataKey("LZWDecode") ||
         name == DataKey("CCITTFaxDecode") || name == DataKey("ASCIIHexDecode") ||
         name == DataKey("ASCII85Decode") || name == DataKey("RunLengthDecode");
}

ASAtom PDEFilterExpandName(ASAtom name) {
  static const char* const kPairs[][2] = {
      {"AHx", "ASCIIHexDecode"}, {"A85", "ASCII85Decode"},  {"LZW", "LZWDecode"},
      {"Fl", "FlateDecode"},     {"RL", "RunLengthDecode"}, {"CCF", "CCITTFaxDecode"},
      {"DCT", "DCTDecode"}};
  // Names without an abbreviation, such as JPXDecode, fall through and come back unchanged.
  for (const auto& pair : kPairs)
    if (name == DataKey(pair[0])) return DataKey(pair[1]);
  return name;
}

ASUns32 PDEFilterArraySize(ASInt32 count) {
  // The upper bound keeps the multiplication below within 32 bits.
  if (count < 0 || count > 0x10000) ASRaise(kASErrBadParm);
  const ASUns32 size = static_cast<ASUns32>(offsetof(PDEFilterArray, spec) +
                                            sizeof(PDEFilterSpec) * static_cast<ASSize>(count));
  // The record is declared with two entries, so counts 0 and 1 still answer the full record size;
  // larger counts grow from there.
  return size < sizeof(PDEFilterArray) ? static_cast<ASUns32>(sizeof(PDEFilterArray)) : size;
}

void PDEFilterArrayPutIntoDict(CosDoc doc, CosObj dict, const PDEFilterArray* filters,
                               CosObj* encodeParms) {
  *encodeParms = CosNewNull();
  // A null or empty list leaves the dictionary untouched and the encode parameters null.
  const ASInt32 count = filters ? filters->count : 0;
  if (count <= 0) return;
  const PDEFilterSpec* specs = PDEFilterArrayEntries(filters);
  // A single filter is written as a plain name with its parameters beside it, not as arrays of
  // one. The encode parameters are passed on as they are, without a copy.
  if (count == 1) {
    CosDictPut(dict, DataKey("Filter"), CosNewName(doc, 0, specs[0].name));
    if (!CosObjIsNull(specs[0].decodeParms))
      CosDictPut(dict, DataKey("DecodeParms"), PDEImageCopyValue(doc, specs[0].decodeParms));
    *encodeParms = specs[0].encodeParms;
    return;
  }
  CosObj names = CosNewArray(doc, 0, count);
  CosDictPut(dict, DataKey("Filter"), names);
  bool anyDecode = false, anyEncode = false;
  for (ASInt32 i = 0; i < count; ++i) {
    CosArrayInsert(names, i, CosNewName(doc, 0, specs[i].name));
    anyDecode = anyDecode || !CosObjIsNull(specs[i].decodeParms);
    anyEncode = anyEncode || !CosObjIsNull(specs[i].encodeParms);
  }
  // The array is written only if some filter has parameters; the others get null so that positions
  // match the Filter array. Parameters on just the second of two filters give [null parms].
  if (anyDecode) {
    CosObj parms = CosNewArray(doc, 0, count);
    CosDictPut(dict, DataKey("DecodeParms"), parms);
    for (ASInt32 i = 0; i < count; ++i)
      CosArrayInsert(parms, i,
                     CosObjIsNull(specs[i].decodeParms)
                         ? CosNewNull()
                         : PDEImageCopyValue(doc, specs[i].decodeParms));
  }
  // Follows the same position rule, but the entries go in uncopied.
  if (anyEncode) {
    *encodeParms = CosNewArray(doc, 0, count);
    for (ASInt32 i = 0; i < count; ++i) CosArrayInsert(*encodeParms, i, specs[i].encodeParms);
  }
}

ASInt32 PDECosStreamGetFilterArray(CosObj stream, PDEFilterArray* out) {
  CosObj dict = stream;
  // Accepts a stream or a bare dictionary, which is how inline images arrive.
  if (CosObjGetType(stream) == CosStream) dict = CosStreamDict(stream);
  if (CosObjGetType(dict) != CosDict) return 0;
  CosObj filter, parms;
  if (!PDECosDictGetEither(dict, DataKey("Filter"), DataKey("F"), 0, &filter)) return 0;
  if (!PDECosDictGetEither(dict, DataKey("DecodeParms"), DataKey("DP"), 0, &parms))
    parms = CosNewNull();
  const CosType kind = CosObjGetType(filter);
  const ASInt32 count = kind == CosName ? 1 : kind == CosArray ? CosArrayLength(filter) : 0;
  // A null `out` asks for the count alone. With no filters `out` is not written at all, not even
  // its count, so go by the return value.
  if (!out || count == 0) return count;
  PDEFilterSpec* specs = PDEFilterArrayEntries(out);
  for (ASInt32 i = 0; i < count; ++i) {
    specs[i].encodeParms = CosNewNull();
    if (kind == CosName) {
      specs[i].name = CosNameValue(filter);
      specs[i].decodeParms = parms;
    } else {
      const CosObj name = CosArrayGet(filter, i);
      // An entry that is not a name keeps its place as ASAtomNull, so later filters still line up
      // with their parameters.
      specs[i].name = CosObjGetType(name) == CosName ? CosNameValue(name) : ASAtomNull;
      // Parameters that are not an array cannot be matched to entries of a filter array, so each
      // entry gets null.
      specs[i].decodeParms =
          CosObjGetType(parms) == CosArray ? CosArrayGet(parms, i) : CosNewNull();
    }
  }
  out->count = count;
  return count;
}

// ---- Sizes ----

void PDEImageGetSize(PDEImageRec* rec, ASInt32* width, ASInt32* height, ASInt32* bits) {
  // For JPEG 2000 the code stream gives the dimensions and depth, not the dictionary.
  if (PDEImageGetJPX(rec)) {
    ASInt32 comps;
    PDEImageJPXGetSize(rec->jpx, width, height, &comps, bits);
    return;
  }
  const CosObj dict = PDEImageDict(rec);
  CosObj w, h, b;
  // Width and height are required, while a missing depth is answered as 0 and left to the caller:
  // PDEImageXObjectDataSize takes 1 bit for a mask and raises for other images.
  if (!PDECosDictGetEither(dict, DataKey("Width"), DataKey("W"), CosInteger, &w) ||
      !PDECosDictGetEither(dict, DataKey("Height"), DataKey("H"), CosInteger, &h))
    ASRaise(kPDEErrImageSize);
  *width = CosIntegerValue(w);
  *height = CosIntegerValue(h);
  *bits = PDECosDictGetEither(dict, DataKey("BitsPerComponent"), DataKey("BPC"), CosInteger, &b)
              ? CosIntegerValue(b)
              : 0;
}

ASUns32 PDEImageXObjectDataSize(PDEImageRec* rec) {
  ASInt32 width, height, bits;
  // Decoded JPEG 2000 samples are counted at 8 bits whatever depth the code stream has.
  if (PDEImageGetJPX(rec)) {
    ASInt32 comps;
    PDEImageJPXGetSize(rec->jpx, &width, &height, &comps, &bits);
    return PDEImageRowsSize(width, height, 8, comps);
  }
  PDEImageGetSize(rec, &width, &height, &bits);
  // Deep samples are delivered reduced, so a 10 by 2 RGB image of 16 bits counts 60 bytes, not
  // 120.
  if (bits > 8) bits = 8;
  const CosObj dict = PDEImageDict(rec);
  // Rows are whole bytes: a 10 by 4 mask of 1 bit takes 2 bytes per row, 8 in all.
  if (DataIsMask(dict)) return PDEImageRowsSize(width, height, bits ? bits : 1, 1);
  if (bits == 0) ASRaise(kPDEErrImageSize);
  return PDEImageRowsSize(width, height, bits, DataComps(rec, dict));
}

ASBool PDEImageIsDeep(PDEImageRec* rec) {
  // JPEG 2000 images are left out because their decoder already answers 8-bit samples.
  if (!rec->xobject || PDEImageGetJPX(rec)) return 0;
  CosObj b;
  return PDECosDictGetOfKind(PDEImageDict(rec), DataKey("BitsPerComponent"), CosInteger, &b) &&
                 CosIntegerValue(b) > 8
             ? 1
             : 0;
}

// Answers the decoded size even when the element holds encoded data of its own; PDEImageGetData
// with a null buffer gives the encoded length in that case.
ASInt32 PDEImageGetDataLen(PDEImage image) {
  PDEImageRec* rec = PDEImageCheck(image);
  if (rec->xobject) return static_cast<ASInt32>(PDEImageXObjectDataSize(rec));
  PDEImageAttrs attrs;
  PDEImageGetAttrs(image, &attrs, sizeof attrs);
  return static_cast<ASInt32>(PDEImageAttrsDataSize(&attrs, rec->colorSpace));
}

// ---- Reading ----

ASUns8* PDEImageReadInPieces(ASUns32 size, PDEImageReadProc read, void* source) {
  // The first piece is small; each later one doubles what is held, so a short source costs
  // about twice what it delivered and a full one a few reallocations.
  constexpr ASUns32 kFirstPiece = 64 * 1024;
  // For 200000 bytes the capacity goes 65536, 131072, 200000. A size of 0 reads nothing and
  // returns a one-byte buffer.
  ASUns32 capacity = size < kFirstPiece ? size : kFirstPiece;
  DataBytes out(static_cast<ASUns8*>(ASMallocOrRaise(capacity ? capacity : 1)));
  ASUns32 done = 0;
  while (done < size) {
    if (done == capacity) {
      // Comparing with size / 2 caps the last step at `size` and keeps the doubling from
      // overflowing.
      capacity = capacity > size / 2 ? size : capacity * 2;
      // The holder gives up the old pointer first, since the reallocation may move the block and
      // reset() would otherwise free it again.
      out.reset(static_cast<ASUns8*>(ASReallocOrRaise(out.release(), capacity)));
    }
    // After the growth step there is always room left, so 0 can only mean the end of the source.
    const ASUns32 n = read(source, out.get() + done, capacity - done);
    if (n == 0) break;
    done += n;
  }
  if (done != size) ASRaise(kPDEErrShortImageData);
  return out.release();
}

ASUns8* PDEImageReadStreamData(CosObj stream, ASUns32 size) {
  DataStmHolder stm(CosStreamOpenStm(stream, kCosOpenDecoded));
  return PDEImageReadInPieces(
      size,
      [](void* source, ASUns8* into, ASUns32 room) -> ASUns32 {
        return ASStmRead(into, 1, room, static_cast<ASStm>(source));
      },
      stm.get());
}

// Called with null `out` for the size, then again with a buffer of that size. If an XObject's
// stream runs short, the call raises and `out` may be partly filled.
ASUns32 PDEImageGetData(PDEImage image, ASUns8* out) {
  PDEImageRec* rec = PDEImageCheck(image);
  if (!rec->xobject) {
    if (!rec->data) ASRaise(kASErrBadParm);
    ASUns32 length;
    // Encoded bytes have no size that follows from the attributes, so their length is stored with
    // them.
    if (rec->flags & kPDEImageEncodedData) {
      length = static_cast<ASUns32>(rec->encodedLength);
    } else {
      PDEImageAttrs attrs;
      PDEImageGetAttrs(image, &attrs, sizeof attrs);
      length = PDEImageAttrsDataSize(&attrs, rec->colorSpace);
    }
    if (out) std::memcpy(out, rec->data, length);
    return length;
  }
  if (PDEImageGetJPX(rec)) return PDEImageJPXReadData(rec->jpx, out);
  const ASUns32 size = PDEImageXObjectDataSize(rec);
  if (!out) return size;
  // Yields the same size as computed above, since both count 8 bits per component.
  if (PDEImageIsDeep(rec)) {
    return DataReduceDepth(rec, out);
  }
  DataStmHolder stm(CosStreamOpenStm(DataStream(rec), kCosOpenDecoded));
  if (DataReadFully(stm.get(), out, size) != size) ASRaise(kPDEErrShortImageData);
  return size;
}

// Takes over `data` from the moment of the call: both failure paths free it before raising, so a
// caller must give up its own hold first.
ASStm PDEImageOwnedMemoryStm(ASUns8* data, ASUns32 length) {
  auto* memory = static_cast<OwnedMemory*>(ASMalloc(sizeof(OwnedMemory)));
  if (!memory) {
    ASFree(data);
    ASRaise(kASErrNoMemory);
  }
  *memory = OwnedMemory{data, length, false};
  ASStm stm = ASStmOpenOnBufferProc(OwnedMemoryProc, 0, memory);
  if (!stm) {
    ASFree(data);
    ASFree(memory);
    ASRaise(kASErrNoMemory);
  }
  return stm;
}

ASStm PDEImageOpenDataStm(PDEImage image, ASUns32 flags) {
  PDEImageRec* rec = PDEImageCheck(image);
  if (!rec->xobject) ASRaise(kASErrBadParm);
  // Tested before the encoded flag, so a deep image is opened as reduced samples whichever flags
  // are passed. The first pass gets the size, the second fills the buffer.
  if (PDEImageIsDeep(rec)) {
    const ASUns32 size = DataReduceDepth(rec, nullptr);
    DataBytes bytes(static_cast<ASUns8*>(ASMallocOrRaise(size ? size : 1)));
    DataReduceDepth(rec, bytes.get());
    return PDEImageOwnedMemoryStm(bytes.release(), size);
  }
  if (flags & kPDEImageEncoded) return CosStreamOpenStm(DataStream(rec), kCosOpenRaw);
  if (PDEImageGetJPX(rec)) return PDEImageJPXOpenDecodedStream(rec->jpx);
  return CosStreamOpenStm(DataStream(rec), kCosOpenDecoded);
}

ASInt32 PDEImageGetFilterArray(PDEImage image, PDEFilterArray* out) {
  PDEImageRec* rec = PDEImageCheck(image);
  if (rec->xobject) return PDECosStreamGetFilterArray(DataStream(rec), out);
  if (rec->flags & kPDEImageInlineElem) return PDECosStreamGetFilterArray(rec->obj, out);
  if (!rec->filters) return 0;
  const ASInt32 count = rec->filters->count;
  // Copies PDEFilterArraySize bytes, so `out` needs room for the full two-entry record even when
  // the count is 0 or 1.
  if (out) std::memcpy(out, rec->filters, PDEFilterArraySize(count));
  return count;
}

ASAtom PDEImageGetDataType(PDEImage image) {
  PDEImageRec* rec = PDEImageCheck(image);
  const ASAtom unknown = DataKey("Unknown");
  if (!rec->xobject) return unknown;
  const CosObj filter = CosDictGet(PDEImageDict(rec), DataKey("Filter"));
  const ASAtom jpx = DataKey("JPXDecode"), flate = DataKey("FlateDecode");
  const ASInt32 count = CosObjGetType(filter) == CosArray ? CosArrayLength(filter)
                        : CosObjGetType(filter) == CosName ? 1
                                                           : 0;
  // The first JPXDecode or FlateDecode in the chain decides and other filters are passed over:
  // [ASCII85Decode FlateDecode] answers FlateDecode, DCTDecode alone answers Unknown.
  for (ASInt32 i = 0; i < count; ++i) {
    const CosObj name = CosObjGetType(filter) == CosArray ? CosArrayGet(filter, i) : filter;
    if (CosObjGetType(name) != CosName) continue;
    const ASAtom atom = CosNameValue(name);
    if (atom == jpx || atom == flate) return atom;
  }
  return unknown;
}

PDEObject PDEImageGetImageFlate(PDEImage image) {
  PDEImageRec* rec = PDEImageCheck(image);
  // Also screens out elements without an XObject, whose type is Unknown, so DataStream is reached
  // only with one.
  if (PDEImageGetDataType(image) != DataKey("FlateDecode")) return nullptr;
  return PDEImageFlateFromCosObj(DataStream(rec));
}

PDEObject PDEImageGetImageJPX(PDEImage image) {
  PDEImageRec* rec = PDEImageCheck(image);
  if (PDEImageGetDataType(image) != DataKey("JPXDecode")) return nullptr;
  return PDEImageJPXFromCosObj(DataStream(rec));
}

// ---- Writing ----

void PDEImageSetDataStm(PDEImage image, ASUns32 flags, const PDEFilterArray* filters, ASStm stm) {
  PDEImageRec* rec = PDEImageCheck(image);
  if (!rec->xobject) ASRaise(kASErrBadParm);
  if (filters && (filters->count < 0 || filters->count > 64)) ASRaise(kASErrBadParm);
  const CosObj stream = DataStream(rec);
  const bool encoded = (flags & kPDEImageEncoded) != 0;
  CosObj encodeParms = CosNewNull();
  CosObj dict;
  // A given list replaces the old filters in a fresh dictionary. Without one the current filters
  // stay, and decoded data first need encode parameters that suit them.
  if (filters) {
    dict = DataFilterDict(stream, filters, &encodeParms);
  } else {
    dict = CosStreamDict(stream);
    if (!encoded) DataPrepareKeptFilters(stream, &encodeParms);
  }
  const ASIOStm source = stm ? ASIOStmFromASStm(stm, 1) : ASIOStm();
  CosStreamSetData(stream, source, -1, encoded ? 0 : 1, dict, encodeParms, -1,
                   (flags & kPDEImageStmReference) ? 1 : 0);
  // The attributes and JPEG 2000 data describe the old data.
  if (rec->attrs) PDESharedBlockRelease(rec->attrs, sizeof(PDEImageAttrs));
  // The cached state is dropped only after the stream has taken the new data, so a raise in
  // CosStreamSetData leaves it in place.
  rec->attrs = nullptr;
  PDEImageJPXRelease(rec->jpx);
  rec->jpx = nullptr;
  // Lets the next PDEImageGetJPX test the filters afresh.
  rec->jpxTested = 0;
}

void PDEImageSetData(PDEImage image, ASUns32 flags, const ASUns8* buffer, ASUns32 length) {
  PDEImageRec* rec = PDEImageCheck(image);
  const bool encoded = (flags & kPDEImageEncoded) != 0;
  if (rec->xobject) {
    // For decoded data `length` is ignored and the buffer must hold the computed size: 15000 bytes
    // for a 100 by 50 RGB image, whatever its stored depth.
    const ASUns32 size = encoded ? length : PDEImageXObjectDataSize(rec);
    if (size > 0x7FFFFFFF || (!buffer && size)) ASRaise(kASErrBadParm);
    // Decoded data are what PDEImageGetData answers: 8 bits per component for deep and JPEG 2000
    // images, whose dictionary must then say so (and name the space a code stream carried).
    const bool reduced = !encoded && (PDEImageIsDeep(rec) || PDEImageGetJPX(rec));
    // Both the reduced test and the space are taken before the data are replaced, because the
    // replacement drops the JPEG 2000 data they may come from.
    PDEColorSpace space = reduced ? PDEImageGetColorSpace(image) : nullptr;
    // A space other than the element's own was newly made for this call and has to be released
    // here.
    const bool ownSpace = space && space != rec->colorSpace;
    // Releases that space on every way out; the catch keeps a raise from leaving the destructor.
    struct SpaceDrop {
      PDEColorSpace space;
      bool own;
      ~SpaceDrop() {
        if (own) ASCatchToCode([&] { PDERelease(space); });
      }
    } drop{space, ownSpace};
    DataStmHolder stm(ASStmOpenOnMemory(const_cast<ASUns8*>(buffer), static_cast<int32_t>(size), 1));
    if (!stm) ASRaise(kASErrNoMemory);
    // Only the encoded flag is passed on. The memory stream lives no longer than this call, so it
    // must not be kept by reference.
    PDEImageSetDataStm(image, flags & kPDEImageEncoded, nullptr, stm.get());
    if (reduced) {
      const CosObj dict = PDEImageDict(rec);
      CosDoc doc = CosObjGetDoc(dict);
      CosDictPut(dict, DataKey("BitsPerComponent"), CosNewInteger(doc, 0, 8));
      // An existing ColorSpace entry is kept, and a mask must not have one.
      if (space && !DataIsMask(dict) && !CosDictKnown(dict, DataKey("ColorSpace"))) {
        CosObj held;
        PDEColorSpaceGetCosObjOut(space, &held);
        // A space held as a bare name is written as a new name of its family; any other is copied
        // into the image's document.
        CosDictPut(dict, DataKey("ColorSpace"),
                   CosObjGetType(held) == CosName
                       ? CosNewName(doc, 0, PDEColorSpaceGetFamily(space))
                       : PDEImageCopyValue(doc, held));
      }
    }
    return;
  }
  ASUns32 size = length;
  if (!encoded) {
    PDEImageAttrs attrs;
    PDEImageGetAttrs(image, &attrs, sizeof attrs);
    size = PDEImageAttrsDataSize(&attrs, rec->colorSpace);
  }
  if (size > 0x7FFFFFFF) ASRaise(kASErrBadParm);
  // The new buffer is allocated and filled before the old one is freed, so a failed allocation
  // keeps the old data and `buffer` may even point into it. A null `buffer` leaves zeros.
  auto* bytes = static_cast<ASUns8*>(ASCallocOrRaise(1, size ? size : 1));
  if (buffer) std::memcpy(bytes, buffer, size);
  ASFree(rec->data);
  rec->data = bytes;
  // The flag and the length change together, because PDEImageGetData uses encodedLength only while
  // the flag is set.
  if (encoded) {
    rec->flags |= kPDEImageEncodedData;
    rec->encodedLength = static_cast<ASInt32>(size);
  } else {
    rec->flags &= ~kPDEImageEncodedData;
    rec->encodedLength = 0;
  }
}

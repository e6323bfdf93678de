// Thumbnail records: reading a Thumb image into a raster and a colour record, the document's
// list of records, acquisition and release, and storing, replacing and removing Thumb images.
#include "document/pd_thumb.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "cos/cos_streams.h"
#include "document/pd_perm.h"
#include "support/streams/as_stm_adaptor.h"

namespace {

ASAtom Atom(const char* name) { return ASAtomFromString(name); }

constexpr ASErrorCode kBytesNotReady = 0x400A0013;
// The same value as kCosErrPoolExhausted, 0x203. PDDocPurgeThumbnails answers it by destroying the
// image object.
constexpr ASErrorCode kPoolExhausted = 515;
// A raster read from a file is refused above this many bytes.
constexpr size_t kMaxRasterBytes = 64u << 20;

struct ThumbList : public ASAlloc {
  std::vector<PDThumb> records;
};

// Makes the list on first use. Code that must not create one, such as the purge and the index
// lookup, tests doc->thumbnails before calling this.
ThumbList& ListOf(PDDoc doc) {
  if (!doc->thumbnails) doc->thumbnails = new ThumbList;
  return *static_cast<ThumbList*>(doc->thumbnails);
}

using StmHolder = std::unique_ptr<_t_ASStmRec, ASStmCloser>;

// Takes a record at any stage of building: null, or with its raster and colour not yet set. The
// document's list is not touched, so a listed record has to be taken out by the caller.
void FreeRecord(PDThumb thumb) {
  if (!thumb) return;
  ASFree(thumb->raster);
  PDThumbColorFree(thumb->color);
  ASFree(thumb);
}

// Reads up to `count` bytes; the number read.
size_t ReadAll(ASStm stm, ASUns8* buffer, size_t count) {
  size_t done = 0;
  while (done < count) {
    // Requests are cut to 64 KB, which keeps each one within the 32-bit count. For 150000 bytes
    // the full requests are 65536, 65536 and 18928; a short read just leads to another round, and
    // only a read of 0 ends early.
    const size_t want = std::min<size_t>(count - done, 0x10000);
    const uint32_t got = ASStmRead(buffer + done, 1, static_cast<uint32_t>(want), stm);
    if (got == 0) break;
    done += got;
  }
  return done;
}

ASInt32 IntEntry(CosObj dict, const char* key) {
  const CosObj value = CosDictGet(dict, Atom(key));
  // A missing entry fails as well as one of another type, so the image entries read through here
  // are all required.
  if (CosObjGetType(value) != CosInteger) ASRaise(kPDErrThumbnail);
  return CosIntegerValue(value);
}

// Only the two device names are taken, as the space itself or as the base of an indexed one;
// DeviceCMYK is refused like any other name.
ASInt32 ComponentsOf(CosObj space) {
  if (CosObjGetType(space) != CosName) ASRaise(kPDErrThumbnail);
  const ASAtom name = CosNameValue(space);
  if (name == Atom("DeviceGray")) return 1;
  if (name == Atom("DeviceRGB")) return 3;
  ASRaise(kPDErrThumbnail);
}

// Bits per pixel of an indexed image: its BitsPerComponent when that is a packing depth wide
// enough for hival, else the width hival needs.
ASUns16 IndexedBits(ASInt32 bitsPerComponent, ASInt32 hival) {
  // The file's own depth is used when its values reach hival: depth 4 with hival 15 passes, since
  // 16 > 15, and gives 4.
  for (ASInt32 bits : {1, 2, 4, 8})
    if (bitsPerComponent == bits && (1 << bits) > hival) return static_cast<ASUns16>(bits);
  ASUns16 bits = 0;
  while ((1 << (bits + 1)) <= hival + 1) ++bits;
  // At least one bit, because NewRaster refuses a depth of 0; hival 0 would otherwise end up
  // there.
  return std::max<ASUns16>(bits, 1);
}

PDThumbColor* NewColorRecord(ASUns16 tableSize) {
  // The table lies in the same block, right behind the record, so one ASFree releases both. The
  // block starts zeroed, and PDThumbColorNew relies on that for its padding.
  auto* color = static_cast<PDThumbColor*>(ASCallocOrRaise(1, sizeof(PDThumbColor) + tableSize));
  color->tableSize = tableSize;
  return color;
}

PDThumbRaster* NewRaster(ASInt32 width, ASInt32 height, ASInt32 bitsPerPixel) {
  if (width < 0 || height < 0 || width > 0xFFFF || height > 0xFFFF || bitsPerPixel <= 0)
    ASRaise(kPDErrThumbnail);
  const ASInt64 rowBytes = (static_cast<ASInt64>(width) * bitsPerPixel + 7) / 8;
  // Rows are also measured rounded up to four bytes. A width of 10 at 24 bits takes 30 bytes,
  // padded to 32, and the block is sized for the padded rows so that either layout fits.
  const ASInt64 padded = (rowBytes + 3) / 4 * 4;
  // The padded row must fit the 16-bit rowBytes, because ReadImageBody may store it there later.
  // The 64-bit arithmetic keeps the products from overflowing before these tests.
  if (padded > 0xFFFF || static_cast<size_t>(padded * height) > kMaxRasterBytes)
    ASRaise(kPDErrThumbnail);
  auto* raster = static_cast<PDThumbRaster*>(
      ASCallocOrRaise(1, sizeof(PDThumbRaster) + static_cast<size_t>(padded * height)));
  raster->width = static_cast<ASUns16>(width);
  raster->height = static_cast<ASUns16>(height);
  // The unpadded length is stored at first; only ReadImageBody changes it, when the data turn out
  // to be padded.
  raster->rowBytes = static_cast<ASUns16>(rowBytes);
  return raster;
}

void ReadImageBody(PDThumb thumb) {
  const CosObj dict = thumb->thumb;
  const ASInt32 height = IntEntry(dict, "Height");
  const ASInt32 width = IntEntry(dict, "Width");
  const ASInt32 bpc = IntEntry(dict, "BitsPerComponent");
  CosObj space = CosDictGet(dict, Atom("ColorSpace"));
  // A one-element array such as [/DeviceRGB] is treated as the bare name inside it.
  if (CosObjGetType(space) == CosArray && CosArrayLength(space) == 1)
    space = CosArrayGet(space, 0);
  CosObj base = space;
  CosObj lookup = CosNewNull();
  // Stays -1 for a plain colour space; a value of 0 or more is what marks the image as indexed
  // below.
  ASInt32 hival = -1;
  if (CosObjGetType(space) == CosArray) {
    const CosObj first = CosArrayGet(space, 0);
    if (CosArrayLength(space) != 4 || CosObjGetType(first) != CosName ||
        CosNameValue(first) != Atom("Indexed"))
      ASRaise(kPDErrThumbnail);
    base = CosArrayGet(space, 1);
    const CosObj hi = CosArrayGet(space, 2);
    if (CosObjGetType(hi) != CosInteger) ASRaise(kPDErrThumbnail);
    hival = CosIntegerValue(hi);
    // The limit of 255 also keeps the table small: at most 256 entries of 3 components, 768 bytes.
    if (hival < 0 || hival > 255) ASRaise(kPDErrThumbnail);
    lookup = CosArrayGet(space, 3);
  }
  const ASInt32 components = ComponentsOf(base);
  if (bpc < 1 || bpc > 16) ASRaise(kPDErrThumbnail);
  const bool indexed = hival >= 0;
  const ASUns16 tableSize = indexed ? static_cast<ASUns16>((hival + 1) * components) : 0;
  PDThumbColor* color = NewColorRecord(tableSize);
  // The colour goes into the record at once, and the raster likewise below, so that ReadImage can
  // free them when a later step raises.
  thumb->color = color;
  color->bitsPerComponent = static_cast<ASUns16>(bpc);
  color->components = static_cast<ASUns16>(components);
  color->colorSpace = space;
  color->indexed = indexed ? 1 : 0;
  color->bitsPerPixel =
      indexed ? IndexedBits(bpc, hival) : static_cast<ASUns16>(components * bpc);
  if (indexed) {
    size_t got = 0;
    if (CosObjGetType(lookup) == CosStream) {
      StmHolder stm(CosStreamOpenStm(lookup, kCosOpenDecoded));
      got = ReadAll(stm.get(), color->Table(), tableSize);
    } else if (CosObjGetType(lookup) == CosString) {
      ASInt32 length = 0;
      const char* bytes = CosStringValue(lookup, &length);
      got = std::min<size_t>(static_cast<size_t>(length), tableSize);
      std::memcpy(color->Table(), bytes, got);
    }
    // A table shorter than hival + 1 entries is refused, since pixel values could then point past
    // the bytes read. Any other lookup type leaves got at 0 and fails here too.
    if (got < tableSize) ASRaise(kPDErrThumbnail);
  }
  PDThumbRaster* raster = NewRaster(width, height, color->bitsPerPixel);
  thumb->raster = raster;
  const size_t packed = static_cast<size_t>(raster->rowBytes) * raster->height;
  const ASUns16 paddedRow = static_cast<ASUns16>((raster->rowBytes + 3) / 4 * 4);
  const size_t padded = static_cast<size_t>(paddedRow) * raster->height;
  StmHolder data(CosStreamOpenStm(thumb->thumb, kCosOpenDecoded));
  // Asks for the padded size, the larger of the two layouts, and lets the number of bytes received
  // decide which one the file used.
  const size_t got = ReadAll(data.get(), raster->Rows(), padded);
  // With rows of 30 bytes padded to 32 and a height of 10, 320 bytes mean padded rows and rowBytes
  // becomes 32; exactly 300 keep it at 30. Any other amount is refused.
  if (got == padded && padded != packed)
    raster->rowBytes = paddedRow;
  else if (got != packed)
    ASRaise(kPDErrThumbnail);
}

// Reads the record's Thumb; errors other than missing memory or data are 0x20030008.
void ReadImage(PDThumb thumb) {
  // A page without a Thumb stream is no error: the record simply keeps a null raster and colour.
  if (CosObjGetType(thumb->thumb) != CosStream) return;
  const ASErrorCode code = ASCatchToCode([&] { ReadImageBody(thumb); });
  if (!code) return;
  // Both parts are freed and set to null before raising, so the record holds no half-read image
  // and can still be freed or read again.
  ASFree(thumb->raster);
  thumb->raster = nullptr;
  PDThumbColorFree(thumb->color);
  thumb->color = nullptr;
  ASRaise(code == kASErrNoMemory || code == kBytesNotReady ? code : kPDErrThumbnail);
}

PDThumb NewRecord(PDDoc doc, ASInt32 pageNum) {
  auto* thumb = static_cast<PDThumb>(ASCallocOrRaise(1, sizeof(_t_PDThumb)));
  thumb->doc = doc;
  thumb->pageNum = pageNum;
  return thumb;
}

// Marks the document's thumbnails unusable unless the data were only not there yet.
[[noreturn]] void FailLookup(PDDoc doc, ASErrorCode code) {
  // The mark concerns the whole document: PDPageAcquireThumbnail gives null for its pages from
  // then on. Late data do not set it, so the lookup can be tried again.
  if (code != kBytesNotReady) doc->thumbnailState |= kPDThumbsUnusable;
  ASRaise(code);
}

CosObj ThumbOf(CosObj pageDict) { return CosDictGet(pageDict, Atom("Thumb")); }

// A new indirect stream of the bytes, encoded with the filters of `dict`.
CosObj NewStreamOfBytes(CosDoc doc, const void* bytes, ASInt32 length, CosObj dict,
                        CosObj params) {
  StmHolder source(ASMemStmOpenRead(bytes, length));
  return CosNewStream(doc, 1, source.get(), 0, 1, dict, params, -1);
}

// A Filter array is listed in decoding order. ASCII85Decode before FlateDecode therefore means
// that the bytes are compressed first and then turned into text.
CosObj FilterNames(CosDoc doc, std::initializer_list<const char*> names) {
  const CosObj array = CosNewArray(doc, 0, static_cast<ASInt32>(names.size()));
  ASInt32 i = 0;
  for (const char* name : names) CosArrayPut(array, i++, CosNewName(doc, 0, Atom(name)));
  return array;
}

}  // namespace

// ---- Records and the cache ----

ASBool PDPageHasThumb(PDPage page) {
  PDPageValidate(page);
  return CosDictKnown(PDPageGetCosObj(page), Atom("Thumb"));
}

// Finds or makes the record of a page. With a page, records match by the page dictionary; without
// one, by page number. A hit costs no reading unless the page's Thumb has changed. The caller gets
// no use count from here; PDPageAcquireThumbnail adds it.
PDThumb PDDocLookupThumb(PDDoc doc, PDPage page, ASInt32 pageNum) {
  ThumbList& list = ListOf(doc);
  const CosObj pageDict = page ? PDPageGetCosObj(page) : CosNewNull();
  for (PDThumb thumb : list.records) {
    if (page) {
      if (!CosObjEqual(thumb->pageDict, pageDict)) continue;
      const CosObj current = ThumbOf(pageDict);
      // The page was given another image since the record was read, so the record is refilled in
      // place. Holders of the record keep a valid pointer to it, but its old raster and colour are
      // gone.
      if (!CosObjEqual(thumb->thumb, current)) {
        ASFree(thumb->raster);
        thumb->raster = nullptr;
        PDThumbColorFree(thumb->color);
        thumb->color = nullptr;
        thumb->thumb = current;
        const ASErrorCode code = ASCatchToCode([&] { ReadImage(thumb); });
        if (code) FailLookup(doc, code);
      }
      return thumb;
    }
    if (thumb->pageNum == pageNum) return thumb;
  }
  // Trims the cache before it grows: unused records go until one remains, while records in use
  // stay however many there are.
  PDDocPurgeThumbnails(doc, 1);
  PDThumb thumb = NewRecord(doc, pageNum);
  const ASErrorCode code = ASCatchToCode([&] {
    if (page) {
      thumb->pageDict = pageDict;
      thumb->thumb = ThumbOf(pageDict);
    } else if (PDDocIsReadAhead(doc)) {
      thumb->thumb = PDDocReadAheadGetPageData(doc, pageNum, 0);
    }
    ReadImage(thumb);
    // Listing comes last, so a record that fails to read is never in the list and can simply be
    // freed below.
    list.records.push_back(thumb);
  });
  if (code) {
    FreeRecord(thumb);
    FailLookup(doc, code);
  }
  return thumb;
}

PDThumb PDPageAcquireThumbnail(PDPage page) {
  PDPageValidate(page);
  PDDoc doc = PDPageGetDoc(page);
  // The state is tested first, so a document marked unusable is not read again.
  if ((doc->thumbnailState & kPDThumbsUnusable) || !PDPageHasThumb(page)) return nullptr;
  PDThumb thumb = PDDocLookupThumb(doc, page, PDPageGetNumber(page));
  if (!thumb) return nullptr;
  // The use count keeps the record out of reach of the purge, and the document is held along with
  // it. PDThumbRelease undoes both, so each acquire needs one release.
  ++thumb->useCount;
  PDDocAcquire(doc);
  return thumb;
}

ASInt32 PDThumbGetIndex(PDThumb thumb) {
  if (!thumb) ASRaise(kASErrBadParm);
  PDDocValidate(thumb->doc);
  // Tested directly because ListOf would create an empty list just for a search.
  if (thumb->doc->thumbnails) {
    const auto& records = ListOf(thumb->doc).records;
    for (size_t i = 0; i < records.size(); ++i)
      if (records[i] == thumb) return static_cast<ASInt32>(i);
  }
  ASRaise(kASErrBadParm);
}

void PDThumbRelease(void* record) {
  auto thumb = static_cast<PDThumb>(record);
  if (!thumb) return;
  // Called for its check alone: it raises when the record is not in its document's list.
  PDThumbGetIndex(thumb);
  if (thumb->useCount < 1) ASRaise(kPDErrUnlocked);
  --thumb->useCount;
  // The hold on the document is given up last, once the record's count has been updated.
  PDDocRelease(thumb->doc, 1);
}

// Reads the image's dictionary, not the cached raster, so the values are those stored in the file.
// Each output pointer may be null. The stream returned is open and decodes the samples; closing it
// is up to the caller.
ASStm PDThumbGetImageInfo(PDThumb thumb, ASInt32* width, ASInt32* height,
                          ASInt32* bitsPerComponent, ASAtom* colorSpace) {
  if (!thumb) ASRaise(kASErrBadParm);
  const CosObj stream = thumb->thumb;
  if (width) *width = CosIntegerValue(CosDictGet(stream, Atom("Width")));
  if (height) *height = CosIntegerValue(CosDictGet(stream, Atom("Height")));
  if (bitsPerComponent)
    *bitsPerComponent = CosIntegerValue(CosDictGet(stream, Atom("BitsPerComponent")));
  if (colorSpace) {
    CosObj space = CosDictGet(stream, Atom("ColorSpace"));
    // For an array the first element is reported, so an indexed image answers Indexed;
    // PDThumbGetIndexedLookup then gives its base and table.
    if (CosObjGetType(space) == CosArray) space = CosArrayGet(space, 0);
    if (CosObjGetType(space) != CosName) ASRaise(kASErrBadParm);
    *colorSpace = CosNameValue(space);
  }
  return CosStreamOpenStm(stream, kCosOpenDecoded);
}

ASStm PDThumbGetIndexedLookup(PDThumb thumb, ASInt32* hival, ASAtom* base) {
  if (!thumb) ASRaise(kASErrBadParm);
  const CosObj space = CosDictGet(thumb->thumb, Atom("ColorSpace"));
  // Null means that the image is not indexed, which is a normal answer; a table that is neither
  // stream nor string raises instead.
  if (CosObjGetType(space) != CosArray) return nullptr;
  const CosObj first = CosArrayGet(space, 0);
  if (CosObjGetType(first) != CosName || CosNameValue(first) != Atom("Indexed")) return nullptr;
  const CosObj b = CosArrayGet(space, 1);
  if (base && CosObjGetType(b) == CosName) *base = CosNameValue(b);
  if (hival) *hival = CosIntegerValue(CosArrayGet(space, 2));
  const CosObj lookup = CosArrayGet(space, 3);
  if (CosObjGetType(lookup) == CosStream) return CosStreamOpenStm(lookup, kCosOpenDecoded);
  if (CosObjGetType(lookup) != CosString) ASRaise(kASErrBadParm);
  ASInt32 length = 0;
  const char* bytes = CosStringValue(lookup, &length);
  return ASMemStmOpenRead(bytes, length);
}

ASBool PDDocPurgeThumbnails(PDDoc doc, ASInt32 keep) {
  if (!doc || !doc->thumbnails) return 0;
  auto& records = ListOf(doc).records;
  ASBool freed = 0;
  // Going backwards keeps the lower indexes valid after an erase. With three records, keep 1 and
  // the middle one in use, the last goes, the middle is skipped and the first goes, leaving one.
  for (size_t i = records.size(); i-- > 0 && records.size() > static_cast<size_t>(keep);) {
    PDThumb thumb = records[i];
    if (CosObjGetType(thumb->thumb) == CosStream) {
      const ASErrorCode code = ASCatchToCode([&] { CosObjPurge(thumb->thumb); });
      // When the purge runs out of memory or pool, the image object is destroyed instead; an error
      // from that is dropped so the remaining records still get their turn.
      if (code == kASErrNoMemory || code == kPoolExhausted)
        ASCatchToCode([&] { CosObjDestroy(thumb->thumb); });
    }
    // A record in use keeps its place and its raster; only its Cos object was purged.
    if (thumb->useCount != 0) continue;
    records.erase(records.begin() + static_cast<std::ptrdiff_t>(i));
    FreeRecord(thumb);
    freed = 1;
  }
  return freed;
}

void PDDocFreeThumbnails(PDDoc doc) {
  if (!doc->thumbnails) return;
  auto* list = static_cast<ThumbList*>(doc->thumbnails);
  doc->thumbnails = nullptr;
  // Use counts are not looked at here, so pointers to these records must not be used afterwards.
  for (PDThumb thumb : list->records) FreeRecord(thumb);
  delete list;
}

// ---- Colour records and rasters ----

PDThumbColor* PDThumbColorNew(CosDoc doc, ASAtom colorSpace, ASInt32 bitsPerComponent,
                              ASInt32 hival, const ASUns8* lookup) {
  ASInt32 components = 0;
  if (colorSpace == Atom("DeviceGray"))
    components = 1;
  else if (colorSpace == Atom("DeviceRGB"))
    components = 3;
  else if (colorSpace == Atom("DeviceCMYK"))
    components = 4;
  else
    ASRaise(kASErrBadParm);
  if (bitsPerComponent < 1 || bitsPerComponent > 16) ASRaise(kASErrBadParm);
  // An indexed pixel is one table index, so the depth stops at 8 bits, the same reach as the hival
  // limit of 255.
  if (lookup && (hival < 0 || hival > 255 || bitsPerComponent > 8)) ASRaise(kASErrBadParm);
  // An indexed table is padded to every value the pixel depth can hold, so the hival written
  // and the table agree.
  const ASInt32 entries = lookup ? 1 << bitsPerComponent : 0;
  // Every entry needs an index that the depth can hold: at 2 bits there are 4 entries, so hival 5
  // raises.
  if (lookup && entries < hival + 1) ASRaise(kASErrBadParm);
  PDThumbColor* color = NewColorRecord(static_cast<ASUns16>(entries * components));
  const ASErrorCode code = ASCatchToCode([&] {
    color->bitsPerComponent = static_cast<ASUns16>(bitsPerComponent);
    color->components = static_cast<ASUns16>(components);
    if (lookup) {
      // Only the caller's entries are copied and the rest stay zero. At 4 bits, hival 9 and
      // DeviceRGB, 30 of the 48 bytes are filled and the hival written below is 15.
      std::memcpy(color->Table(), lookup, static_cast<size_t>((hival + 1) * components));
      color->indexed = 1;
      color->bitsPerPixel = static_cast<ASUns16>(bitsPerComponent);
      const CosObj streamDict = CosNewDict(doc, 0);
      CosDictPut(streamDict, Atom("Filter"), FilterNames(doc, {"ASCII85Decode", "FlateDecode"}));
      const CosObj table =
          NewStreamOfBytes(doc, color->Table(), color->tableSize, streamDict, CosNewNull());
      // The space is made as an indirect object, so several images can refer to the same one
      // instead of each carrying a table.
      const CosObj array = CosNewArray(doc, 1, 4);
      CosArrayPut(array, 0, CosNewName(doc, 0, Atom("Indexed")));
      CosArrayPut(array, 1, CosNewName(doc, 0, colorSpace));
      CosArrayPut(array, 2, CosNewInteger(doc, 0, entries - 1));
      CosArrayPut(array, 3, table);
      color->colorSpace = array;
    } else {
      color->bitsPerPixel = static_cast<ASUns16>(components * bitsPerComponent);
      color->colorSpace = CosNewName(doc, 1, colorSpace);
    }
    // A table is present exactly when the record is indexed; PDThumbColorCopy sizes its block from
    // tableSize alone.
    if ((color->tableSize != 0) != (color->indexed != 0)) ASRaise(kPDErrThumbnail);
  });
  if (code) {
    PDThumbColorFree(color);
    ASRaise(code);
  }
  return color;
}

void PDThumbColorFree(PDThumbColor* color) { ASFree(color); }

PDThumbColor* PDThumbColorCopy(const PDThumbColor* color) {
  if (!color) return nullptr;
  // The table sits behind the record, so one copy takes both. The colour space is copied as a Cos
  // handle, and both records then name the same object.
  const size_t size = sizeof(PDThumbColor) + color->tableSize;
  auto* copy = static_cast<PDThumbColor*>(ASMallocOrRaise(size));
  std::memcpy(copy, color, size);
  return copy;
}

PDThumbRaster* PDThumbRasterNew(PDThumb thumb, ASInt32 width, ASInt32 height,
                                const PDThumbColor* color) {
  if (!thumb || !color) ASRaise(kASErrBadParm);
  // An existing raster is never replaced, and null tells the caller so. A new one starts zeroed
  // and belongs to the record, which frees it.
  if (thumb->raster) return nullptr;
  thumb->raster = NewRaster(width, height, color->bitsPerPixel);
  return thumb->raster;
}

// ---- Storing and removing ----

void PDPageSetThumbImage(PDPage page, ASInt32 width, ASInt32 height, ASInt32 bitsPerComponent,
                         ASAtom colorSpace, ASAtom base, ASInt32 hival, const ASUns8* lookup,
                         ASInt32 lookupLength, const ASUns8* samples, ASInt32 samplesLength) {
  PDPageValidate(page);
  // Checks the pointers and lengths only. Width, height, depth and hival are written as given, so
  // they must describe the samples; a later read refuses data that do not fill the rows.
  if (samplesLength < 0 || (samplesLength > 0 && !samples) || lookupLength < 0)
    ASRaise(kASErrBadParm);
  CosDoc doc = PDDocGetCosDoc(PDPageGetDoc(page));
  CosObj space;
  if (colorSpace == Atom("DeviceGray") || colorSpace == Atom("DeviceRGB") ||
      colorSpace == Atom("DeviceCMYK")) {
    space = CosNewName(doc, 0, colorSpace);
  } else if (colorSpace == Atom("Indexed")) {
    if (!lookup && lookupLength > 0) ASRaise(kASErrBadParm);
    const CosObj tableDict = CosNewDict(doc, 0);
    CosDictPut(tableDict, Atom("Filter"), CosNewName(doc, 0, Atom("FlateDecode")));
    const CosObj table = NewStreamOfBytes(doc, lookup, lookupLength, tableDict, CosNewNull());
    space = CosNewArray(doc, 0, 4);
    CosArrayPut(space, 0, CosNewName(doc, 0, Atom("Indexed")));
    CosArrayPut(space, 1, CosNewName(doc, 0, base));
    CosArrayPut(space, 2, CosNewInteger(doc, 0, hival));
    CosArrayPut(space, 3, table);
  } else {
    ASRaise(kASErrBadParm);
  }
  const CosObj dict = CosNewDict(doc, 0);
  CosDictPut(dict, Atom("Height"), CosNewInteger(doc, 0, height));
  CosDictPut(dict, Atom("Width"), CosNewInteger(doc, 0, width));
  CosDictPut(dict, Atom("BitsPerComponent"), CosNewInteger(doc, 0, bitsPerComponent));
  CosDictPut(dict, Atom("ColorSpace"), space);
  CosDictPut(dict, Atom("Filter"), CosNewName(doc, 0, Atom("FlateDecode")));
  // The samples come in unencoded and are compressed on the way into the stream, following the
  // Filter set just above.
  const CosObj stream = NewStreamOfBytes(doc, samples, samplesLength, dict, CosNewNull());
  // Cached records are not touched here. The next lookup of the page sees that its Thumb differs
  // from the record's and reads the new image.
  CosDictPut(PDPageGetCosObj(page), Atom("Thumb"), stream);
}

void PDPageRemoveThumb(PDPage page) {
  const CosObj pageDict = PDPageGetCosObj(page);
  const CosObj thumb = ThumbOf(pageDict);
  if (CosObjIsNull(thumb)) return;
  // The colour space is detached first, so that the stream destroyed below no longer refers to it;
  // other thumbnails may share the same one.
  if (CosObjGetType(thumb) == CosStream) CosDictRemove(thumb, Atom("ColorSpace"));
  // The page lets go of the image before it is destroyed, so its dictionary never names a
  // destroyed object.
  CosDictRemove(pageDict, Atom("Thumb"));
  CosObjDestroy(thumb);
  PDDocPurgeThumbnails(PDPageGetDoc(page), 0);
}

void PDDocDeleteThumbnails(PDDoc doc, ASInt32 first, ASInt32 last,
                           const ASProgressMonitorRec* monitor, void* clientData) {
  PDDocValidate(doc);
  PDDocCheckPermOrRaise(doc, kPermObjThumbnail, kPermOpDelete);
  PDDocNormalizePageRange(doc, &first, &last, nullptr);
  PDDocPurgeThumbnails(doc, 0);
  // Progress is reported only for ranges of more than one page; pages 3 to 7 give a duration of 5.
  const bool reporting = first < last;
  if (reporting) {
    if (auto begin = AS_MONITOR_PROC(monitor, beginOperation)) begin(clientData);
    if (auto duration = AS_MONITOR_PROC(monitor, setDuration)) duration(last - first + 1, clientData);
  }
  // An error is held back until the monitor has been told of the end and the document marked as
  // modified, because earlier pages may already have lost their Thumb. It is raised again at the
  // end.
  const ASErrorCode code = ASCatchToCode([&] {
    for (ASInt32 i = first; i <= last; ++i) {
      // Only the page's key is removed; the image stream is not destroyed here, unlike in
      // PDPageRemoveThumb.
      CosDictRemove(PDDocGetPageObjByNum(doc, i), Atom("Thumb"));
      if (reporting)
        if (auto value = AS_MONITOR_PROC(monitor, setCurrValue)) value(i, clientData);
    }
  });
  if (reporting)
    if (auto end = AS_MONITOR_PROC(monitor, endOperation)) end(clientData);
  Notify_DocModified(doc);
  if (code) ASRaise(code);
}

// Same contract as PDThreadPDModelEntry: the number is what callers ask by, and null means that
// the selector is not a thumbnail operation.
ASFuncTableProc PDThumbPDModelEntry(ASUns32 selector) {
  switch (selector) {
    case 97:
      return ASFuncTableProcOf(&PDDocCreateThumbnails);
    case 98:
      return ASFuncTableProcOf(&PDDocDeleteThumbnails);
    case 533:
      return ASFuncTableProcOf(&PDThumbGetImageInfo);
    case 534:
      return ASFuncTableProcOf(&PDThumbGetIndexedLookup);
    default:
      return nullptr;
  }
}

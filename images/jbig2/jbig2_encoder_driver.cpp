// The encoder's page driver and segment layout: symbol dictionary, page information, text,
// pattern, halftone and generic regions, end of page, each with its data length patched in.
#include "images/jbig2/jbig2_encoder_driver.h"

#include <cstring>

#include "support/core/as_memory.h"
#include "support/streams/as_filter_dct.h"

namespace {

// Builds a JBIG2 stream from packed bitmaps, one page at a time, in the output buffer of a
// JBIG2Encoder. A page is either coded whole as one generic region or split into symbols and, on
// request, halftone areas, which become dictionary, text, pattern and halftone segments. A segment
// with data goes out as a header with zero length, then the data, and then the true length is
// patched in. The symbol store, the segment counter and the number of the last dictionary carry
// over between pages, while the state of a single page is wiped by the cleanup around it.
enum SegmentType : uint8_t {
  kSymbolDict = 0,
  kTextRegion = 6,
  kPatternDict = 16,
  kHalftoneRegion = 22,
  kGenericRegion = 38,
  kPageInfo = 48,
  kEndOfPage = 49,
};

// Retention and referred-to count bytes of the layout.
constexpr uint8_t kRetainAlone = 0x01;
// The top three bits count the referred-to segments and the low bits are retention flags. 0x23 >>
// 5 gives 1, the number of references WriteHeader writes, and the low bits keep both this segment
// and the one it refers to.
constexpr uint8_t kRetainBoth = 0x23;
constexpr uint8_t kReferOne = 0x20;
constexpr uint8_t kNoReference = 0x00;

// Writes a segment header with a zero length; *lengthAt is where the length goes.
int32_t WriteHeader(JBIG2Encoder* e, uint8_t type, uint8_t refByte, const uint32_t* referred,
                    uint32_t association, uint32_t* lengthAt, uint32_t* number = nullptr) {
  JBIG2ByteBuffer* out = &e->output;
  const uint32_t n = e->nextSegment++;
  if (number) *number = n;
  // A page number above 255 needs the four-byte association field, and bit 0x40 of the type byte
  // announces it; the two must change together.
  const bool longPage = e->pageNumber > 255;
  int32_t code = JBIG2ByteBufferPutInt(out, n, 4);
  if (code == kJBIG2Ok) code = JBIG2ByteBufferPutByte(out, longPage ? type | 0x40 : type);
  if (code == kJBIG2Ok) code = JBIG2ByteBufferPutByte(out, refByte);
  // References point to lower numbers, so their width follows from this segment's own: segment 256
  // refers to 255 at most and needs one byte, segment 300 uses two.
  const int refSize = n <= 256 ? 1 : n <= 65536 ? 2 : 4;
  for (uint32_t i = 0; i < uint32_t(refByte >> 5) && code == kJBIG2Ok; ++i)
    code = JBIG2ByteBufferPutInt(out, referred[i], refSize);
  if (code == kJBIG2Ok) code = JBIG2ByteBufferPutInt(out, association, longPage ? 4 : 1);
  *lengthAt = uint32_t(out->length);
  if (code == kJBIG2Ok) code = JBIG2ByteBufferPutInt(out, 0, 4);
  return code;
}

// Must run once the segment's data is complete and before another header is appended. For a page
// information segment at the very start of the output, lengthAt is 7 and the data 19 bytes: the
// output is 30 long, and 30 - 7 - 4 = 19.
void PatchLength(JBIG2Encoder* e, uint32_t lengthAt) {
  JBIG2ByteBufferPatchInt(&e->output, uint32_t(e->output.length) - lengthAt - 4, 4, lengthAt);
}

int32_t WritePageInfo(JBIG2Encoder* e) {
  const JBIG2PackedBitmap& page = e->pageEncoder.page;
  uint32_t at = 0;
  int32_t code = WriteHeader(e, kPageInfo, kNoReference, nullptr, e->pageNumber, &at);
  if (code == kJBIG2Ok) code = JBIG2ByteBufferPutInt(&e->output, page.width, 4);
  if (code == kJBIG2Ok) code = JBIG2ByteBufferPutInt(&e->output, page.height, 4);
  if (code == kJBIG2Ok) code = JBIG2ByteBufferPutInt(&e->output, 0, 4);
  if (code == kJBIG2Ok) code = JBIG2ByteBufferPutInt(&e->output, 0, 4);
  // Regions may combine other than by OR; default pixel white; not marked lossless.
  if (code == kJBIG2Ok) code = JBIG2ByteBufferPutByte(&e->output, 0x40);
  if (code == kJBIG2Ok) code = JBIG2ByteBufferPutInt(&e->output, 0, 2);
  if (code == kJBIG2Ok) PatchLength(e, at);
  return code;
}

int32_t WriteGenericRegion(JBIG2Encoder* e, const JBIG2PackedBitmap* source) {
  static const uint8_t kNominalAt[8] = {0x03, 0xFF, 0xFD, 0xFF, 0x02, 0xFE, 0xFE, 0xFE};
  JBIG2ByteBuffer* out = &e->output;
  uint32_t at = 0;
  int32_t code = WriteHeader(e, kGenericRegion, kNoReference, nullptr, e->pageNumber, &at);
  if (code == kJBIG2Ok) code = JBIG2ByteBufferPutInt(out, source->width, 4);
  if (code == kJBIG2Ok) code = JBIG2ByteBufferPutInt(out, source->height, 4);
  if (code == kJBIG2Ok) code = JBIG2ByteBufferPutInt(out, 0, 4);
  if (code == kJBIG2Ok) code = JBIG2ByteBufferPutInt(out, 0, 4);
  // XOR differs from the page's default operator, OR, and is allowed because WritePageInfo sets
  // 0x40 in the page flags.
  if (code == kJBIG2Ok) code = JBIG2ByteBufferPutByte(out, kJBIG2Xor);
  if (code == kJBIG2Ok) code = JBIG2ByteBufferPutByte(out, 0x00);
  if (code == kJBIG2Ok) code = JBIG2ByteBufferPutBytes(out, kNominalAt, 8);
  if (code != kJBIG2Ok) return code;
  // The coder reads neighbours from guard rows and pads: the rows go into a working bitmap.
  JBIG2Bitmap* b = JBIG2BitmapNew(source->width, source->height, 0, &code);
  if (!b) return code ? code : kJBIG2NoMemory;
  for (uint32_t y = 0; y < source->height; ++y)
    std::memcpy(b->rows + int64_t(y) * b->stride, source->data + int64_t(y) * source->stride,
                size_t(source->stride));
  // Zeroed because the context table is released below even when the start failed and no table was
  // made. The start takes back the last output byte, so the region's fields must be written by
  // now.
  JBIG2MQEncoder mq{};
  code = JBIG2MQEncoderStart(&mq, out);
  if (code == kJBIG2Ok) code = JBIG2ContextTableCreate(&mq, 16);
  if (code == kJBIG2Ok) code = JBIG2GenericEncode(&mq, b->height, b->width, b);
  if (code == kJBIG2Ok) code = JBIG2MQFlush(&mq);
  JBIG2ContextTableFree(&mq);
  JBIG2BitmapDelete(b);
  if (code == kJBIG2Ok) PatchLength(e, at);
  return code;
}

// What is allocated here hangs on the page encoder, so an early return leaves it to CleanupPage.
// Large areas are dealt with first; JBIG2ExtractSymbols then works on the residue, which the
// detector owns and p only borrows.
int32_t Analyse(JBIG2Encoder* e, bool halftone) {
  JBIG2PageEncoder* p = &e->pageEncoder;
  p->areas = static_cast<JBIG2AreaDetector*>(JBIG2Calloc(1, sizeof(JBIG2AreaDetector)));
  if (!p->areas) return kJBIG2NoMemory;
  int32_t code = JBIG2AreaDetectorInit(p->areas, &p->page, halftone);
  if (code != kJBIG2Ok) return code;
  if (!p->instances) {
    p->instances = static_cast<JBIG2InstanceList*>(JBIG2Calloc(1, sizeof(JBIG2InstanceList)));
    if (!p->instances) return kJBIG2NoMemory;
    JBIG2InstanceListInit(p->instances);
  }
  code = JBIG2FindLargeAreas(p->areas, halftone, &e->store, p->instances);
  if (code != kJBIG2Ok) return code;
  p->residue = &p->areas->residue;
  p->halftoneAreas = p->areas->areas;
  p->halftoneAreaCount = p->areas->areaCount;
  p->genericSource = nullptr;
  code = JBIG2ExtractSymbols(p->residue, &p->thresholds, &e->store, p->instances);
  if (code != kJBIG2Ok || e->store.count == p->firstNewSymbol) return code;
  // Sorting renumbers the new symbols, so the instances have to follow through the map: with
  // firstNewSymbol 40, old number 42 becomes map[2].
  int32_t* map = JBIG2SymbolStoreSortNew(&e->store, p->firstNewSymbol);
  if (!map) return kJBIG2NoMemory;
  JBIG2InstanceListRemap(p->instances, map, p->firstNewSymbol);
  JBIG2Free(map);
  return kJBIG2Ok;
}

int32_t WriteSymbolDict(JBIG2Encoder* e, bool completeFile) {
  const int32_t first = e->pageEncoder.firstNewSymbol;
  // A page after others imports and re-exports all they stored.
  const bool imports = first > 0;
  uint32_t at = 0, number = 0;
  // The new number goes to a local first: WriteHeader stores *number before it reads referred, so
  // passing &e->lastSymbolDict for both would make the dictionary refer to itself. In a complete
  // file the association is 0, which ties the dictionary to no single page.
  int32_t code = WriteHeader(e, kSymbolDict, imports ? kRetainBoth : kRetainAlone,
                             &e->lastSymbolDict, completeFile ? 0 : e->pageNumber, &at, &number);
  if (code != kJBIG2Ok) return code;
  e->lastSymbolDict = number;
  code = JBIG2SymbolDictWriteData(&e->output, &e->store, first);
  if (code == kJBIG2Ok) PatchLength(e, at);
  return code;
}

int32_t WriteSymbolRegions(JBIG2Encoder* e, bool halftone) {
  JBIG2PageEncoder* p = &e->pageEncoder;
  uint32_t at = 0;
  int32_t code = kJBIG2Ok;
  // The last dictionary may stem from an earlier page when this one added no symbols. It still
  // reaches the older symbols, because each dictionary exports again what it imports.
  if (p->instances && p->instances->count > 0) {
    code = WriteHeader(e, kTextRegion, kReferOne, &e->lastSymbolDict, e->pageNumber, &at);
    if (code == kJBIG2Ok)
      code = JBIG2TextRegionWriteData(&e->output, p->instances, &e->store, &p->page);
    if (code != kJBIG2Ok) return code;
    PatchLength(e, at);
  }
  if (!halftone || p->halftoneAreaCount <= 0) return kJBIG2Ok;
  uint32_t patterns = 0;
  // One pattern dictionary serves the page's halftone regions: three areas give one dictionary and
  // three regions that refer to it.
  code = WriteHeader(e, kPatternDict, kRetainAlone, nullptr, e->pageNumber, &at, &patterns);
  if (code == kJBIG2Ok) code = JBIG2PatternDictWriteData(&e->output);
  if (code != kJBIG2Ok) return code;
  PatchLength(e, at);
  for (int32_t i = 0; i < p->halftoneAreaCount; ++i) {
    code = WriteHeader(e, kHalftoneRegion, kReferOne, &patterns, e->pageNumber, &at);
    if (code == kJBIG2Ok) code = JBIG2HalftoneRegionWriteData(&e->output, &p->halftoneAreas[i]);
    if (code != kJBIG2Ok) return code;
    PatchLength(e, at);
  }
  return kJBIG2Ok;
}

int32_t WritePage(JBIG2Encoder* e, bool completeFile, bool halftone) {
  JBIG2PageEncoder* p = &e->pageEncoder;
  int32_t code = kJBIG2Ok;
  const bool lossless = p->thresholds.symbolCodingOff != 0;
  if (lossless) {
    p->genericSource = &p->page;
  } else {
    // Taken before Analyse adds to the store: symbols from this index on are the page's own, to be
    // sorted and put into the new dictionary.
    p->firstNewSymbol = e->store.count;
    code = Analyse(e, halftone);
    if (code == kJBIG2Ok && e->store.count > p->firstNewSymbol)
      code = WriteSymbolDict(e, completeFile);
    if (code != kJBIG2Ok) return code;
  }
  code = WritePageInfo(e);
  if (code == kJBIG2Ok && !lossless) code = WriteSymbolRegions(e, halftone);
  // Only the lossless path has a source here, as Analyse leaves it null. A blank page loses its
  // region only with halftone on; otherwise the region is written even without ink.
  if (code == kJBIG2Ok && p->genericSource &&
      (!halftone || !JBIG2PackedBitmapIsBlank(p->genericSource)))
    code = WriteGenericRegion(e, p->genericSource);
  if (code == kJBIG2Ok && completeFile) {
    uint32_t at = 0;
    code = WriteHeader(e, kEndOfPage, kNoReference, nullptr, e->pageNumber, &at);
  }
  return code;
}

void CleanupPage(JBIG2Encoder* e) {
  JBIG2PageEncoder* p = &e->pageEncoder;
  JBIG2PackedBitmapFree(&p->page);
  if (p->instances) JBIG2InstanceListFree(p->instances);
  JBIG2Free(p->instances);
  // The detector owns the residue, its cell map and the halftone area bitmaps.
  if (p->areas) JBIG2AreaDetectorFree(p->areas);
  JBIG2Free(p->areas);
  // Has to come before the memset, which clears firstNewSymbol. Dropped entries become null and
  // the others keep their index, which is their symbol ID.
  JBIG2SymbolStoreDropUnmatchable(&e->store, p->firstNewSymbol);
  const JBIG2MatchThresholds thresholds = p->thresholds;
  // Clearing the pointers lets the cleanup run again, as it does at the start of the next page and
  // in JBIG2EncoderFree.
  std::memset(p, 0, sizeof *p);
  p->thresholds = thresholds;
}

}  // namespace

// Pages count from 1, since association 0 stands for no single page. After a failure the encoder
// may be half built and still goes to JBIG2EncoderFree, as JBIG2EncodeRows does.
int32_t JBIG2EncoderInit(JBIG2Encoder* e) {
  if (!e) return kJBIG2BadArgument;
  std::memset(e, 0, sizeof *e);
  e->pageNumber = 1;
  int32_t code = JBIG2ByteBufferInit(&e->output, 5000);
  if (code == kJBIG2Ok) code = JBIG2SymbolStoreInit(&e->store, 500);
  return code;
}

void JBIG2EncoderFree(JBIG2Encoder* e) {
  if (!e) return;
  CleanupPage(e);
  JBIG2SymbolStoreFree(&e->store);
  JBIG2ByteBufferFree(&e->output);
}

int32_t JBIG2EncoderWriteFileHeader(JBIG2Encoder* e, bool pagesUnknown, uint32_t pageCount) {
  static const uint8_t kId[8] = {0x97, 0x4A, 0x42, 0x32, 0x0D, 0x0A, 0x1A, 0x0A};
  if (!e) return kJBIG2BadArgument;
  int32_t code = JBIG2ByteBufferPutBytes(&e->output, kId, 8);
  // Sequential organisation; the page count follows only when it is known.
  if (code == kJBIG2Ok) code = JBIG2ByteBufferPutByte(&e->output, pagesUnknown ? 0x03 : 0x01);
  if (code == kJBIG2Ok && !pagesUnknown) code = JBIG2ByteBufferPutInt(&e->output, pageCount, 4);
  return code;
}

int32_t JBIG2EncoderEncodePage(JBIG2Encoder* e, JBIG2PackedBitmap* page, uint32_t quality,
                               bool completeFile, bool halftone) {
  if (!e || !page) return kJBIG2BadArgument;
  CleanupPage(e);
  JBIG2PageEncoder* p = &e->pageEncoder;
  // The bitmap's memory moves to the encoder, and zeroing the caller's struct prevents a second
  // free. It is gone from the caller even when coding fails; only a null argument leaves it
  // untouched.
  p->page = *page;
  std::memset(page, 0, sizeof *page);
  if (!p->page.data || p->page.width > INT32_MAX || p->page.height > INT32_MAX) {
    CleanupPage(e);
    return kJBIG2BadArgument;
  }
  JBIG2MatchThresholdsSet(&p->thresholds, quality);
  const int32_t code = WritePage(e, completeFile, halftone);
  CleanupPage(e);
  if (code != kJBIG2Ok) return code;
  // A store that has reached the limit is replaced by an empty one, so the next dictionary starts
  // at symbol 0 and imports nothing. Segment and page numbers run on.
  if (e->store.count >= kJBIG2StoreResetSymbols) {
    JBIG2SymbolStoreFree(&e->store);
    const int32_t made = JBIG2SymbolStoreInit(&e->store, 500);
    e->lastSymbolDict = 0;
    if (made != kJBIG2Ok) return made;
  }
  ++e->pageNumber;
  return kJBIG2Ok;
}

uint8_t* JBIG2EncodeRows(const uint8_t* rows, const JBIG2EncodeParams* params, uint32_t* length) {
  if (length) *length = 0;
  if (!rows || !params || !length) return nullptr;
  JBIG2Encoder e;
  if (JBIG2EncoderInit(&e) != kJBIG2Ok) {
    JBIG2EncoderFree(&e);
    return nullptr;
  }
  int32_t code = params->CompleteJB2File ? JBIG2EncoderWriteFileHeader(&e, true, 0) : kJBIG2Ok;
  JBIG2PackedBitmap page{};
  if (code == kJBIG2Ok) code = JBIG2PackedBitmapInit(&page, params->Width, params->Height);
  if (code == kJBIG2Ok) {
    // The block is copied whole, so rows must have the stride and height of page.
    const size_t size = size_t(page.stride) * page.height;
    if (size) std::memcpy(page.data, rows, size);
    // Pixels are flipped unless InvertImage is set, since the coder takes 1 as ink. Padding is
    // cleared last, so that neither the copied bits nor the flip leave ink beyond the width.
    if (!params->InvertImage) JBIG2PackedBitmapInvert(&page);
    JBIG2PackedBitmapSetPadding(&page, 0);
    code = JBIG2EncoderEncodePage(&e, &page, params->JB2Quality, params->CompleteJB2File != 0,
                                  params->DoHalftoneCoding != 0);
  }
  JBIG2PackedBitmapFree(&page);
  uint8_t* out = nullptr;
  if (code == kJBIG2Ok && e.output.length >= 0) {
    // The caller gets its own copy from ASMalloc, at least one byte long, so that an empty output
    // is not taken for a failure.
    out = static_cast<uint8_t*>(ASMalloc(e.output.length ? size_t(e.output.length) : 1));
    if (out) {
      if (e.output.length) std::memcpy(out, e.output.data, size_t(e.output.length));
      *length = uint32_t(e.output.length);
    }
  }
  JBIG2EncoderFree(&e);
  return out;
}

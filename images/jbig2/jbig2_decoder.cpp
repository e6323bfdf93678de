// The decode driver: segments of the globals and page ranges, references, the marking of used
// globals, page assembly and the packed output of the first page.
#include <algorithm>
#include <cassert>
#include <cstring>
#include <new>
#include <unordered_map>
#include <vector>

#include "images/jbig2/jbig2_private.h"

namespace {

// Decodes a JBIG2 stream, given as optional globals bytes and page bytes, into packed rows of the
// first page. The bytes are first split into segments without decoding their data. References are
// then resolved to segment pointers, the globals that page segments need are marked through
// useCount, and segments are grouped by page. Marked globals are decoded next, then the pages in
// order, because a segment may build on the results of those it refers to. Page segments and
// bitmaps end with the run, while the globals list outlives it and can serve later runs.
constexpr uint8_t kFileId[8] = {0x97, 0x4A, 0x42, 0x32, 0x0D, 0x0A, 0x1A, 0x0A};

// Parses every segment of one range into the list.
int32_t ParseRange(JBIG2ByteReader* r, JBIG2SegmentList* list) {
  while (!JBIG2ByteReaderAtEnd(r)) {
    if (JBIG2ByteReaderRemaining(r) < 5) return kJBIG2Unsupported;
    JBIG2Segment* s = JBIG2SegmentNew(r->pos[4] & 0x3F);
    if (!s) return kJBIG2NoMemory;
    // The list takes the segment before its header is read, so a failure further down needs no
    // free here: whoever frees the list frees the segment too.
    if (JBIG2SegmentListAppend(list, s) != kJBIG2Ok) {
      JBIG2SegmentFree(s);
      return kJBIG2NoMemory;
    }
    s->rangeReader = r;
    int32_t code = JBIG2SegmentReadHeader(s);
    if (code != kJBIG2Ok) return code;
    s->dataStart = static_cast<size_t>(r->pos - r->start);
    // Only an immediate generic region (38) may leave its length open. JBIG2SegmentFindEnd has to
    // settle dataLength, because the segment's own reader below is bounded by it.
    if (s->type == 38 && s->dataLength == 0xFFFFFFFF) {
      code = JBIG2SegmentFindEnd(s);
      if (code != kJBIG2Ok) return code;
    } else if (!JBIG2ByteReaderSkip(r, s->dataLength)) {
      return kJBIG2Unsupported;
    }
    r->bitIndex = 0;
    JBIG2ByteReaderInit(&s->reader, r->start + s->dataStart, s->dataLength);
  }
  return kJBIG2Ok;
}

// First index of each segment number in a list.
using NumberIndex = std::unordered_map<uint32_t, uint32_t>;
// emplace keeps an entry that is already there: with numbers 4, 7, 4 the lookup of 4 gives index
// 0, and the later duplicate cannot be reached by reference.
NumberIndex IndexNumbers(const JBIG2SegmentList& list) {
  NumberIndex index;
  for (uint32_t i = 0; i < list.count; ++i) index.emplace(list.items[i]->number, i);
  return index;
}

// Marks everything the region and extension segments of the page range use. Each segment is
// marked once: what a marked segment uses is marked already.
void MarkUsed(const JBIG2Decoder* d, const NumberIndex& globals, const NumberIndex& pages) {
  const JBIG2SegmentList& pl = d->pageSegments;
  // Running maximum of page segment numbers: a page segment's references are looked up among
  // the page segments before the first one numbered at or above it.
  std::vector<uint32_t> runningMax(pl.count);
  for (uint32_t i = 0; i < pl.count; ++i) {
    // Numbers 3, 7, 5, 9 give maxima 3, 7, 7, 9. The maxima never fall, so the binary search holds
    // even where segment numbers do not ascend: for segment 5 the cutoff is 1, and only the
    // segment at index 0 qualifies.
    runningMax[i] = std::max(i ? runningMax[i - 1] : 0u, pl.items[i]->number);
  }
  struct Item {
    const JBIG2Segment* segment;
    bool global;
  };
  std::vector<Item> stack;
  for (uint32_t i = 0; i < pl.count; ++i) {
    const JBIG2Segment* root = pl.items[i];
    if (!JBIG2IsRegionType(root->type) && root->type != 62) continue;
    stack.push_back({root, false});
    while (!stack.empty()) {
      const Item item = stack.back();
      stack.pop_back();
      const JBIG2Segment* s = item.segment;
      const uint32_t cutoff = static_cast<uint32_t>(
          std::lower_bound(runningMax.begin(), runningMax.end(), s->number) - runningMax.begin());
      for (uint32_t k = 0; k < s->referredCount; ++k) {
        const uint32_t n = s->referred[k];
        JBIG2Segment* found = nullptr;
        bool global = true;
        // A global looks up its references among the globals alone. A page segment tries the page
        // segments before its cutoff first, so one of these wins over a global with the same
        // number.
        if (!item.global) {
          const auto p = pages.find(n);
          if (p != pages.end() && p->second < cutoff) {
            found = pl.items[p->second];
            global = false;
          }
        }
        if (!found) {
          const auto g = globals.find(n);
          if (g != globals.end()) found = d->globals.items[g->second];
        }
        if (!found) break;
        // The count rises with every reference, but the segment is pushed only at the first, which
        // also ends cycles. RunGlobals just asks whether the count is zero.
        if (found->useCount++ == 0) stack.push_back({found, global});
      }
    }
  }
}

int32_t Parse(JBIG2Decoder* d) {
  JBIG2ByteReaderInit(&d->globalsReader, d->globalsData, d->globalsLength);
  JBIG2ByteReaderInit(&d->pageReader, d->pageData, d->pageLength);
  JBIG2ByteReader* pr = &d->pageReader;
  bool pagesGiven = false;
  // Page data may come bare or behind a file header. Five matching bytes commit to the header, so
  // a mismatch in the other three is an error and not the start of a segment.
  if (d->pageLength >= 5 && std::memcmp(d->pageData, kFileId, 5) == 0) {
    if (d->pageLength < 8 || std::memcmp(d->pageData, kFileId, 8) != 0) return kJBIG2BadFileHeader;
    JBIG2ByteReaderSkip(pr, 8);
    const uint8_t flags = JBIG2ByteReaderReadByte(pr);
    // Bit 0 marks sequential organisation, the layout ParseRange walks, with the data right behind
    // each segment header. Bit 1 means the page count is unknown; it is then taken from the number
    // of page information segments (48).
    if (!(flags & 1)) {
      d->header = 1;
      return kJBIG2Unsupported;
    }
    if (!(flags & 2)) {
      d->pageCount = JBIG2ByteReaderReadInt(pr, 4);
      if (pr->overrun || d->pageCount != 1) return kJBIG2Unsupported;
      pagesGiven = true;
    }
    if (pr->overrun) return kJBIG2Unsupported;
  }
  int32_t code = ParseRange(pr, &d->pageSegments);
  if (code == kJBIG2Ok && !d->globalsGiven) code = ParseRange(&d->globalsReader, &d->globals);
  if (code != kJBIG2Ok) return code;

  const JBIG2SegmentList& pl = d->pageSegments;
  const JBIG2SegmentList& gl = d->globals;
  if (!pagesGiven) {
    d->pageCount = 0;
    for (uint32_t i = 0; i < pl.count; ++i) d->pageCount += pl.items[i]->type == 48;
  }
  d->pages = static_cast<JBIG2PageRecord*>(JBIG2Calloc(d->pageCount, sizeof(JBIG2PageRecord)));
  if (!d->pages && d->pageCount) return kJBIG2NoMemory;

  const NumberIndex globals = IndexNumbers(gl);
  const NumberIndex pages = IndexNumbers(pl);
  // Given globals were resolved when they were first parsed.
  for (uint32_t i = 0; i < gl.count && !d->globalsGiven; ++i) {
    JBIG2Segment* s = gl.items[i];
    if (s->page != 0) return kJBIG2Unsupported;
    for (uint32_t k = 0; k < s->referredCount; ++k) {
      const auto g = globals.find(s->referred[k]);
      // A global may refer only to globals ahead of it in the list. That rules out cycles and lets
      // RunGlobals decode in list order with the referenced segments ready.
      if (g == globals.end() || g->second >= i) return kJBIG2NoReferred;
      s->resolved[s->resolvedCount++] = gl.items[g->second];
    }
  }
  for (uint32_t i = 0; i < pl.count; ++i) {
    JBIG2Segment* s = pl.items[i];
    // Page numbers run from 1 to pageCount; the grouping below indexes d->pages with page - 1 on
    // the strength of this check.
    if (s->page == 0 || s->page > d->pageCount) return kJBIG2Unsupported;
    for (uint32_t k = 0; k < s->referredCount; ++k) {
      const uint32_t n = s->referred[k];
      const auto g = globals.find(n);
      JBIG2Segment* found = g != globals.end() ? gl.items[g->second] : nullptr;
      if (!found) {
        const auto p = pages.find(n);
        if (p != pages.end() && p->second < i) found = pl.items[p->second];
      }
      if (!found) return kJBIG2NoReferred;
      s->resolved[s->resolvedCount++] = found;
    }
  }
  MarkUsed(d, globals, pages);

  // Grouping takes two passes, counting and then filling through page.fill. Segments of pages 1,
  // 2, 1 give counts 2 and 1, and page 1 receives items 0 and 2 in stream order. The arrays borrow
  // their pointers; pageSegments owns the segments.
  for (uint32_t i = 0; i < pl.count; ++i) ++d->pages[pl.items[i]->page - 1].segmentCount;
  for (uint32_t p = 0; p < d->pageCount; ++p) {
    JBIG2PageRecord& page = d->pages[p];
    if (!page.segmentCount) continue;
    page.segments =
        static_cast<JBIG2Segment**>(JBIG2Calloc(page.segmentCount, sizeof(JBIG2Segment*)));
    if (!page.segments) return kJBIG2NoMemory;
  }
  for (uint32_t i = 0; i < pl.count; ++i) {
    JBIG2PageRecord& page = d->pages[pl.items[i]->page - 1];
    page.segments[page.fill++] = pl.items[i];
  }
  return kJBIG2Ok;
}

int32_t ReadPageInfo(JBIG2Segment* s) {
  JBIG2SegmentRewind(s);
  JBIG2ByteReader* r = &s->reader;
  JBIG2PageInfo& info = s->pageInfo;
  info.width = JBIG2ByteReaderReadInt(r, 4);
  info.height = JBIG2ByteReaderReadInt(r, 4);
  info.xResolution = JBIG2ByteReaderReadInt(r, 4);
  info.yResolution = JBIG2ByteReaderReadInt(r, 4);
  info.flags = JBIG2ByteReaderReadByte(r);
  info.striping = static_cast<uint16_t>(JBIG2ByteReaderReadInt(r, 2));
  s->decoded = 1;
  return r->overrun ? kJBIG2Unsupported : kJBIG2Ok;
}

// Can run twice on one segment, hence the rewind: for a page of unknown height JBIG2PageDecode
// needs the row before the bitmap exists, and DecodeSegment reads it again in stream order.
int32_t ReadEndOfStripe(JBIG2Segment* s) {
  JBIG2SegmentRewind(s);
  s->endRow = JBIG2ByteReaderReadInt(&s->reader, 4);
  s->decoded = 1;
  return s->reader.overrun ? kJBIG2Unsupported : kJBIG2Ok;
}

// Decodes one segment by its kind; page and info are null outside a page.
int32_t DecodeSegment(JBIG2Segment* s, JBIG2Bitmap* page, const JBIG2PageInfo* info) {
  int32_t code = kJBIG2Ok;
  switch (s->type) {
    case 36:
    case 38:
    case 39:
      code = JBIG2GenericRegionDecode(s, page, info);
      break;
    case 40:
    case 42:
    case 43:
      code = JBIG2RefinementRegionDecode(s, page, info);
      break;
    case 0:
      code = JBIG2SymbolDictDecode(s);
      break;
    case 4:
    case 6:
    case 7:
      code = JBIG2TextRegionDecode(s, page, info, false, nullptr, 0);
      break;
    case 16:
      code = JBIG2PatternDictDecode(s);
      break;
    case 20:
    case 22:
    case 23:
      code = JBIG2HalftoneRegionDecode(s, page, info);
      break;
    case 48:
      code = ReadPageInfo(s);
      break;
    case 50:
      code = ReadEndOfStripe(s);
      break;
    case 53:
      code = JBIG2TablesSegmentDecode(s);
      break;
    case 49:
    case 51:
    case 52:
    case 62:
      break;
    default:
      return kJBIG2Unsupported;
  }
  if (code == kJBIG2Ok) s->decoded = 1;
#ifndef NDEBUG
  if (page) assert(JBIG2BitmapZeroAreasIntact(page));
  if (s->region) assert(JBIG2BitmapZeroAreasIntact(s->region));
#endif
  return code;
}

int32_t RunGlobals(JBIG2Decoder* d) {
  for (uint32_t i = 0; i < d->globals.count; ++i) {
    JBIG2Segment* s = d->globals.items[i];
    // Unmarked globals stay undecoded, so a broken one that no page segment uses does not fail the
    // run. The decoded flag survives in a list that is used again, which spares the work the next
    // time.
    if (s->useCount == 0 || s->decoded) continue;
    // An immediate region here has no page to be combined onto.
    if (JBIG2IsRegionType(s->type) && !JBIG2IsIntermediateRegion(s->type)) return kJBIG2Unsupported;
    const int32_t code = DecodeSegment(s, nullptr, nullptr);
    if (code != kJBIG2Ok) return code;
  }
  return kJBIG2Ok;
}

void Release(JBIG2Decoder* d) {
  // pageCount can be set while the table is still missing, when Parse fails in between, so the
  // loop tests both.
  for (uint32_t p = 0; p < d->pageCount && d->pages; ++p) {
    JBIG2Free(d->pages[p].segments);
    JBIG2BitmapDelete(d->pages[p].bitmap);
  }
  JBIG2Free(d->pages);
  d->pages = nullptr;
  JBIG2SegmentArrayFree(d->pageSegments.items, d->pageSegments.count);
  d->pageSegments = {};
  for (uint32_t i = 0; i < d->globals.count; ++i) {
    d->globals.items[i]->useCount = 0;
    d->globals.items[i]->rangeReader = nullptr;  // the range reader ends with the decoder
  }
}

}  // namespace

int32_t JBIG2PageDecode(JBIG2Decoder*, JBIG2PageRecord* page) {
  for (uint32_t i = 0; i < page->segmentCount && !page->pageInfo; ++i) {
    if (page->segments[i]->type == 48) page->pageInfo = page->segments[i];
  }
  if (!page->pageInfo) return kJBIG2Unsupported;
  int32_t code = ReadPageInfo(page->pageInfo);
  if (code != kJBIG2Ok) return code;
  const JBIG2PageInfo& info = page->pageInfo->pageInfo;
  uint64_t height = info.height;
  if (info.height == 0xFFFFFFFF) {
    if (!(info.striping & 0x8000)) return kJBIG2UnknownHeight;
    JBIG2Segment* last = nullptr;
    for (uint32_t i = 0; i < page->segmentCount; ++i) {
      if (page->segments[i]->type == 50) last = page->segments[i];
    }
    if (!last) return kJBIG2Unsupported;
    code = ReadEndOfStripe(last);
    if (code != kJBIG2Ok) return code;
    // Rows count from 0, so an end row of 1199 gives height 1200. The sum is 64 bits wide:
    // 0xFFFFFFFF becomes 4294967296 and is refused instead of wrapping to 0.
    height = uint64_t(last->endRow) + 1;
    if (height > INT32_MAX) return kJBIG2BadArgument;
  }
  page->bitmap =
      JBIG2BitmapNew(info.width, static_cast<uint32_t>(height), (info.flags >> 2) & 1, &code);
  if (!page->bitmap) return code;
  for (uint32_t i = 0; i < page->segmentCount; ++i) {
    JBIG2Segment* s = page->segments[i];
    if (s->type == 48) continue;
    code = DecodeSegment(s, page->bitmap, &info);
    if (code != kJBIG2Ok) return code;
  }
  return kJBIG2Ok;
}

namespace {

// Runs a prepared decoder: parse, globals, pages, the first page's rows.
int32_t RunDecoder(JBIG2Decoder& d, uint8_t** rows, uint32_t* width, uint32_t* height) {
  d.globals.growthStep = d.pageSegments.growthStep = 10;
  int32_t code;
  // Parse builds standard containers, which throw when memory is short. The exception becomes a
  // result code here so that Release still runs.
  try {
    code = Parse(&d);
  } catch (const std::bad_alloc&) {
    code = kJBIG2NoMemory;
  }
  if (code == kJBIG2Ok) code = RunGlobals(&d);
  // Later pages are decoded too, although one bitmap is returned, so an error on page 2 fails the
  // whole call.
  for (uint32_t p = 0; code == kJBIG2Ok && p < d.pageCount; ++p)
    code = JBIG2PageDecode(&d, &d.pages[p]);
  if (code == kJBIG2Ok) {
    JBIG2Bitmap* out = nullptr;
    for (uint32_t p = 0; p < d.pageCount && !out; ++p) out = d.pages[p].bitmap;
    if (!out) {
      code = kJBIG2Unsupported;
    } else {
      // Inverting turns the page's 1-is-black pixels into 0-is-black for the caller. Compacting
      // has to precede the size, since rowBytes times height must describe the buffer that is
      // copied.
      JBIG2BitmapInvert(out);
      code = JBIG2BitmapCompact(out);
      if (code == kJBIG2Ok) {
        // One byte more than the image is allocated and set to 0, so an empty image gives a
        // non-null buffer as well. The caller owns it; width and height are written only when it
        // exists.
        const uint64_t size = uint64_t(out->rowBytes) * out->height;
        *rows = static_cast<uint8_t*>(JBIG2Malloc(size + 1));
        if (!*rows) {
          code = kJBIG2NoMemory;
        } else {
          if (size) std::memcpy(*rows, out->rows, size);
          (*rows)[size] = 0;
          *width = out->width;
          *height = out->height;
        }
      }
    }
  }
  Release(&d);
  return code;
}

}  // namespace

int32_t JBIG2DecodeStream(const uint8_t* globals, uint32_t globalsLength, const uint8_t* pageData,
                          uint32_t pageLength, uint8_t** rows, uint32_t* width, uint32_t* height,
                          JBIG2Segment*** globalsOut, uint32_t* globalsCount) {
  if (rows) *rows = nullptr;
  if (globalsOut) *globalsOut = nullptr;
  if (globalsCount) *globalsCount = 0;
  if (!pageData || !rows || !width || !height || (!globals && globalsLength))
    return kJBIG2BadArgument;
  JBIG2Decoder d{};
  d.globalsData = globals;
  d.globalsLength = globalsLength;
  d.pageData = pageData;
  d.pageLength = pageLength;
  const int32_t code = RunDecoder(d, rows, width, height);
  // With both outputs given, the list goes to the caller whatever the code is, so it has to be
  // freed after a failure too. If either is missing, it is freed here.
  if (globalsOut && globalsCount) {
    *globalsOut = d.globals.items;
    *globalsCount = d.globals.count;
  } else {
    JBIG2SegmentArrayFree(d.globals.items, d.globals.count);
  }
  return code;
}

int32_t JBIG2DecodeWithParsedGlobals(JBIG2Segment** globals, uint32_t globalsCount,
                                     const uint8_t* globalsData, uint32_t globalsLength,
                                     const uint8_t* page, uint32_t pageLength, uint8_t** rows,
                                     uint32_t* width, uint32_t* height) {
  if (rows) *rows = nullptr;
  if (!page || !rows || !width || !height || (!globals && globalsCount)) return kJBIG2BadArgument;
  JBIG2Decoder d{};
  d.globalsData = globalsData;
  d.globalsLength = globalsLength;
  d.pageData = page;
  d.pageLength = pageLength;
  // The list is borrowed: Parse appends nothing to it and expects its references to be resolved
  // already, and no path here frees it. A run writes use counts and decoded results into the
  // segments, so two runs must not share a list at the same time.
  d.globals.items = globals;
  d.globals.count = d.globals.capacity = globalsCount;
  d.globalsGiven = true;
  return RunDecoder(d, rows, width, height);
}

int32_t JBIG2DecodeToBitmap(const uint8_t* globals, uint32_t globalsLength, const uint8_t* page,
                            uint32_t pageLength, uint8_t** rows, uint32_t* width, uint32_t* height,
                            JBIG2Segment*** globalsOut, uint32_t* globalsCount) {
  return JBIG2DecodeStream(globals, globalsLength, page, pageLength, rows, width, height,
                           globalsOut, globalsCount) == kJBIG2Ok
             ? 0
             : -1;
}

// The appended segments keep r as their rangeReader, so r has to outlive them or be cleared from
// them, as Release does for the globals.
int32_t JBIG2ParseSegments(JBIG2ByteReader* r, JBIG2SegmentList* list) { return ParseRange(r, list); }

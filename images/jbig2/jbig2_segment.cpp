// Byte reader, segment records, segment headers and the end search of unknown-length regions.
#include <cstring>

#include "images/jbig2/jbig2_private.h"
#include "support/core/as_memory.h"

// Bytes come from a bounded range through a reader that returns zeros past the end and latches
// overrun, so a caller can read several fields and test the flag once. The header parser fills a
// segment record from its rangeReader; the end search uses the same reader, standing at the start
// of the segment's data, to replace a length of 0xFFFFFFFF with the measured one. A segment record
// owns the decoded results hung on it, and one call releases them with the record.
void JBIG2ByteReaderInit(JBIG2ByteReader* r, const uint8_t* data, size_t length) {
  r->start = r->pos = data;
  r->end = data ? data + length : data;
  r->current = 0;
  r->bitIndex = 0;
  r->overrun = false;
}

// Past the end current is cleared too, so bits that JBIG2ByteReaderReadBits takes afterwards are
// zeros.
uint8_t JBIG2ByteReaderReadByte(JBIG2ByteReader* r) {
  if (r->pos >= r->end) {
    r->overrun = true;
    r->current = 0;
    return 0;
  }
  r->current = *r->pos++;
  return r->current;
}

// Big-endian; missing bytes count as zero, so with 0x12 0x34 left and n = 4 the result is
// 0x12340000 and overrun is set. The bit position is not touched.
uint32_t JBIG2ByteReaderReadInt(JBIG2ByteReader* r, int n) {
  uint32_t v = 0;
  for (int i = 0; i < n; ++i) {
    uint8_t byte = 0;
    if (r->pos < r->end) {
      byte = *r->pos++;
    } else {
      r->overrun = true;
    }
    v = (v << 8) | byte;
  }
  return v;
}

// Takes bits from the top of current downwards. A bitIndex of 8 means current is used up; setting
// it to 8 by hand discards the rest of a byte and makes the next bit come from pos.
uint32_t JBIG2ByteReaderReadBits(JBIG2ByteReader* r, int n) {
  uint32_t v = 0;
  for (int i = 0; i < n; ++i) {
    if (r->bitIndex >= 8) {
      JBIG2ByteReaderReadByte(r);
      r->bitIndex = 0;
    }
    v = (v << 1) | ((r->current >> (7 - r->bitIndex)) & 1u);
    ++r->bitIndex;
  }
  return v;
}

// A skip that does not fit moves to the end, so later reads fail as well instead of resuming at a
// wrong place.
bool JBIG2ByteReaderSkip(JBIG2ByteReader* r, uint64_t n) {
  if (n > JBIG2ByteReaderRemaining(r)) {
    r->pos = r->end;
    r->overrun = true;
    return false;
  }
  r->pos += n;
  return true;
}

JBIG2Segment* JBIG2SegmentNew(uint8_t type) {
  switch (type) {
    case 0:
    case 4:
    case 6:
    case 7:
    case 16:
    case 20:
    case 22:
    case 23:
    case 36:
    case 38:
    case 39:
    case 40:
    case 42:
    case 43:
    case 48:
    case 49:
    case 50:
    case 51:
    case 52:
    case 53:
    case 62:
      break;
    default:
      return nullptr;
  }
  auto* s = static_cast<JBIG2Segment*>(JBIG2Calloc(1, sizeof(JBIG2Segment)));
  if (s) s->type = type;
  return s;
}

// The resolved array is freed but not the segments it points to, which are records of their own.
void JBIG2SegmentFree(JBIG2Segment* s) {
  if (!s) return;
  JBIG2Free(s->referred);
  JBIG2Free(s->resolved);
  JBIG2BitmapDelete(s->region);
  JBIG2HuffmanFreeTable(s->table);
  JBIG2SymbolListFree(s->symbols);
  JBIG2ContextTableDelete(s->genericContexts);
  JBIG2ContextTableDelete(s->refineContexts);
  JBIG2PatternListFree(s->patterns);
  JBIG2Free(s);
}

void JBIG2SegmentArrayFree(JBIG2Segment** segments, uint32_t count) {
  if (!segments) return;
  for (uint32_t i = 0; i < count; ++i) JBIG2SegmentFree(segments[i]);
  JBIG2Free(segments);
}

// The node itself stays allocated; its fields are cleared so that a second release finds nothing
// to free.
void JBIG2GlobalDataRelease(JBIG2GlobalDataNode* node) {
  if (!node) return;
  JBIG2SegmentArrayFree(node->segments, node->count);
  JBIG2Free(node->bytes);
  node->segments = nullptr;
  node->count = 0;
  node->bytes = nullptr;
  node->length = 0;
}

// On failure the list is unchanged and the segment still belongs to the caller.
int32_t JBIG2SegmentListAppend(JBIG2SegmentList* list, JBIG2Segment* segment) {
  if (list->count == list->capacity) {
    const uint32_t step = list->growthStep ? list->growthStep : 10;
    const uint64_t capacity = uint64_t(list->capacity) + step;
    auto* items = static_cast<JBIG2Segment**>(JBIG2Calloc(capacity, sizeof(JBIG2Segment*)));
    if (!items || capacity > UINT32_MAX) {
      JBIG2Free(items);
      return kJBIG2NoMemory;
    }
    if (list->count) std::memcpy(items, list->items, list->count * sizeof(JBIG2Segment*));
    JBIG2Free(list->items);
    list->items = items;
    list->capacity = static_cast<uint32_t>(capacity);
  }
  list->items[list->count++] = segment;
  return kJBIG2Ok;
}

int32_t JBIG2SegmentReadHeader(JBIG2Segment* s) {
  JBIG2ByteReader* r = s->rangeReader;
  s->number = JBIG2ByteReaderReadInt(r, 4);
  const uint8_t flags = JBIG2ByteReaderReadByte(r);
  s->type = flags & 0x3F;
  s->pageAssociationSize = (flags >> 6) & 1;
  s->deferredNonRetain = (flags >> 7) & 1;
  const uint8_t c = JBIG2ByteReaderReadByte(r);
  uint32_t count;
  // Short form: the top three bits are the count, the low bit the segment's own retain flag. 0x45
  // gives count 2 and retain 1. Counts 5 and 6 are refused.
  if ((c >> 5) <= 4) {
    count = c >> 5;
    s->retain = c & 1;
  } else if ((c >> 5) == 7) {
    count = (static_cast<uint32_t>(c & 0x1F) << 24) | JBIG2ByteReaderReadInt(r, 3);
    // One retention bit for the segment itself plus one per referred segment, rounded up to bytes:
    // count 9 needs 10 bits, so 2 bytes.
    const uint64_t retentionBytes = (uint64_t(count) + 1 + 7) / 8;
    if (JBIG2ByteReaderRemaining(r) < retentionBytes) return kJBIG2Unsupported;
    s->retain = *r->pos & 1;
    JBIG2ByteReaderSkip(r, retentionBytes);
  } else {
    return kJBIG2BadReferredCount;
  }
  if (r->overrun) return kJBIG2Unsupported;
  // The width of the referred numbers follows from this segment's own number: 256 still uses one
  // byte, 257 two and 65537 four.
  const int numberSize = s->number <= 256 ? 1 : s->number <= 65536 ? 2 : 4;
  // The count is checked against the bytes left before anything is allocated for it.
  if (uint64_t(count) * numberSize > JBIG2ByteReaderRemaining(r)) return kJBIG2Unsupported;
  s->referredCount = count;
  if (count) {
    s->referred = static_cast<uint32_t*>(JBIG2Calloc(count, sizeof(uint32_t)));
    s->resolved = static_cast<JBIG2Segment**>(JBIG2Calloc(count, sizeof(JBIG2Segment*)));
    if (!s->referred || !s->resolved) return kJBIG2NoMemory;
    for (uint32_t i = 0; i < count; ++i) s->referred[i] = JBIG2ByteReaderReadInt(r, numberSize);
  }
  s->page = JBIG2ByteReaderReadInt(r, s->pageAssociationSize ? 4 : 1);
  s->dataLength = JBIG2ByteReaderReadInt(r, 4);
  return r->overrun ? kJBIG2Unsupported : kJBIG2Ok;
}

int32_t JBIG2SegmentFindEnd(JBIG2Segment* s) {
  if (s->type != 38 || s->dataLength != 0xFFFFFFFF) return kJBIG2NotUnknownLength;
  s->unknownLength = 1;
  JBIG2ByteReader* r = s->rangeReader;
  if (!JBIG2ByteReaderSkip(r, 17)) return kJBIG2Unsupported;
  const uint8_t flags = JBIG2ByteReaderReadByte(r);
  static const uint8_t kArithEnd[2] = {0xFF, 0xAC};
  static const uint8_t kMMREnd[2] = {0x00, 0x00};
  const uint8_t* pair = kMMREnd;
  // The arithmetic mode has adaptive pixel bytes after the flags, eight for template 0 and two
  // otherwise. They are skipped first so that they cannot be mistaken for the end marker.
  if (!(flags & 1)) {
    if (!JBIG2ByteReaderSkip(r, (flags & 6) ? 2 : 8)) return kJBIG2Unsupported;
    pair = kArithEnd;
  }
  if (r->overrun) return kJBIG2Unsupported;
  const auto* at =
      static_cast<const uint8_t*>(ASMemSearch(r->pos, JBIG2ByteReaderRemaining(r), pair, 2));
  if (!at) return kJBIG2Unsupported;
  r->pos = at + 2;
  s->rowCount = JBIG2ByteReaderReadInt(r, 4);
  if (r->overrun) return kJBIG2Unsupported;
  // The length runs from dataStart and includes the marker and the row count: with dataStart 20
  // and the marker at offset 100, pos ends at 106 and the length is 86.
  s->dataLength = static_cast<uint32_t>(r->pos - (r->start + s->dataStart));
  return kJBIG2Ok;
}

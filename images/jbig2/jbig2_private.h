// Records and steps of the JBIG2 decoder shared by its files (segment structure, arithmetic and
// Huffman decoding, MMR, generic and refinement regions).
#pragma once

#include <cstddef>
#include <cstdint>

#include "images/jbig2/jbig2_codec.h"

// ---- Byte reader -----------------------------------------------------------------

// Reads one byte range; reads past its end give 0 and set `overrun`.
struct JBIG2ByteReader {
  const uint8_t* pos;
  const uint8_t* end;
  uint8_t current;
  uint8_t bitIndex;  // 8: the next bit read fetches a new byte
  bool overrun;
  const uint8_t* start;
};

void JBIG2ByteReaderInit(JBIG2ByteReader* r, const uint8_t* data, size_t length);
inline size_t JBIG2ByteReaderRemaining(const JBIG2ByteReader* r) {
  return static_cast<size_t>(r->end - r->pos);
}
inline bool JBIG2ByteReaderAtEnd(const JBIG2ByteReader* r) { return r->pos >= r->end; }
uint8_t JBIG2ByteReaderReadByte(JBIG2ByteReader* r);
// n-byte big-endian unsigned (n 0..4); leaves the current byte and the bit index alone.
uint32_t JBIG2ByteReaderReadInt(JBIG2ByteReader* r, int n);
uint32_t JBIG2ByteReaderReadBits(JBIG2ByteReader* r, int n);
// Advances n bytes; false (position at the end, overrun set) when fewer remain.
bool JBIG2ByteReaderSkip(JBIG2ByteReader* r, uint64_t n);

// ---- Context tables and the arithmetic decoder ------------------------------------

struct JBIG2ContextTable {
  uint8_t* states;  // index into the probability estimation table, per context
  uint8_t* mps;     // more probable symbol, per context
  uint32_t bits;    // 2^bits contexts
};

// A table of 2^n zeroed contexts, or null.
JBIG2ContextTable* JBIG2ContextTableNew(uint32_t n);
void JBIG2ContextTableDelete(JBIG2ContextTable* table);

struct JBIG2QeEntry {
  uint16_t qe;
  uint8_t nmps;
  uint8_t nlps;
  uint8_t switchMps;
};
extern const JBIG2QeEntry kJBIG2QeTable[47];

class JBIG2ArithDecoder {
 public:
  JBIG2ArithDecoder() = default;
  virtual ~JBIG2ArithDecoder() = default;
  uint32_t c = 0;
  uint32_t a = 0;
  uint8_t b = 0;
  int ct = 0;
  JBIG2ByteReader* reader = nullptr;
  JBIG2ContextTable* contexts = nullptr;  // owned by whoever allocated it
  uint32_t pastEnd = 0;                   // bytes fed after the data (its end or a marker)
};
// Decoding that goes on this far past its data is decoding damage: loops whose length the data
// sets (instances, symbols, export runs) stop there.
constexpr uint32_t kJBIG2MaxPastEnd = 4096;
inline bool JBIG2ArithExhausted(const JBIG2ArithDecoder* d) {
  return d->pastEnd > kJBIG2MaxPastEnd;
}

// The MQ decoder reads at most a few bytes ahead of the decision it makes, and an encoder's flush
// covers its last decision, so on whole data nothing starts this far past the end. What does was
// decoded from the 1-bits fed after truncated or damaged data; once the contexts settle that
// costs almost nothing per decision, so the data running out stops it only after billions of
// decisions. Such work (symbols, instances, their pixels) shares one budget: a quarter megapixel,
// more than a glyph, lets truncated data keep a tail as before.
constexpr uint32_t kJBIG2WholeDataPastEnd = 8;
struct JBIG2FillBudget {
  uint64_t left = uint64_t{1} << 18;
  // Charges the pixels of a symbol or instance when the decoder is past its data, with what its
  // fields cost to decode (about as much as a few dozen pixels); false once the budget is spent.
  bool Charge(const JBIG2ArithDecoder* d, uint64_t pixels) {
    if (d->pastEnd <= kJBIG2WholeDataPastEnd) return true;
    const uint64_t work = pixels + 32;
    if (pixels > left || work > left) {
      left = 0;
      return false;
    }
    left -= work;
    return true;
  }
};

int32_t JBIG2ArithDecoderAllocContexts(JBIG2ArithDecoder* d, uint32_t n);
void JBIG2ArithDecoderFreeContexts(JBIG2ArithDecoder* d);
void JBIG2ArithDecoderCopyContexts(JBIG2ArithDecoder* d, const JBIG2ContextTable* source);
void JBIG2ArithDecoderStart(JBIG2ArithDecoder* d);
// Starts a decoder on the reader with 2^16 generic contexts, runs body(decoder) and frees the
// contexts; the body's code, or 3 when the contexts cannot be made.
template <class Body>
int32_t JBIG2WithArithDecoder(JBIG2ByteReader* reader, Body&& body) {
  JBIG2ArithDecoder d;
  d.reader = reader;
  JBIG2ArithDecoderStart(&d);
  int32_t code = JBIG2ArithDecoderAllocContexts(&d, 16);
  if (code == kJBIG2Ok) code = body(&d);
  JBIG2ArithDecoderFreeContexts(&d);
  return code;
}

// The decoder's registers as locals of a hot loop, so that context stores cannot alias them.
struct JBIG2ArithRegisters {
  uint32_t c;
  uint32_t a;
  int ct;
  uint8_t b;
  const uint8_t* pos;
  const uint8_t* end;
  uint32_t pastEnd;
};

inline JBIG2ArithRegisters JBIG2ArithLoad(const JBIG2ArithDecoder* d) {
  return {d->c, d->a, d->ct, d->b, d->reader->pos, d->reader->end, d->pastEnd};
}

inline void JBIG2ArithStore(JBIG2ArithDecoder* d, const JBIG2ArithRegisters& r) {
  d->c = r.c;
  d->a = r.a;
  d->ct = r.ct;
  d->b = r.b;
  d->reader->pos = r.pos;
  d->pastEnd = r.pastEnd;
}

inline void JBIG2ArithByteIn(JBIG2ArithRegisters& r) {
  if (r.pos >= r.end) {
    r.c += 0xFF00;
    r.ct = 8;
    ++r.pastEnd;
  } else if (r.b == 0xFF) {
    const uint8_t b1 = *r.pos;
    if (b1 > 0x8F) {
      // A marker: the reader stays on it and 1-bits are fed from here on.
      r.c += 0xFF00;
      r.ct = 8;
      ++r.pastEnd;
    } else {
      ++r.pos;
      r.b = b1;
      r.c += static_cast<uint32_t>(b1) << 9;
      r.ct = 7;
    }
  } else {
    r.b = *r.pos++;
    r.c += static_cast<uint32_t>(r.b) << 8;
    r.ct = 8;
  }
}

inline int JBIG2ArithDecode(JBIG2ArithRegisters& r, uint8_t* state, uint8_t* mps) {
  const JBIG2QeEntry& e = kJBIG2QeTable[*state];
  const uint32_t qe = e.qe;
  int bit;
  r.a -= qe;
  if ((r.c >> 16) < qe) [[unlikely]] {
    if (r.a < qe) {
      bit = *mps;
      *state = e.nmps;
    } else {
      bit = 1 - *mps;
      if (e.switchMps) *mps = static_cast<uint8_t>(1 - *mps);
      *state = e.nlps;
    }
    r.a = qe;
  } else {
    r.c -= qe << 16;
    if (r.a & 0x8000) [[likely]]
      return *mps;
    if (r.a < qe) {
      bit = 1 - *mps;
      if (e.switchMps) *mps = static_cast<uint8_t>(1 - *mps);
      *state = e.nlps;
    } else {
      bit = *mps;
      *state = e.nmps;
    }
  }
  do {
    if (r.ct == 0) JBIG2ArithByteIn(r);
    r.a <<= 1;
    r.c <<= 1;
    --r.ct;
  } while ((r.a & 0x8000) == 0);
  return bit;
}

inline void JBIG2ArithByteIn(JBIG2ArithDecoder* d) {
  JBIG2ArithRegisters r = JBIG2ArithLoad(d);
  JBIG2ArithByteIn(r);
  JBIG2ArithStore(d, r);
}

inline int JBIG2ArithDecode(JBIG2ArithDecoder* d, uint8_t* state, uint8_t* mps) {
  JBIG2ArithRegisters r = JBIG2ArithLoad(d);
  const int bit = JBIG2ArithDecode(r, state, mps);
  JBIG2ArithStore(d, r);
  return bit;
}

inline int JBIG2ArithDecodeContext(JBIG2ArithDecoder* d, uint32_t context) {
  return JBIG2ArithDecode(d, &d->contexts->states[context], &d->contexts->mps[context]);
}

// Integer procedures, in this order of context sets.
enum JBIG2IntProc : int {
  kIADH,
  kIADS,
  kIADT,
  kIADW,
  kIAEX,
  kIAFS,
  kIAID,
  kIAIT,
  kIARDH,
  kIARDW,
  kIARDX,
  kIARDY,
  kIARI,
  kIAAI,
  kJBIG2IntProcs
};

struct JBIG2IntDecoder {
  uint32_t prev;
  uint8_t symCodeLen;
  JBIG2ArithDecoder* decoder;
  uint8_t* states[kJBIG2IntProcs];
  uint8_t* mps[kJBIG2IntProcs];
};

void JBIG2IntDecoderReset(JBIG2IntDecoder* d);
int32_t JBIG2IntDecoderAlloc(JBIG2IntDecoder* d, uint8_t symCodeLen);
void JBIG2IntDecoderFree(JBIG2IntDecoder* d);
// The decoded integer (wrapped to 32 bits); for kIAID the symbol ID. *oob is set for OOB.
int32_t JBIG2IntDecode(JBIG2IntDecoder* d, int index, bool* oob);

// ---- Huffman tables ---------------------------------------------------------------------

struct JBIG2HuffmanEntry {
  uint16_t valid;
  uint8_t rangeLength;
  int32_t rangeLow;
  uint8_t lower;
  uint8_t oob;
  uint32_t line;
  uint8_t prefixLength;
};

// Entries sit at (1 << prefix length) | code, so codes of different lengths never share one.
struct JBIG2HuffmanTable {
  JBIG2HuffmanEntry* entries;
  uint8_t maxLength;
  int32_t htlow;
  uint8_t symbolIds;
};

// Codes of each line (T.88 B.3); 13 when the lengths do not form a prefix code that fits.
int32_t JBIG2HuffmanAssignCodes(const uint8_t* prefixLengths, uint32_t count, uint32_t* codes);
JBIG2HuffmanTable* JBIG2HuffmanBuildTable(const uint8_t* prefixLengths, const uint8_t* rangeLengths,
                                          const int32_t* rangeLows, int32_t htlow, int32_t hthigh,
                                          bool oob, uint32_t count, int32_t* code);
JBIG2HuffmanTable* JBIG2HuffmanBuildCodeTable(const uint8_t* lengths, uint32_t count,
                                              int32_t* code);
void JBIG2HuffmanFreeTable(JBIG2HuffmanTable* table);
// Table B.n (n 1..15), built once for the process and never changed.
const JBIG2HuffmanTable* JBIG2HuffmanStandardTable(int n);
// The table of a selection field: 0-2 the caller's standard tables, 3 the next user table.
const JBIG2HuffmanTable* JBIG2HuffmanSelectTable(uint32_t selection, uint32_t* nextUser, int first,
                                                 int second, int third,
                                                 JBIG2HuffmanTable* const* userTables,
                                                 uint32_t userCount);
// 0 with the value (or *oob); 15 for bits that match no code.
int32_t JBIG2HuffmanDecode(JBIG2ByteReader* r, const JBIG2HuffmanTable* t, int32_t* value,
                           bool* oob);

struct JBIG2Segment;
int32_t JBIG2TablesSegmentDecode(JBIG2Segment* segment);

// Decodes T.6 data from the reader's next byte boundary into a zeroed bitmap of its size.
int32_t JBIG2MMRDecode(JBIG2ByteReader* r, JBIG2Bitmap* bitmap, bool endCodeRequired);

// ---- Segments and the decoder ------------------------------------------------------------

// Symbols of a dictionary's export list: exported input symbols are borrowed from the
// dictionaries they come from, exported new symbols are owned (and freed) by the list.
struct JBIG2SymbolList {
  uint32_t capacity;
  uint32_t count;
  JBIG2Bitmap** symbols;
  uint8_t* owned;
};
JBIG2SymbolList* JBIG2SymbolListNew(uint32_t capacity);
void JBIG2SymbolListFree(JBIG2SymbolList* list);

// Patterns of a pattern dictionary, all HDPW x HDPH.
struct JBIG2PatternList {
  uint32_t capacity;
  uint32_t count;
  uint8_t width;
  uint8_t height;
  JBIG2Bitmap** patterns;
};
void JBIG2PatternListFree(JBIG2PatternList* list);

struct JBIG2RegionInfo {
  uint32_t width;
  uint32_t height;
  uint32_t x;
  uint32_t y;
  uint8_t flags;
};

struct JBIG2PageInfo {
  uint32_t width;
  uint32_t height;
  uint32_t xResolution;
  uint32_t yResolution;
  uint8_t flags;
  uint16_t striping;
};

struct JBIG2SymbolList;
struct JBIG2PatternList;

struct JBIG2Segment {
  uint32_t number;
  uint8_t type;
  uint8_t pageAssociationSize;
  uint8_t deferredNonRetain;
  uint8_t retain;
  uint32_t referredCount;
  uint32_t* referred;
  uint32_t page;
  uint32_t dataLength;
  uint16_t decoded;
  size_t dataStart;
  JBIG2ByteReader* rangeReader;
  JBIG2ByteReader reader;  // over the segment's data
  JBIG2Segment** resolved;
  uint32_t resolvedCount;
  uint8_t unknownLength;
  uint32_t rowCount;
  uint32_t useCount;
  // Kind-specific results.
  JBIG2RegionInfo regionInfo;
  JBIG2Bitmap* region;  // region bitmap; kept by intermediate regions until used
  uint8_t regionUsed;   // an intermediate region already served a refinement
  JBIG2HuffmanTable* table;
  JBIG2PageInfo pageInfo;
  uint32_t endRow;
  JBIG2SymbolList* symbols;            // a symbol dictionary's export list
  JBIG2ContextTable* genericContexts;  // contexts a symbol dictionary retained
  JBIG2ContextTable* refineContexts;
  JBIG2PatternList* patterns;  // a pattern dictionary's patterns
};

JBIG2Segment* JBIG2SegmentNew(uint8_t type);
void JBIG2SegmentFree(JBIG2Segment* segment);
int32_t JBIG2SegmentReadHeader(JBIG2Segment* segment);
int32_t JBIG2SegmentFindEnd(JBIG2Segment* segment);
// Sets the segment's reader back to the start of its data.
inline void JBIG2SegmentRewind(JBIG2Segment* s) {
  JBIG2ByteReaderInit(&s->reader, s->reader.start, s->dataLength);
}

inline bool JBIG2IsRegionType(uint8_t t) {
  return t == 4 || t == 6 || t == 7 || t == 20 || t == 22 || t == 23 ||
         (t >= 36 && t <= 43 && t != 37 && t != 41);
}
inline bool JBIG2IsIntermediateRegion(uint8_t t) { return t == 4 || t == 20 || t == 36 || t == 40; }

struct JBIG2SegmentList {
  uint32_t count;
  uint32_t capacity;
  uint32_t growthStep;
  JBIG2Segment** items;
};
int32_t JBIG2SegmentListAppend(JBIG2SegmentList* list, JBIG2Segment* segment);

struct JBIG2PageRecord {
  uint32_t segmentCount;
  JBIG2Segment** segments;
  JBIG2Bitmap* bitmap;
  JBIG2Segment* pageInfo;
  uint32_t fill;
};

struct JBIG2Decoder {
  uint32_t header;
  uint32_t pageCount;
  JBIG2PageRecord* pages;
  JBIG2SegmentList globals;
  JBIG2SegmentList pageSegments;
  JBIG2ByteReader globalsReader;
  JBIG2ByteReader pageReader;
  const uint8_t* globalsData;
  uint32_t globalsLength;
  const uint8_t* pageData;
  uint32_t pageLength;
  // The globals list came parsed and resolved (from the thread's cache) and is not this
  // decoder's to free.
  bool globalsGiven;
};

int32_t JBIG2PageDecode(JBIG2Decoder* decoder, JBIG2PageRecord* page);

// Decodes a page over parsed globals (their bytes stay where the segments read them); they are
// lent, the decoder only resets their per-page marks.
int32_t JBIG2DecodeWithParsedGlobals(JBIG2Segment** globals, uint32_t globalsCount,
                                     const uint8_t* globalsData, uint32_t globalsLength,
                                     const uint8_t* page, uint32_t pageLength, uint8_t** rows,
                                     uint32_t* width, uint32_t* height);

// Decoding with the result code of the first failing step (JBIG2DecodeToBitmap answers -1 for
// any nonzero code).
int32_t JBIG2DecodeStream(const uint8_t* globals, uint32_t globalsLength, const uint8_t* page,
                          uint32_t pageLength, uint8_t** rows, uint32_t* width, uint32_t* height,
                          JBIG2Segment*** globalsOut, uint32_t* globalsCount);

// ---- Regions ------------------------------------------------------------------------------

struct JBIG2GenericParams {
  uint8_t mmr;
  uint32_t width;
  uint32_t height;
  uint8_t gbTemplate;
  uint8_t tpgdon;
  uint8_t useSkip;
  const JBIG2Bitmap* skip;
  int8_t at[8];  // x1, y1, x2, y2, x3, y3, x4, y4
};

struct JBIG2RefineParams {
  uint32_t width;
  uint32_t height;
  uint8_t grTemplate;
  const JBIG2Bitmap* reference;
  int32_t dx;
  int32_t dy;
  uint8_t tpgron;
  int8_t at[4];
};

int32_t JBIG2ReadRegionInfo(JBIG2Segment* segment);
int32_t JBIG2GenericDecode(JBIG2ArithDecoder* d, const JBIG2GenericParams* p, JBIG2Bitmap* bitmap);
int32_t JBIG2RefinementDecode(JBIG2ArithDecoder* d, const JBIG2RefineParams* p,
                              JBIG2Bitmap* bitmap);
// Page bitmap and page information are null for segments outside a page.
int32_t JBIG2GenericRegionDecode(JBIG2Segment* segment, JBIG2Bitmap* page,
                                 const JBIG2PageInfo* info);
int32_t JBIG2RefinementRegionDecode(JBIG2Segment* segment, JBIG2Bitmap* page,
                                    const JBIG2PageInfo* info);
// Combines a finished immediate region onto the page.
void JBIG2ComposeRegion(JBIG2Bitmap* page, const JBIG2Bitmap* region, const JBIG2RegionInfo& info,
                        int32_t op);

// The start of every region segment: an immediate region needs a page; reads the region
// information and makes the region bitmap.
int32_t JBIG2BeginRegion(JBIG2Segment* segment, const JBIG2Bitmap* page, const JBIG2PageInfo* info);
// The end: an immediate region is combined onto the page (its own operator when the page says
// so, else the page's) and freed; an intermediate one keeps its bitmap.
void JBIG2EndRegion(JBIG2Segment* segment, JBIG2Bitmap* page, const JBIG2PageInfo* info);
// Fills a region bitmap made by JBIG2ReadRegionInfo with the default pixel value.
int32_t JBIG2RegionFill(JBIG2Segment* segment, uint16_t fill);

// ---- Symbol dictionaries, text regions, pattern dictionaries, halftone regions --------------

// Parameters of the text region decoding procedure (T.88 6.4.5).
struct JBIG2TextParams {
  uint8_t huffman;
  uint8_t refine;
  uint32_t width;
  uint32_t height;
  uint32_t instances;
  uint8_t logStrips;
  uint32_t numSymbols;
  JBIG2Bitmap* const* symbols;
  uint8_t symCodeLen;
  uint8_t defaultPixel;
  uint8_t combOp;
  uint8_t transposed;
  uint8_t refCorner;  // 0 bottom left, 1 top left, 2 bottom right, 3 top right
  int32_t dsOffset;
  uint8_t rTemplate;
  int8_t rat[4];
  // Huffman mode: the field tables; symbol IDs by the table or, without one, as plain bits.
  const JBIG2HuffmanTable* fs;
  const JBIG2HuffmanTable* ds;
  const JBIG2HuffmanTable* dt;
  const JBIG2HuffmanTable* rdw;
  const JBIG2HuffmanTable* rdh;
  const JBIG2HuffmanTable* rdx;
  const JBIG2HuffmanTable* rdy;
  const JBIG2HuffmanTable* rsize;
  const JBIG2HuffmanTable* symbolIds;
  // Usage mode: flags of the IDs met; nothing needs drawing.
  uint8_t* usage;
  uint32_t usageCount;
  // Shared with the caller's other work decoded past the data (a region's own when null).
  JBIG2FillBudget* fill;
};

// Decodes the instances into the region bitmap (already filled with the default pixel).
// Arithmetic mode: `ints` over `d`. Huffman mode: bits from `r`; refinements restart `d` on
// their own bytes. `d`'s contexts serve the refinements.
int32_t JBIG2TextRegionInstances(JBIG2ArithDecoder* d, JBIG2IntDecoder* ints, JBIG2ByteReader* r,
                                 const JBIG2TextParams* p, JBIG2Bitmap* region);
int32_t JBIG2SymbolDictDecode(JBIG2Segment* segment);
// Page bitmap and page information are null outside a page; usage flags only in usage mode.
int32_t JBIG2TextRegionDecode(JBIG2Segment* segment, JBIG2Bitmap* page, const JBIG2PageInfo* info,
                              bool usageMode, uint8_t* usage, uint32_t usageCount);
int32_t JBIG2PatternDictDecode(JBIG2Segment* segment);
int32_t JBIG2HalftoneRegionDecode(JBIG2Segment* segment, JBIG2Bitmap* page,
                                  const JBIG2PageInfo* info);
// The smallest n with 2^n >= count (0 below 2).
inline uint8_t JBIG2CodeLength(uint64_t count) {
  uint8_t n = 0;
  while ((uint64_t(1) << n) < count) ++n;
  return n;
}

// Test switch: every generic decoding takes the general loop of its template.
void JBIG2SetGeneralLoopsOnly(bool on);

// Parses every segment of the reader's range into the list (headers read, data skipped by its
// length or, for an unknown-length generic region, by its end marker).
int32_t JBIG2ParseSegments(JBIG2ByteReader* r, JBIG2SegmentList* list);

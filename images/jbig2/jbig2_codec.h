// The JBIG2 codec: one-bit bitmaps, the coded byte buffer and the decode entry of the filters.
// Nothing here raises: every operation answers a small result code (0 success).
#pragma once

#include <cstdint>

// Result codes shared by the bitmaps, the buffer and every decoding step.
enum JBIG2Result : int32_t {
  kJBIG2Ok = 0,
  kJBIG2NoMemory = 3,          // also: a block above the limit, a segment type without a record
  kJBIG2BadFileHeader = 4,     // starts like a file header but the id differs
  kJBIG2NoReferred = 5,        // a referred-to segment is not where it may be
  kJBIG2WrongReferred = 6,     // a referred-to segment of the wrong type
  kJBIG2BadReferredCount = 7,  // short referred-to count field with 5 or 6
  kJBIG2NotUnknownLength = 8,  // end search on a segment that is no unknown-length generic region
  kJBIG2NoContexts = 11,       // context reuse without a dictionary that retained them
  kJBIG2UnknownHeight = 12,    // page of unknown height that is not striped
  kJBIG2BadArgument = 13,      // null input, negative size, damaged coded data, missing symbols
  kJBIG2EmptyPattern = 14,     // a pattern dictionary with an empty pattern size
  kJBIG2Unsupported = 15,      // a structure the decoder does not accept
  kJBIG2SymbolInImage = 16,
};

// Working bitmap: two zero guard rows above row 0, zero pad bytes after each row and zero
// padding bits, so that context loops read neighbours without bounds tests.
struct JBIG2Bitmap {
  uint32_t width;
  uint32_t height;
  uint8_t* rawBlock;      // owned
  uint8_t* alignedBlock;  // rawBlock rounded up to 4; the guard rows start here
  uint8_t* rows;          // row 0
  int32_t guardRows;
  int32_t padBytes;
  int32_t alignmentBytes;
  int32_t stride;
  int32_t rowBytes;
  uint16_t fillValue;
};

// Plain packed image: rows follow each other, stride (width + 7) / 8.
struct JBIG2PackedBitmap {
  uint32_t width;
  uint32_t height;
  uint8_t* data;  // owned
  int32_t stride;
  uint16_t flag;
};

// Growable output bytes; grows by a fixed step, never by doubling.
struct JBIG2ByteBuffer {
  int32_t length;
  uint8_t* data;  // owned
  uint32_t capacity;
  int32_t growthStep;
};

// Combination operators.
enum JBIG2ComposeOp : int32_t {
  kJBIG2Or = 0,
  kJBIG2And = 1,
  kJBIG2Xor = 2,
  kJBIG2Xnor = 3,
  kJBIG2Replace = 4
};

int32_t JBIG2BitmapCreate(JBIG2Bitmap* bitmap, uint32_t width, uint32_t height, uint16_t fill);
int32_t JBIG2BitmapInit(JBIG2Bitmap* bitmap, uint32_t width, uint32_t height, uint16_t fill);
// A new bitmap (free with JBIG2BitmapDelete) or null.
JBIG2Bitmap* JBIG2BitmapExtract(const JBIG2Bitmap* source, int32_t x, int32_t y, uint32_t w,
                                uint32_t h);
void JBIG2BitmapCompose(JBIG2Bitmap* destination, const JBIG2Bitmap* source, int32_t x, int32_t y,
                        int32_t op);
void JBIG2BitmapComposeClipped(JBIG2Bitmap* destination, const JBIG2Bitmap* source, int32_t x,
                               int32_t y, int32_t op);
// ORs a source row shifted right by s bits into destination bytes (w source pixels).
void JBIG2BitmapOrShiftedRow(const uint8_t* source, uint8_t* destination, int32_t x, int32_t xEnd,
                             int32_t s);
void JBIG2BitmapInvert(JBIG2Bitmap* bitmap);
int32_t JBIG2BitmapCompact(JBIG2Bitmap* bitmap);
void JBIG2BitmapReset(JBIG2Bitmap* bitmap);
int32_t JBIG2BitmapMakeDot(JBIG2Bitmap* bitmap);
// Frees the block and resets the record (not the record itself).
void JBIG2BitmapFree(JBIG2Bitmap* bitmap);
// Frees a bitmap made by JBIG2BitmapNew or JBIG2BitmapExtract, with its block; null is ignored.
void JBIG2BitmapDelete(JBIG2Bitmap* bitmap);
// A new record with a bitmap of width x height (JBIG2BitmapInit); null with *code set on failure.
JBIG2Bitmap* JBIG2BitmapNew(uint32_t width, uint32_t height, uint16_t fill, int32_t* code);
// Pixel (x, y), 0 outside the bitmap.
int JBIG2BitmapGetPixel(const JBIG2Bitmap* bitmap, int64_t x, int64_t y);
// True when the guard rows, pad bytes and padding bits are all zero.
bool JBIG2BitmapZeroAreasIntact(const JBIG2Bitmap* bitmap);

int32_t JBIG2PackedBitmapInit(JBIG2PackedBitmap* bitmap, uint32_t width, uint32_t height);
void JBIG2PackedBitmapInvert(JBIG2PackedBitmap* bitmap);
bool JBIG2PackedBitmapIsBlank(const JBIG2PackedBitmap* bitmap);
void JBIG2PackedBitmapSetPadding(JBIG2PackedBitmap* bitmap, int value);
void JBIG2PackedBitmapFree(JBIG2PackedBitmap* bitmap);

void JBIG2ByteBufferReset(JBIG2ByteBuffer* buffer);
int32_t JBIG2ByteBufferInit(JBIG2ByteBuffer* buffer, uint32_t n);
int32_t JBIG2ByteBufferPutByte(JBIG2ByteBuffer* buffer, uint8_t b);
int32_t JBIG2ByteBufferPutBytes(JBIG2ByteBuffer* buffer, const uint8_t* bytes, uint32_t n);
int32_t JBIG2ByteBufferPutInt(JBIG2ByteBuffer* buffer, uint32_t value, int n);
void JBIG2ByteBufferPatchInt(JBIG2ByteBuffer* buffer, uint32_t value, int n, uint32_t offset);
void JBIG2ByteBufferFree(JBIG2ByteBuffer* buffer);

// The largest block the codec allocates at once (default 256 MiB); a bigger one is refused
// like a failed allocation (code 3). Returns the previous limit. Process-wide.
uint64_t JBIG2SetBlockLimit(uint64_t bytes);
// Blocks of the codec, from the library allocator; sizes are 64-bit and checked against the limit.
void* JBIG2Malloc(uint64_t size);
void* JBIG2Calloc(uint64_t count, uint64_t size);
void JBIG2Free(void* block);

struct JBIG2Segment;

// Decodes the first page of a JBIG2 stream (page data, with optional globals) to packed rows,
// 1 = white, ceil(width/8) bytes a row, plus one spare byte; the rows come from JBIG2Malloc and
// the caller frees them with JBIG2Free. Returns 0 or -1. The parsed globals segments are handed
// back through globalsOut/globalsCount (free with JBIG2SegmentArrayFree); with null pointers
// they are freed here.
int32_t JBIG2DecodeToBitmap(const uint8_t* globals, uint32_t globalsLength, const uint8_t* page,
                            uint32_t pageLength, uint8_t** rows, uint32_t* width, uint32_t* height,
                            JBIG2Segment*** globalsOut, uint32_t* globalsCount);
void JBIG2SegmentArrayFree(JBIG2Segment** segments, uint32_t count);

// Decoder data a node of the thread's JBIG2 global-data cache holds: parsed globals segments and
// (for nodes the decode filter made) a copy of the global data they were parsed from, which
// their readers point into.
struct JBIG2GlobalDataNode {
  JBIG2Segment** segments;
  uint32_t count;
  uint8_t* bytes;  // owned (JBIG2Malloc), may be null
  uint32_t length;
};
// Decodes the first page like JBIG2DecodeToBitmap, taking parsed globals from the thread's cache
// when it holds the same global data, and leaving them there for the next page that shares them.
// Globals are cached only when no page can change them (no intermediate region among them); a
// page that fails drops the node it used. Returns 0 or -1.
int32_t JBIG2DecodeWithGlobalsCache(const uint8_t* globals, uint32_t globalsLength,
                                    const uint8_t* page, uint32_t pageLength, uint8_t** rows,
                                    uint32_t* width, uint32_t* height);
// Frees the node's segments (JBIG2SegmentArrayFree) and data and empties it; null is ignored.
void JBIG2GlobalDataRelease(JBIG2GlobalDataNode* node);

// The thread's cache of parsed globals: a list of nodes, newest first, and the most bytes of
// global data its owner lets it hold (0: no limit set), which emptying keeps.
struct JBIG2GlobalsCacheNode {
  JBIG2GlobalDataNode data;
  JBIG2GlobalsCacheNode* next;
};
struct JBIG2GlobalsCache {
  JBIG2GlobalsCacheNode* head;
  uint32_t count;
  uint64_t size;
};
// Borrowed: the calling thread's cache; what it holds is freed when the thread ends.
JBIG2GlobalsCache* JBIG2ThreadGlobalsCache();
// Puts parsed globals segments at the head of the thread's cache, which owns them from then on;
// without memory for the node they are freed and kJBIG2NoMemory is returned.
int32_t JBIG2GlobalsCacheAdd(JBIG2Segment** segments, uint32_t count);
// Frees every node with its segments and clears the head and the count; null is ignored.
void JBIG2GlobalsCacheEmpty(JBIG2GlobalsCache* cache);

struct JBIG2EncodeParams;
// Encodes packed rows (ceil(Width/8) bytes a row) into a new ASMalloc block and its length, or
// null when nothing could be coded.
uint8_t* JBIG2EncodeBitmap(const uint8_t* rows, const JBIG2EncodeParams* params, uint32_t* length);
// Fills the filter layer's JBIG2 openers with this codec's decode and encode filters.
void JBIG2FiltersInstall();

// The JPEG codec behind the DCT filters: its context record (which is itself the filter stream),
// the error path, the decoder's set-up, step and row delivery.
#pragma once

#include <cstddef>
#include <cstdint>

#include "support/core/as_errors.h"
#include "support/streams/as_filter.h"
#include "support/streams/as_filter_dct.h"

constexpr uint16_t kDCTTransformNotGiven = 0x3FFF;
constexpr uint32_t kDCTMakerFlagsDefault = 0xB4000000;
constexpr uint8_t kDCTModeCoefficients = 'c';

// Codec states.
enum : int32_t {
  kDCTStateCreated = 0,
  kDCTStateBetweenScans = 1,  // after SOI
  kDCTStateFinished = 2,
  kDCTStateFailed = 3,
  kDCTStateNeedMcuRow = 4,
  kDCTStateDelivering = 5,
};

// Upsampling methods of subsampled chroma.
enum : uint8_t { kDCTUpsampleAverage = 0, kDCTUpsampleSlope = 1, kDCTUpsampleReplicate = 2 };

// Entries of a Huffman table as read from a DHT segment plus the derived decoding tables.
struct DCTHuffTable {
  uint8_t bits[17];  // bits[1..16]: code counts per length
  uint8_t values[256];
  uint8_t defined;
  int32_t maxcode[18];         // largest left-justified 16-bit code per length, -1 when none
  int32_t valoffset[18];       // value index = valoffset[len] + (code >> (16 - len))
  int32_t bound;               // 16-bit prefixes at or above it are too big
  uint16_t lookahead[1 << 9];  // (value << 8) | length, or 0xFF00 | (16 + first length to search)
  // Codes whose extra bits also fit the lookahead: (extended value << 16) | (run << 8) | bits
  // taken; 0 when the code and its bits do not fit.
  uint32_t fast[1 << 9];
};

struct DCTComponent {
  uint8_t h, v;
  uint8_t id;
  uint8_t quantTable;
  uint8_t fullSize;
  uint8_t byteCoefs;           // stored coefficients are signed bytes
  uint8_t* samples;            // sample lines (sequential) of width `width`
  void* coefs;                 // stored entries (buffered), 65 elements each
  uint32_t width;              // padded width in samples
  uint32_t height;             // padded height in samples
  uint32_t blocksPerLine;      // blocks across the padded width
  uint32_t blockRows;          // blocks down the padded height
  uint32_t scanBlocksPerLine;  // blocks across as a one-component scan walks them
  uint32_t scanBlockRows;
  int32_t dcPred;
};

struct DCTScanComponent {
  DCTComponent* comp;
  uint8_t dcTable, acTable;
};

// The codec's context; it begins with the stream record, so the codec is the filter stream.
struct DCTCodec {
  _t_ASStmRec stm;
  ASFilterRec filter;
  // Underlying stream.
  ASStm source;
  uint16_t closeSource;
  // Progress.
  int32_t state;
  uint32_t rowCounter;
  uint8_t line, subRow;
  int64_t blockCounter;
  int64_t scanCounter;
  int64_t decodedScans, deliveredScans;
  uint8_t eoiSeen;
  uint8_t restartSeek;  // a restart marker is being sought
  // Byte and bit reader.
  int32_t next;           // lookahead byte; -1 end of source; -2 nothing read after EOI
  int32_t pendingMarker;  // marker met inside entropy data, already consumed; -1 none
  uint64_t bitBuf;        // valid bits left-justified
  int32_t bitCount;
  // Frame.
  uint16_t columns, rows;
  uint8_t components;
  uint8_t process;  // 0 baseline, 1 extended, 2 progressive
  uint8_t frameSeen;
  uint16_t colorTransform;
  uint8_t maxH, maxV;
  uint32_t sumHV;
  uint32_t rowBytes;
  uint32_t frameMcuCols, frameMcuRows;
  uint32_t mcuCols, mcuRows;  // of the current scan
  uint32_t mcuRowCounter;     // MCU rows produced in the current pass
  uint8_t fastPath;
  uint8_t verticalShare;
  DCTComponent comp[4];
  // Scan.
  uint8_t scanCount;
  DCTScanComponent scan[4];
  uint8_t ss, se, ah, al;
  uint32_t eobRun;
  uint32_t restartInterval;
  uint32_t restartCountdown;
  uint8_t expectedRst;
  // Tables.
  uint16_t quant[4][64];  // zigzag order
  uint8_t quantCount;
  uint8_t quantDefined;  // bit t: table t was read
  uint8_t dqtSeen;
  uint8_t dhtSeen;
  DCTHuffTable dcHuff[4];
  DCTHuffTable acHuff[4];
  uint32_t* dequant[4];  // in working memory
  int32_t* cbTable;      // colour tables in working memory
  int32_t* crTable;
  // Markers.
  DCTMarkerRec* markers;
  DCTMarkerProc markerProc;
  uint16_t captionLength;
  char* caption;
  uint16_t makerVersion;
  uint32_t makerFlags;
  uint16_t creatorId;
  uint8_t makerSeen;
  uint32_t scanDirCount;
  uint8_t scanDirNumbers[32];
  uint32_t scanDirValues[32];
  // Error reporting.
  ASCodecErrorRec error;
  // Memory.
  ASStmAllocator* mem;
  ASStmAllocator* workMem;
  void* work;
  uint64_t workSize;
  uint8_t* rowBuffer;
  // Modes.
  uint8_t coefficientMode;
  uint8_t buffered;
  uint8_t headerOnly;  // the header is read and no scan is set up (DCTCodecReadHeader)
  uint8_t tablesGiven;
  uint8_t simd;
  uint16_t scanByScan;
  uint8_t upsampleMethod;  // settled at the first scan
  uint8_t upsampleDefault;
  uint8_t upsampleFixed;
  uint8_t workReady;
  // The filter's compressed data, gathered whole before decoding since its source may still be
  // arriving; the codec reads it through gatheredStm.
  uint8_t* gathered;
  uint32_t gatheredSize, gatheredRoom;
  ASStm gatheredStm;
  uint8_t gatherDone;
  uint8_t rowsStarted;
  void* encoder;  // DCTEncoder of an encoding codec
  uint8_t relaxedLimit;  // an encoder's MCU of more than 10 blocks makes the frame extended
  DCTMarkerRec* keptTail;  // last kept marker of a conversion, linked to the caller's list
};
static_assert(offsetof(DCTCodec, filter) == sizeof(_t_ASStmRec));

inline DCTCodec* DCTCodecOf(ASStm stm) { return reinterpret_cast<DCTCodec*>(stm); }
inline ASStm DCTCodecStm(DCTCodec* codec) { return &codec->stm; }

// ---- Context and errors ----

extern const char* const kDCTMessages[65];
extern const char kDCTOpenPrefix[];     // "JPEG open failed because "
extern const char kDCTWritePrefix[];    // "JPEG write failed because "
extern const char kDCTConvertPrefix[];  // "JPEG convert failed because "

// The category each message is reported with by the decoder and by the encoder (0: the direction
// never reports it).
extern const uint8_t kDCTDecoderCategory[65];
extern const uint8_t kDCTEncoderCategory[65];

// Formats message `number` with its arguments (longs for %ld, unsigned values for %X), hands it
// to the codec's error proc and raises 0x202 (extra 0) when the proc returns.
[[noreturn]] void DCTCodecError(DCTCodec* codec, int32_t category, int32_t number, long a = 0,
                                long b = 0, long c = 0);
// DCTCodecError with the category of the message in the direction's table.
[[noreturn]] void DCTMessageError(DCTCodec* codec, int isEncoder, int32_t number, long a = 0,
                                  long b = 0, long c = 0);
// Formats and delivers through the error record; raises 0x202 with extra 0 when the proc returns.
[[noreturn]] void DCTReportError(const ASCodecErrorRec* rec, int32_t category, const char* text,
                                 const long* args, int argCount);
// Raises 0x202 with extra 0x9170 (an error already accounted for).
[[noreturn]] void DCTDefaultErrorProc(int32_t category, void* data, const char* prefix,
                                      const char* message);

// 1 when the SSE2 transforms may run (kept in the codec's SIMD flag), 0 for the plain path.
int DCTSimdAvailable(DCTCodec* codec);
// Process setting: nonzero forces the plain transforms everywhere.
void DCTSetForcePlain(int force);

// Process setting: the largest working-memory block a codec may ask for (default 1 GiB).
void DCTSetWorkLimit(uint64_t bytes);
uint64_t DCTGetWorkLimit();

// Allocates a zeroed codec record from mem (null: the process default) with the given procs
// table and work allocator (null: mem). On failure reports message 0 (category 7) through
// errorProc (null: the default), absorbs what it raises and returns null.
DCTCodec* DCTCodecNew(const ASStmProcs* procs, ASStmAllocator* mem, ASStmAllocator* workMem,
                      DCTErrorProc errorProc, void* errorProcData, const char* prefix);
// Frees working memory, kept markers, the caption and the record; the source stays open.
void DCTCodecFree(DCTCodec* codec);
// A zeroed block of alloc, checked against the work limit; error 0 (category 7) when refused.
void* DCTAllocOrError(DCTCodec* codec, ASStmAllocator* alloc, uint64_t size);
void DCTFreeMarkerList(ASStmAllocator* alloc, DCTMarkerRec* list);

// ---- Decoder ----

// The upsampling choice of the decode params: method and whether it is fixed.
void DCTUpsampleFromParam(int16_t upsample, uint8_t* method, uint8_t* fixed);

// Opens a decoding codec over source: validates the params (null: the defaults), allocates the
// record and sets its fields. Null for a null source, a colorTransform other than 0x3FFF or 0-2,
// or when the record cannot be made.
DCTCodec* DCTDecoderNew(const ASStmProcs* procs, ASStm source, const DCTDecodeParams* params,
                        ASStmAllocator* mem, ASStmAllocator* workMem);

// Steps the decoder: nonzero when rows can be delivered or the data has ended.
int DCTDecodeStep(DCTCodec* codec);
// 0 with the next row in codec->rowBuffer (rowBytes bytes), nonzero at the end.
int DCTDecodeNextRow(DCTCodec* codec);

// Takes the kept markers (the codec forgets them); free with DCTFreeMarkerList(codec->mem, list).
DCTMarkerRec* DCTTakeMarkers(DCTCodec* codec);

// Building blocks shared with the encoder and the tests.
void DCTParseMarkers(DCTCodec* codec);
void DCTFrameSetup(DCTCodec* codec, int isEncoder);
void DCTScanSetup(DCTCodec* codec);
void DCTAllocWork(DCTCodec* codec, uint32_t rowBytes, int isEncoder);
void DCTFreeWork(DCTCodec* codec);
void DCTMarkByteTables(DCTCodec* codec);
int DCTBuildHuffSizes(DCTCodec* codec, const uint8_t* bits, uint8_t* sizes, uint16_t* codes,
                      int isAC, int isEncoder);

// ---- Filters ----

// Fills the support layer's table of DCT openers (also done at static initialisation).
void DCTFiltersInstall();
bool DCTCodecReadHeader(ASStm source, DCTImageInfo* info);
ASStm DCTCodecDecodeFilterOpen(ASStm source, DCTDecodeParams* params, DCTImageInfo* info,
                               ASStmAllocator* mem, ASStmAllocator* workMem);
ASStm DCTCodecEncodeFilterOpen(ASStm target, DCTEncodeParams* params, ASStmAllocator* mem,
                               ASStmAllocator* workMem);
ASStm DCTCodecConvertOpen(ASStm source, DCTMarkerProc markerProc, int32_t colorTransform,
                          DCTEncodeParams* params, ASStmAllocator* mem, ASStmAllocator* workMem);
// The writer's quality scale estimated from quantisation table 0 (zigzag order).
float DCTEstimateQFactor(const uint16_t* table0);
// Gathers the source whole: 1 when complete, 0 while the source is still arriving.
int DCTGatherSource(DCTCodec* codec);
// Runs body; false with the raised code and extra value when it raised.
template <class Body>
bool DCTTry(Body&& body, ASErrorCode* code, uint32_t* extra) {
  try {
    ASExceptionScope scope;
    body();
    return true;
  } catch (const _ASExceptionInfo& e) {
    *code = e.code;
    *extra = e.extra;
  } catch (...) {
    *code = ASErrorFromCurrentException();
    *extra = 0;
  }
  return false;
}

// ---- Entropy decoding and inverse DCT ----

// S(u, v) of the scaled transform for zigzag position k: round(32768 / (c_u c_v)).
uint32_t DCTIdctScale(int k);
void DCTBuildDequantTable(DCTCodec* codec, uint32_t* table, int tableNumber);
void DCTDecodeMcuRow(DCTCodec* codec);
void DCTDecodeScanBuffered(DCTCodec* codec);

// Extents of a block: the largest row and column holding a nonzero coefficient.
struct DCTExtents {
  int32_t maxRow, maxCol;
};
// Inverse DCT of array (64 values in natural order, dequantised) into an 8x8 area of out with
// the given line stride; simd picks the SSE2 path.
void DCTIdct(int32_t* array, uint8_t* out, uint32_t stride, DCTExtents extents, int simd);

extern const uint8_t kDCTNatural[65];
extern const uint8_t kDCTMakerId[5];  // identifier of the maker's APP14 segment  // zigzag position -> natural index (64: the spare slot)

// ---- Output rows ----

void DCTBuildColorTables(DCTCodec* codec);
void DCTBuildRow(DCTCodec* codec, int line, int subRow);
// One pixel through the colour tables (exposed for tests): transform 1 gives RGB, 2 CMY.
void DCTConvertPixel(const DCTCodec* codec, int y, int cb, int cr, uint8_t out[3]);
// The slope-limited pair of x between p and n.
void DCTSlopePair(int p, int x, int n, int* first, int* second);

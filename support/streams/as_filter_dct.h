// The JPEG (DCT) entries of the filter framework: public parameter records translated for the DCT
// codec of the image layer, and the JPEG conversion through a temporary file.
#pragma once

#include <cstddef>
#include <cstdint>

#include "support/streams/as_filter.h"

// Public records (little-endian, byte-exact).
struct ASDCTEncodeParams {
  uint32_t size;  // 1..52
  uint16_t columns;
  uint16_t reserved6;
  uint16_t rows;
  uint16_t reserved10;
  uint8_t colors;
  uint8_t reserved13[3];
  float qFactor;
  uint16_t hSamples[4];  // low byte used
  uint16_t vSamples[4];
  uint8_t colorTransform;
  uint8_t reserved37[3];
  uint16_t regionFlag;  // not 0: the three region values are used
  uint16_t region[3];
  uint8_t value48;
  uint8_t reserved49;
  uint16_t value50;
};
static_assert(sizeof(ASDCTEncodeParams) == 52 && offsetof(ASDCTEncodeParams, qFactor) == 16 &&
              offsetof(ASDCTEncodeParams, colorTransform) == 36 &&
              offsetof(ASDCTEncodeParams, value50) == 50);

struct ASDCTDecodeParams {
  uint32_t size;  // 1..8
  uint16_t colorTransform;
};

struct ASDCTDecodeInfo {
  uint32_t size;  // 1..32, kept
  uint32_t columns, rows, colors;
  float qFactor;
  uint32_t colorTransform;
  uint16_t hasJFIF;  // 1 when the data began with a JFIF APP0 segment
  uint16_t jfifUnits;
  uint16_t xDensity;
  uint16_t yDensity;
};
static_assert(sizeof(ASDCTDecodeInfo) == 32);

// The image layer's DCT codec records and entries.

// Error proc of a DCT filter: receives the category, its data word, the direction's prefix and
// the formatted message; may return (the codec then raises 0x202, extra 0) or raise.
using DCTErrorProc = void (*)(int32_t category, void* errorProcData, const char* prefix,
                              const char* message);
// The codec's marker callback: called with a segment's payload, marker code and payload length;
// nonzero keeps the segment in the codec's list.
using DCTMarkerProc = int (*)(const uint8_t* data, int32_t markerCode, int32_t length);
using DCTMarkerCheckProc = DCTMarkerProc;
// A kept marker segment: size bytes follow the record, exactly as in the file (0xFF, the marker
// code, the big-endian segment length, the payload). The list keeps file order.
struct DCTMarkerRec {
  DCTMarkerRec* next;
  uint32_t size;
  uint8_t* Bytes() { return reinterpret_cast<uint8_t*>(this + 1); }
  const uint8_t* Bytes() const { return reinterpret_cast<const uint8_t*>(this + 1); }
};

// Decoder parameters; all zero except colorTransform (0x3FFF) when the caller passes none.
struct DCTDecodeParams {
  uint16_t closeSource;
  void* errorProcData;
  DCTErrorProc errorProc;  // null: the default proc (the reader sees end of data, flagged)
  int32_t reserved;
  DCTMarkerProc markerProc;  // null: APPn and COM segments are skipped
  uint16_t colorTransform;   // 0x3FFF not given, else 0-2
  uint8_t mode;              // 0 normal; 'c' coefficient and buffered mode; other nonzero buffered
  uint16_t scanByScan;       // buffered mode: deliver the image after each scan
  int16_t upsample;          // chroma upsampling choice
};

// What the decoder learnt from the header; cleared by the open before it is filled.
struct DCTImageInfo {
  float qFactor;  // estimated quality scale of the writer
  uint16_t columns;
  uint16_t rows;
  uint8_t colors;
  uint8_t colorTransform;  // resolved: 0, 1 or 2
  uint8_t process;         // 0 baseline, 1 extended sequential, 2 progressive
  uint8_t makerFlagA;
  uint8_t hSamples[4];
  uint8_t vSamples[4];
  DCTMarkerRec* markers;  // kept segments; the caller owns them (free through the memory object)
  uint16_t makerVersion;  // of the maker's APP14 segment, 0 without one
  uint16_t captionLength;
  char* caption;  // NUL-terminated; the caller owns it
  uint16_t creatorId;
  uint8_t makerFlagB;
  uint32_t scanCount;
  uint32_t scanValues[32];
  uint8_t scanNumbers[32];
};

// Encoder parameters; the caller clears the record.
struct DCTEncodeParams {
  uint16_t closeTarget;
  void* errorProcData;
  DCTErrorProc errorProc;  // null: the default proc
  int32_t reserved;
  float qFactor;
  uint16_t columns;
  uint16_t rows;
  uint8_t colors;
  uint8_t colorTransform;  // 0 none, 1 RGB to YCbCr, 2 CMYK to YCCK
  uint8_t method;          // 0 baseline, 1 baseline with relaxed limits, 2 progressive
  uint8_t hSamples[4];     // a first entry of 0 makes every factor 1
  uint8_t vSamples[4];
  DCTMarkerRec* markers;  // segments written after SOI
  uint16_t makerMarker;   // nonzero: write the maker's APP14 segment
  uint16_t captionLength;
  const char* caption;
  uint16_t creatorId;
  uint8_t blend;  // below 2: subsampled components are averaged
  const char* comment;
  uint16_t commentLength;
  uint16_t script;           // progressive scan script 1-4
  uint16_t coefficientMark;  // 99: the first argument of the open is a codec of DCTConvertOpen
  uint16_t optimize;         // Huffman optimisation: 0 none, 1 one pair, 2 one table per component
  uint16_t jfif;
  uint16_t jfifUnits;
  uint16_t xDensity;
  uint16_t yDensity;
  uint16_t noRestart;
};
constexpr uint16_t kDCTCoefficientMark = 99;

// The image layer fills this table when it starts (DCTFiltersInstall); until then the openers
// below return null.
struct DCTFilterProcs {
  ASStm (*decodeOpen)(ASStm source, DCTDecodeParams* params, DCTImageInfo* info,
                      ASStmAllocator* mem, ASStmAllocator* workMem);
  ASStm (*encodeOpen)(ASStm target, DCTEncodeParams* params, ASStmAllocator* mem,
                      ASStmAllocator* workMem);
  ASStm (*convertOpen)(ASStm source, DCTMarkerProc markerProc, int32_t colorTransform,
                       DCTEncodeParams* params, ASStmAllocator* mem, ASStmAllocator* workMem);
  bool (*readHeader)(ASStm source, DCTImageInfo* info);
};
// Installs the image layer's procedures (null uninstalls them); process-wide.
void DCTSetFilterProcs(const DCTFilterProcs* procs);
const DCTFilterProcs* DCTGetFilterProcs();

// Null memory objects select the process default; a null work memory object the first.
ASStm DCTDecodeFilterOpen(ASStm source, DCTDecodeParams* params, DCTImageInfo* info,
                          ASStmAllocator* mem, ASStmAllocator* workMem);
ASStm DCTEncodeFilterOpen(ASStm target, DCTEncodeParams* params, ASStmAllocator* mem,
                          ASStmAllocator* workMem);
ASStm DCTConvertOpen(ASStm source, DCTMarkerProc markerProc, int32_t colorTransform,
                     DCTEncodeParams* params, ASStmAllocator* mem, ASStmAllocator* workMem);
// The information of the data's header, read up to its first scan without setting up a decode:
// none of the memory a decode takes (the data gathered whole, the coefficients of a progressive
// image) is used, and no segments or caption are kept. False when the header cannot be read;
// the source stays the caller's.
bool DCTReadHeaderInfo(ASStm source, DCTImageInfo* info);

// Parameters of the JBIG2 filters; the first field is the filter layer's open flags word.
struct JBIG2DecodeParams {
  uint16_t openFlags;
  ASStm globals;           // decoded JBIG2Globals data, or null; the filter reads and closes it
  uint32_t encodedLength;  // 0 when not known
};
struct JBIG2EncodeParams {
  uint16_t openFlags;
  uint32_t Width;
  uint32_t Height;
  uint8_t JB2Quality;         // 10 by default
  uint16_t InvertImage;       // rows already use 1 for black
  uint16_t CompleteJB2File;   // whole-file output
  uint16_t DoHalftoneCoding;  // 1 by default
};
// The image layer fills this table when it starts (JBIG2FiltersInstall); until then the openers
// below return null.
struct JBIG2FilterProcs {
  ASStm (*decodeOpen)(ASStm source, const JBIG2DecodeParams* params, ASStmAllocator* smallAlloc,
                      ASStmAllocator* largeAlloc);
  ASStm (*encodeOpen)(ASStm target, const JBIG2EncodeParams* params, ASStmAllocator* smallAlloc,
                      ASStmAllocator* largeAlloc);
};
// Installs the image layer's procedures (null uninstalls them); process-wide.
void JBIG2SetFilterProcs(const JBIG2FilterProcs* procs);
const JBIG2FilterProcs* JBIG2GetFilterProcs();
// Null allocators select the library's default; a null second allocator the first.
ASStm JBIG2DecodeFilterOpen(ASStm source, const JBIG2DecodeParams* params,
                            ASStmAllocator* smallAlloc, ASStmAllocator* largeAlloc);
ASStm JBIG2EncodeFilterOpen(ASStm target, const JBIG2EncodeParams* params,
                            ASStmAllocator* smallAlloc, ASStmAllocator* largeAlloc);

// Entries published to clients (default allocator).
ASStm ASDCTEncodeOpenWithParams(ASStm target, uint16_t closeSource,
                                const ASDCTEncodeParams* params);
ASStm ASDCTDecodeOpenWithParams(ASStm source, uint16_t closeSource, const ASDCTDecodeParams* params,
                                ASDCTDecodeInfo* info);
// Re-encodes the JPEG data of source through a temporary file and returns a read stream over the
// result; raises 0x400A0006 when the conversion fails.
ASStm ASDCTConvertToTempStm(ASStm source);
// Runs a conversion decoder from DCTConvertOpen into output; 0, or -1 on failure.
int DCTConvertRun(ASStm decoder, ASStm output, DCTEncodeParams* params, ASStmAllocator* mem,
                  ASStmAllocator* workMem);

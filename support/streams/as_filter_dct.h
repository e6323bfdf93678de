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
  uint32_t value4, value8, value12;
  float value16;
  uint32_t value20;
  uint16_t hasAdobe;  // 1 when the data carried an APP14 block
  uint16_t adobeByte19;
  uint16_t adobeBytes20;
  uint16_t adobeBytes22;
};
static_assert(sizeof(ASDCTDecodeInfo) == 32);

// The image layer's DCT codec records and entries.
using DCTMarkerCheckProc = int (*)(const uint8_t* data, int32_t markerCode, int32_t length);
// The codec's marker callback: called with a segment's payload, marker code and payload length;
// nonzero keeps the segment in the codec's list.
using DCTMarkerProc = DCTMarkerCheckProc;
// A kept marker segment: size bytes follow the record, exactly as in the file (0xFF, the marker
// code, the big-endian segment length, the payload). The list keeps file order.
struct DCTMarkerRec {
  DCTMarkerRec* next;
  uint32_t size;
  uint8_t* Bytes() { return reinterpret_cast<uint8_t*>(this + 1); }
  const uint8_t* Bytes() const { return reinterpret_cast<const uint8_t*>(this + 1); }
};
struct DCTDecoderParams {
  uint16_t closeSource;
  uint8_t reserved2[14];
  DCTMarkerCheckProc markerCheck;
  uint16_t colorTransform;
  uint8_t reserved[6];
};
struct DCTImageInfo {
  float value0;
  uint16_t value4;
  uint16_t value6;
  uint8_t value8;
  uint8_t value9;
  uint8_t reserved10[10];
  uint8_t* adobeBlock;  // a copy of the APP14 block, freed by the caller with ASFree
  uint8_t reserved[172];
};
struct DCTEncoderParams {
  uint16_t closeSource;
  uint8_t reserved2[14];
  float qFactor;
  uint16_t columns;
  uint16_t rows;
  uint8_t colors;
  uint8_t colorTransform;
  uint8_t value26;
  uint8_t reserved27;
  uint8_t hSamples[4];
  uint8_t vSamples[4];
  uint8_t reserved36[4];
  uint16_t value40;
  uint8_t reserved42[16];
  uint16_t value58;
  uint16_t conversionMark;  // 99: a conversion encoder over a decoder (DCTConvertOpen)
  uint16_t value62;
  uint16_t value64;
  uint16_t region[3];
  uint32_t value72;
};
static_assert(sizeof(DCTEncoderParams) == 76 && offsetof(DCTEncoderParams, value58) == 58 &&
              offsetof(DCTEncoderParams, value72) == 72);

ASStm DCTDecodeFilterOpen(ASStm source, DCTDecoderParams* params, DCTImageInfo* info,
                          ASStmAllocator* smallAlloc, ASStmAllocator* largeAlloc);
ASStm DCTEncodeFilterOpen(ASStm target, DCTEncoderParams* params, ASStmAllocator* smallAlloc,
                          ASStmAllocator* largeAlloc);
ASStm DCTConvertOpen(ASStm source, DCTMarkerCheckProc markerCheck, int32_t control,
                     DCTEncoderParams* params, ASStmAllocator* smallAlloc,
                     ASStmAllocator* largeAlloc);
ASStm JBIG2DecodeFilterOpen(ASStm source, const void* params, ASStmAllocator* smallAlloc,
                            ASStmAllocator* largeAlloc);
ASStm JBIG2EncodeFilterOpen(ASStm target, const void* params, ASStmAllocator* smallAlloc,
                            ASStmAllocator* largeAlloc);

// Entries published to clients (default allocator).
ASStm ASDCTEncodeOpenWithParams(ASStm target, uint16_t closeSource,
                                const ASDCTEncodeParams* params);
ASStm ASDCTDecodeOpenWithParams(ASStm source, uint16_t closeSource, const ASDCTDecodeParams* params,
                                ASDCTDecodeInfo* info);
// Re-encodes the JPEG data of source through a temporary file and returns a read stream over the
// result; raises 0x400A0006 when the conversion fails.
ASStm ASDCTConvertToTempStm(ASStm source);
// Runs a conversion decoder from DCTConvertOpen into output; 0, or -1 on failure.
int DCTConvertRun(ASStm decoder, ASStm output, DCTEncoderParams* params, ASStmAllocator* smallAlloc,
                  ASStmAllocator* largeAlloc);

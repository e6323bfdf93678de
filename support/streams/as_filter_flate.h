// Flate decode and encode filters: zlib streams (with header and checksum) and the PDF
// predictors. zlib reads straight from the source's buffer and writes straight into the target's,
// so no bytes are copied between buffers and the decoder never reads past the compressed data.
#pragma once

#include <cstdint>

#include "support/streams/as_filter.h"
#include "support/streams/as_predictor.h"
#include "support/streams/as_stm_class.h"

struct ASFlateParams {
  uint16_t closeSource;
  ASPredictorParams predictor;
  void* reserved;  // always null
  int32_t effort;  // compression level; outside -1..9 it is clamped
};

ASStm FlateDecodeFilterOpen(ASStm source, const ASFlateParams* params, ASStmAllocator* smallAlloc,
                            ASStmAllocator* largeAlloc);
ASStm FlateEncodeFilterOpen(ASStm target, const ASFlateParams* params, ASStmAllocator* smallAlloc,
                            ASStmAllocator* largeAlloc);

// Predictor 1, Columns 1, Colors 1, BitsPerComponent 8, Effort 6, default allocator.
ASStm FlateDecodeFilterOpenDefault(ASStm source, uint16_t closeSource);
ASStm FlateEncodeFilterOpenDefault(ASStm target, uint16_t closeSource);

// The encoder's window bits and memory level for a level (clamped into -1..9 first).
struct ASFlateWindow {
  int level;
  int windowBits;
  int memLevel;
};
ASFlateWindow ASFlateWindowForLevel(int32_t effort);

// A Flate filter over the stream object's face, returned as a stream object; destroying the
// result closes the filter and the face. Null when the filter cannot be opened.
ASIOStm FlateDecodeIOStm(const ASIOStm& stm, const ASFlateParams* params,
                         ASStmAllocator* smallAlloc, ASStmAllocator* largeAlloc);
ASIOStm FlateEncodeIOStm(const ASIOStm& stm, const ASFlateParams* params,
                         ASStmAllocator* smallAlloc, ASStmAllocator* largeAlloc);

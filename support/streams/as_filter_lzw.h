// LZW decode and encode filters. Beyond the PDF form (8-bit symbols, 9- to 12-bit codes packed
// high bit first, EarlyChange) they take other symbol sizes, low-bit-first packing and a
// preloaded dictionary.
#pragma once

#include <cstdint>

#include "support/streams/as_filter.h"
#include "support/streams/as_predictor.h"

struct ASLZWParams {
  uint16_t closeSource;
  ASPredictorParams predictor;
  void* reserved;        // always null
  uint16_t earlyChange;  // 0 or 1
  uint16_t lowBitFirst;  // codes packed from the low bits of each byte
  int32_t symbolSize;    // bits per symbol, 1..11; 0 means 8
  uint16_t noReset;      // encoder: a full table is kept instead of starting a new one
  // Preloaded dictionary or null: a 16-bit big-endian count N, then {prefix code (16-bit
  // big-endian), byte} triples entered from the first free code until the next free code is N.
  const uint8_t* dictionary;
};

ASStm LZWDecodeFilterOpen(ASStm source, const ASLZWParams* params, ASStmAllocator* smallAlloc,
                          ASStmAllocator* largeAlloc);
ASStm LZWEncodeFilterOpen(ASStm target, const ASLZWParams* params, ASStmAllocator* smallAlloc,
                          ASStmAllocator* largeAlloc);
// Predictor 1, EarlyChange 1, 8-bit symbols, default allocator.
ASStm LZWEncodeFilterOpenDefault(ASStm target, uint16_t closeSource);

// CCITT fax decode and encode filters: Group 3 one-dimensional (K = 0), mixed one- and
// two-dimensional (K > 0) and Group 4 (K < 0) coding of bilevel rows.
#pragma once

#include <cstdint>

#include "support/streams/as_filter.h"

struct ASCCITTParams {
  uint16_t closeSource;
  int32_t rows;     // 0: up to the end-of-block marker or the end of the data
  int32_t columns;  // 1 .. kASCCITTMaxColumns
  int32_t k;
  uint16_t encodedByteAlign;
  uint16_t endOfBlock;
  uint16_t endOfLine;
  uint16_t blackIs1;
  int32_t damagedRowsBeforeError;
  uint16_t uncompressed;  // the uncompressed-mode extension may appear
};

// Widest row accepted, so that row buffers are sized safely.
constexpr int32_t kASCCITTMaxColumns = 1 << 20;

// Without a record: Columns 1728, EndOfBlock true, everything else 0 (the decoder accepts
// uncompressed mode). Null when a value is out of range or no memory is left.
ASStm CCITTFaxDecodeFilterOpen(ASStm source, const ASCCITTParams* params,
                               ASStmAllocator* smallAlloc, ASStmAllocator* largeAlloc);
ASStm CCITTFaxEncodeFilterOpen(ASStm target, const ASCCITTParams* params,
                               ASStmAllocator* smallAlloc, ASStmAllocator* largeAlloc);

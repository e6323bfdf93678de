// RunLength decode and encode filters.
#pragma once

#include "support/streams/as_filter.h"

struct ASRunLengthEncodeParams {
  uint16_t closeSource;
  int32_t breakInterval;  // > 0: no block spans a multiple of this many input bytes
};

ASStm RunLengthDecodeFilterOpen(ASStm source, const ASFilterParams* params,
                                ASStmAllocator* smallAlloc, ASStmAllocator* largeAlloc);
ASStm RunLengthEncodeFilterOpen(ASStm target, const ASRunLengthEncodeParams* params,
                                ASStmAllocator* smallAlloc, ASStmAllocator* largeAlloc);

// ASCII85 decode and encode filters.
#pragma once

#include "support/streams/as_filter.h"

ASStm ASCII85DecodeFilterOpen(ASStm source, const ASFilterParams* params,
                              ASStmAllocator* smallAlloc, ASStmAllocator* largeAlloc);
ASStm ASCII85EncodeFilterOpen(ASStm target, const ASASCIIEncodeParams* params,
                              ASStmAllocator* smallAlloc, ASStmAllocator* largeAlloc);
// The decoder with the default allocator.
ASStm ASCII85DecodeFilterOpenDefault(ASStm source, uint16_t closeSource);

// The JPEG 2000 decode filter opener: the frame's JPX glue installs its opener when the library
// starts, so lower layers can open the filter without linking the glue.
#pragma once

#include <cstdint>

#include "support/streams/as_filter.h"

// Parameters of the filter: the second word limits the bytes read from the source (0: none).
struct JPXDecodeParams {
  uint16_t closeSource;
  uint32_t limit;
};

struct JPXFilterProcs {
  ASStm (*decodeOpen)(ASStm source, const JPXDecodeParams* params, ASStmAllocator* smallAlloc,
                      ASStmAllocator* largeAlloc);
};
// Installs the glue's opener (null uninstalls it); process-wide.
void JPXSetFilterProcs(const JPXFilterProcs* procs);
const JPXFilterProcs* JPXGetFilterProcs();
// Null until an opener is installed, or when the installed one gives no stream.
ASStm JPXFilterOpen(ASStm source, const JPXDecodeParams* params, ASStmAllocator* smallAlloc,
                    ASStmAllocator* largeAlloc);

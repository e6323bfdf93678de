// ASCIIHex filters. The decoder is a class stream (ASCIIHexDecodeIStm) handed out as its ASStm
// face; the encoder is an ordinary filter.
#pragma once

#include "support/streams/as_filter_ascii85.h"

// Takes over the source in every case: closing the decoder closes the source, and a failed
// open (null) has closed it already. The parameter record and allocators are not used.
ASStm ASCIIHexDecodeFilterOpen(ASStm source, const ASFilterParams* params,
                               ASStmAllocator* smallAlloc, ASStmAllocator* largeAlloc);
ASStm ASCIIHexEncodeFilterOpen(ASStm target, const ASASCIIEncodeParams* params,
                               ASStmAllocator* smallAlloc, ASStmAllocator* largeAlloc);

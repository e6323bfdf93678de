// The identity filters: plain pass-through with filter semantics (held byte, close source).
#pragma once

#include "support/streams/as_filter.h"

ASStm IdentityDecodeFilterOpen(ASStm source, const ASFilterParams* params,
                               ASStmAllocator* smallAlloc, ASStmAllocator* largeAlloc);
ASStm IdentityEncodeFilterOpen(ASStm target, const ASFilterParams* params,
                               ASStmAllocator* smallAlloc, ASStmAllocator* largeAlloc);

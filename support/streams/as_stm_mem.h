// Streams over a caller's memory block. Nothing is copied: the block must outlive the stream.
#pragma once

#include <cstdint>

#include "support/streams/as_stm_record.h"

// A read stream (readFlag 1) or a write stream (readFlag 0) over length bytes at block; null when
// the length is negative, the block is null with a non-zero length, or no memory is left. A full
// write stream cannot grow: the byte that does not fit sets end of stream. Flush and close of a
// write stream return 0, or -1 once a byte did not fit.
ASStm ASStmOpenOnMemory(void* block, int32_t length, int readFlag);

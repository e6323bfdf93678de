// A write stream that keeps only the number of bytes written to it.
#pragma once

#include "support/streams/as_stm_record.h"

// Raises 0x40000002 when no memory is left.
ASStm ASStmOpenCount();

// The object layer's names for two stream helpers: the size of a stream object and a scope that
// moves a stream to a position and back.
#pragma once

#include "support/files/as_file_classes.h"
#include "support/streams/as_stm_adaptor.h"

// The size of the stream's file when it has one, else Tell after seeking to the end (put back).
inline int64_t ASIOStmGetSize(const ASIOStm& stream) { return ASIOStmGetLength(stream); }

// Saves the stream's Tell and sets the position; the destructor sets the saved position back,
// dropping errors.
using ASIOStmPositionGuard = ASStmPosSaver;

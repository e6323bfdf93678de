// Reading a binder data store whole, for the engine and its test double.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/tessel/tessel.h"

namespace kernova {
// Reads a data store's blocks from 0 until an empty one; false on an error or above 256 MiB.
bool ReadDataStore(TesselGetProcFn getProc, TesselContainer store, std::vector<uint8_t>& bytes);
}  // namespace kernova

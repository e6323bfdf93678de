// Internals of the in-memory file system that tests look at.
#pragma once

#include "support/files/as_files.h"

constexpr ASUns32 kRamBlockSize = 8192;

struct RamStats {
  ASUns32 residentBlocks;
  ASUns32 limit;      // in blocks, 0 for none
  ASUns64 swapSlots;  // slots handed out so far
};
RamStats ASRamFileSysStats();
// Blocks of the named file (0 when there is none).
ASUns64 ASRamFileSysBlockCount(const char* name);

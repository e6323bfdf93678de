// Records of the range cache.
#pragma once

#include <list>
#include <vector>

#include "support/files/as_files_private.h"

constexpr ASUns32 kASRangeCacheStep = 2048000;       // growth of the cache file
constexpr ASUns32 kASRangeCacheKeepLimit = 4196000;  // larger cache files go with the last cache

struct ASRangeCacheRegion;
struct ASRangeCacheRec;

// A piece of the thread's cache file; its place there is also its file offset.
struct ASRangeCacheSlot {
  ASUns32 start;
  ASUns32 length;
  ASRangeCacheRegion* owner;  // null when free
  ASUns32 lastUse;            // ticks when filled
};

// A stretch of one file's byte positions, missing or held by slots in order.
struct ASRangeCacheRegion {
  ASRangeCacheRec* cache = nullptr;
  ASUns32 start = 0;
  ASUns32 length = 0xFFFFFFFF;
  ASBool missing = 1;
  ASBool reachesEnd = 0;
  std::vector<ASRangeCacheSlot*> slots;
};

// A buffer position that a copy could not fill.
struct ASRangeCacheHole {
  ASUns64 bufferOffset;
};

struct ASRangeCacheRec {
  ASUns64 generation = 0;  // of the thread's cache file state it was made with
  std::list<ASRangeCacheRegion> regions;
  std::vector<ASRangeCacheHole> holes;
  ASOffsetList scratch[2] = {nullptr, nullptr};
};

struct ASRangeCacheThread {
  ASUns64 generation = 0;             // tells caches of an earlier state apart
  std::list<ASRangeCacheSlot> slots;  // ordered by position in the cache file
  ASBool made = 0;
  ASPathName path = nullptr;
  ASFile file = nullptr;
  ASUns32 liveCaches = 0;
  ASUns32 size = 0;
};

struct ASRangeCacheStats {
  ASBool made;
  ASUns32 size;
  ASUns32 liveCaches;
};
ASRangeCacheStats ASRangeCacheThreadStats();

// The per-thread cache of the graphics manager's base colour spaces that colour installation
// sends device CMYK colour in: one entry per family, emptied when it grows past 31 entries.
#pragma once

#include "frame/binder/tessel_holders.h"
#include "imaging/ie_res_cache.h"

struct CSpaceCacheEntry {
  ASInt32 family = 0;
  ASUns8 flag = 0;  // always 0
  CTesselContainerRef space;
};

struct CSpaceCache : public List<CSpaceCacheEntry> {
  static constexpr ASUns32 kMaxEntries = 31;
  // The base space of the family with a reference for the caller, made on a miss (0x40000002
  // when it cannot be made).
  CTesselContainerRef Get(ASInt32 family);
  // Drops every entry and the references they hold, one count less for each.
  void Clear();

  ASInt32 enabled = 1;
};

CSpaceCache* CSpaceCacheNew();
void CSpaceCacheFree(CSpaceCache* cache);
// Borrowed: the calling thread's cache, made with the machine's thread state; null before.
CSpaceCache* CSpaceCacheOfThread();
// Empties the calling thread's cache; a thread that never made one has nothing to empty.
void CSpaceCacheClearForThread();
// The name the document exports call it by.
void PSColorSpaceCacheClear();

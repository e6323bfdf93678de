// Range cache: bytes of progressively delivered files kept in one temporary
// cache file per thread, handed out in slots; the oldest slots are taken back
// when the cache file cannot grow.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <iterator>
#include <list>
#include <new>
#include <vector>

#include "support/files/as_files_private.h"
#include "support/files/as_range_cache_private.h"

namespace {

using RegionIt = std::list<ASRangeCacheRegion>::iterator;
using SlotIt = std::list<ASRangeCacheSlot>::iterator;

// Keeps the cached bytes of each file as a chain of regions, in order and without gaps from 0,
// each either missing or backed by slots of one cache file per thread. Storing splits the chain at
// the ends of the new bytes, finds slots for the missing regions, writes them and joins
// neighbours; copying walks the chain and reads the slots back. Regions and slots point at each
// other, so both sides change together. When no room is found, the oldest slots are freed and
// their bytes become missing again. A generation number ties each cache to the thread state it was
// made with.
ASRangeCacheThread& Thread() {
  ASFileThreadState& t = ASFilesThread();
  if (!t.rangeCache) {
    static std::atomic<ASUns64> generations{0};
    t.rangeCache = new (std::nothrow) ASRangeCacheThread();
    if (!t.rangeCache) ASRaise(kASErrNoMemory);
    t.rangeCache->generation = ++generations;
  }
  return *t.rangeCache;
}

// The thread state whose cache file holds c's slots.
ASRangeCacheThread& LiveThread(ASRangeCacheRec* c) {
  ASRangeCacheThread* t = ASFilesThread().rangeCache;
  // Generations come from one process-wide counter, so a cache from another thread, or from a
  // state since freed, does not match and its slot pointers are not followed.
  if (!t || t->generation != c->generation) ASRaise(kASErrFileGeneral);
  return *t;
}

ASUns64 End(const ASRangeCacheRegion& r) { return ASUns64{r.start} + r.length; }  // exclusive

SlotIt SlotIter(ASRangeCacheThread& t, ASRangeCacheSlot* s) {
  for (SlotIt it = t.slots.begin(); it != t.slots.end(); ++it) {
    if (&*it == s) return it;
  }
  ASRaise(kASErrFileGeneral);
}

void JoinFreeSlots(ASRangeCacheThread& t) {
  for (SlotIt it = t.slots.begin(); it != t.slots.end();) {
    SlotIt next = std::next(it);
    if (next != t.slots.end() && !it->owner && !next->owner &&
        ASUns64{it->start} + it->length == next->start) {
      // The iterator stays in place after a join, so a whole run collapses: free slots 0/100,
      // 100/50 and 150/50 (start/length) become 0/200. This relies on the list being in file
      // order, which is why splits insert the rest right after the slot.
      it->length += next->length;
      t.slots.erase(next);
    } else {
      it = next;
    }
  }
}

// Checks the rules that the other functions rely on: regions follow each other from 0 without
// gaps, and the slots of a cached region point back to it and add up to its length.
void CheckChain(ASRangeCacheRec* c) {
  ASUns64 at = 0;
  for (ASRangeCacheRegion& r : c->regions) {
    if (r.start != at) ASRaise(kASErrFileGeneral);
    at = End(r);
    if (r.missing) continue;
    ASUns64 sum = 0;
    for (ASRangeCacheSlot* s : r.slots) {
      if (s->owner != &r) ASRaise(kASErrFileGeneral);
      sum += s->length;
    }
    if (sum != r.length) ASRaise(kASErrFileGeneral);
  }
}

// Splits the region chain so that a region starts at pos; returns that region
// (end() when pos lies past every region).
RegionIt SplitAt(ASRangeCacheThread& t, ASRangeCacheRec* c, ASUns64 pos) {
  for (RegionIt it = c->regions.begin(); it != c->regions.end(); ++it) {
    if (pos == it->start) return it;
    if (pos < it->start || pos >= End(*it)) continue;
    ASRangeCacheRegion tail;
    tail.start = static_cast<ASUns32>(pos);
    tail.length = static_cast<ASUns32>(End(*it) - pos);
    tail.missing = it->missing;
    tail.reachesEnd = it->reachesEnd;
    it->length = static_cast<ASUns32>(pos - it->start);
    RegionIt added = c->regions.insert(std::next(it), tail);
    if (!it->missing) {
      ASUns64 covered = 0;
      std::vector<ASRangeCacheSlot*> keep;
      for (ASRangeCacheSlot* s : it->slots) {
        ASUns32 len = s->length;
        if (covered >= it->length) {
          s->owner = &*added;
          added->slots.push_back(s);
        } else if (covered + len > it->length) {
          // The split falls inside this slot. For slots of 60 and 40 bytes split at 80, the second
          // keeps 20, and a new slot with the other 20 goes to the added region.
          ASUns32 cut = static_cast<ASUns32>(it->length - covered);
          ASRangeCacheSlot rest{s->start + cut, len - cut, &*added, s->lastUse};
          s->length = cut;
          SlotIt after = std::next(SlotIter(t, s));
          added->slots.push_back(&*t.slots.insert(after, rest));
          keep.push_back(s);
        } else {
          keep.push_back(s);
        }
        covered += len;
      }
      it->slots = std::move(keep);
    }
    return added;
  }
  return c->regions.end();
}

// Joins a region with its neighbour after it when both are missing, or both
// cached and adjoining.
void JoinWithNext(ASRangeCacheRec* c, RegionIt it) {
  RegionIt next = std::next(it);
  if (next == c->regions.end() || it->missing != next->missing || End(*it) != next->start) return;
  it->length += next->length;
  for (ASRangeCacheSlot* s : next->slots) {
    // The slots move behind those already there, which keeps them in byte order, and get their new
    // owner before the old region is erased.
    s->owner = &*it;
    it->slots.push_back(s);
  }
  c->regions.erase(next);
}

void FreeRegionSlots(ASRangeCacheRegion& r) {
  // The slots stay in the thread's list as free space. The region itself is not marked missing, so
  // the caller has to mark or erase it.
  for (ASRangeCacheSlot* s : r.slots) s->owner = nullptr;
  r.slots.clear();
}

// Makes the bytes of an owned slot missing again in its file and frees it.
void TakeBack(ASRangeCacheThread& t, ASRangeCacheSlot* s) {
  ASRangeCacheRegion* owner = s->owner;
  ASRangeCacheRec* c = owner->cache;
  ASUns64 offset = 0;
  for (ASRangeCacheSlot* x : owner->slots) {
    if (x == s) break;
    offset += x->length;
  }
  ASUns64 from = owner->start + offset;
  // After both splits mid covers exactly the bytes of s. Taking the middle of three 100-byte slots
  // in a region from 0 leaves 0 to 99 cached, 100 to 199 missing and 200 to 299 cached.
  SplitAt(t, c, from + s->length);
  RegionIt mid = SplitAt(t, c, from);
  mid->missing = 1;
  FreeRegionSlots(*mid);
  if (mid != c->regions.begin()) {
    RegionIt prev = std::prev(mid);
    if (prev->missing) {
      JoinWithNext(c, prev);
      mid = prev;
    }
  }
  JoinWithNext(c, mid);
  JoinFreeSlots(t);
}

ASUns32 FreeSpace(ASRangeCacheThread& t) {
  return ASFileSysGetStorageFreeSpace(ASFileGetFileSys(t.file), t.path);
}

bool Grow(ASRangeCacheThread& t) {
  ASUns32 oldSize = t.size;
  if (ASUns64{oldSize} + kASRangeCacheStep > 0xFFFFFFFF) return false;
  ASFilePos64 pos = ASFileGetPos64(t.file);
  ASErrorCode e = ASCatchToCode([&] {
    ASUns32 free = FreeSpace(t);
    if (free < kASRangeCacheStep || free - kASRangeCacheStep < kASRangeCacheStep) {
      ASRaise(kASErrFileDiskFull);
    }
    ASFileSetEOF32(t.file, oldSize + kASRangeCacheStep);
    ASFileSetPos(t.file, static_cast<ASInt32>(oldSize));
    static const char zeros[256] = {};
    for (ASUns32 i = 0; i < kASRangeCacheStep / 256; ++i) ASFileWrite(t.file, zeros, 256);
    ASFileSetPos64(t.file, pos);
  });
  if (e) {
    ASCatchToCode([&] {
      ASFileSetEOF32(t.file, oldSize);
      ASFileSetPos64(t.file, pos);
    });
    return false;
  }
  // The slot is added only after the file has its new size and contents, so a failed step leaves
  // no slot for space that was not gained.
  t.slots.push_back({oldSize, kASRangeCacheStep, nullptr, 0});
  t.size += kASRangeCacheStep;
  return true;
}

ASRangeCacheSlot* FirstFit(ASRangeCacheThread& t, ASUns32 n) {
  for (SlotIt it = t.slots.begin(); it != t.slots.end(); ++it) {
    if (it->owner || it->length < n) continue;
    if (it->length > n) {
      // The surplus becomes a free slot right behind, so 1000 bytes out of a free 0/4096 leave
      // 1000/3096. The returned slot has no owner yet and would be found again until the caller
      // sets one.
      t.slots.insert(std::next(it), {it->start + n, it->length - n, nullptr, 0});
      it->length = n;
    }
    return &*it;
  }
  return nullptr;
}

ASRangeCacheSlot* FindRoom(ASRangeCacheThread& t, ASUns32 n) {
  if (ASRangeCacheSlot* s = FirstFit(t, n)) return s;
  if (Grow(t)) {
    if (ASRangeCacheSlot* s = FirstFit(t, n)) return s;
  }
  JoinFreeSlots(t);
  if (ASRangeCacheSlot* s = FirstFit(t, n)) return s;
  // Slots are taken back only for requests that fit one step; longer ones fail here without
  // touching cached bytes.
  if (n <= kASRangeCacheStep) {
    ASUns32 now = ASGetTicks();
    for (;;) {
      ASRangeCacheSlot* oldest = nullptr;
      for (ASRangeCacheSlot& s : t.slots) {
        // Only slots stamped before this tick qualify, and the search starts afresh each round
        // because TakeBack may have erased list entries. Every round frees one owned slot, so the
        // loop ends.
        if (s.owner && s.lastUse < now && (!oldest || s.lastUse < oldest->lastUse)) oldest = &s;
      }
      if (!oldest) break;
      TakeBack(t, oldest);
      if (ASRangeCacheSlot* s = FirstFit(t, n)) return s;
    }
  }
  ASRaise(kASErrFileGeneral);
}

void MakeCacheFile(ASRangeCacheThread& t) {
  ASFileSys fs = ASGetTempFileSys();
  ASPathName path = ASFileSysGetTempPathName(fs, ASFilesThread().tempFolder);
  if (!path) ASRaise(kASErrFileDiskFull);
  ASUns32 free = 0;
  ASErrorCode e = ASCatchToCode([&] { free = ASFileSysGetStorageFreeSpace(fs, path); });
  if (!e && free < 2) e = kASErrFileDiskFull;
  ASFile f = nullptr;
  if (!e) {
    e = ASFileSysOpenFile(fs, path, kASFileModeRead | kASFileModeWrite | kASFileModeCreate, &f);
  }
  ASUns32 first = std::min<ASUns32>(free / 2, kASRangeCacheStep);
  if (!e) {
    e = ASCatchToCode([&] { ASFileSetEOF32(f, first); });
    if (e) ASFileCloseRemove(f);
  }
  if (e) {
    ASFileSysRemoveFile(fs, path);
    ASFileSysReleasePathName(fs, path);
    ASRaise(e);
  }
  t.path = path;
  t.file = f;
  t.size = first;
  t.slots.clear();
  t.slots.push_back({0, first, nullptr, 0});
  t.made = 1;
}

void RemoveCacheFile(ASRangeCacheThread& t) {
  if (!t.made) return;
  ASFileSys fs = ASFileGetFileSys(t.file);
  ASFileCloseRemove(t.file);
  ASFileSysReleasePathName(fs, t.path);
  t.file = nullptr;
  t.path = nullptr;
  t.size = 0;
  t.made = 0;
  t.slots.clear();
}

}  // namespace

ASRangeCache ASRangeCacheNew() {
  ASRangeCacheThread& t = Thread();
  if (!t.made) MakeCacheFile(t);
  auto* c = new (std::nothrow) ASRangeCacheRec();
  if (!c) return nullptr;
  ASErrorCode e = ASCatchToCode([&] {
    c->scratch[0] = ASOffsetListNew();
    c->scratch[1] = ASOffsetListNew();
    ASRangeCacheRegion all;
    all.cache = c;
    c->regions.push_back(all);
  });
  if (e) {
    ASOffsetListDestroy(c->scratch[0]);
    ASOffsetListDestroy(c->scratch[1]);
    delete c;
    return nullptr;
  }
  c->generation = t.generation;
  ++t.liveCaches;
  return c;
}

void ASRangeCacheFree(ASRangeCache c) {
  if (!c) return;
  ASOffsetListDestroy(c->scratch[0]);
  ASOffsetListDestroy(c->scratch[1]);
  // A cache that outlived its thread's cache file (thread stop) holds no live slots.
  ASRangeCacheThread* t = ASFilesThread().rangeCache;
  bool live = t && t->generation == c->generation;
  if (live) {
    // Slots point at regions inside c, so they are let go before c is deleted.
    for (ASRangeCacheRegion& r : c->regions) FreeRegionSlots(r);
  }
  delete c;
  if (!live) return;
  JoinFreeSlots(*t);
  if (t->liveCaches) --t->liveCaches;
  // A file within the limit is kept for the next cache; a larger one goes with the last cache.
  if (t->liveCaches == 0 && t->size > kASRangeCacheKeepLimit) RemoveCacheFile(*t);
}

ASBool ASRangeCacheHas(ASRangeCache c, ASUns32 position, ASUns32 count) {
  ASUns64 end = ASUns64{position} + count;
  for (const ASRangeCacheRegion& r : c->regions) {
    if (End(r) <= position || r.start >= end) continue;
    if (r.missing) return 0;
  }
  return 1;
}

ASOffsetList ASRangeCacheMissing(ASRangeCache c, ASOffsetList ranges) {
  ASOffsetList out = ASOffsetListNew();
  ASInt32 start = 0, length = 0;
  for (ASInt32 i = 0; ASOffsetListGetRange(ranges, i, &start, &length); ++i) {
    if (length < 1 || start < 0) continue;
    ASUns64 end = ASUns64(start) + ASUns64(length);
    for (const ASRangeCacheRegion& r : c->regions) {
      if (End(r) <= ASUns64(start) || r.start >= end || !r.missing) continue;
      // The overlap of both ranges: for a request 100/100 and a missing region from 150 to 999,
      // this adds 150/50.
      ASUns64 from = std::max<ASUns64>(r.start, start);
      ASUns64 to = std::min<ASUns64>(End(r), end);
      ASOffsetListAdd(out, static_cast<ASInt32>(from), static_cast<ASInt32>(to - from));
    }
  }
  return out;
}

ASBool ASRangeCacheCopy(ASRangeCache c, ASUns32 position, ASUns32 count, void* buffer) {
  ASRangeCacheThread& t = LiveThread(c);
  ASUns64 end = ASUns64{position} + count;
  bool complete = true;
  char* out = static_cast<char*>(buffer);
  for (const ASRangeCacheRegion& r : c->regions) {
    if (End(r) <= position || r.start >= end) continue;
    if (r.missing) {
      c->holes.push_back({std::max<ASUns64>(r.start, position) - position});
      complete = false;
      continue;
    }
    ASUns64 at = r.start;
    for (const ASRangeCacheSlot* s : r.slots) {
      ASUns64 from = std::max<ASUns64>(at, position);
      ASUns64 to = std::min<ASUns64>(at + s->length, end);
      if (from < to) {
        // Here at is the position of the slot's first byte in the cached file. For a slot at 4000
        // that holds bytes 100 to 199, a read from 150 seeks to 4050 and fills the buffer from its
        // start.
        ASFileSetPos(t.file, static_cast<ASInt32>(s->start + (from - at)));
        ASInt32 want = static_cast<ASInt32>(to - from);
        if (ASFileRead(t.file, out + (from - position), want) != want) complete = false;
      }
      at += s->length;
    }
  }
  return complete ? 1 : 0;
}

void ASRangeCacheStore(ASRangeCache c, ASUns32 offset, ASUns32 length, const void* bytes,
                       ASUns32 fileSize) {
  if (length == 0) return;
  ASRangeCacheThread& t = LiveThread(c);
  CheckChain(c);
  bool reachesEnd = ASUns64{offset} + length >= fileSize;
  ASUns64 end = ASUns64{offset} + length;
  // The two splits make every region lie wholly inside or outside the new bytes. From one large
  // missing region, storing 200/100 gives 0/200, 200/100 and the rest.
  SplitAt(t, c, end);
  RegionIt it = SplitAt(t, c, offset);
  const char* in = static_cast<const char*>(bytes);
  RegionIt last = it;
  while (it != c->regions.end() && it->start < end) {
    if (it->missing) {
      // Cleared before FindRoom, because taking back a neighbouring slot joins missing regions,
      // and this one could be merged away and leave the iterator dangling. On failure the mark is
      // put back.
      it->missing = 0;
      ASRangeCacheSlot* s = nullptr;
      ASErrorCode e = ASCatchToCode([&] { s = FindRoom(t, it->length); });
      if (e) {
        it->missing = 1;
        ASRaise(e);
      }
      s->owner = &*it;
      s->lastUse = ASGetTicks();
      it->slots.assign(1, s);
      it->reachesEnd = reachesEnd;
      ASFileSetPos(t.file, static_cast<ASInt32>(s->start));
      ASFileWrite(t.file, in + (it->start - offset), static_cast<ASInt32>(it->length));
    }
    last = it;
    if (it != c->regions.begin()) {
      RegionIt prev = std::prev(it);
      if (!prev->missing && !it->missing) {
        JoinWithNext(c, prev);
        // The join erased the current region, so both iterators step back to the merged one.
        it = last = prev;
      }
    }
    ++it;
  }
  if (reachesEnd) {
    // The data reached the end of the file, so regions after it describe no bytes and are dropped.
    for (RegionIt after = std::next(last); after != c->regions.end();) {
      FreeRegionSlots(*after);
      after = c->regions.erase(after);
    }
    JoinFreeSlots(t);
  } else if (!last->missing) {
    JoinWithNext(c, last);
  }
  CheckChain(c);
}

void ASRangeCacheThreadTerm() {
  ASFileThreadState& state = ASFilesThread();
  ASRangeCacheThreadFree(state);
}

void ASRangeCacheThreadFree(ASFileThreadState& state) {
  if (!state.rangeCache) return;
  // Caches still alive afterwards hold a generation that no longer matches: LiveThread raises for
  // them, and ASRangeCacheFree leaves their slots alone.
  RemoveCacheFile(*state.rangeCache);
  delete state.rangeCache;
  state.rangeCache = nullptr;
}

ASRangeRequestLists* ASRangeRequestListsNew() {
  // Both pointers start as null so that ASRangeRequestListsFree can clean up after a failure at
  // either list.
  auto* lists = new (std::nothrow) ASRangeRequestLists{nullptr, nullptr};
  if (!lists) return nullptr;
  ASErrorCode e = ASCatchToCode([&] {
    lists->pending = ASOffsetListNew();
    lists->other = ASOffsetListNew();
  });
  if (e) {
    ASRangeRequestListsFree(lists);
    return nullptr;
  }
  return lists;
}

void ASRangeRequestListsFree(ASRangeRequestLists* lists) {
  if (!lists) return;
  ASOffsetListDestroy(lists->pending);
  ASOffsetListDestroy(lists->other);
  delete lists;
}

ASRangeCacheStats ASRangeCacheThreadStats() {
  ASRangeCacheStats s{};
  ASFileThreadState& state = ASFilesThread();
  // Asking for the figures does not create a thread state; without one they are all 0.
  if (!state.rangeCache) return s;
  s.made = state.rangeCache->made;
  s.size = state.rangeCache->size;
  s.liveCaches = state.rangeCache->liveCaches;
  return s;
}

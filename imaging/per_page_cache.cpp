/*
 * Keeps entries by document and page number up to a fixed capacity, and drops the one inserted
 * longest ago when room is needed. The cache owns its entries: replacing, evicting or clearing one
 * deletes it, which runs the free procedure its client supplied. Each thread has a cache of its
 * own, made at init and deleted at terminate, and further caches can be made through the numbered
 * core tool entries. Lookups do not renew an entry's age.
 */
#include "imaging/per_page_cache.h"

#include <new>

#include "imaging/content/ip_operators.h"
#include "imaging/ip_services.h"
#include "imaging/point_set.h"
#include "support/core/as_thread.h"

namespace {

constexpr uint32_t kThreadCacheCapacity = 16;

// Casts to the one generic type the entries share; a caller must cast back to the real signature
// before calling.
template <class Fn>
ASFuncTableProc Proc(Fn* fn) {
  return reinterpret_cast<ASFuncTableProc>(fn);
}

}  // namespace

CPerPageCache::~CPerPageCache() { Clear(); }

void CPerPageCache::Clear() {
  // Detach the map first: an entry's free procedure may look at the cache.
  Map entries;
  entries.swap(map_);
  // Each value pairs an age number with the entry. The entry may be null after a failed allocation
  // in CPerPageCacheSetEntry, and deleting null does nothing.
  for (auto& [key, value] : entries) delete value.second;
}

CPerPageCache::CCachedData* CPerPageCache::Find(PDDoc doc, int32_t page) const {
  const auto it = map_.find({doc, page});
  return it == map_.end() ? nullptr : it->second.second;
}

// Takes ownership of the entry, even when it throws. Replacement comes before eviction, so setting
// a key already present in a full cache pushes no other page out. With capacity 0 the cache still
// holds one entry, because an empty map skips the eviction.
void CPerPageCache::Insert(PDDoc doc, int32_t page, CCachedData* entry) {
  // The next age would wrap to 0 and make the newest entry look oldest, so the cache is emptied
  // and numbering restarts.
  if (counter_ == 0xFFFFFFFFu) {
    Clear();
    counter_ = 0;
  }
  const auto key = std::make_pair(doc, page);
  if (const auto it = map_.find(key); it != map_.end()) {
    // The same object set again keeps its age; going on would delete the entry being inserted.
    if (it->second.second == entry) return;
    CCachedData* old = it->second.second;
    // Unlinked before the delete, so a free procedure that looks in the cache cannot find the
    // dying entry.
    map_.erase(it);
    delete old;
  }
  if (!map_.empty() && map_.size() >= capacity_) {
    auto oldest = map_.begin();
    // A linear search for the lowest age. With 16 entries aged 1 to 16, a new key evicts age 1 and
    // receives 17.
    for (auto it = map_.begin(); it != map_.end(); ++it)
      if (it->second.first < oldest->second.first) oldest = it;
    CCachedData* old = oldest->second.second;
    map_.erase(oldest);
    delete old;
  }
  try {
    map_.emplace(key, std::make_pair(counter_ + 1, entry));
  } catch (...) {
    delete entry;
    throw;
  }
  // Advanced only after the insertion succeeded, so a failed one uses up no age.
  ++counter_;
}

CPDPerPageCacheEntry::~CPDPerPageCacheEntry() {
  if (rec_.freeProc) rec_.freeProc(rec_.clientData);
}

CPerPageCache* CPerPageCacheNew(uint32_t capacity) {
  try {
    return new CPerPageCache(capacity);
  } catch (...) {
    // Reports failure as null, so no C++ exception crosses into callers that reach this through
    // the function table.
    return nullptr;
  }
}

void CPerPageCacheSetEntry(CPerPageCache* cache, PDDoc doc, int32_t page,
                           CPerPageCacheFreeProc freeProc, void* clientData) {
  if (!cache) ASRaise(kASErrBadParm);
  CPDPerPageCacheEntry* entry = nullptr;
  try {
    entry = new CPDPerPageCacheEntry({freeProc, clientData});
  } catch (...) {
    // The key is still taken, by nothing: lookups then report no entry.
    entry = nullptr;
  }
  cache->Insert(doc, page, entry);
}

int32_t CPerPageCacheGetEntry(CPerPageCache* cache, PDDoc doc, int32_t page,
                              CPerPageCacheClientRec* out) {
  if (!cache) return 0;
  // A missing key, a null entry and an entry of another class all give 0, and out is then left
  // untouched.
  const auto* entry = dynamic_cast<const CPDPerPageCacheEntry*>(cache->Find(doc, page));
  if (!entry) return 0;
  if (out) *out = entry->Record();
  return 1;
}

void LarkObjectDelete(LarkStdBase* object) { delete object; }

void PDPerPageCacheNew() {
  ImagingThreadState* state = IPThreadState();
  if (state->perPageCache) return;
  state->perPageCache = CPerPageCacheNew(kThreadCacheCapacity);
  if (!state->perPageCache) ASRaise(kASErrNoMemory);
}

// Raises when the thread has no cache, which is why PerPageCacheTerminate looks first. The pointer
// is cleared before the delete, so free procedures asking for the thread's cache get null.
void PDPerPageCacheFree() {
  ASThreadContext* context = ASGetThreadContext();
  ImagingThreadState* state = context ? context->imaging : nullptr;
  if (!state || !state->perPageCache) ASRaise(kASErrGeneral);
  CPerPageCache* cache = state->perPageCache;
  state->perPageCache = nullptr;
  delete cache;
}

CPerPageCache* PDPerPageCacheGet() {
  ASThreadContext* context = ASGetThreadContext();
  return context && context->imaging ? context->imaging->perPageCache : nullptr;
}

// Works on the state it is given, not on the current thread's context. It may follow
// PDPerPageCacheFree, as deleting a null cache does nothing.
void IPThreadCachesFree(ImagingThreadState* state) {
  delete state->perPageCache;
  state->perPageCache = nullptr;
}

void PerPageCacheInit() { PDPerPageCacheNew(); }

void PerPageCacheTerminate() {
  if (PDPerPageCacheGet()) PDPerPageCacheFree();
}

ASFuncTableProc IPPerPageCoreToolEntry(ASUns32 selector) {
  switch (selector) {
    case 287:
      return Proc(&CPerPageCacheSetEntry);
    case 288:
      return Proc(&CPerPageCacheNew);
    case 289:
      return Proc(&CPerPageCacheGetEntry);
    case 290:
    case 293:
      return Proc(&LarkObjectDelete);
    case 291:
      return Proc(&CPointDataSetNew);
    case 292:
      return Proc(&CPointDataSetFindNearestData);
    default:
      return nullptr;
  }
}

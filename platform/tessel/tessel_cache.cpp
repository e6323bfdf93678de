// The binder cache: entries of a cost under an id, cache sets, client purge procedures and
// purges that remove purgeable entries from the least recently used.
#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

#include "platform/tessel/tessel_private.h"

namespace tessel {
namespace {

// An id outlives its content: purging clears present and cost but leaves the entry, so the same id
// can be added again. The entry itself goes when refs falls to zero.
struct Entry {
  int32_t refs = 1;
  // Zero means attached to no set.
  int32_t setId = 0;
  bool present = false;  // added and not purged or removed
  bool noPurge = false;
  int32_t cost = 0;
  // Clock value at the last Add or successful SearchForID; the smallest is purged first.
  uint32_t time = 0;
};

struct ClientPurge {
  TesselCacheClientPurge proc;
  void* clientData;
};

struct Cache {
  std::mutex lock;
  std::map<int32_t, Entry> entries;
  std::map<int32_t, int32_t> sets;  // set id -> references
  std::vector<ClientPurge> clients;
  // Shared by entries and sets, so an entry and a set do not get the same number. It starts at 1,
  // which leaves 0 free to mean no set.
  int32_t nextId = 1;
  uint32_t clock = 1;
};

struct PurgeRec {
  int32_t purged;  // entries removed by this purge
};

// Allocated once and not destroyed at exit, so calls made during static destruction still find a
// live mutex and maps.
Cache& TheCache() {
  static Cache* cache = new Cache;
  return *cache;
}

// Reserves an id with one reference held by the caller. The entry counts for nothing in the size
// until Add marks it present.
int32_t NewCacheID() {
  Cache& c = TheCache();
  std::lock_guard<std::mutex> hold(c.lock);
  const int32_t id = c.nextId++;
  c.entries[id] = Entry{};
  return id;
}

void CacheAddRef(int32_t id) {
  Cache& c = TheCache();
  std::lock_guard<std::mutex> hold(c.lock);
  auto it = c.entries.find(id);
  if (it != c.entries.end()) ++it->second.refs;
}

void CacheRelease(int32_t id) {
  Cache& c = TheCache();
  std::lock_guard<std::mutex> hold(c.lock);
  auto it = c.entries.find(id);
  // Erasing the entry also takes its cost out of the total, as SizeLocked sums the entries afresh.
  if (it != c.entries.end() && --it->second.refs <= 0) c.entries.erase(it);
}

// Passing 0 as the set detaches the entry; any other set must exist. Attaching does not raise the
// set's count, so the set can be deleted while entries still point to it.
int32_t Attach(int32_t id, int32_t setId) {
  Cache& c = TheCache();
  std::lock_guard<std::mutex> hold(c.lock);
  auto it = c.entries.find(id);
  if (it == c.entries.end() || (setId && !c.sets.count(setId))) return 0;
  it->second.setId = setId;
  return 1;
}

// Adding an id again replaces its cost and does not sum: 100 and then 40 leaves 40. It also makes
// the entry the most recently used.
int32_t Add(int32_t id, int32_t cost) {
  Cache& c = TheCache();
  std::lock_guard<std::mutex> hold(c.lock);
  auto it = c.entries.find(id);
  if (it == c.entries.end() || cost < 0) return 0;
  it->second.present = true;
  it->second.cost = cost;
  it->second.time = c.clock++;
  return 1;
}

// Unlike Add, this needs an entry that is present and leaves its time alone, so a new cost does
// not save it from the next purge.
int32_t UpdateCost(int32_t id, int32_t cost) {
  Cache& c = TheCache();
  std::lock_guard<std::mutex> hold(c.lock);
  auto it = c.entries.find(id);
  if (it == c.entries.end() || !it->second.present || cost < 0) return 0;
  it->second.cost = cost;
  return 1;
}

void MarkPurgeFlag(int32_t id, bool noPurge) {
  Cache& c = TheCache();
  std::lock_guard<std::mutex> hold(c.lock);
  auto it = c.entries.find(id);
  if (it != c.entries.end()) it->second.noPurge = noPurge;
}
void MarkNoPurge(int32_t id) { MarkPurgeFlag(id, true); }
void MarkPurge(int32_t id) { MarkPurgeFlag(id, false); }

// Gives the stamp that the next Add or successful search will take, and does not advance the
// clock.
uint32_t GetCacheTime() {
  Cache& c = TheCache();
  std::lock_guard<std::mutex> hold(c.lock);
  return c.clock;
}

// The caller holds the lock, which is not recursive. The sum is kept in 64 bits and then capped:
// two entries of 2,000,000,000 make 4,000,000,000, reported as 2,147,483,647.
int32_t SizeLocked(const Cache& c) {
  int64_t size = 0;
  for (const auto& [id, e] : c.entries)
    if (e.present) size += e.cost;
  return size > INT32_MAX ? INT32_MAX : static_cast<int32_t>(size);
}

int32_t CurrentCacheSize() {
  Cache& c = TheCache();
  std::lock_guard<std::mutex> hold(c.lock);
  return SizeLocked(c);
}

TesselCachePurge NewCachePurge() {
  auto* p = static_cast<PurgeRec*>(Alloc(sizeof(PurgeRec)));
  if (!p) return nullptr;
  p->purged = 0;
  AuditAdd(kAuditPurges, 1);
  return p;
}

// Removes the least recently used purgeable entry; 0 when none is left.
int32_t PurgeNextBlock(TesselCachePurge purge) {
  // The handle keeps no position: each call scans all entries again, so changes between calls are
  // taken into account. If ids 1, 2 and 3 were added at times 1, 2 and 3 and id 1 was then found
  // by a search, its time is 4 and id 2 goes first.
  if (!purge) return 0;
  Cache& c = TheCache();
  std::lock_guard<std::mutex> hold(c.lock);
  Entry* oldest = nullptr;
  for (auto& [id, e] : c.entries)
    if (e.present && !e.noPurge && (!oldest || e.time < oldest->time)) oldest = &e;
  if (!oldest) return 0;
  oldest->present = false;
  oldest->cost = 0;
  ++static_cast<PurgeRec*>(purge)->purged;
  return 1;
}

void DeleteCachePurge(TesselCachePurge purge) {
  if (!purge) return;
  AuditAdd(kAuditPurges, -1);
  Free(purge);
}

// Empties the cache's own entries except those marked noPurge, then asks each client to purge up
// to INT32_MAX.
void PurgeAllStaticCaches() {
  std::vector<ClientPurge> clients;
  {
    Cache& c = TheCache();
    std::lock_guard<std::mutex> hold(c.lock);
    for (auto& [id, e] : c.entries)
      if (!e.noPurge) e.present = false, e.cost = 0;
    // Copied so that the procedures run after the lock is released: one that calls back into the
    // cache would otherwise block on the mutex this thread holds.
    clients = c.clients;
  }
  for (const ClientPurge& client : clients) client.proc(INT32_MAX, client.clientData);
}

// A client is the pair of procedure and data, so one procedure can be listed with several data
// pointers. Adding a listed pair succeeds without a second entry, hence one removal undoes
// repeated adds. Removing an unlisted pair returns 0.
int32_t AddRemoveClientPurge(TesselCacheClientPurge proc, void* clientData, int32_t add) {
  if (!proc) return 0;
  Cache& c = TheCache();
  std::lock_guard<std::mutex> hold(c.lock);
  for (auto it = c.clients.begin(); it != c.clients.end(); ++it) {
    if (it->proc == proc && it->clientData == clientData) {
      if (add) return 1;
      // The erase invalidates the iterator, so the loop must end here.
      c.clients.erase(it);
      return 1;
    }
  }
  if (!add) return 0;
  c.clients.push_back(ClientPurge{proc, clientData});
  return 1;
}

int32_t NewCacheSet() {
  Cache& c = TheCache();
  std::lock_guard<std::mutex> hold(c.lock);
  const int32_t id = c.nextId++;
  c.sets[id] = 1;
  return id;
}

void AddRefCacheSet(int32_t setId) {
  Cache& c = TheCache();
  std::lock_guard<std::mutex> hold(c.lock);
  auto it = c.sets.find(setId);
  if (it != c.sets.end()) ++it->second;
}

// Needs the lock held by the caller. The noPurge mark shields an entry from purges, not from this
// removal or from RemoveID.
void RemoveIDsLocked(Cache& c, int32_t setId) {
  for (auto& [id, e] : c.entries)
    if (e.setId == setId) e.present = false, e.cost = 0;
}

// Drops one reference; the last one removes the content of the attached entries and the set
// itself.
void DeleteCacheSet(int32_t setId) {
  Cache& c = TheCache();
  std::lock_guard<std::mutex> hold(c.lock);
  auto it = c.sets.find(setId);
  if (it == c.sets.end() || --it->second > 0) return;
  RemoveIDsLocked(c, setId);
  // The entries outlive the set, so they are detached to leave none naming a set that is gone.
  for (auto& [id, e] : c.entries)
    if (e.setId == setId) e.setId = 0;
  c.sets.erase(it);
}

// A hit counts as a use and moves the entry to the back of the purge order; a miss leaves the
// clock unchanged.
int32_t SearchForID(int32_t id) {
  Cache& c = TheCache();
  std::lock_guard<std::mutex> hold(c.lock);
  auto it = c.entries.find(id);
  if (it == c.entries.end() || !it->second.present) return 0;
  it->second.time = c.clock++;
  return 1;
}

void RemoveID(int32_t id) {
  Cache& c = TheCache();
  std::lock_guard<std::mutex> hold(c.lock);
  auto it = c.entries.find(id);
  if (it != c.entries.end()) it->second.present = false, it->second.cost = 0;
}

void RemoveIDs(int32_t setId) {
  Cache& c = TheCache();
  std::lock_guard<std::mutex> hold(c.lock);
  RemoveIDsLocked(c, setId);
}

}  // namespace

// Forgets clients without calling them. nextId is kept, so ids handed out earlier are not issued
// again and calls with them find no entry.
void DropCache() {
  Cache& c = TheCache();
  std::lock_guard<std::mutex> hold(c.lock);
  c.entries.clear();
  c.sets.clear();
  c.clients.clear();
}

void RegisterCacheProcs() {
  const char* k = "TesselCacheInterface";
  auto reg = [k](const char* member, const char* type, void* proc) {
    RegisterOwn(k, member, type, proc);
  };
  reg("NewCacheID", "TesselCacheNewCacheIDProc", reinterpret_cast<void*>(&NewCacheID));
  reg("AddRef", "TesselCacheAddRefProc", reinterpret_cast<void*>(&CacheAddRef));
  reg("Release", "TesselCacheReleaseProc", reinterpret_cast<void*>(&CacheRelease));
  reg("Attach", "TesselCacheAttachProcV2", reinterpret_cast<void*>(&Attach));
  reg("Add", "TesselCacheAddProc", reinterpret_cast<void*>(&Add));
  reg("UpdateCost", "TesselCacheUpdateCostProc", reinterpret_cast<void*>(&UpdateCost));
  reg("MarkNoPurge", "TesselCacheMarkNoPurgeProc", reinterpret_cast<void*>(&MarkNoPurge));
  reg("MarkPurge", "TesselCacheMarkPurgeProc", reinterpret_cast<void*>(&MarkPurge));
  reg("GetCacheTime", "TesselCacheGetCacheTimeProc", reinterpret_cast<void*>(&GetCacheTime));
  reg("CurrentCacheSize", "TesselCurrentCacheSizeProc", reinterpret_cast<void*>(&CurrentCacheSize));
  reg("NewCachePurge", "TesselCacheNewCachePurgeProc", reinterpret_cast<void*>(&NewCachePurge));
  reg("PurgeNextBlock", "TesselCachePurgeNextBlockProc", reinterpret_cast<void*>(&PurgeNextBlock));
  reg("DeleteCachePurge", "TesselCacheDeleteCachePurgeProc",
      reinterpret_cast<void*>(&DeleteCachePurge));
  reg("PurgeAllStaticCaches", "TesselCachePurgeAllStaticCachesProc",
      reinterpret_cast<void*>(&PurgeAllStaticCaches));
  // Adding and removing share one function, and the caller's last argument picks between them, not
  // the name it was looked up by.
  reg("AddClientPurge", "TesselCacheAddRemoveClientPurgeProcV2",
      reinterpret_cast<void*>(&AddRemoveClientPurge));
  reg("RemoveClientPurge", "TesselCacheAddRemoveClientPurgeProcV2",
      reinterpret_cast<void*>(&AddRemoveClientPurge));
  reg("NewCacheSet", "TesselCacheNewCacheSetProc", reinterpret_cast<void*>(&NewCacheSet));
  reg("AddRefCacheSet", "TesselCacheAddRefCacheSetProc", reinterpret_cast<void*>(&AddRefCacheSet));
  reg("DeleteCacheSet", "TesselCacheDeleteCacheSetProc", reinterpret_cast<void*>(&DeleteCacheSet));
  reg("SearchForID", "TesselCacheSearchForIDProc", reinterpret_cast<void*>(&SearchForID));
  reg("RemoveID", "TesselCacheRemoveIDProc", reinterpret_cast<void*>(&RemoveID));
  reg("RemoveIDs", "TesselCacheRemoveIDsProc", reinterpret_cast<void*>(&RemoveIDs));
}

}  // namespace tessel

// The per-thread imaging resource cache: keys, lookups, insertion, the removal routines with
// their re-entry guards, the memory purge procedure and the container map.
#include "imaging/ie_res_cache.h"

#include "frame/binder/tessel_holders.h"
#include "imaging/content/ip_operators.h"
#include "imaging/content/ip_parser.h"
#include "imaging/ie_res_cache_private.h"
#include "imaging/ip_machine.h"
#include "imaging/resources/ie_form.h"
#include "support/core/as_thread.h"

using namespace ie_res_cache;

namespace {

// Hashes reduced by this land in 0 to 102, so slot 103 of the 104 buckets is left to the
// per-context entries. The three constants have to change together.
constexpr ASUns32 kHashBuckets = 103;

ASAtom Atom(const char* text) { return ASAtomFromString(text); }

// Such values get document serial -1 in a key built without a machine, so equal ones from
// different documents share one entry. An integer that fails the fit test is keyed by its
// document, like a composite.
bool IsDirectScalar(CosObj obj) {
  if (CosObjIsIndirect(obj)) return false;
  switch (CosObjGetType(obj)) {
    case CosNull:
    case CosReal:
    case CosBoolean:
    case CosName:
      return true;
    case CosInteger:
      return CosNumberFitsInteger(obj) != 0;
    default:
      return false;
  }
}

// Takes in the context bucket as well. The references fall only when the caller's `released` is
// destroyed, not during the walk.
void RemoveAll(IEResCache& cache, Released& released) {
  for (List<CachePair>& bucket : cache.buckets)
    UnlinkWhere(
        cache, bucket, [](const CachePair&) { return true; }, released);
}

void ContainerAddRef(TesselContainer container, bool& refused) {
  CTesselContainerRef held(container);
  refused = held.Empty();
  held.Detach(false);
}

void ContainerRelease(TesselContainer container) {
  CTesselContainerRef held;
  held.Attach(container, true);
}

IEContainerMap* MapOf(ImagingThreadState* state) {
  return state ? static_cast<IEContainerMap*>(state->containerMap) : nullptr;
}

IEKeyHashes* KeyHashesOf(ImagingThreadState* state) {
  return state ? static_cast<IEKeyHashes*>(state->keyHashes) : nullptr;
}

// The hash is widened before the shift so its top bit survives, and the low bit marks the context
// bucket: hash 5 gives 11 there and 10 in an ordinary bucket.
ASUns64 HashSlot(const CacheKey& key) {
  return ASUns64{key.hash} << 1 | (key.bucket == kIEResCacheContextBucket ? 1 : 0);
}

void FirstUse(ImagingThreadState& state, IEResCache& cache) {
  if (!state.containerMap) state.containerMap = new IEContainerMap();
  if (!state.keyHashes) state.keyHashes = new IEKeyHashes();
  ASMemRegisterPurgeProc(IEResCachePurgeProc, nullptr, kIEResCachePurgePriority);
  // Set before the device spaces are built: a CachedRes constructed during that step would
  // otherwise enter FirstUse again. The tally exists by now too, so it counts from the first
  // insertion.
  cache.initialised = 1;
  IEResCacheBuildDeviceSpaces();
}

}  // namespace

IPMachineKeyView IPMachineKeyOf(const IPMachine* machine) {
  IPExecContext* context = machine ? machine->current : nullptr;
  if (!context) return {nullptr, -1};
  return {context, context->parser ? static_cast<ASInt32>(context->parser->DocSerial()) : -1};
}

CacheKey::CacheKey()
    : valid(0),
      docSerial(-1),
      hash(0),
      obj(CosNewNull()),
      category(ASAtomNull),
      context(nullptr),
      bucket(0) {}

// Without a machine even M, Pattern and Shading keys go to an ordinary bucket with a null context,
// so they never match an entry made for a running context.
CacheKey::CacheKey(CosObj object, ASAtom cat) : CacheKey() {
  valid = 1;
  obj = object;
  category = cat;
  docSerial = IsDirectScalar(object)
                  ? -1
                  : static_cast<ASInt32>(CosDocGetSerialNumber(CosObjGetDoc(object)));
  hash = CosObjHash(object);
  bucket = hash % kHashBuckets;
}

CacheKey::CacheKey(CosObj object, ASAtom cat, const IPMachine* machine) {
  const IPMachineKeyView view = IPMachineKeyOf(machine);
  if (!view.context) {
    *this = CacheKey(object, cat);
    return;
  }
  valid = 1;
  obj = object;
  category = cat;
  docSerial = view.docSerial;
  hash = CosObjHash(object);
  // For hash 210, a Pattern key keeps the context and goes to bucket 103, while a category outside
  // PerContext gets a null context and bucket 210 % 103 = 4.
  context = PerContext(cat) ? view.context : nullptr;
  bucket = context ? kIEResCacheContextBucket : hash % kHashBuckets;
}

bool CacheKey::PerContext(ASAtom cat) {
  return cat == Atom("M") || cat == Atom("Pattern") || cat == Atom("Shading");
}

// The cheap fields are compared first, so the object comparison runs only for keys that already
// agree on hash, category and document.
bool CacheKey::Matches(const CacheKey& a, const CacheKey& b) {
  if (a.hash != b.hash || a.category != b.category || a.docSerial != b.docSerial) return false;
  if (!CosObjEqual(a.obj, b.obj)) return false;
  return a.context == b.context || !PerContext(a.category);
}

CachePair::CachePair(const CacheKey& k, CachedRes* r) : key(k), res(r) {
  if (res) res->AddRef();
}

CachePair::CachePair(const CachePair& other) : key(other.key), res(other.res) {
  if (res) res->AddRef();
}

CachePair::~CachePair() {
  if (res) res->Release();
}

IEResCache* IEResCacheGet() {
  ImagingThreadState* state = StateIfAny();
  return state ? state->resCache : nullptr;
}

IEContainerMap* IEResCacheContainerMap() { return MapOf(StateIfAny()); }

// The count starts at 1 for the creator. Insertion raises it to 3 while the temporary pair and the
// stored copy both exist, and leaves it at 2 once the temporary is gone.
CachedRes::CachedRes(const CacheKey& k) : refCount(1), boundContainer(nullptr), key(k) {
  ImagingThreadState* state = IPThreadState();
  if (!state->resCache) state->resCache = new IEResCache();
  if (!state->resCache->initialised) FirstUse(*state, *state->resCache);
  IEResCacheInsert(key, this);
}

CachedRes::~CachedRes() {
  ImagingThreadState* state = StateIfAny();
  IEResCache* cache = state ? state->resCache : nullptr;
  // A destruction through Release arrives here with a count of 0 and skips this block, as the
  // cache's own reference has gone by then.
  if (cache && cache->initialised && refCount > 0) {
    // Destroyed while still referenced (a subclass constructor raised after registering).
    if (!cache->removing && key.bucket < kIEResCacheBuckets) {
      Released unlinked;
      UnlinkWhere(
          *cache, cache->buckets[key.bucket],
          [&](CachePair& pair) {
            // Matched by identity, because another resource may be stored under an equal key.
            if (pair.res != this) return false;
            pair.res = nullptr;  // this reference dies with the resource, not through Release
            return true;
          },
          unlinked);
    }
    refCount = 0;
  }
  if (boundContainer) UnbindContainer();
}

ASInt32 CachedRes::Release() {
  // The count is unsigned, so decrementing it at zero would wrap round.
  if (refCount == 0) return 0;
  if (--refCount != 0) return 0;
  delete this;
  return 1;
}

CachedRes* CachedRes::Find(const CacheKey& key) {
  IEResCache* cache = IEResCacheGet();
  if (!cache || !key.valid || key.bucket >= kIEResCacheBuckets) return nullptr;
  // Consulting the tally first spares a walk of the bucket when no entry carries this hash.
  if (const IEKeyHashes* hashes = KeyHashesOf(StateIfAny());
      hashes && !hashes->count(HashSlot(key)))
    return nullptr;
  // Insertion is at the front and does not look for duplicates, so the newest of several equal
  // entries is the one found.
  for (cons<CachePair>* node = cache->buckets[key.bucket].head; node; node = node->next)
    if (CacheKey::Matches(node->value.key, key)) return node->value.res;
  return nullptr;
}

CachedRes* CachedRes::FindByContainer(TesselContainer container, ASAtom category) {
  IEContainerMap* map = IEResCacheContainerMap();
  if (!map || !container) return nullptr;
  auto [first, last] = map->equal_range(container);
  for (auto it = first; it != last; ++it)
    if (it->second->key.category == category) return it->second;
  return nullptr;
}

// Keeps at most one resource per container and category. Passing null just undoes the present
// binding.
void CachedRes::BindContainer(TesselContainer container) {
  if (boundContainer == container) return;
  if (boundContainer) UnbindContainer();
  IEContainerMap* map = IEResCacheContainerMap();
  if (!map || !container) return;
  auto [first, last] = map->equal_range(container);
  for (auto it = first; it != last; ++it) {
    if (it->second->key.category != key.category) continue;
    // The map entry changes owner along with the container reference it already holds, so none is
    // added. The former owner forgets the container and will not try to unbind it later.
    it->second->boundContainer = nullptr;
    it->second = this;
    boundContainer = container;
    return;
  }
  bool refused = false;
  ContainerAddRef(container, refused);
  if (refused) return;
  try {
    map->emplace(container, this);
  } catch (...) {
    // No map entry exists to own the reference just taken, so it is given back here.
    ContainerRelease(container);
    throw;
  }
  boundContainer = container;
}

void CachedRes::UnbindContainer() {
  TesselContainer container = boundContainer;
  if (!container) return;
  // Field and map entry are both cleared before the container is released, so whatever the release
  // sets off finds the resource unbound.
  boundContainer = nullptr;
  IEContainerMap* map = IEResCacheContainerMap();
  if (!map) return;
  auto [first, last] = map->equal_range(container);
  for (auto it = first; it != last; ++it) {
    if (it->second != this) continue;
    map->erase(it);
    ContainerRelease(container);
    return;
  }
}

void IEResCacheInsert(const CacheKey& key, CachedRes* res) {
  IEResCache* cache = IEResCacheGet();
  if (!cache || key.bucket >= kIEResCacheBuckets) ASRaise(kASErrBadParm);
  // The push can raise, so it comes before the count and the tally, which then stay in step with
  // the buckets.
  cache->buckets[key.bucket].PushFront(CachePair(key, res));
  ++cache->count;
  NoteKeyEntry(key, true);
}

namespace ie_res_cache {
// A hash leaves the table when its number reaches zero, since Find takes mere presence to mean
// that an entry exists. Two entries with one hash go 2, 1, then erased.
void NoteKeyEntry(const CacheKey& key, bool added) {
  IEKeyHashes* hashes = KeyHashesOf(StateIfAny());
  if (!hashes) return;
  if (added) {
    ++(*hashes)[HashSlot(key)];
  } else if (auto it = hashes->find(HashSlot(key)); it != hashes->end() && --it->second == 0) {
    hashes->erase(it);
  }
}
}  // namespace ie_res_cache

void IEResCacheRemove(const CacheKey& key) {
  IEResCache* cache = IEResCacheGet();
  if (!cache || key.bucket >= kIEResCacheBuckets) return;
  // Declared before the flag scope so that it is destroyed after it: resources die once `busy` is
  // back to its former value and the lists are whole.
  Released released;
  FlagScope busy(cache->busy);
  for (cons<CachePair>* node = cache->buckets[key.bucket].head; node; node = node->next) {
    if (!CacheKey::Matches(node->value.key, key)) continue;
    // Queueing the first match is enough, because Flush unlinks every entry that matches the
    // queued key. If a flush is already running, the pair waits for that one's loop.
    cache->pending.PushFront(node->value);
    Flush(*cache, released);
    return;
  }
}

// Keys hold the context as a bare address, so entries left behind could match a later context
// allocated at the same place.
void IEResCacheDropExecContext(IPExecContext* context) {
  IEResCache* cache = IEResCacheGet();
  if (!cache) return;
  Released released;
  FlagScope removing(cache->removing);
  FlagScope busy(cache->busy);
  UnlinkWhere(
      *cache, cache->buckets[kIEResCacheContextBucket],
      [&](const CachePair& pair) { return pair.key.context == context; }, released);
}

// Ignores the amount asked for and empties every bucket, returning 1 if it did so. While `busy` is
// set it returns 0, as a removal further up the stack may be walking these lists.
ASInt32 IEResCachePurgeProc(ASSize, void*) {
  IEResCache* cache = IEResCacheGet();
  if (!cache || cache->count < 1 || cache->busy) return 0;
  Released released;
  FlagScope busy(cache->busy);
  RemoveAll(*cache, released);
  return 1;
}

void IEResCacheTerminate() {
  ImagingThreadState* state = StateIfAny();
  IEResCache* cache = state ? state->resCache : nullptr;
  if (!cache) return;
  // Dropping a resource may close a document whose teardown purges (or even fills) the cache
  // again; a few rounds leave it empty.
  for (int round = 0; round < 8 && cache->count > 0; ++round) {
    // Scoped to the round, so its resources are destroyed before the loop tests the count again.
    Released released;
    FlagScope busy(cache->busy);
    RemoveAll(*cache, released);
  }
  ASMemUnregisterPurgeProc(IEResCachePurgeProc, nullptr);
  IEFormIdleEnd();
  if (IEContainerMap* map = MapOf(state)) {
    // Resources still held by handles outlive the map: they forget their containers.
    for (auto& [container, res] : *map) {
      res->boundContainer = nullptr;
      ContainerRelease(container);
    }
    delete map;
    state->containerMap = nullptr;
  }
  // Deleted only after the rounds above, whose unlinking still lowers the tally.
  delete KeyHashesOf(state);
  state->keyHashes = nullptr;
  cache->initialised = 0;
  delete cache;
  // With the pointer null, the next CachedRes constructed on this thread makes a new cache and
  // runs the first-use set-up again.
  state->resCache = nullptr;
}

// A thread without imaging state reads as disabled, and asking does not create that state.
bool IEResCacheBindingEnabled() {
  ImagingThreadState* state = StateIfAny();
  return state && state->bindingEnabled;
}

void IEResCacheSetBinding(bool enabled) { IPThreadState()->bindingEnabled = enabled ? 1 : 0; }

bool CosObjNotEqual(CosObj a, CosObj b) { return !CosObjEqual(a, b); }

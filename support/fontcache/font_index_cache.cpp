// The cache record, its per-thread life and the index operations.
#include "support/fontcache/font_index_cache.h"

#include <new>

#include "fonts/model/font_thread_state.h"
#include "frame/binder/tessel_catalogue.h"
#include "support/core/as_thread.h"

using Tessel_NT_MT::CTesselStringAtom;

namespace {

bool KeyBefore(const void* atomA, ASInt32 typeA, const void* atomB, ASInt32 typeB) {
  const auto ha = reinterpret_cast<uintptr_t>(atomA);
  const auto hb = reinterpret_cast<uintptr_t>(atomB);
  if (ha != hb) return ha < hb;
  return typeA < typeB;
}

}  // namespace

bool FontIndexEntryOrder::operator()(const FontIndexEntry& a, const FontIndexEntry& b) const {
  return KeyBefore(a.name.Atom(), a.type, b.name.Atom(), b.type);
}
bool FontIndexEntryOrder::operator()(const FontIndexEntry& a, const FontIndexKey& b) const {
  return KeyBefore(a.name.Atom(), a.type, b.atom, b.type);
}
bool FontIndexEntryOrder::operator()(const FontIndexKey& a, const FontIndexEntry& b) const {
  return KeyBefore(a.atom, a.type, b.name.Atom(), b.type);
}

namespace {

void DestroyCache(FontIndexCache* cache) {
  if (!cache) return;
  if (cache->cacheFile) ASFileSysReleasePathName(cache->fileSys, cache->cacheFile);
  delete cache;
}

// Frees what the font code's stop left behind, so a thread never leaks its cache.
void FontCacheThreadStop(ASThreadContext* context) {
  if (FontThreadState* fonts = context->fonts) {
    DestroyCache(fonts->indexCache);
    fonts->indexCache = nullptr;
    FontThreadStateReleaseIfEmpty(context);
  }
}

const ASThreadModule kFontCacheThreadModule = {"fontcache", 0, nullptr, 0x7FFE0000,
                                               FontCacheThreadStop};
AS_REGISTER_THREAD_MODULE(kFontCacheThreadModule);

FontIndexCache& CacheOrRaise() {
  FontIndexCache* cache = FontIndexCacheGet();
  if (!cache) ASRaise(kASErrGeneral);
  return *cache;
}

bool EmptyBlock(const CTesselSharedBuffer& b) { return b.Get() == nullptr; }

std::string_view BlockBytes(const CTesselSharedBuffer& b) {
  return b.Size() ? std::string_view(static_cast<const char*>(b.Data()), b.Size())
                  : std::string_view();
}

void ForgetBlockNumbers(FontIndexCache& cache) {
  cache.blockNumbers.clear();
  cache.emptyBlockNumber.reset();
  cache.indexedBlocks = 0;
}

// Indexes the blocks appended since the last add; the first of equal blocks keeps its number.
void IndexBlocks(FontIndexCache& cache) {
  if (cache.indexedBlocks > cache.blocks.size()) ForgetBlockNumbers(cache);
  for (; cache.indexedBlocks < cache.blocks.size(); ++cache.indexedBlocks) {
    const CTesselSharedBuffer& b = *cache.blocks[cache.indexedBlocks];
    const auto number = static_cast<ASUns32>(cache.indexedBlocks);
    if (EmptyBlock(b)) {
      if (!cache.emptyBlockNumber) cache.emptyBlockNumber = number;
    } else {
      cache.blockNumbers.try_emplace(BlockBytes(b), number);
    }
  }
}

// The number of the first block equal to this one: two empty holders are equal, an empty and a
// filled one are not, filled ones are equal when their bytes are.
std::optional<ASUns32> FindBlock(FontIndexCache& cache, const CTesselSharedBuffer& block) {
  IndexBlocks(cache);
  if (EmptyBlock(block)) return cache.emptyBlockNumber;
  const auto it = cache.blockNumbers.find(BlockBytes(block));
  if (it == cache.blockNumbers.end()) return std::nullopt;
  return it->second;
}

// A holder with a reference of its own to the same buffer.
std::unique_ptr<CTesselSharedBuffer> HoldAgain(const CTesselSharedBuffer& block) {
  TesselSharedBuff buffer = block.Get();
  if (buffer) {
    auto addRef = TesselSlot<TesselSharedBuffAddRefProc>(GetTesselSharedBuffProcs(),
                                                         TesselSharedBuffSlot::AddRef);
    if (!addRef) ASRaise(kASErrGeneral);
    buffer = addRef(buffer);
  }
  return std::make_unique<CTesselSharedBuffer>(buffer);
}

}  // namespace

FontIndexCache* FontIndexCacheGet() {
  ASThreadContext* context = ASGetThreadContext();
  return context && context->fonts ? context->fonts->indexCache : nullptr;
}

FontIndexCache* FontIndexCacheCreate() {
  FontThreadState& fonts = FontThreadStateEnsure();
  if (!fonts.indexCache) {
    fonts.indexCache = new (std::nothrow) FontIndexCache();
    if (!fonts.indexCache) ASRaise(kASErrNoMemory);
  }
  return fonts.indexCache;
}

void FontIndexCacheDestroy() {
  ASThreadContext* context = ASGetThreadContext();
  if (!context || !context->fonts) return;
  DestroyCache(context->fonts->indexCache);
  context->fonts->indexCache = nullptr;
}

const FontIndexEntry* FontIndexCacheFind(const CTesselStringAtom& name, ASInt32 type) {
  FontIndexCache* cache = FontIndexCacheGet();
  if (!cache) return nullptr;
  const FontIndexKey probe{name.Atom(), type == kFontIndexAnyType ? 0 : type};
  // With type 0 as the probe, "any type" finds the name's smallest non-negative type; a negative
  // type sorts before it and is found only by its own value, as the ordering is signed.
  auto it = cache->entries.lower_bound(probe);
  if (it == cache->entries.end() || it->name.Text() != name.Text()) return nullptr;
  if (type != kFontIndexAnyType && it->type != type) return nullptr;
  return &*it;
}

const CTesselSharedBuffer* FontIndexCacheFindBlock(const CTesselStringAtom& name, ASInt32 type) {
  const FontIndexEntry* entry = FontIndexCacheFind(name, type);
  FontIndexCache* cache = FontIndexCacheGet();
  if (!entry || entry->blockNumber >= cache->blocks.size()) return nullptr;
  return cache->blocks[entry->blockNumber].get();
}

void FontIndexCacheAdd(const CTesselStringAtom& name, ASInt32 type,
                       const CTesselSharedBuffer& block, ASUns8 flag) {
  FontIndexCache& cache = CacheOrRaise();
  size_t number;
  if (const std::optional<ASUns32> found = FindBlock(cache, block)) {
    number = *found;
  } else {
    number = cache.blocks.size();
    cache.blocks.push_back(HoldAgain(block));
  }
  FontIndexEntry entry;
  entry.name = name;
  entry.type = type;
  entry.blockNumber = static_cast<ASUns32>(number);
  entry.flag = flag;
  cache.entries.insert(std::move(entry));
}

ASInt32 FontIndexCacheRemove(const FontIndexEntry& entry) {
  FontIndexCache* cache = FontIndexCacheGet();
  if (!cache) return 0;
  const auto it = cache->entries.find(FontIndexKey{entry.name.Atom(), entry.type});
  if (it == cache->entries.end()) return 0;
  cache->entries.erase(it);
  return 1;
}

void FontIndexCacheClear(FontIndexCache& cache) {
  cache.entries.clear();
  cache.blocks.clear();
  ForgetBlockNumbers(cache);
}

// The cache record, its per-thread life and the index operations.
#include "support/fontcache/font_index_cache.h"

#include <cstring>
#include <new>

#include "fonts/model/font_thread_state.h"
#include "frame/binder/tessel_catalogue.h"
#include "support/core/as_thread.h"

using Tessel_NT_MT::CTesselStringAtom;

bool FontIndexEntryOrder::operator()(const FontIndexEntry& a, const FontIndexEntry& b) const {
  const auto ha = reinterpret_cast<uintptr_t>(a.name.Atom());
  const auto hb = reinterpret_cast<uintptr_t>(b.name.Atom());
  if (ha != hb) return ha < hb;
  return a.type < b.type;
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

bool SameBlock(const CTesselSharedBuffer& a, const CTesselSharedBuffer& b) {
  if (EmptyBlock(a) || EmptyBlock(b)) return EmptyBlock(a) && EmptyBlock(b);
  if (a.Get() == b.Get()) return true;
  if (a.Size() != b.Size()) return false;
  return a.Size() == 0 || std::memcmp(a.Data(), b.Data(), a.Size()) == 0;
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
  FontIndexEntry probe;
  probe.name = name;
  probe.type = type == kFontIndexAnyType ? 0 : type;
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
  size_t number = 0;
  while (number < cache.blocks.size() && !SameBlock(*cache.blocks[number], block)) ++number;
  if (number == cache.blocks.size()) cache.blocks.push_back(HoldAgain(block));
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
  FontIndexEntry key;
  key.name = entry.name;
  key.type = entry.type;
  return static_cast<ASInt32>(cache->entries.erase(key));
}

void FontIndexCacheClear(FontIndexCache& cache) {
  cache.entries.clear();
  cache.blocks.clear();
}

// The document's cached content-stream entries and their purge.
#include "document/pd_stream_cache.h"

#include <new>

#include "support/core/as_errors.h"
#include "support/core/as_memory.h"

namespace {

// Releases both buffers and the entry record itself. The Cos object is left alone, so callers
// purge or destroy it first when it has to go.
void FreeEntry(PDStreamCacheEntry* entry) {
  ASFree(entry->buffers[0]);
  ASFree(entry->buffers[1]);
  delete entry;
}

}  // namespace

// Frees the entries still listed, in use or not, without purging their objects. That is why a
// purge is expected to come first.
PDStreamCache::~PDStreamCache() {
  for (PDStreamCacheEntry* entry : entries) FreeEntry(entry);
}

bool PDStreamCachePurgeEntries(PDStreamCache* cache, size_t keep) {
  if (!cache) return false;
  bool removed = false;
  // Walking from the end lets an erase shift only entries already visited. With four entries, keep
  // 2 and the last in use, the last is purged but stays, the third and second go, and the loop
  // stops at two.
  for (size_t i = cache->entries.size(); i > 0 && cache->entries.size() > keep; --i) {
    PDStreamCacheEntry* entry = cache->entries[i - 1];
    const ASErrorCode code = ASCatchToCode([&] { cache->purge(entry->object); });
    if (code == kASErrNoMemory || code == kCosErrPoolExhausted) {
      // A purge that cannot finish leaves an object that is no use: it goes whole.
      ASCatchToCode([&] { cache->destroy(entry->object); });
      // An entry in use outlives its destroyed object, so the handle is cleared and no longer
      // names it.
      entry->object = CosObj{};
    } else if (code != 0) {
      continue;  // the entry stays; the next one may purge
    }
    if (entry->inUse) continue;
    cache->entries.erase(cache->entries.begin() + static_cast<std::ptrdiff_t>(i - 1));
    FreeEntry(entry);
    removed = true;
  }
  return removed;
}

bool PDStreamCachePurge(PDStreamCache* cache, bool markUnused) {
  if (!cache) return false;
  if (markUnused)
    for (PDStreamCacheEntry* entry : cache->entries) entry->inUse = false;
  return PDStreamCachePurgeEntries(cache, 0);
}

PDStreamCache* PDDocGetStreamCache(PDDoc doc) {
  return doc ? static_cast<PDStreamCache*>(doc->streamCache) : nullptr;
}

bool PDDocPurgeStreamEntries(PDDoc doc, size_t keep) {
  return PDStreamCachePurgeEntries(PDDocGetStreamCache(doc), keep);
}

void PDDocPurgeStreamCache(PDDoc doc, ASBool markUnused) {
  PDStreamCachePurge(PDDocGetStreamCache(doc), markUnused != 0);
}

void PDDocPurgeUnusedStreams(PDDoc doc) { PDDocPurgeStreamCache(doc, 0); }

void PDDocMakeStreamCache(PDDoc doc) {
  if (doc->streamCache) return;
  doc->streamCache = new (std::nothrow) PDStreamCache();
  if (!doc->streamCache) ASRaise(kASErrNoMemory);
}

void PDDocFreeStreamCache(PDDoc doc) {
  auto* cache = static_cast<PDStreamCache*>(doc->streamCache);
  // The document's pointer is cleared before the delete, so the document never points at a list
  // being torn down.
  doc->streamCache = nullptr;
  delete cache;
}

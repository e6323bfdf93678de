// The document's cached content-stream entries: made empty with the document, purged under memory
// pressure and when pages go, emptied at its destruction. Entries from the end are purged and,
// when unused, freed until only the entries to keep remain.
#pragma once

#include <cstddef>
#include <vector>

#include "cos/cos.h"
#include "document/pd_doc.h"

// The purge code that a Cos object answers when its pool is exhausted, besides out of memory.
inline constexpr ASErrorCode kCosErrPoolExhausted = 0x203;

struct PDStreamCacheEntry {
  CosObj object{};
  bool inUse = false;
  void* buffers[2] = {};  // freed with ASFree when the entry goes
};

struct PDStreamCache {
  PDStreamCache() = default;
  PDStreamCache(const PDStreamCache&) = delete;
  PDStreamCache& operator=(const PDStreamCache&) = delete;
  ~PDStreamCache();
  std::vector<PDStreamCacheEntry*> entries;
  // The Cos layer's purge and destroy; tests put their own in.
  void (*purge)(CosObj object) = &CosObjPurge;
  void (*destroy)(CosObj object) = &CosObjDestroy;
};

// From the last entry back while more than keep remain: purges the entry's object (an out of
// memory or pool-exhausted failure destroys it; any other failure keeps the entry) and frees the
// entry when unused.  True when an entry was removed.
bool PDStreamCachePurgeEntries(PDStreamCache* cache, size_t keep);
// With everything marked unused first when markUnused is set; then purges down to nothing.
bool PDStreamCachePurge(PDStreamCache* cache, bool markUnused);

// The document's list (a document without one: nothing to do).
PDStreamCache* PDDocGetStreamCache(PDDoc doc);
bool PDDocPurgeStreamEntries(PDDoc doc, size_t keep);
// Frees the unused entries of the document's list, every entry first marked unused when
// markUnused is set (the document's destruction).
void PDDocPurgeStreamCache(PDDoc doc, ASBool markUnused);
// The same with the entries' marks kept (pages leaving the document).
void PDDocPurgeUnusedStreams(PDDoc doc);
// The list made empty with the document and freed with it; a purge of the entries comes first.
void PDDocMakeStreamCache(PDDoc doc);
void PDDocFreeStreamCache(PDDoc doc);

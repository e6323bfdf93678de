// The per-thread cache of base colour spaces by family.
#include "imaging/machine/ip_cspace_cache.h"

#include "imaging/content/ip_operators.h"
#include "support/core/as_errors.h"
#include "support/core/as_thread.h"

// Keeps base colour spaces by family in a list held by the thread's imaging state, so repeated
// requests reuse one space. Get empties an overfull list before searching, then builds and stores
// what is missing; a failed build raises before anything is stored.
CTesselContainerRef CSpaceCache::Get(ASInt32 family) {
  if (count > kMaxEntries) Clear();
  for (cons<CSpaceCacheEntry>* node = head; node; node = node->next)
    if (node->value.family == family) return node->value.space;
  CSpaceCacheEntry entry;
  entry.family = family;
  entry.space.InitNewGrafonBaseColorSpace(family, false, false, false, false, true);
  if (entry.space.Empty()) ASRaise(kASErrNoMemory);
  PushFront(entry);
  return entry.space;
}

void CSpaceCache::Clear() {
  while (head) PopAndDelete();
}

CSpaceCache* CSpaceCacheNew() { return new CSpaceCache(); }

void CSpaceCacheFree(CSpaceCache* cache) {
  if (!cache) return;
  cache->enabled = 0;
  delete cache;
}

CSpaceCache* CSpaceCacheOfThread() { return IPThreadState()->cspaceCache; }

void CSpaceCacheClearForThread() {
  const ASThreadContext* context = ASGetThreadContext();
  // Each link is tested, so clearing does nothing on a thread without imaging state or cache.
  if (!context || !context->imaging || !context->imaging->cspaceCache) return;
  context->imaging->cspaceCache->Clear();
}

void PSColorSpaceCacheClear() { CSpaceCacheClearForThread(); }

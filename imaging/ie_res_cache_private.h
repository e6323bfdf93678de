// Internals shared by the cache's files: the thread's state, the re-entry flag scope, the
// bucket walks and the pending flush.
#pragma once

#include "imaging/content/ip_operators.h"
#include "imaging/ie_res_cache.h"
#include "support/core/as_thread.h"

namespace ie_res_cache {

inline ImagingThreadState* StateIfAny() {
  ASThreadContext* context = ASHasThreadContext() ? ASGetThreadContext() : nullptr;
  return context ? context->imaging : nullptr;
}

// Sets a flag for a scope and puts back what it was.
class FlagScope {
 public:
  explicit FlagScope(ASUns8& flag) : flag_(flag), saved_(flag) { flag_ = 1; }
  ~FlagScope() { flag_ = saved_; }
  FlagScope(const FlagScope&) = delete;
  FlagScope& operator=(const FlagScope&) = delete;

 private:
  ASUns8& flag_;
  ASUns8 saved_;
};

// Removes every node of a bucket that the predicate selects; the count drops by each.
template <class Pred>
void UnlinkWhere(IEResCache& cache, List<CachePair>& bucket, Pred pred) {
  for (cons<CachePair>** link = &bucket.head; *link;) {
    if (pred((*link)->value)) {
      bucket.Unlink(link);
      --cache.count;
    } else {
      link = &(*link)->next;
    }
  }
}

inline void Flush(IEResCache& cache) {
  if (cache.removing) return;
  FlagScope removing(cache.removing);
  while (cache.pending.head) {
    const CachePair popped = cache.pending.Pop();
    UnlinkWhere(cache, cache.buckets[popped.key.bucket],
                [&](const CachePair& pair) { return CacheKey::Matches(pair.key, popped.key); });
  }
}

// Restart scan: queues the first selected node, flushes, and starts again from bucket 0.
template <class Pred>
void PurgeWhere(Pred pred) {
  ImagingThreadState* state = StateIfAny();
  IEResCache* cache = state ? state->resCache : nullptr;
  if (!cache) return;
  FlagScope busy(cache->busy);
  for (bool found = true; found;) {
    found = false;
    for (ASUns32 b = 0; b < kIEResCacheBuckets && !found; ++b) {
      for (cons<CachePair>* node = cache->buckets[b].head; node; node = node->next) {
        if (!pred(node->value)) continue;
        cache->pending.PushFront(node->value);
        found = true;
        break;
      }
    }
    if (found) Flush(*cache);
  }
}

}  // namespace ie_res_cache

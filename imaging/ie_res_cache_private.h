// Internals shared by the cache's files: the thread's state, the re-entry flag scope, the
// bucket walks and the pending flush.
#pragma once

#include <unordered_map>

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

// How many entries carry each key hash, the context bucket's apart from the others'. A lookup
// whose hash no entry carries is answered at once: a miss walked its whole bucket, and the
// context bucket holds every shading, pattern and soft mask of a page (a page of thousands of
// shadings took quadratic time) while the others grow with every page a job prints. Kept by
// IEResCacheInsert and UnlinkWhere, the only ways into and out of the buckets.
using IEKeyHashes = std::unordered_map<ASUns64, ASUns32>;
void NoteKeyEntry(const CacheKey& key, bool added);

// Unlinks the node *link points to and hands it to the caller.
inline cons<CachePair>* Detach(List<CachePair>& list, cons<CachePair>** link) {
  cons<CachePair>* node = *link;
  *link = node->next;
  --list.count;
  node->next = nullptr;
  return node;
}

// Nodes taken out of the cache whose references are dropped only when this goes, after the
// cache is whole again: dropping the last reference to a resource may close a document (a
// reference form's target), and that document's teardown purges the cache in its turn.
class Released {
 public:
  Released() = default;
  ~Released() {
    while (head_) {
      cons<CachePair>* node = head_;
      head_ = node->next;
      node->value.~CachePair();
      ASFree(node);
    }
  }
  Released(const Released&) = delete;
  Released& operator=(const Released&) = delete;
  void Take(cons<CachePair>* node) {
    node->next = head_;
    head_ = node;
  }

 private:
  cons<CachePair>* head_ = nullptr;
};

// Moves every node of a bucket that the predicate selects into `released`; the count drops by
// each.
template <class Pred>
void UnlinkWhere(IEResCache& cache, List<CachePair>& bucket, Pred pred, Released& released) {
  for (cons<CachePair>** link = &bucket.head; *link;) {
    if (pred((*link)->value)) {
      NoteKeyEntry((*link)->value.key, false);
      released.Take(Detach(bucket, link));
      --cache.count;
    } else {
      link = &(*link)->next;
    }
  }
}

// Takes the queued keys' entries out; false when a flush is already under way further up.
inline bool Flush(IEResCache& cache, Released& released) {
  if (cache.removing) return false;
  FlagScope removing(cache.removing);
  while (cache.pending.head) {
    cons<CachePair>* popped = Detach(cache.pending, &cache.pending.head);
    released.Take(popped);
    const CacheKey& key = popped->value.key;
    UnlinkWhere(
        cache, cache.buckets[key.bucket],
        [&](const CachePair& pair) { return CacheKey::Matches(pair.key, key); }, released);
  }
  return true;
}

// Restart scan: queues the first selected node, flushes, drops what went and starts again from
// bucket 0, so a purge that the dropping sets off finds the cache whole.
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
    if (!found) break;
    Released released;
    // Never seen while every drop waits for its flush to end; a stop beats a loop.
    if (!Flush(*cache, released)) break;
  }
}

}  // namespace ie_res_cache

// The thread's cache of parsed JBIG2 global data.
#include "images/jbig2/jbig2_codec.h"
#include "support/core/as_thread.h"

namespace {

// Threads without a library context still free what they cached when they end.
struct ThreadCache {
  JBIG2GlobalsCache cache{};
  ~ThreadCache() { JBIG2GlobalsCacheEmpty(&cache); }
};

thread_local ThreadCache tCache;

// A library thread empties its cache at stop, while the heap its nodes came from still exists.
void StopThread(ASThreadContext*) { JBIG2GlobalsCacheEmpty(&tCache.cache); }

const ASThreadModule kJBIG2GlobalsCacheModule = {"JBIG2GlobalsCache", 0, nullptr, 150, StopThread};
AS_REGISTER_THREAD_MODULE(kJBIG2GlobalsCacheModule);

}  // namespace

JBIG2GlobalsCache* JBIG2ThreadGlobalsCache() { return &tCache.cache; }

int32_t JBIG2GlobalsCacheAdd(JBIG2Segment** segments, uint32_t count) {
  auto* node = static_cast<JBIG2GlobalsCacheNode*>(JBIG2Calloc(1, sizeof(JBIG2GlobalsCacheNode)));
  if (!node) {
    JBIG2SegmentArrayFree(segments, count);
    return kJBIG2NoMemory;
  }
  JBIG2GlobalsCache* cache = JBIG2ThreadGlobalsCache();
  node->data = {segments, count};
  node->next = cache->head;
  cache->head = node;
  ++cache->count;
  return kJBIG2Ok;
}

void JBIG2GlobalsCacheEmpty(JBIG2GlobalsCache* cache) {
  if (!cache) return;
  for (JBIG2GlobalsCacheNode* node = cache->head; node;) {
    JBIG2GlobalsCacheNode* next = node->next;
    JBIG2GlobalDataRelease(&node->data);
    JBIG2Free(node);
    node = next;
  }
  cache->head = nullptr;
  cache->count = 0;
}

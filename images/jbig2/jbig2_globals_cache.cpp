// The thread's cache of parsed JBIG2 global data.
#include <cstring>

#include "images/jbig2/jbig2_codec.h"
#include "images/jbig2/jbig2_private.h"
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
  node->data = {segments, count, nullptr, 0};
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

namespace {

// Nodes kept without a byte budget; the oldest goes first.
constexpr uint32_t kMostNodes = 16;

// A page's decode may change what it is given only through intermediate regions, which a
// refinement consumes; globals without them read the same for every page.
bool Reusable(JBIG2Segment* const* segments, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i)
    if (JBIG2IsIntermediateRegion(segments[i]->type)) return false;
  return true;
}

uint64_t HeldBytes(const JBIG2GlobalsCache& cache) {
  uint64_t held = 0;
  for (const JBIG2GlobalsCacheNode* n = cache.head; n; n = n->next) held += n->data.length;
  return held;
}

// Unlinks and frees the node.
void Drop(JBIG2GlobalsCache* cache, JBIG2GlobalsCacheNode* node) {
  for (JBIG2GlobalsCacheNode** at = &cache->head; *at; at = &(*at)->next) {
    if (*at != node) continue;
    *at = node->next;
    JBIG2GlobalDataRelease(&node->data);
    JBIG2Free(node);
    --cache->count;
    return;
  }
}

void DropOldestBeyondLimits(JBIG2GlobalsCache* cache) {
  while (cache->count > 1 &&
         (cache->count > kMostNodes || (cache->size && HeldBytes(*cache) > cache->size))) {
    JBIG2GlobalsCacheNode* last = cache->head;
    while (last->next) last = last->next;
    Drop(cache, last);
  }
}

JBIG2GlobalsCacheNode* Find(JBIG2GlobalsCache* cache, const uint8_t* bytes, uint32_t length) {
  for (JBIG2GlobalsCacheNode* n = cache->head; n; n = n->next)
    if (n->data.bytes && n->data.length == length && std::memcmp(n->data.bytes, bytes, length) == 0)
      return n;
  return nullptr;
}

}  // namespace

int32_t JBIG2DecodeWithGlobalsCache(const uint8_t* globals, uint32_t globalsLength,
                                    const uint8_t* page, uint32_t pageLength, uint8_t** rows,
                                    uint32_t* width, uint32_t* height) {
  if (!globals || globalsLength == 0)
    return JBIG2DecodeToBitmap(nullptr, 0, page, pageLength, rows, width, height, nullptr, nullptr);
  JBIG2GlobalsCache* cache = JBIG2ThreadGlobalsCache();
  if (JBIG2GlobalsCacheNode* hit = Find(cache, globals, globalsLength)) {
    const int32_t code = JBIG2DecodeWithParsedGlobals(
        hit->data.segments, hit->data.count, hit->data.bytes, hit->data.length, page, pageLength,
        rows, width, height);
    // A failure may have left a global half decoded: the next page parses them afresh.
    if (code != kJBIG2Ok) Drop(cache, hit);
    return code == kJBIG2Ok ? 0 : -1;
  }
  // The segments read their data where they were parsed: in a copy that the node keeps.
  auto* copy = static_cast<uint8_t*>(JBIG2Malloc(globalsLength));
  if (!copy)
    return JBIG2DecodeToBitmap(globals, globalsLength, page, pageLength, rows, width, height,
                               nullptr, nullptr);
  std::memcpy(copy, globals, globalsLength);
  JBIG2Segment** segments = nullptr;
  uint32_t count = 0;
  const int32_t code = JBIG2DecodeStream(copy, globalsLength, page, pageLength, rows, width,
                                         height, &segments, &count);
  if (code != kJBIG2Ok || !Reusable(segments, count)) {
    JBIG2SegmentArrayFree(segments, count);
    JBIG2Free(copy);
    return code == kJBIG2Ok ? 0 : -1;
  }
  auto* node = static_cast<JBIG2GlobalsCacheNode*>(JBIG2Calloc(1, sizeof(JBIG2GlobalsCacheNode)));
  if (!node) {
    JBIG2SegmentArrayFree(segments, count);
    JBIG2Free(copy);
    return 0;
  }
  node->data = {segments, count, copy, globalsLength};
  node->next = cache->head;
  cache->head = node;
  ++cache->count;
  DropOldestBeyondLimits(cache);
  return 0;
}

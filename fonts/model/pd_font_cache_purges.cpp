// Memory purges of cached document data.
#include "fonts/model/pd_font_cache_purges.h"

#include <new>

#include "fonts/model/pd_font_helpers.h"
#include "fonts/model/pd_font_services.h"
#include "postscript/port/doc_resources.h"
#include "support/core/as_errors.h"

// Each decoder counts as 36 bytes, so a request for 100 is met after three of them (108). The
// result says only whether something was freed, not how much.
ASInt32 CachedObjectsPurge(ASSize amount, void* resources) {
  auto* record = static_cast<DocResourcesRec*>(resources);
  if (!record) return 0;
  return DocDecoderCachePurge(record->decoderCache, amount, kCachedObjectBudgetBytes) ? 1 : 0;
}

void PDFontInstallCachePurge() { DocResourcesSetCachePurge(&CachedObjectsPurge); }

namespace {

// One instance exists per thread, and its destructor drops the kept object when the thread ends.
struct ThreadDocs {
  int32_t count = 0;
  void* object = nullptr;
  void (*destroy)(void*) = nullptr;

  // The fields are cleared before destroy runs, so a destroy function that comes back here finds
  // nothing left to destroy twice.
  void DropObject() {
    void* gone = object;
    void (*destroyGone)(void*) = destroy;
    object = nullptr;
    destroy = nullptr;
    if (gone && destroyGone) destroyGone(gone);
  }
  ~ThreadDocs() { DropObject(); }
};

ThreadDocs& Docs() {
  thread_local ThreadDocs docs;
  return docs;
}

}  // namespace

void PDThreadDocCountRetain() { ++Docs().count; }

void PDThreadDocCountRelease() {
  ThreadDocs& docs = Docs();
  if (docs.count > 0) --docs.count;
  // Tested even when the count was already zero, so an object set without a retain is dropped too.
  if (docs.count == 0) docs.DropObject();
}

int32_t PDThreadDocCount() { return Docs().count; }

void PDThreadDocObjectSet(void* object, void (*destroy)(void*)) {
  ThreadDocs& docs = Docs();
  docs.DropObject();
  docs.object = object;
  docs.destroy = destroy;
}

void PDFontNameCacheRetain() { PDThreadDocCountRetain(); }
void PDFontNameCacheRelease() { PDThreadDocCountRelease(); }

void ObjectFlagsAdd(ObjectFlagsList& object, uintptr_t key, uint32_t flags) {
  if (flags == 0) return;
  // An existing pair is extended in place, which keeps each key unique in the list.
  for (ObjectFlagPair& pair : object.pairs)
    if (pair.key == key) {
      pair.flags |= flags;
      return;
    }
  try {
    object.pairs.push_back({key, flags});
  } catch (const std::bad_alloc&) {
    ASRaise(kASErrNoMemory);
  }
}

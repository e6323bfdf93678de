// Memory purges of cached document data.
#include "imaging/ip_cache_purges.h"

#include <new>

#include "support/core/as_errors.h"

// Gives memory back on request and keeps two small pieces of bookkeeping. The purge proc is
// registered with the list as its client data and trims objects the list owns, so the list's
// destructor deletes whatever the purge left. Beside it stand a per-thread document count, which
// destroys its attached object on reaching zero, and a flag array merged by key.
CachedObjectsList::~CachedObjectsList() {
  for (CachedObject* object : objects) delete object;
}

ASInt32 CachedObjectsPurge(ASSize amount, void* clientData) {
  auto* list = static_cast<CachedObjectsList*>(clientData);
  if (!list) return 0;
  ASSize freed = 0;
  bool any = false;
  // Walking from the back keeps the lower indices valid after an erase. Each deletion counts as 36
  // bytes, so a request for 100 ends after three deletions (36, 72, 108).
  for (size_t i = list->objects.size(); i > 0 && freed < amount; --i) {
    CachedObject* object = list->objects[i - 1];
    if (!object) continue;
    if (object->useCount < 2) {
      delete object;
      list->objects.erase(list->objects.begin() + static_cast<std::ptrdiff_t>(i - 1));
      freed += kCachedObjectBudgetBytes;
      any = true;
    } else {
      object->cached[0] = 0;
      object->cached[1] = 0;
      object->cached[2] = -1;
      object->cached[3] = 0;
    }
  }
  return any ? 1 : 0;
}

void CachedObjectsPurgeRegister(CachedObjectsList* list, ASUns32 priority) {
  ASMemRegisterPurgeProc(&CachedObjectsPurge, list, priority);
}

void CachedObjectsPurgeUnregister(CachedObjectsList* list) {
  ASMemUnregisterPurgeProc(&CachedObjectsPurge, list);
}

namespace {

struct ThreadDocs {
  int32_t count = 0;
  void* object = nullptr;
  void (*destroy)(void*) = nullptr;

  // The fields are cleared before the callback runs, so a destroy that comes back here finds
  // nothing and cannot destroy the object twice.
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
  if (docs.count == 0) docs.DropObject();
}

int32_t PDThreadDocCount() { return Docs().count; }

void PDThreadDocObjectSet(void* object, void (*destroy)(void*)) {
  ThreadDocs& docs = Docs();
  docs.DropObject();
  docs.object = object;
  docs.destroy = destroy;
}

void ObjectFlagsAdd(ObjectFlagsList& object, uintptr_t key, uint32_t flags) {
  if (flags == 0) return;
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

// The thread's registry state, the owner release of maps and the teardown at thread stop.
#include <new>
#include <vector>

#include "fonts/model/cmap/cmap_private.h"
#include "fonts/model/font_thread_state.h"

// Keeps the registry state of each thread and ends the life of its maps. CMapThreadStateGet only
// looks and may return null, while CMapThreadStateEnsure creates the state on first need. A
// released map is freed by CMapOwnerRelease, which also drops its cache entry, except during
// teardown, when CMapCacheTeardown frees the cached maps itself. The thread stop handler runs that
// teardown before it deletes the state.
CMapThreadState* CMapThreadStateGet() {
  ASThreadContext* context = ASGetThreadContext();
  return context && context->fonts ? context->fonts->cmap : nullptr;
}

CMapThreadState& CMapThreadStateEnsure() {
  FontThreadState& fonts = FontThreadStateEnsure();
  if (!fonts.cmap) {
    fonts.cmap = new (std::nothrow) CMapThreadState{};
    if (!fonts.cmap) ASRaise(kASErrNoMemory);
  }
  return *fonts.cmap;
}

void CMapOwnerRelease(CMapRec* cmap) {
  if (!cmap) return;
  // Uncached maps have no table entry, so they need no thread state to be freed.
  if (cmap->flags & kCMapUncached) {
    cmap->allocator->procs->free(cmap->allocator, cmap);
    return;
  }
  CMapThreadState* state = CMapThreadStateGet();
  if (state && state->teardown) return;  // the teardown frees it
  if (state && state->cache) {
    void* held = ASHashTableFind(state->cache, &cmap->name);
    // The entry goes only if it holds this very map; another map may be cached under the same
    // name.
    if (held && CMapHeld(held) == cmap) ASHashTableRemove(state->cache, &cmap->name);
  }
  cmap->allocator->procs->free(cmap->allocator, cmap);
}

namespace {

ASInt32 CollectMap(void* clientData, void*, void* value) {
  auto* list = static_cast<std::vector<CMapRec*>*>(clientData);
  list->push_back(CMapHeld(value));
  return 1;
}

}  // namespace

ASInt32 CMapCacheCount() {
  CMapThreadState* state = CMapThreadStateGet();
  if (!state || !state->cache) return 0;
  std::vector<CMapRec*> maps;
  ASHashTableEnum(state->cache, CollectMap, &maps);
  return static_cast<ASInt32>(maps.size());
}

void CMapCacheTeardown() {
  CMapThreadState* state = CMapThreadStateGet();
  if (!state) return;
  if (state->cache) {
    std::vector<CMapRec*> maps;
    ASHashTableEnum(state->cache, CollectMap, &maps);
    // While this is set, CMapOwnerRelease leaves cached maps alone, so the explicit free in the
    // loop is not a second one.
    state->teardown = true;
    for (CMapRec* cmap : maps) {
      // Whatever count is left is dropped to a single use before the release.
      cmap->useCount = 1;
      cmap->procs->Release(cmap);
      cmap->allocator->procs->free(cmap->allocator, cmap);
    }
    state->teardown = false;
    ASHashTableDestroy(state->cache);
    state->cache = nullptr;
  }
  if (state->failed) ASListDestroy(state->failed);
  state->failed = nullptr;
}

namespace {

void CMapThreadStop(ASThreadContext* context) {
  if (!context->fonts || !context->fonts->cmap) return;
  // Comes first because it reaches the cache through the state deleted below.
  CMapCacheTeardown();
  if (context->fonts->cmap->classTables) ASHashTableDestroy(context->fonts->cmap->classTables);
  delete context->fonts->cmap;
  context->fonts->cmap = nullptr;
  FontThreadStateReleaseIfEmpty(context);
}
// Before the atom table and the container pools go.
const ASThreadModule kCMapThreadModule = {"cmapregistry", 0, nullptr, 90, CMapThreadStop};
AS_REGISTER_THREAD_MODULE(kCMapThreadModule);

}  // namespace

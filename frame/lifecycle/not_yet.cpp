// Entries of library-frame and neighbouring capabilities that other modules supply.
// Starts, stops, serves, withdraws and releases succeed and do nothing; a creator gives nothing.
#include "frame/core/core_resource_procs.h"
#include "frame/lifecycle/frame_lifecycle_private.h"

// The persist data store and the PostScript resource cache come from the installed resource
// operations; without them there is nothing to serve or release.
void FrameServePersistDataStore() {
  const CoreResourceProcs* procs = CoreGetResourceProcs();
  if (procs && procs->servePersistDataStore) procs->servePersistDataStore();
}
void FrameWithdrawPersistDataStore() {
  const CoreResourceProcs* procs = CoreGetResourceProcs();
  if (procs && procs->withdrawPersistDataStore) procs->withdrawPersistDataStore();
}
// The cache lives in the resource module's own thread state.
void PSResourceCacheRelease(void*) {
  const CoreResourceProcs* procs = CoreGetResourceProcs();
  if (procs && procs->releasePSResourceCache) procs->releasePSResourceCache();
}

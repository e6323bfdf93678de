// Entries of library-frame and neighbouring capabilities that other issues build (the print-port
// interface, the JPEG 2000 glue, the standard security handler record, the XML reader glue and the
// metadata toolkit). Starts, stops, serves, withdraws and releases succeed and do nothing; a
// creator gives nothing.
#include <atomic>

#include "frame/core/core_resource_procs.h"
#include "frame/lifecycle/frame_lifecycle_private.h"

namespace {

std::atomic<uint32_t> gJPXMemoryLimit{0};

}  // namespace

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
void FrameServePrintPortInterface() {}
void FrameWithdrawPrintPortInterface() {}
void* PDSecurityHandlerRecNew() { return nullptr; }
void PDSecurityHandlerRecFree(void*) {}
void KodrixStart() {}
void KodrixStop() {}
void JPXRegisterBuiltInProcs() {}
// The glue reads the limit back through its export; until then it is only kept.
void JPXSetMemoryLimit(uint32_t bytes) { gJPXMemoryLimit.store(bytes); }
// The cache lives in the resource module's own thread state.
void PSResourceCacheRelease(void*) {
  const CoreResourceProcs* procs = CoreGetResourceProcs();
  if (procs && procs->releasePSResourceCache) procs->releasePSResourceCache();
}
void XMLReaderGlueTerminate() {}
void PDMetadataToolkitTerminate() {}

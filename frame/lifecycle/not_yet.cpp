// Entries of library-frame and neighbouring capabilities that other issues build (the persist data
// store and resource folders, the print-port interface, the JPEG 2000 glue, the standard security
// handler record, the XML reader glue and the metadata toolkit). Starts, stops, serves, withdraws
// and releases succeed and do nothing; a creator gives nothing.
#include <atomic>

#include "frame/lifecycle/frame_lifecycle_private.h"

namespace {

std::atomic<uint32_t> gJPXMemoryLimit{0};

}  // namespace

void FrameServePersistDataStore() {}
void FrameWithdrawPersistDataStore() {}
void FrameServePrintPortInterface() {}
void FrameWithdrawPrintPortInterface() {}
void* PDSecurityHandlerRecNew() { return nullptr; }
void PDSecurityHandlerRecFree(void*) {}
void KodrixStart() {}
void KodrixStop() {}
void JPXRegisterBuiltInProcs() {}
// The glue reads the limit back through its export; until then it is only kept.
void JPXSetMemoryLimit(uint32_t bytes) { gJPXMemoryLimit.store(bytes); }
void PSResourceCacheRelease(void*) {}
void XMLReaderGlueTerminate() {}
void PDMetadataToolkitTerminate() {}

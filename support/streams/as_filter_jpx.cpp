// The JPEG 2000 filter opener hook.
#include "support/streams/as_filter_jpx.h"

#include <atomic>

namespace {

// The pointer is stored as given, so its table has to stay alive while in use.
std::atomic<const JPXFilterProcs*> gJPXFilterProcs{nullptr};

}  // namespace

void JPXSetFilterProcs(const JPXFilterProcs* procs) { gJPXFilterProcs.store(procs); }

const JPXFilterProcs* JPXGetFilterProcs() { return gJPXFilterProcs.load(); }

ASStm JPXFilterOpen(ASStm source, const JPXDecodeParams* params, ASStmAllocator* smallAlloc,
                    ASStmAllocator* largeAlloc) {
  // One load serves both tests and the call, so a concurrent install cannot switch tables between
  // them.
  const JPXFilterProcs* procs = JPXGetFilterProcs();
  return procs && procs->decodeOpen ? procs->decodeOpen(source, params, smallAlloc, largeAlloc)
                                    : nullptr;
}

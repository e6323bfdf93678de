// The JBIG2 filter openers: they call the image layer's codec once it has installed itself.
#include <atomic>

#include "support/streams/as_filter_dct.h"

namespace {

// Holds the caller's table itself, not a copy, so the table must outlive its use here.
std::atomic<const JBIG2FilterProcs*> gJBIG2Procs{nullptr};

}  // namespace

void JBIG2SetFilterProcs(const JBIG2FilterProcs* procs) { gJBIG2Procs.store(procs); }

const JBIG2FilterProcs* JBIG2GetFilterProcs() { return gJBIG2Procs.load(); }

ASStm JBIG2DecodeFilterOpen(ASStm source, const JBIG2DecodeParams* params,
                            ASStmAllocator* smallAlloc, ASStmAllocator* largeAlloc) {
  // Loaded once into a local, so the null tests and the call use the same table even if another
  // thread installs a different one in between.
  const JBIG2FilterProcs* procs = JBIG2GetFilterProcs();
  return procs && procs->decodeOpen ? procs->decodeOpen(source, params, smallAlloc, largeAlloc)
                                    : nullptr;
}

ASStm JBIG2EncodeFilterOpen(ASStm target, const JBIG2EncodeParams* params,
                            ASStmAllocator* smallAlloc, ASStmAllocator* largeAlloc) {
  const JBIG2FilterProcs* procs = JBIG2GetFilterProcs();
  // A table may leave either entry null; opening in that direction then gives null.
  return procs && procs->encodeOpen ? procs->encodeOpen(target, params, smallAlloc, largeAlloc)
                                    : nullptr;
}

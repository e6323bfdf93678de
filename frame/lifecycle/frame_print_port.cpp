// The print-port interface reaches the binder through the print port's own registration, which
// the library's exports install: the frame sits below the PostScript modules.
#include <atomic>

#include "frame/lifecycle/frame_lifecycle.h"
#include "frame/lifecycle/frame_lifecycle_private.h"

namespace {

std::atomic<const FramePrintPortProcs*> gProcs{nullptr};

}  // namespace

void FrameSetPrintPortProcs(const FramePrintPortProcs* procs) { gProcs.store(procs); }

void FrameServePrintPortInterface() {
  const FramePrintPortProcs* procs = gProcs.load();
  if (procs && procs->serve) procs->serve();
}

void FrameWithdrawPrintPortInterface() {
  const FramePrintPortProcs* procs = gProcs.load();
  if (procs && procs->withdraw) procs->withdraw();
}

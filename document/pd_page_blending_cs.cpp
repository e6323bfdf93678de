// The page's blending colour space, read from the machine of its draw record.
#include "document/pd_page_blending_cs.h"

#include "document/pd_page_utils.h"
#include "support/core/as_errors.h"

namespace {
// Acquires the page's draw record, finds or builds its machine and lets the installed reader take
// the colour space from it.
PDPageBlendingSpaceReader gReader = nullptr;
}  // namespace

void PDPageSetBlendingSpaceReader(PDPageBlendingSpaceReader reader) { gReader = reader; }

void PDPageGetBlendingColorSpace(CTesselContainerRef* out, PDPage page) {
  const PDPageContentProcs& procs = PDPageGetContentProcs();
  if (!gReader || !procs.acquireDrawRec || !procs.releaseDrawRec || !procs.drawRecGetMachine)
    ASRaise(kASErrGeneral);
  PDPageValidate(page);
  void* record = procs.acquireDrawRec(page, 1);
  const ASErrorCode code = ASCatchToCode([&] {
    void* machine = procs.drawRecGetMachine(record);
    if (!machine && procs.newMachine) machine = procs.newMachine(page, record);
    if (!machine) ASRaise(kASErrGeneral);
    // A local holder is filled first, so the caller's keeps its value when the reader raises.
    CTesselContainerRef space;
    gReader(machine, &space);
    *out = space;
  });
  // Reached after success and failure alike, because errors above became a code.
  procs.releaseDrawRec(page);
  if (code) ASRaise(code);
}

// The save procedures this layer fills.
#include "linearize/lz_install.h"

#include "document/pd_doc_save.h"
#include "linearize/lz_optimize.h"
#include "linearize/lz_plan.h"

void LinearizeInstall() {
  static const PDDocLinearizeProcs kProcs = {nullptr, LinPlanDestroy, PDDocRemoveDuplicateResources,
                                             PDDocConsolidatePageContents};
  PDDocSetLinearizeProcs(&kProcs);
}

// The save procedures this layer fills.
#include "linearize/lz_install.h"

#include "cos/cos_save.h"
#include "document/pd_doc_save.h"
#include "linearize/lz_classify.h"
#include "linearize/lz_optimize.h"
#include "linearize/lz_plan.h"
#include "linearize/lz_saver.h"

namespace {

// Gives the plan maker the signature the procedure table asks for; the arguments pass through
// unchanged.
LinParams* CreatePlan(PDDoc doc, ASInt32 unused, PDDocSaveParamsRec* params) {
  return PDDocCreateLinPlan(doc, unused, params);
}

}  // namespace

// Both tables are static, so the addresses handed over stay valid after this returns. Their
// entries must follow the field order of the structures.
void LinearizeInstall() {
  static const PDDocLinearizeProcs kProcs = {CreatePlan, LinPlanDestroy,
                                             PDDocRemoveDuplicateResources,
                                             PDDocConsolidatePageContents};
  static const CosLinSaveProcs kSaver = {LinNewSaver};
  PDDocSetLinearizeProcs(&kProcs);
  CosSetLinSaveProcs(&kSaver);
}

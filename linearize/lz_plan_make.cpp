// The plan of a linearized save, made and classified before the object layer's full save.
#include <memory>

#include "document/pd_doc_save.h"
#include "linearize/lz_classify.h"

// Classifies the document's objects into a new plan, which the caller then owns and frees with
// LinPlanDestroy; null params give classic tables.
_t_CosLin* PDDocCreateLinPlan(PDDoc doc, ASInt32, PDDocSaveParamsRec* params) {
  const ASUns32 options = params ? params->compressionFlags : 0;
  ASInt32 form = kLinFormTables;
  // The structure bit is tested first, so it wins when both are set.
  if (options & kPDSaveObjStmsStructure)
    form = kLinFormHybrid;
  else if (options & kPDSaveObjStmsAll)
    form = kLinFormStreams;
  CosDoc cos = PDDocGetCosDoc(doc);
  const ASInt32 pages = PDDocGetNumPages(doc);
  // Tables pass 0 and 0, hybrid 0 and 1, streams 1 and 1; the unique_ptr frees the plan if
  // classifying throws.
  std::unique_ptr<_t_CosLin> plan(
      new _t_CosLin(cos, pages, form == kLinFormStreams, form != kLinFormTables));
  PDLinMonitor monitor(kLinMsgOptimizing, params, kLinErrSaveCancelled);
  monitor.AddPhase(CosDocGetObjCount(cos), 4);
  monitor.AddPhase(pages, 8);
  PDLinStateRec classify(doc, params, &plan->lin, plan->lin.form, &monitor);
  classify.Run();
  return plan.release();
}

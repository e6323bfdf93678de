// Steps of the job that later parts build: what writes the job or answers a question fails with
// 0x40000001; what records, releases or frees does nothing; the tree is absent.
#include "postscript/job/ps_job_stages.h"
#include "support/core/as_errors.h"

namespace {

[[noreturn]] void NotYet() { ASRaise(kASErrGeneral); }

}  // namespace

void PSDefineResourceFromTree(CPDRes*, PDPrintController) { NotYet(); }

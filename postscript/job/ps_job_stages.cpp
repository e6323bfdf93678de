// The table of the job's steps, filled with the job's own unless a test put fakes in place.
#include "postscript/job/ps_job_stages.h"

#include "support/core/as_proc_slots.h"

namespace {

// Callers reach the job's steps through one process-wide table of function pointers, whose
// defaults are listed here. PSSetJobStages merges a caller's table over these defaults, and
// PSJobStages returns the result. The entries are positional and must follow the field order of
// PSJobStageProcs: neighbours of the same signature, such as resTreeFree's and other tree steps,
// could be swapped without a compile error if their types match.
const PSJobStageProcs kOwnSteps = {
    &PSResTreeNew,
    &PSResTreeFree,
    &PSResTreeRecordPage,
    &PSResTreeScanProcsets,
    &PSResTreeResolve,
    &PSResTreeUndefinePageResources,
    &PSResTreePageDone,
    &PSEmitDocHeader,
    &PSEmitCustomColorComments,
    &PSEmitPrologAndSetup,
    &PSEmitPageSetup,
    &PSEmitDocTrailer,
    &PSReleasePageFonts,
    &PSReleaseJobFonts,
    &PSFreeFontUsage,
    &PSDownloadTreeFont,
    &PSDownloadTreeFontEncoding,
    &PSEmitPDFVarsProcset,
    &PSEmitDocMetadata,
    &PSEmitPageBoxMark,
    &PSResTreeReleasePage,
};

// Built on first use and never deleted, so the table can still be reached while other static
// objects are being destroyed.
ASProcSlots<PSJobStageProcs>& StageSlots() {
  static auto* slots = new ASProcSlots<PSJobStageProcs>(&kOwnSteps);  // lives for the process
  return *slots;
}

}  // namespace

void PSSetJobStages(const PSJobStageProcs* procs) {
  StageSlots().Set(procs, [](PSJobStageProcs& t, const PSJobStageProcs& n) {
    // The results are joined with |= and not ||, because || would stop calling ASFillSlot after
    // the first true and leave later slots unvisited. A new step needs a line here as well as its
    // entry in kOwnSteps.
    bool filled = ASFillSlot(t.resTreeNew, n.resTreeNew);
    filled |= ASFillSlot(t.resTreeFree, n.resTreeFree);
    filled |= ASFillSlot(t.resTreeRecordPage, n.resTreeRecordPage);
    filled |= ASFillSlot(t.resTreeScanProcsets, n.resTreeScanProcsets);
    filled |= ASFillSlot(t.resTreeResolve, n.resTreeResolve);
    filled |= ASFillSlot(t.resTreeUndefinePageResources, n.resTreeUndefinePageResources);
    filled |= ASFillSlot(t.resTreePageDone, n.resTreePageDone);
    filled |= ASFillSlot(t.emitDocHeader, n.emitDocHeader);
    filled |= ASFillSlot(t.emitCustomColorComments, n.emitCustomColorComments);
    filled |= ASFillSlot(t.emitPrologAndSetup, n.emitPrologAndSetup);
    filled |= ASFillSlot(t.emitPageSetup, n.emitPageSetup);
    filled |= ASFillSlot(t.emitDocTrailer, n.emitDocTrailer);
    filled |= ASFillSlot(t.releasePageFonts, n.releasePageFonts);
    filled |= ASFillSlot(t.releaseJobFonts, n.releaseJobFonts);
    filled |= ASFillSlot(t.freeFontUsage, n.freeFontUsage);
    filled |= ASFillSlot(t.downloadTreeFont, n.downloadTreeFont);
    filled |= ASFillSlot(t.downloadTreeFontEncoding, n.downloadTreeFontEncoding);
    filled |= ASFillSlot(t.emitPDFVarsProcset, n.emitPDFVarsProcset);
    filled |= ASFillSlot(t.emitDocMetadata, n.emitDocMetadata);
    filled |= ASFillSlot(t.emitPageBoxMark, n.emitPageBoxMark);
    filled |= ASFillSlot(t.resTreeReleasePage, n.resTreeReleasePage);
    return filled;
  });
}

const PSJobStageProcs& PSJobStages() { return StageSlots().Get(); }

// The document layer's entries of font consolidation, forwarded to the font-programs layer.
#include "document/pd_perm.h"
#include "fonts/model/pd_font_services.h"
#include "support/core/as_errors.h"

namespace {
// Forwards font merge, discard and consolidate requests through a table of function pointers
// installed at run time. The table is borrowed, not copied, so it must stay alive while installed.
// It starts null, and each entry point has its own answer to that: a permission check, no action,
// or a raised error.
const PDDocMergedFontProcs* g_procs = nullptr;
}  // namespace

void PDDocSetMergedFontProcs(const PDDocMergedFontProcs* procs) { g_procs = procs; }

ASBool PDDocMergedFontsUpdate(_t_PDDoc* doc, ASInt32 first, ASInt32 count,
                              const ASProgressMonitorRec* monitor, void* monitorData,
                              ASBool (*cancel)(void* cancelData), void* cancelData) {
  if (g_procs != nullptr)
    return g_procs->mergeFonts(doc, first, count, monitor, monitorData, cancel, cancelData);
  // With no table there is nothing to merge, but a document that refuses the permission still
  // raises before success is reported.
  PDDocCheckPermOrRaise(doc, kPermObjPage, 16);
  return 1;
}

void PDDocMergedFontDataFree(_t_PDDoc* doc) {
  if (g_procs != nullptr) g_procs->discardMergedFontData(doc);
}

void PDDocConsolidateFonts(_t_PDDoc* doc, const ASProgressMonitorRec* monitor, void* monitorData,
                           ASBool (*cancel)(void* cancelData), void* cancelData) {
  if (g_procs == nullptr) ASRaise(kASErrGeneral);
  g_procs->mergeAllFonts(doc, monitor, monitorData, cancel, cancelData);
}

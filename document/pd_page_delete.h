// Deleting a range of pages, and the neighbours deletion asks to keep their per-page state in step.
#pragma once

#include "document/pd_page.h"
#include "support/text/as_progress.h"

constexpr ASErrorCode kPDErrPagesInUse = 0x40030024;

// First and last as for PDDocNormalizePageRange. A page held elsewhere is not deleted, nor is any
// page after it: the pages before it go and 0x40030024 is raised after the did-notifications.
void PDDocDeletePages(PDDoc doc, ASInt32 first, ASInt32 last, const ASProgressMonitorRec* monitor,
                      void* monitorData);

// ---- Neighbours not built yet (their entries succeed and do nothing) ----
// Logical structure: references to `count` pages from `first` that are about to go.
void PDDocRemovePagesStructRefs(PDDoc doc, ASInt32 first, ASInt32 count);

// What deletion calls in other subsystems; tests put recording fakes in its place.
struct PDPageDeleteProcs {
  void (*mergedFontDataFree)(PDDoc doc);
  ASBool (*flushUnusedPages)(PDDoc doc);
  void (*purgeDocResources)(PDDoc doc);
  void (*purgeStreamCache)(PDDoc doc);
  void (*removeStructRefs)(PDDoc doc, ASInt32 first, ASInt32 count);
  void (*dropEditContent)(PDDoc doc, ASInt32 first, ASInt32 last);
  void* (*collectJBIG2Globals)(PDDoc doc, ASInt32 first, ASInt32 last);
  void (*releaseJBIG2Globals)(PDDoc doc, void* globals);
  void (*wordFindersUpdate)(PDDoc doc, ASInt32 kind, ASInt32 first, ASInt32 last, ASErrorCode error,
                            ASInt32 reserved);
};
// Process-wide; null restores the subsystems' own entries.
void PDPageDeleteSetProcs(const PDPageDeleteProcs* procs);

// The operation at a selector of the "PDModel" table that page labels and page deletion provide,
// or null.
ASFuncTableProc PDPageLabelPDModelEntry(ASUns32 selector);

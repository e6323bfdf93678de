// Changing a page's Cos-level content: its named resources and its Contents entry; and the
// neighbours that page edits (setters, replacement, moves) keep in step.
#pragma once

#include "document/pd_page.h"
#include "support/text/as_progress.h"

// Change kinds of the did-change-pages notification for these edits.
enum : ASInt32 {
  kPDChangeReplace = 2,
  kPDChangeMove = 3,
  kPDChangeAddResource = 6,
  kPDChangeRemoveResource = 7,
  kPDChangeSetContents = 8,
  kPDChangeRemoveContents = 9,
};

// Each raises 0x40030028 unless the document grants one of the content-changing requests, and
// announces the change with notification 24 (kind, page, page, 0).
// An inherited Resources becomes the page's own copy first; its indirect entries stay shared.
void PDPageAddCosResource(PDPage page, const char* type, const char* name, CosObj value);
// Looks at the page's own Resources only.
void PDPageRemoveCosResource(PDPage page, const char* type, const char* name);
void PDPageSetCosContents(PDPage page, CosObj contents);
void PDPageRemoveCosContents(PDPage page);

// ---- Neighbours not built yet (their entries succeed and do nothing) ----
// Logical structure: the page's structure references rebuilt from its content.
void PDPageRefreshStructRefs(PDPage page);

// Optional content's mapping: the copy of a source object in the target, false when none.
using PDOCCopyMapProc = ASBool (*)(CosObj source, CosObj* copy, void* clientData);

// What page edits call in other subsystems; tests put recording fakes in its place.
struct PDPageEditProcs {
  void (*purgeDrawingCaches)(PDPage page);
  void (*dropContentCache)(PDPage page);
  void (*wordFindersUpdate)(PDDoc doc, ASInt32 kind, ASInt32 first, ASInt32 last, ASErrorCode error,
                            ASInt32 reserved);
  ASBool (*mergedFontsUpdate)(PDDoc doc, ASInt32 first, ASInt32 count,
                              const ASProgressMonitorRec* monitor, void* monitorData,
                              ASCancelProc cancel, void* cancelData);
  void (*removePagesStructRefs)(PDDoc doc, ASInt32 first, ASInt32 count);
  void (*refreshStructRefs)(PDPage page);
  void (*mergeOptionalContent)(PDDoc target, PDDoc source, PDOCCopyMapProc proc, void* clientData,
                               ASBool appendWholeDocument);
};
// Process-wide; null restores the subsystems' own entries.
void PDPageEditSetProcs(const PDPageEditProcs* procs);
// Borrowed: the table in force.
const PDPageEditProcs& PDPageEditGetProcs();

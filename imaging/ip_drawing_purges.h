// Memory purges of page drawings and Type 3 glyph content: the per-page and per-document
// releases and the two purge procedures built from them (150 page drawings and stream caches of
// open documents, 140 parsed glyph procedures of idle Type 3 fonts).
#pragma once

#include "document/pd_page.h"
#include "support/core/as_memory.h"

// Records the page's pending change flags and releases its drawing record; 1 when this call
// freed the record. A free page record does nothing.
ASBool PDPageDropDrawing(PDPage page);
// A page whose content or resources changed: its drawing results are forgotten, its drawing
// record goes (a holder drawing it keeps its own use), and the document's imaging resources are
// dropped, so the next drawing reads the page again.
void PDPagePurgeDrawingCaches(PDPage page);
// Drops the drawings of cached pages that nothing else holds and frees the idle records; 1 when
// a drop freed a drawing record. Does nothing while the document's page records are torn down.
// The page layer's PDDocFlushUnusedPages and PDPageDropDrawState come here once installed.
ASBool PDDocPurgePages(PDDoc doc);
// Document tear-down: frees every page record with further purges of the document held off.
void PDDocFreePageRecords(PDDoc doc);
// Whether the document's page records are being torn down.
ASBool PDDocPurgeInProgress(PDDoc doc);
// Test support: sets or clears the tear-down mark of a document.
void PDDocSetPurgeInProgress(PDDoc doc, ASBool on);
// Purges page drawings and cached streams of open documents until bytesWanted were freed; the
// bytes freed as the available memory shows them.
ASSize PurgeOpenDocs(ASSize bytesWanted);
// The purge procedures (registered at 150 and 140 by the core start).
ASInt32 PurgeOpenDocsProc(ASSize bytesWanted, void* clientData);
ASInt32 PurgeType3ContentProc(ASSize bytesWanted, void* clientData);

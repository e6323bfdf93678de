// The page drops, page purge and page-record tear-down belong to the drawing layer, which keeps
// the rules for drawing records in use; it installs them here when it starts. Until then the page
// cache's own forms serve (no drawing records exist without that layer).
#pragma once

#include "document/pd_page.h"

struct PDPagePurgeProcs {
  ASBool (*dropDrawing)(PDPage page);
  ASBool (*purgePages)(PDDoc doc);
  void (*freePageRecords)(PDDoc doc);
};
// Process-wide; null restores the unfilled table.
void PDPageSetPurgeProcs(const PDPagePurgeProcs* procs);

// PDDocFlushUnusedPages (pd_page.h) answers through purgePages once it is installed: every cached
// page whose drawing record is not shared is flushed, records nobody holds become free.

// Releases a cached page's drawing record, its change flags kept; 1 when this freed the record.
ASBool PDPageDropDrawState(PDPage page);
// The document's destruction: its page records go through the drawing layer's release when one
// is installed; whatever that leaves (or fails to free) PDDocFreePageCache frees.
void PDDocReleasePageRecords(PDDoc doc);

// The document-level merges of an insertion that are not built yet (logical
// structure): each leaves the target as the page copy left it.
#include "document/pd_insert_pages_private.h"

void PDInsertCopyStructure(InsertPagesContext*, PDDoc) {}

// The document-level merges of an insertion that are not built yet: each leaves the target as
// the page copy left it.
#include "document/pd_insert_pages_private.h"

void PDInsertCopyOutlines(InsertPagesContext*, PDDoc) {}
void PDInsertCopyThreads(InsertPagesContext*, PDDoc) {}
DestRenameRecord* PDInsertMergeDests(InsertPagesContext*, PDDoc) { return nullptr; }
void PDInsertCopyInfo(PDDoc, PDDoc) {}
void PDInsertCopyStructure(InsertPagesContext*, PDDoc) {}
void PDInsertFixOutlineSE(InsertPagesContext*) {}
void PDInsertRepointDests(InsertPagesContext*) {}
void PDInsertDestRenamesDestroy(DestRenameRecord*) {}

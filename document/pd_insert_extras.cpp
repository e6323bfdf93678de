// The document-level merges of an insertion that are not built yet (named destinations and
// logical structure): each leaves the target as the page copy left it.
#include "document/pd_insert_pages_private.h"

DestRenameRecord* PDInsertMergeDests(InsertPagesContext*, PDDoc) { return nullptr; }
void PDInsertCopyStructure(InsertPagesContext*, PDDoc) {}
void PDInsertRepointDests(InsertPagesContext*) {}
void PDInsertDestRenamesDestroy(DestRenameRecord*) {}

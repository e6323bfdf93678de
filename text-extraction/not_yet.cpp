// Entries of text-extraction capabilities that are not built yet: starts and stops succeed and do
// nothing.
#include "text-extraction/pd_named_registry.h"

void PDNamedRegistryInit() {}
void PDNamedRegistryTerminate() {}

// Per-document entries of the document record's freeing.
#include "document/pd_make_free.h"
void PDDocEncodingRecordRelease(PDDoc) {}
void PDWordFinderDestroy(void*) {}

// No word finder exists yet, so there is no remembered page number to adjust.
#include "document/pd_page.h"
void PDDocWordFindersUpdate(PDDoc, ASInt32, ASInt32, ASInt32, ASErrorCode, ASInt32) {}

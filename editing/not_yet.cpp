// Entries of editing-layer capabilities that are not built yet: starts, stops and notices
// succeed and do nothing.
#include "editing/pde_services.h"

void PDEInit() {}
void PDETerminate() {}
void PDEScratchDocClose() {}
void PDSysFontSetFontSet(void*) {}

// Per-document entry of the document record's freeing.
#include "document/pd_make_free.h"
void PDEDocForget(PDDoc) {}

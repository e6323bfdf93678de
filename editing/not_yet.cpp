// Entries of editing-layer capabilities that are not built yet: starts, stops and notices
// succeed and do nothing.
#include "editing/pde_services.h"

void PDEInit() {}
void PDETerminate() {}
void PDEScratchDocClose() {}
void PDSysFontSetFontSet(void*) {}

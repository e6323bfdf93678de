// What the library frame calls in the content interpreter: per-thread starts and stops, the page
// image cache and the purge procedures of the Type 3 glyph-procedure caches.
#pragma once

#include "support/core/as_memory.h"

void IPMachineInit();
void IPMachineTerminate();
void PerPageCacheInit();
void PerPageCacheTerminate();
void PageContentCacheInit();
void PageContentCacheTerminate();
ASInt32 Type3CachePurgeA(ASSize amount, void* clientData);
ASInt32 Type3CachePurgeB(ASSize amount, void* clientData);
// The thread's print flag: 1 while a print job draws its pages.
void IPSetThreadPrintFlag(ASInt16 flag);
ASInt16 IPGetThreadPrintFlag();

// Fills the imaging slots of the tables of the layers below (the document layer's neighbours,
// the colour state's calculator reader); the core start calls it.
void ImagingFillLowerTables();

// Entries of content-interpreter capabilities that are not built yet: starts, stops and cache
// changes succeed and do nothing; the purge procedures free nothing.
#include "imaging/ip_services.h"

void IPMachineInit() {}
void IPMachineTerminate() {}
void PerPageCacheInit() {}
void PerPageCacheTerminate() {}
void PageContentCacheInit() {}
void PageContentCacheTerminate() {}
void ImageCacheReplace(ASInt32) {}
ASInt32 Type3CachePurgeA(ASSize, void*) { return 0; }
ASInt32 Type3CachePurgeB(ASSize, void*) { return 0; }

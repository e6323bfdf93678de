// Entries of text-extraction capabilities that are not built yet: starts and stops succeed and do
// nothing.
#include "text-extraction/pd_named_registry.h"

void PDNamedRegistryInit() {}
void PDNamedRegistryTerminate() {}

// The thread's annotation handler registry and action handler registry.
#pragma once

#include "support/core/as_containers.h"

struct PDAnnotHandlerRegistryRec {
  ASList* handlers;  // none registered yet
};
struct PDActionHandlerRegistryRec {
  ASList* handlers;
};

// New registries for the core record; End and Terminate unregister every handler and free the
// thread's registry (either may run first; the other then does nothing).
PDAnnotHandlerRegistryRec* PDAnnotHandlerRegistryNew();
void PDAnnotHandlerRegistryEnd();
void PDAnnotHandlerRegistryTerminate();
PDActionHandlerRegistryRec* PDActionHandlerRegistryNew();
void PDActionHandlerRegistryEnd();
void PDActionHandlerRegistryTerminate();

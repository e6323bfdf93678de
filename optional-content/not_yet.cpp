// Entries of optional-content capabilities that are not built yet: starts and stops succeed and
// do nothing.
#include "optional-content/pd_oc_services.h"

void PDPageArtworkInit() {}
void PDOCTerminate() {}
void POSBindStatics() {}

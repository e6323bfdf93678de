// Entries of optional-content capabilities that are not built yet: starts and stops succeed and
// do nothing; queries whose answer the caller needs raise 0x40000001.
#include "optional-content/pd_oc_context.h"
#include "optional-content/pd_oc_services.h"
#include "support/core/as_errors.h"

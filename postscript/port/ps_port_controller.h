// What the print port reaches through its job's controller: the job's colour-space id cache and
// its process-colour word (bits 1 Black, 2 Cyan, 4 Magenta, 8 Yellow). The job fills these when
// it starts; until then the port has no cache (0x40000001) and marks no plates.
#pragma once

#include <cstdint>

#include "support/core/as_types.h"

class IDcache;
class _t_PDPrintController;

struct PSPortControllerProcs {
  IDcache* (*idCache)(_t_PDPrintController* controller);
  ASUns16* (*processColors)(_t_PDPrintController* controller);
};

// The table must outlive its use; null empties it.
void PSPortSetControllerProcs(const PSPortControllerProcs* procs);
// Raises 0x40000001 when the controller or its cache cannot be reached.
IDcache& PSControllerIDcache(_t_PDPrintController* controller);
// Null when the controller or its word cannot be reached.
ASUns16* PSControllerProcessColors(_t_PDPrintController* controller);

// The stamping entries of the library's function tables.
#pragma once

#include "support/core/as_functable.h"

ASFuncTableProc PDArtworkPDModelEntry(ASUns32 selector);
ASFuncTableProc PDArtworkCoreToolEntry(ASUns32 selector);

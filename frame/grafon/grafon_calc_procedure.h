// Procedure trees of calculator functions built by the library (library allocator blocks).
#pragma once

#include "platform/grafon/grafon.h"

// Frees a procedure, its element array and every nested procedure; null is ignored.
void CalculatorFreeProcedure(GrafonCalcProcedure* procedure);

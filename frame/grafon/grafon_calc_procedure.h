// Procedure trees of calculator functions built by the library (library allocator blocks).
#pragma once

#include "platform/grafon/grafon.h"

// The operator names in the graphics manager's numbering of a procedure's operator elements.
constexpr int32_t kCalculatorOperatorCount = 40;
extern const char* const kCalculatorOperatorNames[kCalculatorOperatorCount];

// Frees a procedure, its element array and every nested procedure; null is ignored.
void CalculatorFreeProcedure(GrafonCalcProcedure* procedure);

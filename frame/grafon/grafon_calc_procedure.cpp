// Freeing the calculator procedure trees the library builds for the graphics manager.
#include "frame/grafon/grafon_calc_procedure.h"

#include "support/core/as_memory.h"

// Names the calculator operators by number and frees procedure trees. A name's position is its
// operator number, so "add" is 1 and "xor" is 39; "ln" stands after "lt", so sorting the list
// would renumber operators.
const char* const kCalculatorOperatorNames[kCalculatorOperatorCount] = {
    "abs",    "add",   "and", "atan", "bitshift", "ceiling", "copy", "cos", "cvi",      "cvr",
    "div",    "dup",   "eq",  "exch", "exp",      "floor",   "ge",   "gt",  "idiv",     "if",
    "ifelse", "index", "le",  "lt",   "ln",       "log",     "mod",  "mul", "ne",       "neg",
    "not",    "or",    "pop", "roll", "round",    "sin",     "sqrt", "sub", "truncate", "xor"};

void CalculatorFreeProcedure(GrafonCalcProcedure* procedure) {
  if (!procedure) return;
  // Nested procedures go first, while the element array holding their pointers still exists; the
  // recursion is as deep as the nesting.
  for (int32_t i = 0; i < procedure->count; ++i)
    if (procedure->elements[i].kind == 3)
      CalculatorFreeProcedure(
          const_cast<GrafonCalcProcedure*>(procedure->elements[i].value.procedure));
  ASFree(procedure->elements);
  ASFree(procedure);
}

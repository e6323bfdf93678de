// Freeing the calculator procedure trees the library builds for the graphics manager.
#include "frame/grafon/grafon_calc_procedure.h"

#include "support/core/as_memory.h"

void CalculatorFreeProcedure(GrafonCalcProcedure* procedure) {
  if (!procedure) return;
  for (int32_t i = 0; i < procedure->count; ++i)
    if (procedure->elements[i].kind == 3)
      CalculatorFreeProcedure(
          const_cast<GrafonCalcProcedure*>(procedure->elements[i].value.procedure));
  ASFree(procedure->elements);
  ASFree(procedure);
}

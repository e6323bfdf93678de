// Spot functions given as calculator program text.
#include "imaging/resources/ie_calc_function.h"
#include "support/streams/as_stm_adaptor.h"

CTesselContainerRef CalculatorSpotFunctionFromText(ASStm stream) {
  if (!stream) ASRaise(kASErrBadParm);
  CalculatorProcedureHolder procedure;
  {
    // The reader lives only in this block, so it is gone before an error is raised.
    const ASIOStm reader = ASIOStmFromASStm(stream, 1);
    procedure.reset(CalculatorParseProcedure(reader));
  }
  if (!procedure) ASRaise(kIEErrBadFunction);
  // Serves twice: two pairs as the domain, the first pair as the range.
  static const float kSquare[4] = {-1.0f, 1.0f, -1.0f, 1.0f};
  CTesselContainerRef function;
  function.InitNewGrafonPCFunction(2, kSquare, 1, kSquare, procedure.get());
  return function;
}

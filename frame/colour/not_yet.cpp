// The content interpreter's calculator-function reader, until that layer builds it: no function.
#include "frame/colour/colour_layer.h"

CTesselContainerRef CalculatorSpotFunctionFromText(ASStm) { return CTesselContainerRef(); }

// What the colour state calls in the content interpreter beyond what that layer declares
// already.  The imaging module defines it (`imaging/resources/ie_calc_spot.cpp`); this module's
// tests link a fake in its place.
#pragma once

#include "frame/binder/tessel_holders.h"
#include "support/streams/as_stm_record.h"

// A calculator function of two inputs over (-1, 1) from a procedure's text read from stream,
// which stands after the procedure's opening brace; empty when none results.
CTesselContainerRef CalculatorSpotFunctionFromText(ASStm stream);

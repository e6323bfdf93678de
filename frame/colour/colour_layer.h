// What the colour state calls in the content interpreter beyond what that layer declares
// already.  Until it is built, `not_yet.cpp` (its own library, `frame_colour_not_yet`) answers
// with its failure value, so tests link fakes in its place.
#pragma once

#include "frame/binder/tessel_holders.h"
#include "support/streams/as_stm_record.h"

// A calculator function of two inputs over (-1, 1) from a procedure's text read from stream,
// which stands after the procedure's opening brace; empty when none results.
CTesselContainerRef CalculatorSpotFunctionFromText(ASStm stream);

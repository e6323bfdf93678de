// The one procedure the colour state needs from the content interpreter above it: the reader of
// a calculator spot function. The imaging layer fills the slot when it starts
// (`CalculatorSpotFunctionFromText`, imaging/resources/ie_calc_spot.cpp); unfilled, a spot
// function given as calculator text reads as none.
#pragma once

#include "frame/binder/tessel_holders.h"
#include "support/streams/as_stm_record.h"

// A calculator function of two inputs over (-1, 1) from a procedure's text read from stream,
// which stands after the procedure's opening brace; empty when none results.
using ColourCalculatorReaderProc = CTesselContainerRef (*)(ASStm stream);
// Process-wide; null empties the slot.
void ColourSetCalculatorReader(ColourCalculatorReaderProc reader);
// The slot's reader over the stream; an empty holder while the slot is empty.
CTesselContainerRef ColourReadCalculatorFunction(ASStm stream);

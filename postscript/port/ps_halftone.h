// Halftones written into the job: the job's default by name, spot-function screens (type 1),
// per-colorant sets (type 5) and threshold arrays (types 6, 10 and 16).
#pragma once

#include "frame/binder/tessel_holders.h"

class Halftone;
class PDPSPrintPortImpl;

constexpr uint32_t kPSErrBadHalftone = 0x20070045;

// The halftone on the operand stack, installed with "sethalftone" when set is given.
// inProcedure says that no data can be read from currentfile where the halftone goes.
void WriteHalftone(const CTesselContainerRef& halftone, bool inProcedure, bool set,
                   PDPSPrintPortImpl* port);
void WriteHalftoneByType(const CTesselContainerRef& halftone, bool inProcedure, bool set,
                         PDPSPrintPortImpl* port);
// The resource's writer: a reference when the page resource tree defined it, else inline.
void PSEmitHalftoneResource(Halftone& resource, bool inProcedure, bool set,
                            PDPSPrintPortImpl* port);
// True when the halftone is written as the job's _defaulthalftone: none, the named default, or a
// type the language level cannot take.
bool IsDefaultHalftone(const CTesselContainerRef& halftone, PDPSPrintPortImpl* port);

// Transfer functions, black generation and undercolour removal into the job.
#pragma once

#include "frame/binder/tessel_holders.h"

class PDPSPrintPortImpl;

// A transfer function with category 20; an empty holder is the identity procedure.
void PSWriteTransferFunction(const CTesselContainerRef& function, bool inProcedure,
                             PDPSPrintPortImpl* port);
// Writes the pending black generation and undercolour removal (set by the paint server) before
// a colour; nothing inside a PaintProc or a Type 3 glyph.
void WritePendingBlackGenerationAndUCR(PDPSPrintPortImpl* port);

// Trapping hints at the print port: the block of hint artwork written before an image or a list
// fill whose paint carries a hint object.
#pragma once

#include "frame/binder/tessel_holders.h"

class PDPSPrintPortImpl;

// Writes the hint block for the port's xpImageBox: the artwork of the hint object (a display list
// the flattener attached to the paint) is played into the port with inXPHints set, so its images
// are written as proxies; a printer whose procedure answers false skips the block.
void PSWriteXPHintsBlock(PDPSPrintPortImpl* port, TesselContainer hints);

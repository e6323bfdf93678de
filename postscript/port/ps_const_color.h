// Constant colours at the print port: the colour space and the values written only when they
// changed, CMYK under overprint mode 1 with nzopmsc at level 3, DeviceN values inside a test of
// the device's colorants, and one gray per plate with host separations.
#pragma once

#include "frame/binder/tessel_holders.h"
#include "postscript/port/ps_print_gstate.h"

class PDPSPrintPortImpl;

// Writes what the record's two flags ask for (colour space, values) and clears them; without
// values every component is 0.5.
void WriteConstantColor(PSPaintRec& paint, bool hasValues, PDPSPrintPortImpl* port);
// The host-separation form: one "sg" per plate stream.
void WritePlateColors(PSPaintRec& paint, bool hasValues, PDPSPrintPortImpl* port);
// "[names] knownColorants? \n{ spot values }{ all values } ifelse " for a DeviceN space whose
// colorants include "None".
void WriteDeviceNValues(const CTesselContainerRef& colorSpace, PDPSPrintPortImpl* port,
                        const float* values);
// Makes the space of a sampled image current, with its initial colour.
void SetImageMaskColor(PDPSPrintPortImpl* port, const CTesselContainerRef& colorSpace);
// "0 sg\n", black recorded as painted (the job's plates, or every host plate).
void WriteBlack(PDPSPrintPortImpl* port);

// Written by the halftone emitters before a colour: pending black generation and undercolour
// removal.
void WritePendingBlackGenerationAndUCR(PDPSPrintPortImpl* port);

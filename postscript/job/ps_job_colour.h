// The job's colour profiles and working spaces.
#pragma once

#include "frame/binder/tessel_holders.h"
#include "postscript/job/pd_print_params.h"
#include "support/core/as_types.h"

struct _t_PDDoc;
using PDDoc = _t_PDDoc*;

// A graphics-manager colour space of the ICC profile file at a device-independent path; raises
// 0x40000001 when the file cannot be read, the profile not made, or its component count is not
// requiredComponents (0: any).
CTesselContainerRef PSJobProfileSpace(const char* diPath, ASInt32 intent,
                                      ASInt32 requiredComponents);
// Makes the RGB, CMYK and gray profile spaces of the parameters the thread's working spaces, the
// output profile's space *outputSpace, and copies the colour switches; raises 0x40000001.
void PSJobSetUpProfiles(const PDPrintParams& params, CTesselContainerRef* outputSpace);
// With useDocumentProfile, the document's output-intent profile becomes *outputSpace when it has
// one; raises 0x40000001 when no space can be made of it.
void PSJobApplyDocumentProfile(PDDoc doc, const PDPrintParams& params,
                               CTesselContainerRef* outputSpace);
// Empties the thread's working spaces, the switches and *outputSpace.
void PSJobResetProfiles(CTesselContainerRef* outputSpace);

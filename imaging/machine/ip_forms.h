// The print port's own rendering of form XObjects, as form execution asks it.
#pragma once

#include <cstdint>

#include "platform/tessel/tessel.h"

// The print port emits the form (a Form resource) itself when it can: it then sets the byte
// that handled points to, and the machine skips the form's content.
using PDPSPortDoFormXObjectProc = TesselErr (*)(TesselContainer port, intptr_t form,
                                                intptr_t handled);

struct IPExecContext;
// Gives the machine back the optional-content context that a reference form's target page put
// aside while the context ran; nothing for any other context.
void IPRestoreOCContext(IPExecContext* context);

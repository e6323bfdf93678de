// The job's holder of its print port and the one-line calls the job makes on it.
#pragma once

#include "postscript/job/pd_print_controller.h"

// The served "NewPDPSPrintPort" procedure: a new print port container, owned by the caller.
using NewPDPSPrintPortProc = TesselContainer (*)(CPDResTree* resTree, PDPrintClient* client,
                                                 PDPrintController controller);

// Calls of one procedure of the port's table with the held port; nothing when the holder is
// empty or the slot unfilled.
void PSPortCallFloats(const PSPrintPortRef& port, uint32_t slot, float a, float b);
void PSPortCallDoubles(const PSPrintPortRef& port, uint32_t slot, double a, double b);
void PSPortCallByte(const PSPrintPortRef& port, uint32_t slot, ASUns8 flag);
void PSPortCallInt(const PSPrintPortRef& port, uint32_t slot, ASInt32 value);
// The procedure's returned binder error becomes the thread's pending one.
void PSPortCallNoteError(const PSPrintPortRef& port, uint32_t slot);

// The thread's print flag of the imaging layer: set while a PostScript job draws pages.
#include "imaging/ip_services.h"

namespace {

thread_local ASInt16 gThreadPrintFlag = 0;

}  // namespace

void IPSetThreadPrintFlag(ASInt16 flag) { gThreadPrintFlag = flag; }
ASInt16 IPGetThreadPrintFlag() { return gThreadPrintFlag; }

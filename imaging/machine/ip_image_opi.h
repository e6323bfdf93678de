// The content machine's OPI bracket around a proxy image or form: opened on the print port itself,
// or, while a job draws a page into a display list made over the print port, kept in the list as
// calls made on the port in their place when the list is replayed.
#pragma once

#include "frame/binder/tessel_holders.h"
#include "imaging/resources/ie_opi.h"

enum IPOPIBracket : ASUns8 {
  kIPOPINone = 0,    // nothing opened: the proxy draws plain
  kIPOPIOnPort = 1,  // the print port opened it
  kIPOPIInList = 2,  // the display list keeps the opening; its replay decides
};

// Opens the bracket for the OPI resource on the port; kIPOPINone when the port is neither a print
// port nor a display list over one, or the print port declined.
IPOPIBracket IPStartOPI(const CTesselContainerRef& port, const Resource<OPI>& opi);
// Closes what IPStartOPI opened (nothing for kIPOPINone).
void IPEndOPI(const CTesselContainerRef& port, const Resource<OPI>& opi, IPOPIBracket how);
// True when the port is a display list made over a print port.
bool IPListOverPrintPort(const CTesselContainerRef& port);

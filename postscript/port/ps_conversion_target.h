// The output colour-space choice: for a colour space about to be written, whether its colours
// are converted on the host, into which space, and with which space they are written.
#pragma once

#include <cstdint>

#include "frame/binder/tessel_holders.h"

class PDPSPrintPortImpl;

// What the choice asks of the page besides the port. Without a record: the blending space of the
// port's content machine, no duotone. The job's own output space comes from the port's controller.
struct PSConversionContext {
  CTesselContainerRef blending;  // the space the page's groups blend in
  bool duotone = false;          // an Indexed space whose resource is a duotone
};

// Fills the space converted into and the space delivered (written), and whether to convert; the
// result can be 1 only when a spot space is converted for the flattener.
uint8_t PSImageConversionTarget(const CTesselContainerRef& colorSpace,
                                CTesselContainerRef& conversion, CTesselContainerRef& delivered,
                                uint8_t& convert, PDPSPrintPortImpl* port,
                                const PSConversionContext* context = nullptr);
// The space of the same kind without a profile: gray, RGB and CMYK spaces become base spaces;
// Separation and Indexed spaces over one are rebuilt over its base space; others stay as they are.
CTesselContainerRef DeviceEquivalentSpace(const CTesselContainerRef& colorSpace);
// The target of a spot space: its alternate (its device equivalent with flag set), or the working
// space of the alternate's family when the alternate has no profile.
void SpotConversionTarget(const CTesselContainerRef& colorSpace, CTesselContainerRef& conversion,
                          CTesselContainerRef& delivered, bool flag, PDPSPrintPortImpl* port);

// The start and stop entries of the outside libraries, and the seam through which tests log them.
#include <atomic>

#include "frame/lifecycle/frame_lifecycle.h"
#include "platform/blitra/blitra.h"
#include "platform/grafon/grafon.h"
#include "platform/hueko/hueko.h"
#include "platform/kernova/kernova.h"
#include "platform/tessel/tessel_utils.h"

namespace {

constexpr FrameOutsideLibs kOwn = {
    &TesselStartBinder, &TesselStopBinder, &HuekoStart,   &HuekoStop,
    &GrafonStart,       &GrafonStop,       &BlitraStart,  &BlitraStop,
    &TesselUtilsStart,  &TesselUtilsStop,  &KernovaStart, &KernovaStop,
};

std::atomic<const FrameOutsideLibs*> gInstalled{nullptr};

}  // namespace

const FrameOutsideLibs& FrameOutsideLibsDefault() { return kOwn; }

void FrameOutsideLibsInstall(const FrameOutsideLibs* libs) { gInstalled.store(libs); }

// The entries in force.
const FrameOutsideLibs& FrameOutsideLibsCurrent() {
  const FrameOutsideLibs* libs = gInstalled.load();
  return libs ? *libs : kOwn;
}

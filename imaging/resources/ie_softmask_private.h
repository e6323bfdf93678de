// The soft-mask builder's colour-space step, kept apart from the form resource's header.
#pragma once

#include <vector>

#include "frame/binder/tessel_holders.h"
#include "imaging/ie_resource.h"

struct IESoftMaskSpace {
  Resource<ColorSpace> space;    // the group's CS, empty when it names none
  CTesselContainerRef object;    // its graphics-manager space
  std::vector<float> backdrop;   // luminosity masks: one value per component (room for 32)
};

// Builds the group's CS, if any; a luminosity mask must have one and gets its backdrop from the
// mask's BC (raising 0x20010018 for the wrong count) or the space's initial colour.
void IESoftMaskReadSpace(CosObj group, CosObj mask, bool luminosity, IESoftMaskSpace& out);

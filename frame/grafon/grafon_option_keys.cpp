// Colour-conversion option keys.
#include "frame/grafon/grafon_option_keys.h"

#include <new>

namespace Tessel_NT_MT {

// Turns the option names into binder atoms and gives them up again. Initialize builds atom i from
// kNames[i], so Key(i) depends on the order of this array. Terminate is for a live binder, Abandon
// for one that is gone.
const char* const Grafon_CCO_keys::kNames[kCount] = {
    "GrafonCCODefaultGrayProfile",
    "GrafonCCODefaultLabProfile",
    "GrafonCCODefaultRGBProfile",
    "GrafonCCODefaultCMYKProfile",
    "GrafonCCOPromoteDeviceGrayToSeparationBlack",
    "GrafonCCOPromoteDeviceNUndefinedColorants",
    "GrafonCCOPromoteDeviceNUndefinedProcess",
    "GrafonCCOPromoteSpotOnlyToNChannel",
    "GrafonCCOUseNewellBlending",
    "GrafonCCOProfilePolicy",
    "GrafonCCODICProfilePolicy",
    "GrafonCCODisableSameCsColorConv",
    "GrafonCCOFastColorTransform",
    "GrafonCCOOPPMixingRenderIntent",
    "GrafonCCOOPPMixingBPC",
    "GrafonCCOPreserveBlack",
    "GrafonCCOInkList",
};

// The member atoms are destroyed after this body runs, so they must already be empty by then.
Grafon_CCO_keys::~Grafon_CCO_keys() { Abandon(); }

bool Grafon_CCO_keys::Initialize() {
  for (uint32_t i = 0; i < kCount; ++i) keys_[i] = CTesselStringAtom(kNames[i]);
  return true;
}

void Grafon_CCO_keys::Terminate() {
  for (CTesselStringAtom& key : keys_) key = CTesselStringAtom();
}

void Grafon_CCO_keys::Abandon() {
  // The atoms are forgotten, not released: their binder is gone.
  for (CTesselStringAtom& key : keys_) new (&key) CTesselStringAtom();
}

}  // namespace Tessel_NT_MT

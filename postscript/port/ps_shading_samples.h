// Colour samples of smooth shadings for printers below language level 3: the ramp dictionary that
// the procset's GenStrips and RadialShade read, their call line, and the 64 x 64 grid of a
// function-based shading drawn as an image. Colours are converted on the host when the output
// choice asks for it, and written once per host plate when the port has plates.
#pragma once

#include <cstdint>

#include "frame/binder/tessel_holders.h"
#include "postscript/port/ps_emit_routines.h"

class PDPSPrintPortImpl;

constexpr int32_t kPSRampSamples = 256;
constexpr int32_t kPSFunctionGrid = 64;
// Plate kinds of a shading: the plate paints with it, or is knocked out; others are left alone.
enum : int32_t { kPSPlatePaints = 1, kPSPlateKnockedOut = 2 };

// The component of the space that feeds the plate: a process plate's index (0 for gray without
// conversion), else the position of the plate's colorant among the space's; -1 when absent.
int32_t PSColorantIndex(const CTesselContainerRef& colorSpace, bool converting,
                        const PSPlateEntry& plate);

// The ramp dictionary: 256 samples per component from t0 (inclusive) to t1 (exclusive).
// plateKinds (one per plate of the port, or null) selects the one-component ramps of host plates.
void PSWriteShadingRamp(PDPSPrintPortImpl* port, const CTesselContainerRef& space,
                        const CTesselContainerRef& target, bool converting,
                        const CTesselContainerRef& functions, float t0, float t1,
                        const int32_t* plateKinds, bool defaults);
// "\n", the coordinates, "[ box ] ext0 ext1 [background]\n procedure\n".
void PSWriteShadingCall(const CTesselContainerRef& space, const CTesselContainerRef& target,
                        bool converting, const int32_t* plateKinds, const float* box,
                        const float* background, const float* coords, const uint8_t* extend,
                        const char* procedure, PDPSPrintPortImpl* port, bool defaults,
                        int32_t coordCount);
// The 64 x 64 samples over domain {x0, x1, y0, y1}, rows outermost, as one string.
void PSWriteFunctionShadingSamples(const CTesselContainerRef& space,
                                   const CTesselContainerRef& functions, bool converting,
                                   const CTesselContainerRef& target, const float* domain,
                                   PDPSPrintPortImpl* port, bool defaults);

// ---- Helpers the shading writers share ----
// A shading's function list: one function with every output, or one function per component.
class PSShadingFunctions {
 public:
  explicit PSShadingFunctions(const CTesselContainerRef& list);
  bool Empty() const { return count_ == 0; }
  int32_t Count() const { return count_; }
  const CTesselContainerRef& Nth(int32_t i) const { return functions_[i]; }
  // The colour at the input; components that a failed evaluation leaves are 0 (the error noted).
  void Evaluate(const float* in, float* out, int32_t components) const;

 private:
  CTesselContainerRef functions_[32];
  int32_t outputs_[32] = {};
  int32_t count_ = 0;
};
// One function applied; false (the error noted, outputs zero) when it failed.
bool PSApplyShadingFunction(const CTesselContainerRef& function, const float* in, float* out,
                            int32_t outputs);
// One colour converted under the port's options (with defaults when asked); a failure is noted as
// the pending binder error and leaves zeros.
void PSShadingConvert(const CTesselContainerRef& from, const float* values,
                      const CTesselContainerRef& to, float* out, PDPSPrintPortImpl* port,
                      bool defaults);
// The byte of v in [min, max], truncated.
uint8_t PSShadingByte(double v, double min, double max);

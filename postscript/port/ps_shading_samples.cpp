// Ramps, call lines and image samples of emulated shadings.
#include "postscript/port/ps_shading_samples.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "frame/binder/tessel_binding.h"
#include "frame/binder/tessel_catalogue.h"
#include "frame/binder/tessel_error.h"
#include "frame/grafon/grafon_slots.h"
#include "frame/grafon/grafon_tables.h"
#include "platform/grafon/grafon.h"
#include "postscript/port/ps_color_space.h"
#include "postscript/port/ps_function.h"
#include "postscript/port/ps_print_port.h"
#include "postscript/port/ps_writers.h"
#include "support/core/as_errors.h"

namespace {

// Turns the colours of smooth shadings into PostScript text: sampled ramps, procedure call lines
// and a square grid of samples. Each writer first builds a Delivery, which settles the written
// space, its component count and its ranges. The ramp and grid writers then evaluate the function
// list at each point, pass the colour through Deliver and reduce every component to a byte. With
// plates and plate kinds, the ramp and call writers repeat their text on each marked plate's
// stream with a single component. The constant here sizes the fixed colour arrays, so component
// counts are clamped to it before use.
constexpr int32_t kMax = 32;
using GetNthProc = TesselContainer (*)(TesselContainer list, int32_t index);

double D(float v) { return static_cast<double>(v); }

template <class... A>
void Out(PDPSPrintPortImpl* port, const char* format, A... args) {
  port->printf(port->stream, format, args...);
}

// Clamping keeps loops and copies over a colour inside the arrays of kMax floats, whatever count
// the space reports.
int32_t Components(const CTesselContainerRef& space) {
  return std::clamp(PSColorSpaceComponents(space), 0, kMax);
}

// How colours of the shading reach the output: the space whose components are written, its
// ranges, and whether a DeviceN colour goes through its tint transform first (below level 3 a
// DeviceN space is written as its alternate).
struct Delivery {
  CTesselContainerRef space;  // the shading's space
  CTesselContainerRef target;
  // Set only when conversion was asked for and a target exists; without a target the colours go
  // out unconverted.
  bool converting = false;
  bool defaults = false;
  bool tint = false;
  CTesselContainerRef tintTransform;
  int32_t sourceCount = 0;
  int32_t count = 0;  // components written
  float ranges[2 * kMax] = {};

  // The ranges must describe the values Deliver writes, so they come from the target when
  // converting, from the alternate for a DeviceN space with a tint transform, and from the space
  // itself otherwise. For two colorants over a four-component alternate, sourceCount is 2, count
  // is 4 and ranges holds four pairs.
  Delivery(const CTesselContainerRef& s, const CTesselContainerRef& t, bool convert, bool d)
      : space(s), target(t), converting(convert && !t.Empty()), defaults(d) {
    if (space.Empty()) ASRaise(kASErrNoMemory);
    sourceCount = Components(space);
    const CTesselContainerRef* ranged = &space;
    CTesselContainerRef alternate;
    if (converting) {
      ranged = &target;
    } else if (PSColorSpaceFamily(space) == kPSFamilyDeviceN) {
      alternate = PSColorSpaceBase(space);
      if (alternate.Empty()) ASRaise(kASErrNoMemory);
      space.ColorSpaceGetTintTransform(tintTransform);
      tint = !tintTransform.Empty();
      if (tint) ranged = &alternate;
    }
    count = Components(*ranged);
    PSDefaultDecodePairs(ranges, *ranged);
  }
  // The written components of a colour of the shading's space.
  void Deliver(const float* color, float* out, PDPSPrintPortImpl* port) const {
    // Conversion takes precedence over the tint transform. PSShadingConvert fills kMax floats, so
    // out must have that much room even when count is smaller. In the plain copy, count equals
    // sourceCount because both come from the same space.
    if (converting)
      PSShadingConvert(space, color, target, out, port, defaults);
    else if (tint)
      PSApplyShadingFunction(tintTransform, color, out, count);
    else
      std::copy(color, color + count, out);
  }
  // Unconverted gray already has the sense of a plate's gray raster, so the plate writers copy it
  // as it is and invert the other components.
  bool Gray() const { return !converting && PSColorSpaceFamily(space) == kPSFamilyGray; }
  const CTesselContainerRef& PlateSpace() const { return converting ? target : space; }
};

// Runs fn with the port writing to each plate whose kind is 1 or 2.
template <class Fn>
void ForEachMarkedPlate(PDPSPrintPortImpl* port, const int32_t* kinds, Fn fn) {
  // The kinds run parallel to the plate entries, so the array needs one value for each plate.
  // Plates without a stream are skipped even when marked.
  const PSPlateList* plates = port->plates;
  if (!plates || !kinds) return;
  const PSStreamSwitch back(port);
  for (int32_t i = 0; i < plates->count; ++i) {
    const PSPlateEntry& plate = plates->entries[i];
    if ((kinds[i] != kPSPlatePaints && kinds[i] != kPSPlateKnockedOut) || !plate.stream) continue;
    port->stream = plate.stream;
    fn(plate, kinds[i]);
  }
}

// One component's samples: the byte when all are equal, else one string.
void WriteSamples(const uint8_t* bytes, int32_t count, PDPSPrintPortImpl* port) {
  // The reader of the ramp must accept either an integer or a string for each component: 256
  // samples of 255 become just 255. The count must be at least 1, since the first byte is read in
  // the equal case.
  if (std::all_of(bytes, bytes + count, [&](uint8_t b) { return b == bytes[0]; })) {
    Out(port, "%d\n", static_cast<int32_t>(bytes[0]));
    return;
  }
  ASCIIstringWriter writer(port->stream, port->Params().allowBinary != 0, port->level);
  writer.Write(bytes, count);
  writer.Close();
  Out(port, "\n");
}

}  // namespace

// A missing procedure or a count outside 1 to 32 leaves the list empty rather than raising; the
// ramp and grid writers test Empty and raise themselves. A null function inside a list of valid
// length raises here.
PSShadingFunctions::PSShadingFunctions(const CTesselContainerRef& list) {
  if (list.Empty() || !list.Procs()) return;
  auto count = TesselSlot<GrafonGetIntProc>(list.Procs(), GrafonFunctionListSlot::GetNumFunctions);
  auto nth = TesselSlot<GetNthProc>(list.Procs(), GrafonFunctionListSlot::GetNthFunction);
  const int32_t k = count && nth ? count(list.Get()) : 0;
  if (k < 1 || k > kMax) return;
  for (int32_t i = 0; i < k; ++i) {
    functions_[i].InitGrafonFunction(nth(list.Get(), i));
    if (functions_[i].Empty()) ASRaise(kPSErrBadFunction);
    auto outputs =
        TesselSlot<GrafonGetIntProc>(functions_[i].Procs(), GrafonFunctionSlot::GetDimOut);
    // A function that cannot tell its output count gets 0, so evaluating it yields zeros.
    outputs_[i] = outputs ? std::clamp(outputs(functions_[i].Get()), 0, kMax) : 0;
  }
  count_ = k;
}

// A lone function supplies all components at once, while in a longer list function i supplies
// component i through its first output. Surplus functions are ignored and components without a
// function stay 0: three functions for four components leave out[3] at 0.
void PSShadingFunctions::Evaluate(const float* in, float* out, int32_t components) const {
  std::fill(out, out + components, 0.0f);
  if (count_ == 1) {
    // The function may have more outputs than the caller's array has components, so it writes to a
    // full-size array and only the requested part is copied.
    float all[kMax] = {};
    PSApplyShadingFunction(functions_[0], in, all, outputs_[0]);
    std::copy(all, all + std::min(components, kMax), out);
    return;
  }
  for (int32_t i = 0; i < count_ && i < components; ++i) {
    float one[kMax] = {};
    PSApplyShadingFunction(functions_[i], in, one, outputs_[i]);
    out[i] = one[0];
  }
}

// The function writes to a local array that is copied only on success, so a failure halfway leaves
// zeros in out and not a partial colour.
bool PSApplyShadingFunction(const CTesselContainerRef& function, const float* in, float* out,
                            int32_t outputs) {
  std::fill(out, out + std::clamp(outputs, 0, kMax), 0.0f);
  auto apply = function.Empty() ? nullptr
                                : TesselSlot<GrafonFunctionApplyFunctionProc>(
                                      function.Procs(), GrafonFunctionSlot::ApplyFunction);
  if (!apply) return false;
  float result[kMax] = {};
  // The error is noted and not raised, so a ramp or grid continues past a point that cannot be
  // evaluated.
  if (TesselErr error = apply(function.Get(), in, result)) {
    TesselErrorNote(error);
    return false;
  }
  std::copy(result, result + std::clamp(outputs, 0, kMax), out);
  return true;
}

// The caller's array must hold kMax floats whatever the target's component count, since both the
// clearing and the final copy cover that many.
void PSShadingConvert(const CTesselContainerRef& from, const float* values,
                      const CTesselContainerRef& to, float* out, PDPSPrintPortImpl* port,
                      bool defaults) {
  std::fill(out, out + kMax, 0.0f);
  auto convert = from.Empty() ? nullptr
                              : TesselSlot<GrafonColorSpaceConvertOneColorProc>(
                                    from.Procs(), GrafonColorSpaceSlot::ConvertOneColor);
  if (!convert || to.Empty()) return;
  const GrafonDictionaryRef options =
      defaults ? PSColorOptionsWithDefaults(port->colorOptions, port) : port->colorOptions;
  float result[kMax] = {};
  if (TesselErr error = convert(from.Get(), values, to.Get(), result, options.Get())) {
    TesselErrorNote(error);
    return;
  }
  std::copy(result, result + kMax, out);
}

// The negated test also sends NaN to 0. When max does not exceed min, one of the two early returns
// is taken, so the division never sees a zero width. In [0, 1], 0.5 gives 127.5 and is written as
// 127.
uint8_t PSShadingByte(double v, double min, double max) {
  if (!(v > min)) return 0;
  if (v >= max) return 255;
  const double b = (v - min) * 255.0 / (max - min);
  return static_cast<uint8_t>(std::clamp(b, 0.0, 255.0));
}

// Separation and DeviceN spaces are matched by colorant name even for process plates; other spaces
// use the process index directly. That index is not checked against the component count here, so
// callers must do so.
int32_t PSColorantIndex(const CTesselContainerRef& space, bool converting,
                        const PSPlateEntry& plate) {
  const int32_t family = PSColorSpaceFamily(space);
  // The signed cast makes a low byte of 0xFF read as -1, the mark of a plate that is not a process
  // plate.
  const int32_t process = static_cast<int8_t>(plate.kind);
  if (family != kPSFamilySeparation && family != kPSFamilyDeviceN && process != -1)
    return family == kPSFamilyGray && !converting ? 0 : process;
  const int32_t n = Components(space);
  for (int32_t i = 0; i < n; ++i) {
    const char* name = PSColorSpaceColorant(space, i);
    if (name && ASAtomFromString(name) == plate.colorant) return i;
  }
  return -1;
}

void PSWriteShadingRamp(PDPSPrintPortImpl* port, const CTesselContainerRef& space,
                        const CTesselContainerRef& target, bool converting,
                        const CTesselContainerRef& functions, float t0, float t1,
                        const int32_t* plateKinds, bool defaults) {
  const Delivery delivery(space, target, converting, defaults);
  const PSShadingFunctions list(functions);
  if (list.Empty()) ASRaise(kASErrNoMemory);
  const int32_t n = delivery.count;
  // Component-major: 256 bytes of component 0, then of component 1 ...
  std::vector<uint8_t> bytes(static_cast<size_t>(n) * kPSRampSamples);
  // The factor is 1/256, so the last sample falls one step short of t1: from 0 to 1 it is taken at
  // 0.99609375.
  const double dt = (double(t1) - double(t0)) * 0.00390625;
  // Each point is evaluated once for all components, but its bytes are stored 256 apart so that
  // each component can later be written as one run.
  for (int32_t k = 0; k < kPSRampSamples; ++k) {
    const float t = static_cast<float>(double(t0) + k * dt);
    float color[kMax], out[kMax] = {};
    list.Evaluate(&t, color, delivery.sourceCount);
    delivery.Deliver(color, out, port);
    for (int32_t j = 0; j < n; ++j)
      bytes[size_t(j) * kPSRampSamples + k] =
          PSShadingByte(out[j], delivery.ranges[2 * j], delivery.ranges[2 * j + 1]);
  }
  const char* head = "10 dict dup begin\n/NumSamples %d def\n/NumComp %d def\n/Scaling [";
  if (!port->plates || !plateKinds) {
    Out(port, head, kPSRampSamples, n);
    for (int32_t j = 0; j < n; ++j) {
      // The pair is a scale and an offset that undo PSShadingByte, up to its truncation. For the
      // range [-100, 155] it is 1 and -100, so byte 100 stands for 0.
      const double lo = delivery.ranges[2 * j], hi = delivery.ranges[2 * j + 1];
      Out(port, "[ %F %F ] ", (hi - lo) / 255.0, lo);
    }
    Out(port, "] def\n/Samples [\n");
    for (int32_t j = 0; j < n; ++j)
      WriteSamples(bytes.data() + size_t(j) * kPSRampSamples, kPSRampSamples, port);
    Out(port, "] def\nend\n");
    return;
  }
  ForEachMarkedPlate(port, plateKinds, [&](const PSPlateEntry& plate, int32_t kind) {
    std::array<uint8_t, kPSRampSamples> samples;
    Out(port, "10 dict dup begin\n/NumSamples %d def\n/NumComp 1 def\n/Scaling [", kPSRampSamples);
    const int32_t m = kind == kPSPlatePaints
                          ? PSColorantIndex(delivery.PlateSpace(), delivery.converting, plate)
                          : -1;
    // The index can be -1 or lie beyond the written components, and both cases must fall to the
    // constant ramp below. Ink components are inverted into gray: 0.2 of ink in [0, 1] is byte 51
    // and becomes 204.
    if (kind == kPSPlatePaints && m >= 0 && m < n) {
      const double lo = delivery.ranges[2 * m], hi = delivery.ranges[2 * m + 1];
      Out(port, "[ %F %F ] ] def\n/Samples [\n", (hi - lo) / 255.0, lo);
      const uint8_t* own = bytes.data() + size_t(m) * kPSRampSamples;
      if (delivery.Gray())
        std::copy(own, own + kPSRampSamples, samples.begin());
      else
        std::transform(own, own + kPSRampSamples, samples.begin(),
                       [](uint8_t v) { return static_cast<uint8_t>(255 - v); });
    } else {
      // Knocked out, or a painting plate whose colorant the space lacks: no ink.
      Out(port, " [ 1 1 ] ] def\n/Samples [\n");
      // Equal samples make WriteSamples emit the number 255 instead of a string.
      samples.fill(255);
    }
    WriteSamples(samples.data(), kPSRampSamples, port);
    Out(port, "] def\nend\n");
  });
}

void PSWriteShadingCall(const CTesselContainerRef& space, const CTesselContainerRef& target,
                        bool converting, const int32_t* plateKinds, const float* box,
                        const float* background, const float* coords, const uint8_t* extend,
                        const char* procedure, PDPSPrintPortImpl* port, bool defaults,
                        int32_t coordCount) {
  const Delivery delivery(space, target, converting, defaults);
  float delivered[kMax] = {};
  // The background is converted once, before any stream switch, and every plate then picks its
  // component from the same result.
  if (background) delivery.Deliver(background, delivered, port);
  // A missing box still writes its brackets, so the operands keep their number and order for the
  // procedure. The extend array must hold two entries.
  auto head = [&] {
    Out(port, "\n");
    for (int32_t i = 0; i < coordCount; ++i) Out(port, "%F ", D(coords[i]));
    Out(port, "[ ");
    if (box) Out(port, "%F %F %F %F ", D(box[0]), D(box[1]), D(box[2]), D(box[3]));
    Out(port, "] %s %s [", PSBoolName(extend[0]), PSBoolName(extend[1]));
  };
  auto tail = [&] { Out(port, "]\n %s\n", procedure); };
  if (!port->plates || !plateKinds) {
    head();
    if (background)
      for (int32_t j = 0; j < delivery.count; ++j) Out(port, "%F ", D(delivered[j]));
    tail();
    return;
  }
  ForEachMarkedPlate(port, plateKinds, [&](const PSPlateEntry& plate, int32_t kind) {
    head();
    // Without a background the brackets stay empty on every plate. With one, a plate gets exactly
    // one gray value: 1 when no component feeds it, the value itself for unconverted gray, else
    // its complement, so 0.3 of ink is written as 0.7.
    if (background) {
      const int32_t m = kind == kPSPlatePaints
                            ? PSColorantIndex(delivery.PlateSpace(), delivery.converting, plate)
                            : -1;
      if (m < 0 || m >= delivery.count)
        Out(port, "1 ");
      else
        Out(port, "%F ", delivery.Gray() ? D(delivered[m]) : 1.0 - D(delivered[m]));
    }
    tail();
  });
}

void PSWriteFunctionShadingSamples(const CTesselContainerRef& space,
                                   const CTesselContainerRef& functions, bool converting,
                                   const CTesselContainerRef& target, const float* domain,
                                   PDPSPrintPortImpl* port, bool defaults) {
  const Delivery delivery(space, target, converting, defaults);
  const PSShadingFunctions list(functions);
  if (list.Empty()) ASRaise(kASErrNoMemory);
  const int32_t n = delivery.count;
  std::vector<uint8_t> bytes;
  // The grid takes 4096 bytes per component, 16384 for four; an allocation failure is turned into
  // the port's own error instead of leaving as a C++ exception.
  try {
    bytes.resize(size_t(kPSFunctionGrid) * kPSFunctionGrid * size_t(n));
  } catch (const std::bad_alloc&) {
    ASRaise(kASErrNoMemory);
  }
  const double x0 = domain[0], x1 = domain[1], y0 = domain[2], y1 = domain[3];
  size_t at = 0;
  for (int32_t i = 0; i < kPSFunctionGrid; ++i) {
    for (int32_t j = 0; j < kPSFunctionGrid; ++j) {
      // The factor is 1/64, so the upper edges of the domain are not sampled: over 0 to 1 the last
      // column and row lie at 0.984375. The inner index drives x and the outer one y.
      const float in[2] = {static_cast<float>(x0 + j * (x1 - x0) * 0.015625),
                           static_cast<float>(y0 + i * (y1 - y0) * 0.015625)};
      float color[kMax], out[kMax] = {};
      list.Evaluate(in, color, delivery.sourceCount);
      delivery.Deliver(color, out, port);
      // The components of one point lie side by side here, unlike in the ramp, where each
      // component has its own run.
      for (int32_t c = 0; c < n; ++c)
        bytes[at++] = PSShadingByte(out[c], delivery.ranges[2 * c], delivery.ranges[2 * c + 1]);
    }
  }
  ASCIIstringWriter writer(port->stream, port->Params().allowBinary != 0, port->level);
  writer.Write(bytes.data(), static_cast<int32_t>(bytes.size()));
  writer.Close();
}

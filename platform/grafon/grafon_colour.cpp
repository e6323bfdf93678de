// Colour members of the stand-in: tint transforms and colourants of spot spaces, evaluation of
// sampled and exponential functions, and conversion of one colour through the colour engine.
#include <lcms2.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/grafon/grafon_private.h"
#include "platform/hueko/hueko.h"

namespace grafon {
namespace {

constexpr int32_t kSampled = 0;
constexpr int32_t kExponential = 2;
constexpr int32_t kStitching = 3;
constexpr int32_t kCalculator = 4;
// Multilinear interpolation visits 2^inputs corners.
constexpr int32_t kMaxSampledInputs = 12;
// Also the size of the stack arrays that Convert and ConvertSamplesIn fill, so every count is
// tested against it before anything is written to them.
constexpr int32_t kMaxComponents = 32;

HuekoProfileRef HuekoProfileFromWord(intptr_t word) {
  return static_cast<HuekoProfileRef>(static_cast<uintptr_t>(word));
}

// Null both when there is no object and when it is of another kind, so callers can pass a held
// slot straight in and test once.
Object* Of(TesselContainer c, Kind kind) {
  Object* o = ObjectOf(c);
  return o && o->kind == kind ? o : nullptr;
}

// ---- Colour-space queries ----

TesselContainer SpaceGetTintTransform(TesselContainer c) {
  // A spot space keeps its alternate space in held[0], its tint transform in held[1] and, for
  // DeviceN, the dictionary of names in held[2].
  Object* o = Of(c, Kind::ColorSpace);
  if (!o || (o->info.kind != kSeparation && o->info.kind != kDeviceN)) return nullptr;
  return Of(o->info.held[1], Kind::Function) ? o->info.held[1] : nullptr;
}

// A Separation has one colourant, its own name at index 0. A DeviceN dictionary maps each name to
// its position, so the name is found by searching the values; an index that no entry holds gives
// null.
const char* SpaceGetDeviceNColorant(TesselContainer c, int32_t index) {
  Object* o = Of(c, Kind::ColorSpace);
  if (!o || index < 0) return nullptr;
  if (o->info.kind == kSeparation) return index == 0 ? TesselStringAtomText(o->name) : nullptr;
  if (o->info.kind != kDeviceN) return nullptr;
  Object* names = Of(o->info.held[2], Kind::Dictionary);
  if (!names) return nullptr;
  for (int32_t i = 0; i < names->entryCount; ++i)
    if (names->entries[i].value == index) return TesselStringAtomText(names->entries[i].key);
  return nullptr;
}

// ---- Functions ----

const float* FunctionGetDomain(TesselContainer c) {
  // The pointer leads into the object's own vector, so it holds only while the object lives and
  // its data is not reassigned. It is null when KeepFunctionData stored no domain.
  Object* o = Of(c, Kind::Function);
  return o && !o->D().domain.empty() ? o->D().domain.data() : nullptr;
}
const float* FunctionGetRange(TesselContainer c) {
  Object* o = Of(c, Kind::Function);
  return o && !o->D().range.empty() ? o->D().range.data() : nullptr;
}

// Needs lo <= hi, so callers with pairs that may be reversed order them with min and max first. A
// NaN comes out as NaN because both comparisons are false; FunctionApply and LabToRGB therefore
// test for finite input beforehand.
float Clamp(float v, float lo, float hi) { return std::min(std::max(v, lo), hi); }

// Each output runs from c0 at x = 0 to c1 at x = 1 along x to the power of the exponent. With c0 =
// 0, c1 = 0.8, exponent 2 and x = 0.5 the power is 0.25 and the output 0.2. The number of outputs
// is the length of c0, which KeepFunctionData makes equal to that of c1.
TesselErr ApplyExponential(const Object& o, const float* in, float* out) {
  float x = in[0];
  if (o.D().domain.size() >= 2) x = Clamp(x, o.D().domain[0], o.D().domain[1]);
  const float p = std::pow(x, o.D().exponent);
  for (size_t j = 0; j < o.c0.size(); ++j) {
    float y = o.c0[j] + p * (o.D().c1[j] - o.c0[j]);
    // The range is optional and tested pair by pair: output j is clipped only if its own two
    // bounds are there.
    if (o.D().range.size() >= 2 * (j + 1)) y = Clamp(y, o.D().range[2 * j], o.D().range[2 * j + 1]);
    out[j] = y;
  }
  return nullptr;
}

// The sample at an index of the table, big-endian bits.
bool ReadSample(const Object& o, uint64_t index, double* value) {
  const uint64_t bits = static_cast<uint64_t>(o.D().bitsPerSample);
  // Samples are packed without padding, so a sample may start inside a byte. At 4 bits, index 3
  // starts at bit 12, which is the low half of byte 1.
  const uint64_t first = index * bits;
  // The end is rounded up to whole bytes: bits 12 to 15 need (12 + 4 + 7) / 8 = 2 bytes in the
  // table.
  if ((first + bits + 7) / 8 > o.D().samples.size()) return false;
  uint64_t v = 0;
  for (uint64_t bit = first; bit < first + bits; ++bit)
    v = (v << 1) | ((o.D().samples[bit / 8] >> (7 - bit % 8)) & 1u);
  *value = static_cast<double>(v);
  return true;
}

// The first loop finds, for each input, the grid cell it falls in and how far along the cell it
// lies. The second blends, for each output, the samples at the corners of that cell. A short table
// is noticed only while reading, so outputs before the failing one may already be written.
TesselErr ApplySampled(const Object& o, const float* in, float* out) {
  const int32_t m = static_cast<int32_t>(o.D().size.size());
  const int32_t n = o.info.components;
  const int32_t b = o.D().bitsPerSample;
  // The input limit keeps the three arrays below and the corner shift in bounds; the bit limit
  // matches what the sample scaling expects. A range is required here because it both clips the
  // result and replaces a missing decode array.
  if (m < 1 || m > kMaxSampledInputs || n < 1 || o.D().range.size() < 2 * static_cast<size_t>(n) ||
      b < 1 || b > 32)
    return NewError("sampled function cannot be evaluated", 30);
  int32_t index[kMaxSampledInputs];
  float frac[kMaxSampledInputs];
  uint64_t stride[kMaxSampledInputs];
  uint64_t count = 1;
  for (int32_t i = 0; i < m; ++i) {
    const float d0 = o.D().domain[2 * i], d1 = o.D().domain[2 * i + 1];
    const float x = Clamp(in[i], std::min(d0, d1), std::max(d0, d1));
    const int32_t last = o.D().size[i] - 1;
    const bool encoded = o.D().encode.size() == 2 * static_cast<size_t>(m);
    const float e0 = encoded ? o.D().encode[2 * i] : 0.0f;
    const float e1 = encoded ? o.D().encode[2 * i + 1] : static_cast<float>(last);
    // Maps the input from its domain to a grid position. With domain 0 to 1, five samples and no
    // encode array, 0.6 gives 2.4, so index 2 and fraction 0.4. A domain of zero width takes e0
    // instead of dividing by zero.
    float e = d1 != d0 ? e0 + (x - d0) / (d1 - d0) * (e1 - e0) : e0;
    e = Clamp(e, 0.0f, static_cast<float>(last));
    // The index stops one short of the last sample so that an upper neighbour exists. At position
    // 4 of five samples the index is 3 and the fraction 1, which still yields the last sample.
    index[i] = std::min(static_cast<int32_t>(e), std::max(last - 1, 0));
    frac[i] = last > 0 ? e - static_cast<float>(index[i]) : 0.0f;
    // The first input varies fastest. Sizes 3 and 4 give strides 1 and 3, so grid point (2, 1) is
    // entry 2 + 3 = 5.
    stride[i] = count;
    count *= static_cast<uint64_t>(o.D().size[i]);
  }
  const double maxSample = std::ldexp(1.0, b) - 1.0;
  const bool decoded = o.D().decode.size() == 2 * static_cast<size_t>(n);
  for (int32_t j = 0; j < n; ++j) {
    double sum = 0.0;
    // Bit i of the corner number chooses the upper neighbour along input i. With two inputs,
    // corner 2 takes the lower sample of input 0 and the upper one of input 1, weighted (1 -
    // frac[0]) * frac[1].
    for (uint32_t corner = 0; corner < (1u << m); ++corner) {
      double weight = 1.0;
      uint64_t at = 0;
      for (int32_t i = 0; i < m; ++i) {
        const bool up = (corner >> i) & 1u;
        // An input with a single sample has no upper neighbour. Its fraction is 0, so the lower
        // corner already carries the full weight.
        if (up && o.D().size[i] == 1) {
          weight = 0.0;
          break;
        }
        weight *= up ? frac[i] : 1.0f - frac[i];
        at += static_cast<uint64_t>(index[i] + (up ? 1 : 0)) * stride[i];
      }
      // Skipping these corners also avoids reading samples that do not count, for example when the
      // input lies exactly on a grid point.
      if (weight == 0.0) continue;
      double sample = 0.0;
      // The n outputs of one grid point lie next to each other in the table, so the grid entry is
      // multiplied by n before the output number is added.
      if (!ReadSample(o, at * static_cast<uint64_t>(n) + static_cast<uint64_t>(j), &sample))
        return NewError("sample table too short", 31);
      sum += weight * sample;
    }
    const float r0 = o.D().range[2 * j], r1 = o.D().range[2 * j + 1];
    const double lo = decoded ? o.D().decode[2 * j] : r0;
    const double hi = decoded ? o.D().decode[2 * j + 1] : r1;
    // The weighted sum is scaled from 0..maxSample to the decode interval and then clipped to the
    // range. At 8 bits a sum of 127.5 with decode -1 to 1 gives 0.
    out[j] = Clamp(static_cast<float>(lo + sum / maxSample * (hi - lo)), std::min(r0, r1),
                   std::max(r0, r1));
  }
  return nullptr;
}

TesselErr FunctionApply(TesselContainer c, const float* in, float* out) {
  Object* o = Of(c, Kind::Function);
  if (!o || !in || !out) return NewError("not a function", 10);
  if (TesselErr error = HookError("ApplyFunction")) return error;
  // Positions and indices are computed from the inputs: only numbers have any.
  const intptr_t dimIn = o->info.values[0];
  for (intptr_t i = 0; i < dimIn && i < kMaxComponents; ++i)
    if (!std::isfinite(in[i])) return NewError("function input is not a number", 38);
  if (o->info.kind == kExponential) return ApplyExponential(*o, in, out);
  if (o->info.kind == kSampled) return ApplySampled(*o, in, out);
  if (o->info.kind == kStitching || o->info.kind == kCalculator)
    return ApplyStitchOrCalc(*o, in, out);
  return NewError("function type not available in this graphics manager", 1);
}

// ---- Conversion ----

// An engine profile handle; the ones looked up here are released at the end.
struct EngineProfile {
  HuekoProfileRef handle = 0;
  bool owned = false;
  EngineProfile() = default;
  EngineProfile(const EngineProfile&) = delete;
  EngineProfile& operator=(const EngineProfile&) = delete;
  ~EngineProfile() {
    if (!owned) return;
    if (auto release = Engine<Hueko_UnReferenceProfileProc2>("UnReferenceProfile")) release(handle);
  }
};

// A colour in a space the engine knows: family 0 gray, 1 RGB, 2 CMYK, with its engine profile
// when it has one.
struct Device {
  int32_t family = -1;
  HuekoProfileRef engine = 0;
};

// Takes the family from the engine's own answer. The result is -1 without an engine, when the
// query fails and for any signature not listed, which DeviceOf turns into a refusal.
int32_t EngineFamily(HuekoProfileRef profile) {
  auto space = Engine<Hueko_ProfileColorSpaceProc2>("ProfileColorSpace");
  uint32_t signature = 0;
  if (!space || space(profile, &signature) != 0) return -1;
  switch (signature) {
    case 0x47524159:  // 'GRAY'
      return kGray;
    case 0x52474220:  // 'RGB '
      return kRGB;
    case 0x434D594B:  // 'CMYK'
      return kCMYK;
    default:
      return -1;
  }
}

// The device a profile or a colour space over one stands for; false for other spaces.
bool DeviceOf(TesselContainer c, Device* device) {
  Object* o = ObjectOf(c);
  if (!o) return false;
  if (o->kind == Kind::ColorSpace) {
    // A space over a profile takes that profile's device, so its engine handle is kept. The
    // recursion is one level deep, since held[0] is known to be a profile. Spot and Indexed spaces
    // are left out because their values are not components of the space below.
    if (Of(o->info.held[0], Kind::Profile) && o->info.kind != kSeparation &&
        o->info.kind != kDeviceN && o->info.kind != kIndexed)
      return DeviceOf(o->info.held[0], device);
    if (o->info.kind > kCMYK) return false;
    // A plain device space leaves engine at 0, which the conversions read as a family without a
    // profile of its own.
    device->family = o->info.kind;
    return true;
  }
  if (o->kind != Kind::Profile) return false;
  // Profiles from this maker carry their engine handle in values[1], and the family comes from the
  // engine rather than from info.kind.
  if (o->info.maker && std::strcmp(o->info.maker, "NewICCProfileV2") == 0) {
    device->engine = HuekoProfileFromWord(o->info.values[1]);
    device->family = EngineFamily(device->engine);
    return device->family >= 0;
  }
  if (o->info.kind > kCMYK) return false;
  // Calibrated gray and RGB convert through the engine profile of their parameters.
  uint32_t calibrated = 0;
  if (!CalEngineProfile(*o, &calibrated)) return false;
  device->family = o->info.kind;
  device->engine = calibrated;
  return true;
}

// The built-in engine profile of a family without one of its own (gray goes through RGB).
bool DefaultEngine(int32_t family, EngineProfile& out) {
  auto find = Engine<Hueko_ProfileFromDescriptionProc2>("ProfileFromDescription");
  const char* description = family == kCMYK ? kHuekoCMYKDescription : kHuekoSRGBDescription;
  if (!find || find(&out.handle, description) != 0) return false;
  // Set only after a successful lookup, so a failed one leaves nothing for the destructor to
  // release.
  out.owned = true;
  return true;
}

}  // namespace

// The built-in profiles and engine transforms one conversion call (or a SampleConverter) makes,
// released at its end: a call converting many colours makes each of them once.
class Session {
 public:
  Session() = default;
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  // The transforms are dropped in the body, before the members are destroyed, so the built-in
  // profiles are released after the transforms made from them.
  ~Session() {
    // Most conversions need no transform (device to device of one family); asking the binder
    // for the release procedure would then cost more than the conversion.
    if (made_.empty()) return;
    if (auto drop = Engine<Hueko_UnReferenceTransformProc2>("UnReferenceTransform"))
      for (const Made& m : made_) drop(m.handle);
  }
  // The built-in profile of a family without one (gray goes through RGB); 0 without an engine.
  HuekoProfileRef Default(int32_t family) {
    const int32_t i = family == kCMYK ? 1 : 0;
    // The lookup is marked as done before its result is known, so a failed one is not repeated for
    // each colour of the session.
    if (!looked_[i]) looked_[i] = true, DefaultEngine(family, builtIn_[i]);
    return builtIn_[i].handle;
  }
  // A transform between two engine profiles under intent 0; 0 when the engine makes none.
  HuekoHandle Transform(HuekoProfileRef from, HuekoProfileRef to) {
    // The key is the ordered pair: the transform back from to to from is a separate entry. A
    // failed creation is not remembered and is tried again on the next request.
    for (const Made& m : made_)
      if (m.from == from && m.to == to) return m.handle;
    auto make = Engine<Hueko_MakeColorTransformProc2>("MakeColorTransform");
    HuekoHandle handle = 0;
    if (!make || make(&handle, from, to, 0, 0) != 0 || !handle) return 0;
    made_.push_back({from, to, handle});
    return handle;
  }

 private:
  struct Made {
    HuekoProfileRef from, to;
    HuekoHandle handle;
  };
  EngineProfile builtIn_[2];
  bool looked_[2] = {};
  std::vector<Made> made_;
};

namespace {

// Rounds to the nearest step instead of cutting off: 0.5 becomes 127.5 and then 128. Values
// outside 0 to 1 are clipped first, so the cast cannot wrap around.
uint8_t ToByte(float v) { return static_cast<uint8_t>(std::lround(Clamp(v, 0.0f, 1.0f) * 255.0f)); }

int32_t Components(int32_t family) { return family == kGray ? 1 : family == kCMYK ? 4 : 3; }

// Tries the routes without the engine first: a plain copy when both sides match, then the
// weighting of RGB into gray. Only what is left goes through a transform. Both devices must have a
// family from 0 to 2, and out needs room for the components of to.
TesselErr ConvertDevice(const Device& from, const float* values, const Device& to, float* out,
                        Session& session) {
  float in[4] = {};
  Device source = from;
  std::copy(values, values + Components(from.family), in);
  // Gray without a profile is treated as RGB with three equal parts, so 0.4 becomes 0.4, 0.4, 0.4.
  // A gray with an engine profile stays a single component.
  if (source.family == kGray && !source.engine) {
    in[1] = in[2] = in[0];
    source.family = kRGB;
  }
  // Two zero engines also count as equal, so unprofiled RGB to unprofiled RGB keeps its exact
  // floats and needs no engine.
  if (source.family == to.family && source.engine == to.engine) {
    std::copy(in, in + Components(to.family), out);
    return nullptr;
  }
  Device target = to;
  if (target.family == kGray && !target.engine) target.family = kRGB;
  float rgb[4];
  // RGB into gray needs no engine: only the weighting below.
  if (source.family == target.family && source.engine == target.engine) {
    // Reached only when the target is gray without a profile, as other equal pairs returned above.
    // RGB 1, 0.5, 0 gives 0.3 + 0.295 = 0.595. The weights add up to 1, so gray expanded above
    // returns to its own value.
    std::copy(in, in + Components(target.family), rgb);
    out[0] = 0.3f * rgb[0] + 0.59f * rgb[1] + 0.11f * rgb[2];
    return nullptr;
  }
  // The built-in profiles are filled in only after the comparisons above, which rely on 0 meaning
  // no profile.
  if (!source.engine && !(source.engine = session.Default(source.family)))
    return NewError("no colour engine", 32);
  if (!target.engine && !(target.engine = session.Default(target.family)))
    return NewError("no colour engine", 32);
  // The engine works on bytes here, so a colour that takes this route is rounded to steps of 1/255
  // on both sides.
  uint8_t bytesIn[4] = {}, bytesOut[4] = {};
  for (int32_t i = 0; i < Components(source.family); ++i) bytesIn[i] = ToByte(in[i]);
  auto apply = Engine<Hueko_ApplyTransformProc2>("ApplyTransform");
  const HuekoHandle transform = session.Transform(source.engine, target.engine);
  if (!apply || !transform) return NewError("colour transform not available", 33);
  if (apply(transform, bytesIn, bytesOut, 1, 0, 0, 0) != 0)
    return NewError("colour transform failed", 34);
  for (int32_t i = 0; i < Components(target.family); ++i) rgb[i] = bytesOut[i] / 255.0f;
  // Asks to and not target, because target was switched to RGB above for exactly this case.
  if (to.family == kGray && !to.engine)
    out[0] = 0.3f * rgb[0] + 0.59f * rgb[1] + 0.11f * rgb[2];
  else
    std::copy(rgb, rgb + Components(to.family), out);
  return nullptr;
}

// The profile that gives a Lab space or profile its white point and a, b range; the space
// itself when it was made without one (D50, -128 to 127).
const Object* LabProfileOf(TesselContainer c) {
  Object* o = ObjectOf(c);
  if (!o || o->info.kind != kLab) return nullptr;
  if (o->kind == Kind::Profile) return o;
  if (o->kind != Kind::ColorSpace) return nullptr;
  // A Lab space over a Lab profile yields the profile, because that is where the white point and
  // bounds are kept.
  Object* profile = Of(o->info.held[0], Kind::Profile);
  return profile && profile->info.kind == kLab ? profile : o;
}

// The white point and the L, a, b ranges of a Lab space or profile (from LabProfileOf): L 0 to
// 100, a and b as its profile was made, D50 and -128 to 127 without one.
void LabRanges(const Object& profile, float ranges[6], cmsCIEXYZ* white) {
  const float defaults[6] = {0, 100, -128, 127, -128, 127};
  std::copy(defaults, defaults + 6, ranges);
  *white = *cmsD50_XYZ();
  // Of the profile's bounds, entries 0 to 2 are the white point and 6 to 9 the a and b limits; the
  // L limits stay at 0 and 100.
  if (profile.kind == Kind::Profile && profile.D().bounds.size() >= 10) {
    *white = {profile.D().bounds[0], profile.D().bounds[1], profile.D().bounds[2]};
    std::copy(profile.D().bounds.begin() + 6, profile.D().bounds.begin() + 10, ranges + 2);
  } else if (profile.D().range.size() == 4) {
    // Without such bounds a stored range of four values replaces the a and b limits, while the
    // white point stays D50.
    std::copy(profile.D().range.begin(), profile.D().range.end(), ranges + 2);
  }
}

// D50 XYZ into sRGB, made once and shared: the transform keeps no cache between calls.
cmsHTRANSFORM XYZToSRGB() {
  // The static initialiser runs once, even with several threads. A failed creation is kept too:
  // the result is then null on every call, which LabToRGB reports as an error.
  static const cmsHTRANSFORM transform = [] {
    cmsHPROFILE xyz = cmsCreateXYZProfile();
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsHTRANSFORM made = xyz && srgb
                             ? cmsCreateTransform(xyz, TYPE_XYZ_DBL, srgb, TYPE_RGB_DBL,
                                                  INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOCACHE)
                             : nullptr;
    // The transform does not need its profiles after creation, so both can be closed here whether
    // or not it was made.
    if (xyz) cmsCloseProfile(xyz);
    if (srgb) cmsCloseProfile(srgb);
    return made;
  }();
  return transform;
}

// L (0 to 100) and a, b (clipped to the space's range) relative to the space's white point,
// adapted to D50 and brought into sRGB, which stands for RGB without a profile of its own.
TesselErr LabToRGB(const Object& profile, const float* values, float* rgb) {
  float ranges[6];
  cmsCIEXYZ white;
  LabRanges(profile, ranges, &white);
  const float* range = ranges + 2;
  for (float v : {values[0], values[1], values[2]})
    if (!std::isfinite(v)) return NewError("Lab colour is not a number", 38);
  // The comparisons reject zero, negative and NaN parts; the sum catches an infinite one.
  if (!(white.X > 0 && white.Y > 0 && white.Z > 0) || !std::isfinite(white.X + white.Y + white.Z))
    return NewError("Lab white point is not valid", 38);
  const cmsCIELab lab = {
      Clamp(values[0], 0.0f, 100.0f),
      Clamp(values[1], std::min(range[0], range[1]), std::max(range[0], range[1])),
      Clamp(values[2], std::min(range[2], range[3]), std::max(range[2], range[3]))};
  cmsCIEXYZ xyz, d50;
  cmsLab2XYZ(&white, &xyz, &lab);
  // The XYZ values are still relative to the space's own white, while the shared transform expects
  // D50, so they must be adapted before it runs.
  if (!cmsAdaptToIlluminant(&d50, &white, cmsD50_XYZ(), &xyz))
    return NewError("Lab white point cannot be adapted", 38);
  cmsHTRANSFORM transform = XYZToSRGB();
  if (!transform) return NewError("colour transform not available", 33);
  double in[3] = {d50.X, d50.Y, d50.Z}, result[3] = {};
  cmsDoTransform(transform, in, result, 1);
  // Lab reaches colours outside sRGB, and those come out below 0 or above 1; they are clipped
  // here.
  for (int32_t i = 0; i < 3; ++i) rgb[i] = Clamp(static_cast<float>(result[i]), 0.0f, 1.0f);
  return nullptr;
}

// Peels off one layer per call: a spot colour becomes its alternate colour through the tint
// transform, an index becomes its table entry in the base space, and the result is converted
// again. Lab and device colours end the recursion in ConvertDevice.
TesselErr Convert(TesselContainer source, const float* values, const Device& to, float* out,
                  Session& session, int32_t depth) {
  // Up to eight spot or Indexed layers can be unwrapped. The limit also ends the recursion if
  // spaces refer back to each other.
  if (depth > 8) return NewError("alternates nested too deep", 35);
  Object* o = ObjectOf(source);
  if (o && o->kind == Kind::ColorSpace &&
      (o->info.kind == kSeparation || o->info.kind == kDeviceN)) {
    TesselContainer fn = SpaceGetTintTransform(source);
    Object* f = Of(fn, Kind::Function);
    // The component count is tested before the function runs because it writes that many floats
    // into alternate.
    if (!f || f->info.components < 1 || f->info.components > kMaxComponents)
      return NewError("spot colour space without tint transform", 36);
    float alternate[kMaxComponents];
    if (TesselErr error = FunctionApply(fn, values, alternate)) return error;
    return Convert(o->info.held[0], alternate, to, out, session, depth + 1);
  }
  if (o && o->kind == Kind::ColorSpace && o->info.kind == kIndexed) {
    // The index picks an entry of the copied table; its bytes are the base space's components.
    const auto high = static_cast<int32_t>(o->info.values[1]);
    const auto width = static_cast<int32_t>(o->info.values[2]);
    // The index is clipped and rounded to the nearest entry: with a highest index of 255, 2.6
    // picks entry 3 and 300 picks entry 255. At three bytes per entry, entry 3 starts at byte 9.
    const int32_t index = static_cast<int32_t>(std::lround(Clamp(values[0], 0.0f, high)));
    const size_t at = static_cast<size_t>(index) * static_cast<size_t>(width);
    if (width < 1 || width > kMaxComponents || at + width > o->D().samples.size())
      return NewError("indexed colour space without its table", 38);
    float base[kMaxComponents];
    // The base space decides how the bytes are scaled, so a Lab base gets its own L, a, b ranges
    // instead of 0 to 1.
    DecodeSamples(o->info.held[0], o->D().samples.data() + at, width, base);
    return Convert(o->info.held[0], base, to, out, session, depth + 1);
  }
  if (const Object* lab = LabProfileOf(source)) {
    float rgb[3];
    if (TesselErr error = LabToRGB(*lab, values, rgb)) return error;
    // LabToRGB returns sRGB, passed on as RGB without an engine profile. An unprofiled RGB
    // destination then takes it as it is.
    Device srgb;
    srgb.family = kRGB;
    return ConvertDevice(srgb, rgb, to, out, session);
  }
  Device from;
  if (!DeviceOf(source, &from)) return NewError("colour space cannot be converted", 37);
  return ConvertDevice(from, values, to, out, session);
}

TesselErr SpaceConvertOneColor(TesselContainer source, const float* values,
                               TesselContainer destination, float* out, TesselContainer) {
  if (!values || !out) return NewError("missing colour", 3);
  if (TesselErr error = HookError("ConvertOneColor")) return error;
  Device to;
  if (!DeviceOf(destination, &to)) return NewError("colour space cannot be converted", 37);
  Session session;
  return Convert(source, values, to, out, session, 0);
}

// The space at the end of a chain of spot alternates and Indexed bases.
TesselContainer LeafOf(TesselContainer space) {
  // Follows at most eight layers, the same number Convert can unwrap. A space that is neither spot
  // nor Indexed is returned unchanged.
  for (int32_t depth = 0; depth < 8; ++depth) {
    const Object* o = Of(space, Kind::ColorSpace);
    if (!o || (o->info.kind != kSeparation && o->info.kind != kDeviceN && o->info.kind != kIndexed))
      break;
    space = o->info.held[0];
  }
  return space;
}

// The casts let procedures of different signatures share one table but remove all type checking: a
// caller must cast back to the exact signature, so changing a parameter here also means changing
// the callers.
#define P(i, m, f) \
  { i, m, reinterpret_cast<void*>(&f) }
const ProcEntry kColourProcs[] = {
    P("GrafonColorSpaceInterface", "GetTintTransform", SpaceGetTintTransform),
    P("GrafonColorSpaceInterface", "GetDeviceNColorant", SpaceGetDeviceNColorant),
    P("GrafonColorSpaceInterface", "ConvertOneColor", SpaceConvertOneColor),
    P("GrafonFunctionInterface", "GetDomain", FunctionGetDomain),
    P("GrafonFunctionInterface", "GetRange", FunctionGetRange),
    P("GrafonFunctionInterface", "ApplyFunction", FunctionApply),
};
#undef P

}  // namespace

// Turns bytes into the values Convert expects for the space. Lab bytes are spread over each
// component's range, so 128 on -128 to 127 gives 0. An Indexed byte is the index itself and is not
// scaled. Everything else becomes 0 to 1.
void DecodeSamples(TesselContainer space, const uint8_t* samples, int32_t count, float* values) {
  const Object* o = ObjectOf(space);
  float ranges[6];
  if (count == 3 && LabRangesOf(space, ranges)) {
    for (int32_t i = 0; i < 3; ++i)
      values[i] = ranges[2 * i] + samples[i] / 255.0f * (ranges[2 * i + 1] - ranges[2 * i]);
    return;
  }
  const bool indexed = o && o->kind == Kind::ColorSpace && o->info.kind == kIndexed;
  for (int32_t i = 0; i < count; ++i) values[i] = indexed ? samples[i] : samples[i] / 255.0f;
}

// Converts to a family given by number instead of a space; an engine of 0 means the family has no
// profile of its own. Out receives 1, 3 or 4 floats for gray, RGB or CMYK.
TesselErr ConvertToFamily(TesselContainer source, const float* values, int32_t family,
                          uint32_t engine, float* out) {
  if (!values || !out || family < kGray || family > kCMYK)
    return NewError("colour space cannot be converted", 37);
  Device to;
  to.family = family;
  to.engine = engine;
  Session session;
  return Convert(source, values, to, out, session, 0);
}

namespace {

// Colours of a device space that the engine takes as they are go through one engine call for
// them all, to the bytes ConvertDevice gives each; false when one of the two spaces needs more
// (gray without a profile, a spot, Indexed or Lab space, the same space on both sides).
bool ConvertDeviceSamples(TesselContainer source, const uint8_t* in, int32_t n, const Device& to,
                          uint8_t* out, int32_t m, int32_t count, Session& session,
                          TesselErr* error) {
  const Object* o = ObjectOf(source);
  Device from;
  if (!o || (o->kind == Kind::ColorSpace && (o->info.kind == kSeparation ||
                                            o->info.kind == kDeviceN || o->info.kind == kIndexed)) ||
      LabProfileOf(source) || !DeviceOf(source, &from))
    return false;
  // These cases go back to the colour by colour route, which expands or weights gray and copies
  // equal devices. The component counts must match exactly because the engine reads and writes the
  // caller's buffers directly.
  if ((from.family == kGray && !from.engine) || (to.family == kGray && !to.engine) ||
      (from.family == to.family && from.engine == to.engine) || n != Components(from.family) ||
      m != Components(to.family))
    return false;
  *error = nullptr;
  const HuekoProfileRef fromEngine = from.engine ? from.engine : session.Default(from.family);
  const HuekoProfileRef toEngine = to.engine ? to.engine : session.Default(to.family);
  // From here on the result is true even on failure: the samples count as handled and the error is
  // passed on, so the caller does not try the slower route.
  if (!fromEngine || !toEngine) {
    *error = NewError("no colour engine", 32);
    return true;
  }
  auto apply = Engine<Hueko_ApplyTransformProc2>("ApplyTransform");
  const HuekoHandle transform = session.Transform(fromEngine, toEngine);
  if (!apply || !transform)
    *error = NewError("colour transform not available", 33);
  else if (count > 0 && apply(transform, in, out, count, 0, 0, 0) != 0)
    *error = NewError("colour transform failed", 34);
  return true;
}

}  // namespace

// The body of ConvertSamples over a session the caller keeps.
TesselErr ConvertSamplesIn(Session& session, TesselContainer source, const uint8_t* in, int32_t n,
                           TesselContainer destination, uint8_t* out, int32_t m, int32_t count) {
  // The limits on n and m protect the two stack arrays below.
  if (n < 1 || n > kMaxComponents || m < 1 || m > kMaxComponents || count < 0)
    return NewError("bad colour conversion", 3);
  Device to;
  if (!DeviceOf(destination, &to)) return NewError("colour space cannot be converted", 37);
  TesselErr error = nullptr;
  if (ConvertDeviceSamples(source, in, n, to, out, m, count, session, &error)) return error;
  float values[kMaxComponents], result[kMaxComponents];
  for (int32_t i = 0; i < count; ++i) {
    // The offset is computed as size_t, so a large count times n does not overflow 32 bits.
    DecodeSamples(source, in + static_cast<size_t>(i) * n, n, values);
    // Stops at the first colour that fails; the colours before it are already in out.
    if (TesselErr error = Convert(source, values, to, result, session, 0)) return error;
    for (int32_t j = 0; j < m; ++j) out[static_cast<size_t>(i) * m + j] = ToByte(result[j]);
  }
  return nullptr;
}

TesselErr ConvertSamples(TesselContainer source, const uint8_t* in, int32_t n,
                         TesselContainer destination, uint8_t* out, int32_t m, int32_t count) {
  // This session ends with the call, so its profiles and transforms are made anew next time.
  // SampleConverter keeps one session across calls instead.
  Session session;
  return ConvertSamplesIn(session, source, in, n, destination, out, m, count);
}

SampleConverter::SampleConverter() : session_(std::make_unique<Session>()) {}
// Defined here, where Session is a complete type, as the unique_ptr needs that to delete it.
SampleConverter::~SampleConverter() = default;

TesselErr SampleConverter::Convert(TesselContainer source, const uint8_t* in, int32_t n,
                                   TesselContainer destination, uint8_t* out, int32_t m,
                                   int32_t count) {
  return ConvertSamplesIn(*session_, source, in, n, destination, out, m, count);
}

bool EndsInLab(TesselContainer space) { return LabProfileOf(LeafOf(space)) != nullptr; }

// The ranges are written only when the result is true; for a space that is not Lab the array stays
// untouched.
bool LabRangesOf(TesselContainer space, float ranges[6]) {
  const Object* lab = LabProfileOf(space);
  cmsCIEXYZ white;
  if (lab) LabRanges(*lab, ranges, &white);
  return lab != nullptr;
}

const ProcEntry* ColourProcs(size_t* count) {
  *count = sizeof kColourProcs / sizeof kColourProcs[0];
  return kColourProcs;
}

void KeepFunctionData(Object& o, int32_t type, int32_t dimIn, const float* domain, int32_t dimOut,
                      const float* range, const void* params) {
  // Only the kinds evaluated here keep copies: other callers may pass shorter arrays.
  const bool exponential = type == kExponential && dimIn == 1;
  const bool stitchOrCalc = (type == kStitching || type == kCalculator) && params;
  // Functions that leave here store no domain or range, so the getters return null for them unless
  // the object already had some.
  if (!exponential && !stitchOrCalc && !(type == kSampled && params)) return;
  if (domain) o.D().domain.assign(domain, domain + 2 * dimIn);
  if (range) o.D().range.assign(range, range + 2 * dimOut);
  if (stitchOrCalc) KeepStitchOrCalcData(o, type, params);
  if (exponential) {
    const auto* p = static_cast<const GrafonExponentialParams*>(params);
    // Without arrays from the caller the function runs from 0 to 1 in every output. hasC0 and
    // hasC1 record whether the values were given or are these defaults.
    o.c0.assign(static_cast<size_t>(dimOut), 0.0f);
    o.D().c1.assign(static_cast<size_t>(dimOut), 1.0f);
    if (p && p->c0) o.c0.assign(p->c0, p->c0 + dimOut);
    if (p && p->c1) o.D().c1.assign(p->c1, p->c1 + dimOut);
    o.D().hasC0 = p && p->c0;
    o.D().hasC1 = p && p->c1;
    if (p) o.D().exponent = p->n;
  } else if (type == kSampled && params) {
    const auto* p = static_cast<const GrafonSampledParams*>(params);
    if (p->size) o.D().size.assign(p->size, p->size + dimIn);
    // A size of at least 1 keeps the last index from going negative and the strides from becoming
    // 0 in ApplySampled.
    for (int32_t& s : o.D().size) s = std::max(s, 1);
    o.D().bitsPerSample = p->bitsPerSample;
    o.D().order = p->order;
    if (p->encode) o.D().encode.assign(p->encode, p->encode + 2 * dimIn);
    if (p->decode) o.D().decode.assign(p->decode, p->decode + 2 * dimOut);
    // If there is no data source and the table is empty, the function can still be created, but
    // evaluating it reports that the sample table is too short.
    if (Object* source = Of(p->dataSource, Kind::DataSource)) o.D().samples = source->D().samples;
  }
}

}  // namespace grafon

// Colours to RGB: device families by rule, calibrated and ICC-based spaces through profiles the
// colour engine makes per conversion, CMYK through the thread's kept transform, Indexed colours
// through their table entry and Separation and DeviceN colours through their tint transform.
#include "editing/writer/pde_colorspace_rgb.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "cos/cos_streams.h"
#include "editing/pde_colorspace.h"
#include "editing/pde_private.h"
#include "editing/pde_tint_transform.h"
#include "frame/hueko/hueko_binding.h"
#include "support/streams/as_stm_record.h"

namespace {

// Converts one colour by walking down its colour space. PDEColorSpaceConvertToRGB checks the
// arguments and calls Convert, which branches on the family name. Grey and RGB are copied; CMYK,
// calibrated and ICC-based colours become one 8-bit pixel that goes through an engine transform;
// Indexed, Separation and DeviceN first work out values for their base or alternate space and call
// Convert again one level deeper. The result travels in a single RGB that starts at zero and is
// left alone by a branch that gives up. The thread state keeps the working profile and the CMYK
// transform between calls until PDEColorReleaseEngineObjects.
ASAtom Atom(const char* text) { return ASAtomFromString(text); }

// Packs the first character into the top byte, so "rgb " gives 0x72676220. The casts to uint8_t
// stop a negative char from spreading its sign bits, and the array bound of 5 admits just four
// characters and the terminator.
constexpr uint32_t FourCC(const char (&c)[5]) {
  return uint32_t(uint8_t(c[0])) << 24 | uint32_t(uint8_t(c[1])) << 16 |
         uint32_t(uint8_t(c[2])) << 8 | uint8_t(c[3]);
}
// These tags name the layout of the pixel given to the apply call. They differ from the signatures
// a profile reports, such as "GRAY" or "RGB ", so ICCBased has to map one to the other.
constexpr uint32_t kFormatGray = FourCC("g8k0");
constexpr uint32_t kFormatRGB = FourCC("rgb ");
constexpr uint32_t kFormatCMYK = FourCC("cmyw");
constexpr uint32_t kFormatLab = FourCC("lab ");

// Indexed bases and alternates nest a few levels at most in any sound space.
constexpr int kMaxNesting = 4;
// The most values a colour carries into a conversion.
constexpr ASInt32 kMaxValues = 32;

// Starts as black. The conversion steps write to it on success and otherwise return without
// touching it, so a colour that can't be converted comes back as zeros.
struct RGB {
  ASFixed v[3] = {0, 0, 0};
};

ASUns8 ToByte(double v) { return static_cast<ASUns8>(std::clamp(v, 0.0, 1.0) * 255.0 + 0.5); }
ASUns8 FixedToByte(ASFixed v) { return ToByte(ASFixedToFloat(v)); }
// Adding 127 before the division rounds to nearest and makes the ends exact: 0 gives 0 and 255
// gives fixedOne, while 128 gives 32897.
ASFixed ByteToFixed(ASUns8 b) { return static_cast<ASFixed>((b * fixedOne + 127) / 255); }

// An engine handle made for one conversion, released when it ends.
template <class Release, uint32_t kSlot>
struct EngineHandle {
  // Zero means that nothing is held. Engine calls fill the field through its address, and a
  // creation that leaves it at zero makes the destructor skip the release.
  uint32_t handle = 0;
  EngineHandle() = default;
  // Copying is forbidden because two holders of one handle would both release it.
  EngineHandle(const EngineHandle&) = delete;
  EngineHandle& operator=(const EngineHandle&) = delete;
  ~EngineHandle() {
    if (handle) HuekoProc<Release>(kSlot)(handle);
  }
};
using EngineProfile = EngineHandle<Hueko_UnReferenceProfileProc2, kHuekoUnReferenceProfile>;
using EngineTransform = EngineHandle<Hueko_UnReferenceTransformProc2, kHuekoUnReferenceTransform>;

// Makes the profile on first need and keeps it in the thread state, which owns it; callers borrow
// it and must not release it. After a failure the field stays 0, so the next conversion tries
// again.
HuekoProfileRef WorkingProfile(EditLayerThreadState& state) {
  if (!state.workingRGBProfile) {
    HuekoProfileRef made = 0;
    if (HuekoProc<Hueko_ProfileFromDescriptionProc2>(kHuekoProfileFromDescription)(
            &made, kHuekoSRGBDescription) == 0)
      state.workingRGBProfile = made;
  }
  return state.workingRGBProfile;
}

// One pixel through the transform into out; false when the engine refused.
bool Apply(HuekoHandle transform, const ASUns8* pixel, uint32_t format, RGB& out) {
  // The engine writes into a local buffer, and out changes only once the call has returned 0, so a
  // refused pixel leaves the earlier result whole.
  ASUns8 rgb[3] = {0, 0, 0};
  if (HuekoProc<Hueko_ApplyTransformProc2>(kHuekoApplyTransform)(transform, pixel, rgb, 1, format,
                                                                 kFormatRGB, 0) != 0)
    return false;
  for (int i = 0; i < 3; ++i) out.v[i] = ByteToFixed(rgb[i]);
  return true;
}

// One pixel from a profile made for this conversion into the working space.
void ThroughProfile(EditLayerThreadState& state, HuekoProfileRef source, const ASUns8* pixel,
                    uint32_t format, RGB& out) {
  const HuekoProfileRef working = WorkingProfile(state);
  if (!source || !working) return;
  // Released when this function returns. The source profile belongs to the caller's own holder,
  // which outlives the transform made from it.
  EngineTransform transform;
  if (HuekoProc<Hueko_MakeColorTransformProc2>(kHuekoMakeColorTransform)(&transform.handle,
                                                                         source, working, 0, 0))
    return;
  Apply(transform.handle, pixel, format, out);
}

// Up to n numbers of the dictionary's array under key into values; the defaults stay otherwise.
void ReadFloats(CosObj dict, const char* key, float* values, ASInt32 n) {
  // Takes all n numbers or none. The first loop checks the kinds before the second copies, so an
  // array with a bad third entry can't leave two new values beside one default. A longer array is
  // accepted and its first n entries are used.
  if (CosObjGetType(dict) != CosDict) return;
  const CosObj array = CosDictGet(dict, Atom(key));
  if (CosObjGetType(array) != CosArray || CosArrayLength(array) < n) return;
  for (ASInt32 i = 0; i < n; ++i) {
    const CosType kind = CosObjGetType(CosArrayGet(array, i));
    if (kind != CosInteger && kind != CosReal) return;
  }
  for (ASInt32 i = 0; i < n; ++i) values[i] = CosFloatValue(CosArrayGet(array, i));
}

void ReadNumber(CosObj dict, const char* key, float* value) {
  if (CosObjGetType(dict) != CosDict) return;
  const CosObj number = CosDictGet(dict, Atom(key));
  const CosType kind = CosObjGetType(number);
  if (kind == CosInteger || kind == CosReal) *value = CosFloatValue(number);
}

constexpr float kDefaultWhite[3] = {0.9505f, 1.0f, 1.089f};

struct LabParams {
  // The order is white point at 0 to 2, black point at 3 to 5, then the a range and the b range as
  // low and high pairs from 6. The engine receives these ten floats as one block, so their
  // positions must not move.
  float params[10] = {0.9505f, 1.0f, 1.089f, 0, 0, 0, -100, 100, -100, 100};
  const float* range() const { return params + 6; }
};

// Entries that are absent or malformed keep the defaults above. Indexed also uses this to decode
// the table of a Lab base.
LabParams ReadLab(CosObj space) {
  LabParams lab;
  const CosObj dict = CosArrayGet(space, 1);
  ReadFloats(dict, "WhitePoint", lab.params, 3);
  ReadFloats(dict, "BlackPoint", lab.params + 3, 3);
  ReadFloats(dict, "Range", lab.params + 6, 4);
  return lab;
}

// Maps lo..hi onto 0..1: with a range of -100 to 100, the value 0 gives 0.5. An empty or reversed
// range gives 0 instead of a division by zero, and results outside 0..1 are left for ToByte to
// clamp.
double Scale(double v, double lo, double hi) { return hi > lo ? (v - lo) / (hi - lo) : 0.0; }

void CalGray(EditLayerThreadState& state, CosObj space, const ASFixed* values, RGB& out) {
  // White point, black point and then gamma, in the order the engine call takes them; 2.22 stands
  // when the dictionary has no usable Gamma.
  float params[7] = {kDefaultWhite[0], kDefaultWhite[1], kDefaultWhite[2], 0, 0, 0, 2.22f};
  const CosObj dict = CosArrayGet(space, 1);
  ReadFloats(dict, "WhitePoint", params, 3);
  ReadFloats(dict, "BlackPoint", params + 3, 3);
  ReadNumber(dict, "Gamma", params + 6);
  EngineProfile profile;
  // Engine calls return 0 on success, so a nonzero result leaves the colour unconverted.
  if (HuekoProc<Hueko_MakeCalGrayProc2>(kHuekoMakeCalGray)(&profile.handle, params)) return;
  const ASUns8 pixel[1] = {FixedToByte(values[0])};
  ThroughProfile(state, profile.handle, pixel, kFormatGray, out);
}

void CalRGB(EditLayerThreadState& state, CosObj space, const ASFixed* values, RGB& out) {
  // White point at 0, black point at 3, three gammas at 6 and the nine matrix entries at 9. The
  // offsets in the ReadFloats calls below depend on this layout.
  float params[18] = {kDefaultWhite[0], kDefaultWhite[1], kDefaultWhite[2], 0, 0, 0, 1.8f, 1.8f,
                      1.8f, 0.4497f, 0.2446f, 0.0252f, 0.3163f, 0.672f, 0.1412f, 0.1845f, 0.0833f,
                      0.9227f};
  const CosObj dict = CosArrayGet(space, 1);
  ReadFloats(dict, "WhitePoint", params, 3);
  ReadFloats(dict, "BlackPoint", params + 3, 3);
  ReadFloats(dict, "Gamma", params + 6, 3);
  ReadFloats(dict, "Matrix", params + 9, 9);
  EngineProfile profile;
  if (HuekoProc<Hueko_MakeCalRGBProc2>(kHuekoMakeCalRGB)(&profile.handle, params)) return;
  const ASUns8 pixel[3] = {FixedToByte(values[0]), FixedToByte(values[1]), FixedToByte(values[2])};
  ThroughProfile(state, profile.handle, pixel, kFormatRGB, out);
}

// Brings L from 0..100 and a and b from their ranges to bytes. With the default range, L 50, a 0
// and b -100 become 128, 128 and 0.
void LabPixel(const LabParams& lab, const ASFixed* values, ASUns8* pixel) {
  const float* r = lab.range();
  pixel[0] = ToByte(ASFixedToFloat(values[0]) / 100.0);
  pixel[1] = ToByte(Scale(ASFixedToFloat(values[1]), r[0], r[1]));
  pixel[2] = ToByte(Scale(ASFixedToFloat(values[2]), r[2], r[3]));
}

void Lab(EditLayerThreadState& state, CosObj space, const ASFixed* values, RGB& out) {
  // The same parameters describe the profile and scale the pixel; if the two used different
  // ranges, a and b would shift.
  const LabParams lab = ReadLab(space);
  EngineProfile profile;
  if (HuekoProc<Hueko_MakeCalLabProc2>(kHuekoMakeCalLab)(&profile.handle, lab.params)) return;
  ASUns8 pixel[3];
  LabPixel(lab, values, pixel);
  ThroughProfile(state, profile.handle, pixel, kFormatLab, out);
}

void DeviceCMYK(EditLayerThreadState& state, const ASFixed* values, RGB& out) {
  if (!state.cmykToRGBTransform) {
    const HuekoProfileRef working = WorkingProfile(state);
    // Needed just to build the transform, so it is released at the end of this block while the
    // transform stays in the thread state.
    EngineProfile cmyk;
    if (!working || HuekoProc<Hueko_ProfileFromDescriptionProc2>(kHuekoProfileFromDescription)(
                        &cmyk.handle, kHuekoCMYKDescription))
      return;
    // The handle goes into the state only after success, so a failed attempt is repeated on the
    // next CMYK colour.
    HuekoHandle made = 0;
    if (HuekoProc<Hueko_MakeColorTransformProc2>(kHuekoMakeColorTransform)(&made, cmyk.handle,
                                                                           working, 0, 0))
      return;
    state.cmykToRGBTransform = made;
  }
  const ASUns8 pixel[4] = {FixedToByte(values[0]), FixedToByte(values[1]), FixedToByte(values[2]),
                           FixedToByte(values[3])};
  Apply(state.cmykToRGBTransform, pixel, kFormatCMYK, out);
}

// Reads up to `length` bytes of the stream's decoded data into the buffer; the count read.
ASInt32 ReadDecoded(CosObj stream, ASUns8* buffer, ASInt32 length) {
  // Opens the stream anew on each call, so reading starts at its first byte again. ICCBased relies
  // on this when it reads the header and then the whole profile.
  std::unique_ptr<_t_ASStmRec, ASStmCloser> in(CosStreamOpenStm(stream, kCosOpenDecoded));
  if (!in) return 0;
  ASInt32 total = 0;
  while (total < length) {
    // A read may deliver less than was asked for, so the loop goes on until the buffer is full or
    // a read returns nothing.
    const uint32_t got =
        ASStmRead(buffer + total, 1, static_cast<uint32_t>(length - total), in.get());
    if (got == 0) break;
    total += static_cast<ASInt32>(got);
  }
  return total;
}

void ICCBased(EditLayerThreadState& state, CosObj space, const ASFixed* values, RGB& out) {
  const CosObj stream = CosArrayGet(space, 1);
  if (CosObjGetType(stream) != CosStream) return;
  // The header's size is that of the profile itself, so it is read from the decoded data: a
  // compressed profile's stored bytes say nothing of it.
  ASUns8 header[136];
  if (ReadDecoded(stream, header, sizeof header) < 128) return;
  // The first four bytes hold the size with the high byte first: 00 00 0C 48 gives 3144.
  const ASUns32 size = ASUns32{header[0]} << 24 | ASUns32{header[1]} << 16 |
                       ASUns32{header[2]} << 8 | header[3];
  // Checked before the allocation, so a damaged header can't ask for a huge buffer.
  if (size < 128 || size > kPDEMaxICCProfileSize) return;
  std::vector<ASUns8> data(size);
  // May be less than the size the header claims; the engine is then told the count that was really
  // read.
  const ASInt32 had = ReadDecoded(stream, data.data(), static_cast<ASInt32>(size));
  EngineProfile profile;
  if (HuekoProc<Hueko_MakeBufferProfileProc2>(kHuekoMakeBufferProfile)(
          &profile.handle, data.data(), static_cast<uint32_t>(had)))
    return;
  // The profile's own colour space decides how many values are used, not the component count
  // stored with the stream.
  uint32_t signature = 0;
  if (HuekoProc<Hueko_ProfileColorSpaceProc2>(kHuekoProfileColorSpace)(profile.handle, &signature))
    return;
  ASUns8 pixel[4] = {0, 0, 0, 0};
  uint32_t format = 0;
  if (signature == FourCC("GRAY")) {
    format = kFormatGray;
    pixel[0] = FixedToByte(values[0]);
  } else if (signature == FourCC("RGB ")) {
    format = kFormatRGB;
    for (int i = 0; i < 3; ++i) pixel[i] = FixedToByte(values[i]);
  } else if (signature == FourCC("CMYK")) {
    format = kFormatCMYK;
    for (int i = 0; i < 4; ++i) pixel[i] = FixedToByte(values[i]);
  } else if (signature == FourCC("Lab ")) {
    format = kFormatLab;
    // The default parameters are used here, so a and b are scaled over -100..100.
    LabPixel(LabParams{}, values, pixel);
  } else {
    return;
  }
  ThroughProfile(state, profile.handle, pixel, format, out);
}

// deviceN: the DeviceN colours object of the colour, for a DeviceN space at the top.
void Convert(EditLayerThreadState& state, CosObj space, const ASFixed* values, PDEObject deviceN,
             RGB& out, int depth);

// The lookup entry of the index as the base's values.
void Indexed(EditLayerThreadState& state, CosObj space, const ASFixed* values, RGB& out,
             int depth) {
  const CosObj base = CosArrayGet(space, 1);
  const ASInt32 comps = PDECosColorSpaceNumComps(base, 1);
  const ASInt32 hival = CosIntegerValue(CosArrayGet(space, 2));
  if (comps < 1 || comps > kMaxValues || hival < 0) return;
  // Rounds to the nearest index and clamps it to 0..hival: 2.25 gives 2 and 2.5 gives 3.
  const ASInt32 index = std::clamp<ASInt32>((values[0] + 0x8000) >> 16, 0, hival);
  const CosObj lookup = CosArrayGet(space, 3);
  // Counts the bytes up to the end of the wanted entry, not of the whole table. Index 2 with 3
  // components needs 9 bytes, and its entry lies at 6 to 8. A table that is cut short later still
  // serves this index. The product is formed in 64 bits so that it can't overflow before the
  // check.
  const ASInt64 end = (static_cast<ASInt64>(index) + 1) * comps;
  if (end > 0x7FFFFFFF) return;
  std::vector<ASUns8> table(static_cast<size_t>(end), 0);
  ASInt32 had = 0;
  if (CosObjGetType(lookup) == CosString) {
    ASInt32 size = 0;
    const char* bytes = CosStringValue(lookup, &size);
    had = std::min<ASInt32>(size, static_cast<ASInt32>(end));
    if (had > 0) std::memcpy(table.data(), bytes, static_cast<size_t>(had));
  } else if (CosObjGetType(lookup) == CosStream) {
    had = ReadDecoded(lookup, table.data(), static_cast<ASInt32>(end));
  }
  if (had < end) return;
  const ASUns8* entry = table.data() + static_cast<size_t>(index) * static_cast<size_t>(comps);
  // Zero-filled to the full 32, so a base that reads more values than it has components finds
  // zeros.
  ASFixed entryValues[kMaxValues] = {};
  if (PDEColorSpaceExpandFamily(CosObjGetType(base) == CosArray
                                    ? CosNameValue(CosArrayGet(base, 0))
                                    : CosNameValue(base)) == Atom("Lab")) {
    // Lab tables hold L over 0..100 and a, b over their ranges.
    const LabParams lab = ReadLab(base);
    const float* r = lab.range();
    entryValues[0] = ASFloatToFixed(entry[0] * 100.0 / 255.0);
    // Undoes the scaling to bytes over the range: byte 128 with -100..100 gives about 0.39.
    entryValues[1] = ASFloatToFixed(r[0] + entry[1] * (r[1] - r[0]) / 255.0);
    entryValues[2] = ASFloatToFixed(r[2] + entry[2] * (r[3] - r[2]) / 255.0);
  } else {
    for (ASInt32 i = 0; i < comps; ++i) entryValues[i] = ByteToFixed(entry[i]);
  }
  Convert(state, base, entryValues, nullptr, out, depth + 1);
}

// The colour's tint values through the tint transform into the alternate space.
void Tinted(EditLayerThreadState& state, CosObj space, const float* tints, ASInt32 count,
            RGB& out, int depth) {
  const CosObj alternate = CosArrayGet(space, 2);
  const ASInt32 comps = PDECosColorSpaceNumComps(alternate, 1);
  if (comps < 1 || comps > kMaxValues) return;
  // Starts at zero, so results that the tint transform does not deliver count as 0.
  float results[kMaxValues] = {};
  PDEEvalTintTransform(CosArrayGet(space, 3), tints, count, results, comps);
  ASFixed alternateValues[kMaxValues] = {};
  for (ASInt32 i = 0; i < comps; ++i)
    alternateValues[i] = ASFloatToFixed(std::clamp(static_cast<double>(results[i]), -32767.0, 32767.0));
  // The DeviceN colours object belongs to the outermost space, so null is passed for the
  // alternate.
  Convert(state, alternate, alternateValues, nullptr, out, depth + 1);
}

// The colour in the first three values, where the engine would have converted it.
void Unconverted(const ASFixed* values, RGB& out) {
  for (int i = 0; i < 3; ++i) out.v[i] = values[i];
}

// DeviceN values of the colour: from its DeviceN colours object when it has one.
std::vector<float> DeviceNValues(CosObj space, const ASFixed* values, PDEObject deviceN) {
  const CosObj names = CosArrayGet(space, 1);
  const ASInt32 n = CosObjGetType(names) == CosArray ? CosArrayLength(names) : 0;
  // Holds at least one element, so a space without names still gives Tinted one zero tint to read.
  std::vector<float> tints(static_cast<size_t>(std::max<ASInt32>(n, 1)), 0.0f);
  if (deviceN) {
    // Colours beyond the names are ignored, and names beyond the colours keep a tint of 0.
    const ASInt32 count = std::min(PDEDeviceNColorsGetCount(deviceN), n);
    for (ASInt32 i = 0; i < count; ++i)
      tints[static_cast<size_t>(i)] = ASFixedToFloat(PDEDeviceNColorsGetValue(deviceN, i));
  } else {
    // Without a colours object at most seven values are read, so with nine names the last two stay
    // 0.
    for (ASInt32 i = 0; i < std::min<ASInt32>(n, 7); ++i)
      tints[static_cast<size_t>(i)] = ASFixedToFloat(values[i]);
  }
  return tints;
}

void Convert(EditLayerThreadState& state, CosObj space, const ASFixed* values, PDEObject deviceN,
             RGB& out, int depth) {
  // The outermost space has depth 0, so five levels are converted and a sixth is dropped. A space
  // whose base leads back to itself also ends here.
  if (depth > kMaxNesting) return;
  const CosType kind = CosObjGetType(space);
  ASAtom family = ASAtomNull;
  if (kind == CosName) family = CosNameValue(space);
  if (kind == CosArray && CosObjGetType(CosArrayGet(space, 0)) == CosName)
    family = CosNameValue(CosArrayGet(space, 0));
  family = PDEColorSpaceExpandFamily(family);
  if (family == Atom("DeviceGray")) {
    out.v[0] = out.v[1] = out.v[2] = values[0];
  } else if (family == Atom("DeviceRGB")) {
    Unconverted(values, out);
  } else if (family == Atom("Pattern")) {
    // A pattern has no single colour, so mid-grey (0x8000 is 0.5) stands for it.
    out.v[0] = out.v[1] = out.v[2] = 0x8000;
  } else if (family == Atom("DeviceCMYK") || family == Atom("CalGray") ||
             family == Atom("CalRGB") || family == Atom("Lab") || family == Atom("ICCBased")) {
    // Comes before the engine functions because they call the engine without asking again. Indexed
    // and tinted spaces don't need this test themselves; it is reached when their base or
    // alternate is converted.
    if (!HuekoEngineAvailable()) return Unconverted(values, out);
    if (family == Atom("DeviceCMYK")) return DeviceCMYK(state, values, out);
    if (family == Atom("CalGray")) return CalGray(state, space, values, out);
    if (family == Atom("CalRGB")) return CalRGB(state, space, values, out);
    if (family == Atom("Lab")) return Lab(state, space, values, out);
    ICCBased(state, space, values, out);
  } else if (family == Atom("Indexed") && kind == CosArray) {
    Indexed(state, space, values, out, depth);
  } else if (family == Atom("Separation") && kind == CosArray) {
    const float tint = ASFixedToFloat(values[0]);
    Tinted(state, space, &tint, 1, out, depth);
  } else if (family == Atom("DeviceN") && kind == CosArray) {
    const std::vector<float> tints = DeviceNValues(space, values, deviceN);
    Tinted(state, space, tints.data(), static_cast<ASInt32>(tints.size()), out, depth);
  }
}

}  // namespace

void PDEColorSpaceConvertToRGB(PDEObject space, const PDEColorValueRec* value, ASFixed* r,
                               ASFixed* g, ASFixed* b) {
  if (!r || !g || !b) return;
  *r = *g = *b = 0;
  PDECheckColorSpace(space);
  if (!value) ASRaise(kASErrBadParm);
  EditLayerThreadState& state = PDEStartedState();
  PDEObject deviceN = value->colorObj;
  if (deviceN) PDECheckDeviceNColors(deviceN);
  RGB out;
  try {
    Convert(state, PDEObjectGetCosObj(space), value->color, deviceN, out, 0);
  } catch (...) {
    *r = out.v[0];
    *g = out.v[1];
    *b = out.v[2];
    throw;
  }
  *r = out.v[0];
  *g = out.v[1];
  *b = out.v[2];
}

void PDEColorReleaseEngineObjects(EditLayerThreadState& state) {
  const bool engine = HuekoEngineAvailable();
  // The transform goes before the working profile it was made with. Without the engine the handles
  // are just forgotten.
  if (engine && state.cmykToRGBTransform)
    HuekoProc<Hueko_UnReferenceTransformProc2>(kHuekoUnReferenceTransform)(
        state.cmykToRGBTransform);
  if (engine && state.workingRGBProfile)
    HuekoProc<Hueko_UnReferenceProfileProc2>(kHuekoUnReferenceProfile)(state.workingRGBProfile);
  // Zeroing lets a later conversion build them again and makes a second call here release nothing.
  state.cmykToRGBTransform = 0;
  state.workingRGBProfile = 0;
  state.colourReserved = 0;
}

// ICC-based colour spaces: the profile stream read into the colour engine, device replacement by
// the print job's flags and the thread's colour preferences, ranges and alternates.
#include <algorithm>
#include <vector>

#include "cos/cos_streams.h"
#include "frame/colour/colour_state.h"
#include "frame/core/core_globals.h"
#include "frame/hueko/hueko_binding.h"
#include "imaging/resources/ie_colorspace.h"
#include "imaging/resources/ie_gstate.h"

namespace {

// Profiles larger than this are refused rather than read into memory.
constexpr size_t kMaxProfileBytes = size_t{64} << 20;

ASAtom Atom(const char* text) { return ASAtomFromString(text); }

// The decoded profile data made into an engine profile and a graphics-manager profile over it;
// both empty when the engine cannot read it.
struct StreamProfile {
  CHuekoProfile engine;
  CTesselContainerRef profile;
};

// The number of colour channels of an ICC colour-space signature; 0 for one without a fixed count.
ASInt32 ChannelsOf(uint32_t signature) {
  switch (signature) {
    case 0x47524159:  // 'GRAY'
      return 1;
    case 0x434D594B:  // 'CMYK'
      return 4;
    case 0x52474220:  // 'RGB '
    case 0x4C616220:  // 'Lab '
    case 0x58595A20:  // 'XYZ '
    case 0x434D5920:  // 'CMY '
    case 0x48535620:  // 'HSV '
    case 0x484C5320:  // 'HLS '
    case 0x59436272:  // 'YCbr'
    case 0x4C757620:  // 'Luv '
    case 0x59787920:  // 'Yxy '
      return 3;
    default:
      // 'nCLR': n colours, n a hexadecimal digit.
      if ((signature & 0xFFFFFF) == 0x434C52) {
        const char digit = static_cast<char>(signature >> 24);
        if (digit >= '2' && digit <= '9') return digit - '0';
        if (digit >= 'A' && digit <= 'F') return digit - 'A' + 10;
      }
      return 0;
  }
}

// Data that cannot be decoded is as unreadable as data the engine refuses, and so is a profile
// whose colour space has another number of channels than the stream's N.
void ReadProfile(CosObj stream, ASInt32 n, StreamProfile& out) {
  std::vector<ASUns8> data;
  bool tooLarge = false;
  const ASErrorCode code = ASCatchToCode([&] {
    ASIOStm in = CosStreamOpenIOStm(stream, kCosOpenDecoded);
    ASUns8 chunk[16384];
    for (;;) {
      const ASInt32 got = in->Read(chunk, sizeof chunk)->lastCount;
      if (got <= 0) break;
      if (data.size() + static_cast<size_t>(got) > kMaxProfileBytes) {
        tooLarge = true;
        break;
      }
      data.insert(data.end(), chunk, chunk + got);
    }
  });
  if (code == kASErrNoMemory) ASRaise(code);
  if (code != 0 || tooLarge || data.size() < 128 || !HuekoEngineAvailable()) return;
  auto make = HuekoProc<Hueko_MakeBufferProfileProc2>(kHuekoMakeBufferProfile);
  HuekoProfileRef handle = 0;
  if (!make || make(&handle, data.data(), static_cast<uint32_t>(data.size())) != 0 || !handle)
    return;
  CHuekoProfile engine(handle);
  auto space = HuekoProc<Hueko_ProfileColorSpaceProc2>(kHuekoProfileColorSpace);
  uint32_t signature = 0;
  if (!space || space(handle, &signature) != 0 || ChannelsOf(signature) != n) return;
  out.engine = engine;
  out.profile.InitNewGrafonICCColorProfile(IEDefaultRenderingIntent(),
                                           HuekoProfileAsPointer(handle), 0, true);
}

// Whether the profile's data space is Lab (by the engine, which read it, or the graphics manager).
bool IsLabProfile(const StreamProfile& read) {
  if (read.profile.Empty()) return false;
  if (GrafonColorProfileFamily(read.profile) == kIEFamilyLab) return true;
  auto space = HuekoProc<Hueko_ProfileColorSpaceProc2>(kHuekoProfileColorSpace);
  uint32_t signature = 0;
  return read.engine.Get() && space && space(read.engine.Get(), &signature) == 0 &&
         signature == 0x4C616220;  // 'Lab '
}

// Index of the print overrides (RGB 0, CMYK 1, gray 2) and colour-preference kind by N.
ASInt32 OverrideIndexOf(ASInt32 n) { return n == 1 ? 2 : n == 3 ? 0 : 1; }
ASInt32 PrefKindOf(ASInt32 n) { return n == 1 ? 1 : n == 3 ? 3 : 4; }

void DeviceByCount(ASInt32 n, Resource<ColorSpace>& out) {
  const char* name = n == 1 ? "DeviceGray" : n == 3 ? "DeviceRGB" : "DeviceCMYK";
  out = Resource<ColorSpace>(IEThreadColorSpaceName(name));
}

}  // namespace

// An ICC-based space keeps the engine profile its graphics-manager profile reads from.
class StreamICCBasedCS : public ICCBasedCS {
 public:
  StreamICCBasedCS(const CacheKey& k, const CTesselContainerRef& space,
                   const Resource<ColorSpace>& alt, const float* r, ASInt32 count,
                   const CHuekoProfile& profile)
      : ICCBasedCS(k, space, alt, r, count), engine(profile) {}
  CHuekoProfile engine;
};

void ICCBasedCSBuild(const CacheKey& key, Resource<ColorSpace>& out) {
  const CosObj obj = key.obj;
  const bool bare = CosObjGetType(obj) == CosStream;
  CosObj stream = obj;
  if (!bare) {
    if (CosArrayLength(obj) != 2) ASRaise(kIEErrInvalidColorSpace);
    stream = CosArrayGet(obj, 1);
    if (CosObjGetType(stream) != CosStream) ASRaise(kIEErrInvalidColorSpace);
  }
  const CosObj dict = CosStreamDict(stream);
  const CosObj nObj = CosDictGet(dict, Atom("N"));
  const ASInt32 n = CosObjGetType(nObj) == CosInteger ? CosIntegerValue(nObj) : 0;
  if (n != 1 && n != 3 && n != 4) ASRaise(kIEErrNumberRange);

  StreamProfile read;
  ReadProfile(stream, n, read);
  const bool labProfile = IsLabProfile(read);

  // The print job may ask for the family as device colour: its override profile, or the device.
  bool asDevice = false;
  const ASInt32 index = OverrideIndexOf(n);
  if (CoreGetPrintAsDevice(index) && (n != 3 || read.profile.Empty() || !labProfile)) {
    const CTesselContainerRef& override = CoreGetPrintOverrideSpace(index);
    if (!override.Empty()) {
      read.engine = nullptr;
      override.ColorSpaceGetProfile(read.profile);
    } else {
      asDevice = true;
    }
  }
  if ((CoreGetColorPrefByKind(PrefKindOf(n)) || asDevice) && !(n == 3 && labProfile)) {
    DeviceByCount(n, out);
    return;
  }

  float ranges[2 * kIEMaxColorComponents];
  for (ASInt32 i = 0; i < n; ++i) {
    ranges[2 * i] = 0.0f;
    ranges[2 * i + 1] = 1.0f;
  }
  const CosObj range = CosDictGet(dict, Atom("Range"));
  if (CosObjGetType(range) != CosNull) {
    if (CosObjGetType(range) != CosArray || CosArrayLength(range) != 2 * n)
      ASRaise(kIEErrInvalidColorSpace);
    for (ASInt32 i = 0; i < 2 * n; ++i) {
      const CosObj v = CosArrayGet(range, i);
      if (CosObjGetType(v) != CosInteger && CosObjGetType(v) != CosReal)
        ASRaise(kIEErrInvalidColorSpace);
      ranges[i] = CosFloatValue(v);
    }
    for (ASInt32 i = 0; i < n; ++i)
      if (ranges[2 * i] > ranges[2 * i + 1]) ASRaise(kIEErrInvalidColorSpace);
  }

  Resource<ColorSpace> alternate;
  const CosObj alternateObj = CosDictGet(dict, Atom("Alternate"));
  if (CosObjGetType(alternateObj) != CosNull) {
    alternate = IEColorSpaceOf(alternateObj);
    const ColorSpace* alt = ColorSpace::Of(alternate);
    if (!alt || alt->GetFamily() == Atom("Pattern") || alt->NumComponents() != n)
      ASRaise(kIEErrInvalidColorSpace);
  } else {
    DeviceByCount(n, alternate);
  }

  if (read.profile.Empty()) {
    if (bare) ASRaise(kIEErrInvalidColorSpace);
    // The alternate stands for the space, under this key too.
    out = alternate;
    if (out) IEResCacheInsert(key, out.get());
    return;
  }
  CTesselContainerRef space;
  space.InitNewGrafonColorSpace(read.profile, false, false, false, false, true);
  if (space.Empty()) ASRaise(kIEErrInvalidColorSpace);
  float spaceRanges[2 * kIEMaxColorComponents];
  const ASInt32 count = GrafonColorSpaceGetRange(space, spaceRanges);
  if (count > 0) std::copy(spaceRanges, spaceRanges + 2 * count, ranges);
  auto* made = new StreamICCBasedCS(key, space, alternate, ranges, count > 0 ? count : n,
                                    read.engine);
  out = Resource<ColorSpace>(made);
  made->Release();
}

// Colour spaces: the resource class, the dispatcher over the PDF object, the device spaces with
// the print job's overrides, CalGray, CalRGB, Lab, ICC-based and working spaces.
#include "imaging/resources/ie_colorspace.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

#include "cos/cos_streams.h"
#include "cos/cos_typed_values.h"
#include "document/pd_spots.h"
#include "frame/binder/tessel_catalogue.h"
#include "frame/colour/colour_state.h"
#include "frame/core/core_globals.h"
#include "frame/grafon/ip_grafon_makers.h"
#include "frame/hueko/hueko_binding.h"
#include "imaging/resources/ie_gstate.h"
#include "imaging/resources/ie_special_cs.h"
#include "platform/grafon/grafon.h"

namespace {

using GetRangeProc = int32_t (*)(TesselContainer space, float* pairs);

ASAtom Atom(const char* text) { return ASAtomFromString(text); }

// Print override index of a family: RGB 0, CMYK 1, gray 2.
ASInt32 OverrideIndex(ASInt32 family) {
  return family == kIEFamilyRGB ? 0 : family == kIEFamilyCMYK ? 1 : 2;
}

// Hands a new resource's creator reference to out.
template <class T, class... Args>
void Emit(Resource<ColorSpace>& out, Args&&... args) {
  T* made = new T(std::forward<Args>(args)...);
  out = Resource<ColorSpace>(made);
  // The creator's reference is dropped only once out holds the object; the other order could
  // destroy it on the way.
  made->Release();
}

// Raises on an empty space, so a resource made through here has a graphics-manager space behind
// it.
template <class T>
void BuildOn(const CacheKey& key, Resource<ColorSpace>& out, const CTesselContainerRef& space) {
  if (space.Empty()) ASRaise(kIEErrInvalidColorSpace);
  Emit<T>(out, key, space);
}

void DeviceBuild(const CacheKey& key, Resource<ColorSpace>& out, ASInt32 family) {
  const CTesselContainerRef& override = CoreGetPrintOverrideSpace(OverrideIndex(family));
  if (!override.Empty()) {
    CTesselContainerRef profile;
    // An override without a profile leaves profile empty, and ICCBasedCSFromProfile then raises.
    override.ColorSpaceGetProfile(profile);
    ICCBasedCSFromProfile(key, out, profile);
    // Marks an ICC-based resource that stands in for a device space; the constructor sets the flag
    // to 0, so it is set after the build.
    ColorSpace::Of(out)->deviceSubstitute = 1;
    return;
  }
  CTesselContainerRef space;
  space.InitNewGrafonBaseColorSpace(family, false, true, false, false, true);
  if (family == kIEFamilyGray) BuildOn<DeviceGrayCS>(key, out, space);
  else if (family == kIEFamilyRGB) BuildOn<DeviceRGBCS>(key, out, space);
  else BuildOn<DeviceCMYKCS>(key, out, space);
}

// The white point, black point and the rest of a calibrated dictionary.
struct CalParams {
  // Has no default: ReadPoints must fill it before the record is used. The black point stays at
  // zero when the dictionary has none.
  float whitePoint[3];
  float blackPoint[3] = {0, 0, 0};
};

// Accepts just the form of a family name followed by one dictionary; any other length or type
// raises.
CosObj CalDict(CosObj array) {
  if (CosObjGetType(array) != CosArray || CosArrayLength(array) != 2)
    ASRaise(kIEErrInvalidColorSpace);
  const CosObj dict = CosArrayGet(array, 1);
  if (CosObjGetType(dict) != CosDict) ASRaise(kIEErrInvalidColorSpace);
  return dict;
}

void ReadPoints(CosObj dict, CalParams& params) {
  CosArrayGetFloats(3, params.whitePoint, CosDictGet(dict, Atom("WhitePoint")));
  // The middle value must be exactly 1: (0.95, 1, 1.09) passes and (0.95, 0.99, 1.09) raises.
  if (params.whitePoint[1] != 1.0f) ASRaise(kIEErrNumberRange);
  const CosObj black = CosDictGet(dict, Atom("BlackPoint"));
  if (CosObjGetType(black) == CosNull) return;
  CosArrayGetFloats(3, params.blackPoint, black);
  // Written as a negated comparison so that NaN is refused along with negative values.
  for (float v : params.blackPoint)
    if (!(v >= 0)) ASRaise(kIEErrNumberRange);
}

// An absent key leaves values untouched, so the caller puts the defaults there first.
void ReadOptionalFloats(CosObj dict, const char* key, ASInt32 count, float* values) {
  const CosObj value = CosDictGet(dict, Atom(key));
  if (CosObjGetType(value) != CosNull) CosArrayGetFloats(count, values, value);
}

// A calibrated space over the profile that maker makes from the record (flag 0x10 on the space).
template <class T>
void OnProfile(const CacheKey& key, Resource<ColorSpace>& out, const void* record,
               void (CTesselContainerRef::*maker)(const void*, intptr_t, bool, intptr_t)) {
  CTesselContainerRef profile;
  (profile.*maker)(record, 0, true, 0);
  if (profile.Empty()) ASRaise(kIEErrInvalidColorSpace);
  CTesselContainerRef space;
  space.InitNewGrafonColorSpace(profile, false, false, false, false, true);
  BuildOn<T>(key, out, space);
}

// Cal spaces under the print-as-device flag: the override space, or the device family.
bool PrintAsDevice(const CacheKey& key, Resource<ColorSpace>& out, ASInt32 family) {
  // On true, out is filled and the caller must stop, without reading the dictionary. On false
  // nothing was built.
  const ASInt32 index = OverrideIndex(family);
  if (!CoreGetPrintAsDevice(index)) return false;
  const CTesselContainerRef& override = CoreGetPrintOverrideSpace(index);
  if (override.Empty()) {
    // DeviceBuild looks up the same index, finds the same empty override and makes the plain
    // device space.
    DeviceBuild(key, out, family);
  } else if (family == kIEFamilyGray) {
    // The override's space is used, but the resource class stays the calibrated one, so GetFamily
    // still answers CalGray or CalRGB.
    Emit<CalGrayCS>(out, key, override);
  } else {
    Emit<CalRGBCS>(out, key, override);
  }
  return true;
}

// Builders in progress on this thread, innermost last: a space that names itself (through a
// base, an alternate, an underlying space or a colorant) would otherwise recurse without end.
struct BuildGuard {
  // Bounds nesting that the identity test below cannot see, such as direct objects or a long chain
  // of different ones. With 32 builders open the next one raises.
  static constexpr size_t kMaxDepth = 32;
  explicit BuildGuard(CosObj obj) {
    std::vector<CosObj>& stack = Stack();
    for (const CosObj& open : stack)
      if (CosObjIsIndirect(obj) && CosObjEqual(open, obj)) ASRaise(kIEErrInvalidColorSpace);
    if (stack.size() >= kMaxDepth) ASRaise(kIEErrInvalidColorSpace);
    // Pushed last: when the constructor raises, the destructor does not run, so a refused object
    // must not be on the stack.
    stack.push_back(obj);
  }
  ~BuildGuard() { Stack().pop_back(); }
  BuildGuard(const BuildGuard&) = delete;
  BuildGuard& operator=(const BuildGuard&) = delete;
  static std::vector<CosObj>& Stack() {
    static thread_local std::vector<CosObj> stack;
    return stack;
  }
};

}  // namespace

// ---- Graphics-manager queries ----

ASInt32 GrafonColorSpaceNumComponents(const CTesselContainerRef& space) {
  if (space.Empty() || !space.Procs()) return 0;
  // The count of colour components is preferred; a space whose table lacks that procedure is asked
  // for its plain component count.
  auto count = TesselSlot<GrafonGetIntProc>(space.Procs(), GrafonColorSpaceSlot::NumColorComponents);
  if (!count) count = TesselSlot<GrafonGetIntProc>(space.Procs(), GrafonColorSpaceSlot::NumComponents);
  return count ? count(space.Get()) : 0;
}

// Answers -1 when the space is empty or cannot tell its family.
ASInt32 GrafonColorSpaceFamily(const CTesselContainerRef& space) {
  if (space.Empty() || !space.Procs()) return -1;
  auto family = TesselSlot<GrafonGetIntProc>(space.Procs(), GrafonColorSpaceSlot::GetFamily);
  return family ? family(space.Get()) : -1;
}

// The caller's array needs room for a low and a high value for each of kIEMaxColorComponents
// components. A result of 0 means that no ranges are known, and the callers here then supply their
// own.
ASInt32 GrafonColorSpaceGetRange(const CTesselContainerRef& space, float* pairs) {
  if (space.Empty() || !space.Procs()) return 0;
  auto range = TesselSlot<GetRangeProc>(space.Procs(), GrafonColorSpaceSlot::GetRange);
  const ASInt32 count = range ? range(space.Get(), pairs) : 0;
  return std::clamp(count, 0, kIEMaxColorComponents);
}

namespace {
// Null until a table is installed, and emitting raises until then. Only the pointer is stored, so
// the table must outlive its use.
std::atomic<const IEColorSpacePSProcs*> gPSProcs{nullptr};
}  // namespace

void IESetColorSpacePSProcs(const IEColorSpacePSProcs* procs) { gPSProcs.store(procs); }

void ColorSpace::EmitPSResource(TesselContainer port) {
  // Loaded once, so the test and the call see the same table even if another thread installs a new
  // one in between.
  const IEColorSpacePSProcs* procs = gPSProcs.load();
  if (!procs || !procs->emitResource) ASRaise(kASErrGeneral);
  procs->emitResource(*this, port);
}

void ColorSpace::EmitPSDefinition(TesselContainer port) {
  const IEColorSpacePSProcs* procs = gPSProcs.load();
  if (!procs || !procs->emitDefinition) ASRaise(kASErrGeneral);
  procs->emitDefinition(*this, port);
}

ASInt32 GrafonColorProfileFamily(const CTesselContainerRef& profile) {
  if (profile.Empty() || !profile.Procs()) return -1;
  auto family =
      TesselSlot<GrafonGetIntProc>(profile.Procs(), GrafonColorProfileSlot::GetColorSpaceFamily);
  return family ? family(profile.Get()) : -1;
}

// ---- The resource class ----

ColorSpace::ColorSpace(const CacheKey& k, const CTesselContainerRef& space)
    : CachedRes(k), grafonSpace(space), working(0), deviceSubstitute(0) {
  // Uses the member and not the parameter, which is right only because the initialiser list has
  // already run.
  if (IEResCacheBindingEnabled() && !grafonSpace.Empty()) BindContainer(grafonSpace.Get());
}

ColorSpace::~ColorSpace() { UnbindContainer(); }

// The answer for a class that does not override this.
ASAtom ColorSpace::GetFamily() const { return Atom("DeviceGray"); }

ASInt32 ColorSpace::NumComponents() const { return GrafonColorSpaceNumComponents(grafonSpace); }

ASInt32 ColorSpace::GrafonFamily() const { return GrafonColorSpaceFamily(grafonSpace); }

// The default for spaces without ranges of their own: three components write six floats, 0 and 1
// in turn. A space that cannot be asked gives 0 and writes nothing.
ASInt32 ColorSpace::GetComponentRanges(float* pairs) const {
  const ASInt32 n = std::clamp(NumComponents(), 0, kIEMaxColorComponents);
  for (ASInt32 i = 0; i < n; ++i) {
    pairs[2 * i] = 0.0f;
    pairs[2 * i + 1] = 1.0f;
  }
  return n;
}

ASAtom DeviceGrayCS::GetFamily() const { return Atom("DeviceGray"); }
ASAtom DeviceRGBCS::GetFamily() const { return Atom("DeviceRGB"); }
ASAtom DeviceCMYKCS::GetFamily() const { return Atom("DeviceCMYK"); }
ASAtom CalGrayCS::GetFamily() const { return Atom("CalGray"); }
ASAtom CalRGBCS::GetFamily() const { return Atom("CalRGB"); }
ASAtom LabCS::GetFamily() const { return Atom("Lab"); }

ASInt32 LabCS::GetComponentRanges(float* pairs) const {
  float profile[2 * kIEMaxColorComponents];
  const ASInt32 count = GrafonColorSpaceGetRange(grafonSpace, profile);
  pairs[0] = 0.0f;
  pairs[1] = 100.0f;
  // The first pair is fixed at 0 to 100. The other two come from the profile only if it reports
  // exactly three components; otherwise each is -100 to 100, with odd indexes holding the upper
  // ends.
  for (ASInt32 i = 2; i < 6; ++i) pairs[i] = count == 3 ? profile[i] : (i % 2 ? 100.0f : -100.0f);
  return 3;
}

ICCBasedCS::ICCBasedCS(const CacheKey& k, const CTesselContainerRef& space,
                       const Resource<ColorSpace>& alt, const float* r, ASInt32 count)
    : ColorSpace(k, space), alternate(alt), ranges{}, rangeCount(std::clamp(count, 0, 32)) {
  // Copies two floats for each component of the limited count, so r must hold at least that many;
  // the rest of ranges stays zero.
  std::copy(r, r + 2 * rangeCount, ranges);
}

ASAtom ICCBasedCS::GetFamily() const { return Atom("ICCBased"); }

ASInt32 ICCBasedCS::GetComponentRanges(float* pairs) const {
  std::copy(ranges, ranges + 2 * rangeCount, pairs);
  return rangeCount;
}

WorkingCS::WorkingCS(const CacheKey& k, const CTesselContainerRef& space) : ColorSpace(k, space) {
  // Set in the body because the base constructor has just cleared it. GetFamily answers ICCBased,
  // so this flag is what tells a working space from an ordinary ICC-based one.
  working = 1;
}

ASAtom WorkingCS::GetFamily() const { return Atom("ICCBased"); }

// ---- Builders ----

void DeviceGrayCSBuild(const CacheKey& key, Resource<ColorSpace>& out) {
  DeviceBuild(key, out, kIEFamilyGray);
}
void DeviceRGBCSBuild(const CacheKey& key, Resource<ColorSpace>& out) {
  DeviceBuild(key, out, kIEFamilyRGB);
}
void DeviceCMYKCSBuild(const CacheKey& key, Resource<ColorSpace>& out) {
  DeviceBuild(key, out, kIEFamilyCMYK);
}

void ICCBasedCSFromProfile(const CacheKey& key, Resource<ColorSpace>& out,
                           const CTesselContainerRef& profile) {
  if (profile.Empty()) ASRaise(kIEErrInvalidColorSpace);
  bool hasIntent = false;
  GrafonColorProfileGetIntent(profile, &hasIntent);
  CTesselContainerRef space;
  // The last argument is true only if the profile states no intent of its own.
  space.InitNewGrafonColorSpace(profile, false, false, false, false, !hasIntent);
  if (space.Empty()) ASRaise(kIEErrInvalidColorSpace);
  float ranges[2 * kIEMaxColorComponents];
  ASInt32 count = GrafonColorSpaceGetRange(space, ranges);
  // A space that reports no ranges gets 0 to 1 for each component, so four components fill eight
  // floats. The resource is made with an empty alternate.
  if (count == 0) {
    count = std::clamp(GrafonColorSpaceNumComponents(space), 0, kIEMaxColorComponents);
    for (ASInt32 i = 0; i < count; ++i) {
      ranges[2 * i] = 0.0f;
      ranges[2 * i + 1] = 1.0f;
    }
  }
  Emit<ICCBasedCS>(out, key, space, Resource<ColorSpace>(), ranges, count);
}

void CalGrayCSBuild(const CacheKey& key, Resource<ColorSpace>& out) {
  // Comes before the dictionary is looked at, so under the print-as-device flag a malformed one
  // does not raise here.
  if (PrintAsDevice(key, out, kIEFamilyGray)) return;
  const CosObj dict = CalDict(key.obj);
  // The maker gets this record as an untyped pointer, so the order and types of the fields are
  // part of the call: points first, then gamma.
  struct {
    CalParams points;
    float gamma = 1.0f;
  } record;
  ReadPoints(dict, record.points);
  const CosObj gamma = CosDictGet(dict, Atom("Gamma"));
  if (CosObjGetType(gamma) != CosNull) {
    // The type is tested before the value is read, so a gamma that is not a number raises a range
    // error.
    if (CosObjGetType(gamma) != CosInteger && CosObjGetType(gamma) != CosReal)
      ASRaise(kIEErrNumberRange);
    record.gamma = CosFloatValue(gamma);
    // Refuses zero, negative values and NaN.
    if (!(record.gamma > 0)) ASRaise(kIEErrNumberRange);
  }
  OnProfile<CalGrayCS>(key, out, &record, &CTesselContainerRef::InitNewGrafonGrayProfile);
}

void CalRGBCSBuild(const CacheKey& key, Resource<ColorSpace>& out) {
  if (PrintAsDevice(key, out, kIEFamilyRGB)) return;
  const CosObj dict = CalDict(key.obj);
  // Handed over untyped like the gray record, so the fields must keep this order. The defaults are
  // an identity matrix and a gamma of 1 for each component.
  struct {
    CalParams points;
    float matrix[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    float gamma[3] = {1, 1, 1};
  } record;
  ReadPoints(dict, record.points);
  ReadOptionalFloats(dict, "Gamma", 3, record.gamma);
  ReadOptionalFloats(dict, "Matrix", 9, record.matrix);
  OnProfile<CalRGBCS>(key, out, &record, &CTesselContainerRef::InitNewGrafonColorProfile);
}

void LabCSBuild(const CacheKey& key, Resource<ColorSpace>& out) {
  const CosObj dict = CalDict(key.obj);
  CalParams points;
  ReadPoints(dict, points);
  // Lab has a named parameter type, so the points are copied field by field. The range starts at
  // -100 to 100 for both pairs and is kept when the dictionary has none.
  GrafonLabProfileParams record = {{}, {}, {-100, 100, -100, 100}};
  std::copy(points.whitePoint, points.whitePoint + 3, record.whitePoint);
  std::copy(points.blackPoint, points.blackPoint + 3, record.blackPoint);
  const CosObj range = CosDictGet(dict, Atom("Range"));
  if (CosObjGetType(range) != CosNull) {
    if (CosObjGetType(range) != CosArray || CosArrayLength(range) != 4)
      ASRaise(kIEErrInvalidColorSpace);
    CosArrayGetFloats(4, record.range, range);
    // Equal ends are allowed; reversed ends and NaN raise.
    if (!(record.range[1] >= record.range[0]) || !(record.range[3] >= record.range[2]))
      ASRaise(kIEErrNumberRange);
    // The widest range some writers use is the encoding's own: a and b in one signed byte.
    if (record.range[0] == -500 && record.range[1] == 500 && record.range[2] == -200 &&
        record.range[3] == 200) {
      record.range[0] = record.range[2] = -128;
      record.range[1] = record.range[3] = 127;
    }
  }
  OnProfile<LabCS>(key, out, &record, &CTesselContainerRef::InitNewGrafonLabProfile);
}

void WorkingCSBuild(const CacheKey& key, Resource<ColorSpace>& out,
                    const CTesselContainerRef& profile) {
  CTesselContainerRef space;
  // An empty result raises in BuildOn, so a caller that wants to tolerate a missing profile must
  // test for it first, as ColorSpaceBuild does.
  space.InitNewGrafonColorSpace(profile, false, false, false, false, true);
  BuildOn<WorkingCS>(key, out, space);
}

Resource<ColorSpace> IEColorSpaceOf(CosObj obj) { return Resource<ColorSpace>(obj); }

void IEColorSpaceGrafonSpace(CosObj space, CTesselContainerRef& out) {
  // Emptied first and again after an error, so on any failure the caller finds out empty and no
  // error is raised from the build.
  out.Release();
  const ASErrorCode code = ASCatchToCode([&] {
    const Resource<ColorSpace> built(space);
    if (const ColorSpace* made = ColorSpace::Of(built)) out = made->grafonSpace;
  });
  if (code != 0) out.Release();
}

void IEColorSettingsRefreshCMYK() {
  const ColorSettingsPtr settings = CoreGetColorSettings();
  // The state value is set only when there are settings and Refresh reports true.
  if (settings.get() && settings->Refresh()) CoreSetColorStateValue(1);
}

void ColorSpaceBuild(const CacheKey& key, Resource<ColorSpace>& out) {
  // Must live until the builder returns, because nested spaces are built inside that call and look
  // for this entry.
  const BuildGuard guard(key.obj);
  const CosObj obj = key.obj;
  switch (CosObjGetType(obj)) {
    case CosName: {
      const ASAtom name = CosNameValue(obj);
      if (name == Atom("DeviceGray")) return DeviceGrayCSBuild(key, out);
      if (name == Atom("DeviceRGB")) return DeviceRGBCSBuild(key, out);
      if (name == Atom("DeviceCMYK")) {
        DeviceCMYKCSBuild(key, out);
        IEColorSettingsRefreshCMYK();
        return;
      }
      // The position in this list is the kind passed on: gray 0, RGB 1, CMYK 2. It differs from
      // OverrideIndex, where RGB is 0 and gray is 2, so the two must not be mixed.
      const char* const working[] = {"__WorkingGray", "__WorkingRGB", "__WorkingCMYK"};
      for (ASInt32 kind = 0; kind < 3; ++kind) {
        if (name != Atom(working[kind])) continue;
        CTesselContainerRef profile;
        HuekoProfileForColorSpace(CoreGetColorSettings(), profile, kind);
        // Without a profile nothing is raised: out stays as it came, and ResourceKind::Build then
        // returns null.
        if (!profile.Empty()) WorkingCSBuild(key, out, profile);
        if (kind == 2) IEColorSettingsRefreshCMYK();
        return;
      }
      if (name == Atom("Pattern")) return PatternCSBuild(key, out);
      ASRaise(kIEErrWrongOperandType);
    }
    case CosArray: {
      // An empty array yields a null object, which fails the name test below and raises like any
      // other bad first element.
      const CosObj first = CosArrayLength(obj) > 0 ? CosArrayGet(obj, 0) : CosNewNull();
      if (CosObjGetType(first) != CosName) ASRaise(kIEErrInvalidColorSpace);
      const ASAtom family = CosNameValue(first);
      if (family == Atom("Indexed") || family == Atom("I")) return IndexedCSBuild(key, out);
      if (family == Atom("DeviceGray") || family == Atom("DeviceRGB") ||
          family == Atom("DeviceCMYK")) {
        // A device family takes no operands. A one-element array gets the resource of the bare
        // name instead of one built for this key.
        if (CosArrayLength(obj) != 1) ASRaise(kIEErrInvalidColorSpace);
        out = Resource<ColorSpace>(IEThreadColorSpaceName(ASAtomGetString(family)));
        return;
      }
      if (family == Atom("CalGray")) return CalGrayCSBuild(key, out);
      if (family == Atom("CalRGB")) return CalRGBCSBuild(key, out);
      if (family == Atom("Lab")) return LabCSBuild(key, out);
      if (family == Atom("ICCBased")) return ICCBasedCSBuild(key, out);
      if (family == Atom("Pattern")) return PatternCSBuild(key, out);
      if (family == Atom("Separation")) return SeparationCSBuild(key, out);
      if (family == Atom("DeviceN")) return DeviceNCSBuild(key, out);
      ASRaise(kIEErrInvalidColorSpace);
    }
    case CosStream:
      // A stream that stands alone goes to the same builder as an ICCBased array.
      return ICCBasedCSBuild(key, out);
    default:
      ASRaise(kIEErrWrongOperandType);
  }
}

CachedRes* ResourceKind<ColorSpace>::Build(CosObj, const CacheKey& key, const IPMachine*) {
  Resource<ColorSpace> built;
  ColorSpaceBuild(key, built);
  CachedRes* res = built.get();
  // The local handle drops its reference on return, so the caller gets one of its own to release.
  // The result is null when the builder made nothing.
  if (res) res->AddRef();
  return res;
}

// A space that cannot be made now is built again, and raises, when it is first asked for.
void IEResCacheBuildDeviceSpaces() {
  for (const char* name : {"DeviceRGB", "DeviceGray", "DeviceCMYK"}) {
    // Inside the loop, so a space that fails does not keep the others from being built. The handle
    // goes at once; only the building is wanted.
    try {
      Resource<ColorSpace> built(IEThreadColorSpaceName(name));
    } catch (...) {
    }
  }
}

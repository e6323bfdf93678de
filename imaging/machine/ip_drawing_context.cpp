// Drawing contexts, inherited resources, transparency-group tests and the default CMYK space.
#include "imaging/machine/ip_drawing_context.h"

#include <cstring>

#include "frame/binder/tessel_error.h"
#include "frame/colour/colour_settings.h"
#include "frame/colour/colour_state.h"
#include "frame/core/core_globals.h"
#include "frame/grafon/grafon_port_ref.h"
#include "frame/grafon/grafon_tables.h"
#include "frame/hueko/hueko_binding.h"
#include "platform/grafon/grafon_ports.h"
#include "support/core/as_errors.h"

namespace {

// Builds the drawing contexts a machine draws into and answers lookups around them: inherited
// resources, transparency-group flags and a CMYK space by profile name. A context built over a
// given port reads that port's matrix first, because the matrix then turns the raster image's
// device bounds into the user-space areas. A port or image call that returns an error is noted and
// a fallback stands in, whereas a missing default CMYK profile raises.
constexpr ASErrorCode kIPErrNoCMYKProfile = 0x40090007;

// The port's current matrix through its graphics-state interface; identity without one.
ASRealMatrix PortMatrix(const CTesselContainerRef& port) {
  ASRealMatrix m{1, 0, 0, 1, 0, 0};
  CGrafonPortRef gstate;
  gstate.InitGStatePort(port);
  if (gstate.Empty() || !gstate.GStateProcs()) return m;
  float values[6] = {1, 0, 0, 1, 0, 0};
  TesselErr error = TesselSlot<GrafonGStatePortGetMatrixProc>(
      gstate.GStateProcs(), GrafonGStatePortMethod::GetMatrix)(gstate.Get(), values);
  if (error) {
    TesselErrorNote(error);
    // Returns the untouched identity, not the values array, which a failed call may have left
    // partly written.
    return m;
  }
  return {values[0], values[1], values[2], values[3], values[4], values[5]};
}

using GrafonImageGetBoundsProc = TesselErr (*)(TesselContainer image, int32_t* bounds);

// The raster port's image bounds in user space; false without a raster port or image.
bool RasterArea(const CTesselContainerRef& port, const ASRealMatrix& matrix, ASRealRect* out) {
  CGrafonPortRef raster;
  raster.InitRasterPort(port);
  if (raster.Empty()) return false;
  CTesselContainerRef image;
  raster.RasterPortGetImage(image, 0, 0, nullptr);
  TesselProcs procs = GetGrafonImageProcs();
  if (image.Empty() || !procs) return false;
  int32_t b[4] = {};
  if (TesselErr error = TesselSlot<GrafonImageGetBoundsProc>(procs, GrafonImageSlot::GetBounds)(
          image.Get(), b)) {
    TesselErrorNote(error);
    return false;
  }
  const ASRealRect device{static_cast<float>(b[0]), static_cast<float>(b[1]),
                          static_cast<float>(b[2]), static_cast<float>(b[3])};
  // The port matrix maps user space to device space, so the bounds go through its inverse: with a
  // matrix of {2, 0, 0, 2, 0, 0}, an image of 0, 0, 200, 100 gives an area of 0, 0, 100, 50.
  ASRealMatrixInvTransformRect(out, &device, &matrix);
  return true;
}

}  // namespace

DrawingContext::DrawingContext() {
  if (TesselProcs procs = GetGrafonNewGStatePortProcs()) {
    TesselContainer made = nullptr;
    if (TesselErr error = TesselSlot<GrafonNewGStatePortProc>(procs, GrafonNewGStatePortSlot::NewPort)(
            &made))
      TesselErrorNote(error);
    port.Attach(made, true);
  }
  numberA = static_cast<float>(CorePrefDrawNumberA());
  numberB = CorePrefDrawNumberB();
  flagA = CorePrefDrawFlagA();
  flagB = CorePrefDrawFlagB();
}

// The matrix comes from the source and is not read from the new port, so it describes the new port
// only if both share a base matrix. The spots list is not carried over and starts empty.
DrawingContext::DrawingContext(const DrawingContext& source, const CTesselContainerRef& newPort)
    : numberA(source.numberA),
      numberB(source.numberB),
      flagB(source.flagB),
      flagA(source.flagA),
      flag2(source.flag2),
      matrix(source.matrix),
      valueC(source.valueC),
      area(source.area),
      secondArea(source.secondArea),
      groupValue(source.groupValue),
      zero(source.zero),
      noMarking(source.noMarking),
      port(newPort),
      overrideOn(source.overrideOn) {
  std::memcpy(overrideValues, source.overrideValues, sizeof overrideValues);
  std::memcpy(overrideTriples, source.overrideTriples, sizeof overrideTriples);
}

DrawingContext::DrawingContext(const CTesselContainerRef& holder, const CTesselContainerRef* group,
                               const ASRealRect* givenArea, const ASRealRect* givenSecond,
                               ASFixed fixedC, ASUns32 givenFlag2, ASUns16 givenFlagA,
                               ASUns16 givenFlagB, float givenNumberA, ASUns16 givenNumberB)
    : numberA(givenNumberA),
      numberB(givenNumberB),
      flagB(givenFlagB),
      flagA(givenFlagA),
      flag2(givenFlag2),
      valueC(ASFixedToFloat(fixedC)),
      port(holder) {
  // Has to precede the RasterArea call below, which inverts this matrix.
  matrix = PortMatrix(port);
  // A null, empty or table-less group leaves groupValue at 0.
  if (group && !group->Empty() && group->Procs())
    groupValue = TesselSlot<ASUns32 (*)(TesselContainer)>(group->Procs(), 0)(group->Get());
  ASRealRect fromRaster = kIPUnboundedRect;
  // The port is asked for its image only when at least one rectangle was left out.
  if ((!givenArea || !givenSecond) && !RasterArea(port, matrix, &fromRaster))
    fromRaster = kIPUnboundedRect;
  area = givenArea ? *givenArea : fromRaster;
  // Falls back to the area just chosen, not to the raster bounds: given only an area of 0, 0, 50,
  // 50, both rectangles become that one.
  secondArea = givenSecond ? *givenSecond : area;
}

void DrawingContext::SetOverride(ASUns16 on, ASUns16 value1, ASUns16 value2,
                                 const ASInt32 triple1[3], const ASInt32 triple2[3]) {
  overrideOn = on;
  // Switching off leaves the earlier values and triples in place, so a reader has to test
  // overrideOn before using them.
  if (!on) return;
  overrideValues[0] = value1;
  overrideValues[1] = value2;
  // A null triple keeps what an earlier call stored, or the initial zeros.
  if (triple1) std::memcpy(overrideTriples[0], triple1, sizeof overrideTriples[0]);
  if (triple2) std::memcpy(overrideTriples[1], triple2, sizeof overrideTriples[1]);
}

CosObj IPFindInheritedResource(CosObj object, ASAtom category, CosObj name) {
  static const ASAtom kResources = ASAtomFromString("Resources");
  static const ASAtom kParent = ASAtomFromString("Parent");
  // A Parent chain that loops must not hang the lookup.
  for (ASInt32 hops = 0; !CosObjIsNull(object) && hops < 1024; ++hops) {
    const CosType type = CosObjGetType(object);
    if (type != CosDict && type != CosStream) break;
    CosObj resources;
    // The nearest Resources ends the search even when it lacks the category or the name;
    // dictionaries are not merged up the chain. A page whose Resources has fonts but no XObject
    // category gets null for an XObject, though its parent may define it.
    if (CosDictFind(object, kResources, &resources)) {
      if (CosObjGetType(resources) != CosDict) return CosNewNull();
      const CosObj dict = CosDictGet(resources, category);
      if (CosObjGetType(dict) != CosDict) return CosNewNull();
      return CosDictGetByNameObj(dict, name);
    }
    object = CosDictGet(object, kParent);
  }
  return CosNewNull();
}

namespace {

ASBool GroupFlag(CosObj object, const char* key) {
  const CosObj group = CosDictGet(object, ASAtomFromString("Group"));
  if (CosObjGetType(group) != CosDict) return 0;
  const CosObj s = CosDictGet(group, ASAtomFromString("S"));
  // The type is tested before the name value is read, and a group of another subtype answers 0
  // whatever its flags say.
  if (CosObjGetType(s) != CosName || CosNameValue(s) != ASAtomFromString("Transparency")) return 0;
  CosObj flag;
  // An absent or null flag counts as false, the default for both keys.
  if (!CosDictFind(group, ASAtomFromString(key), &flag) || CosObjIsNull(flag)) return 0;
  return CosBooleanValue(flag) ? 1 : 0;
}

}  // namespace

ASBool IPGroupIsKnockout(CosObj object) { return GroupFlag(object, "K"); }
ASBool IPGroupIsIsolated(CosObj object) { return GroupFlag(object, "I"); }

CTesselContainerRef ColorSpaceFromProfileName(const char* name) {
  if (!HuekoEngineAvailable()) return CTesselContainerRef();
  const CHuekoProfile profile = CHuekoProfile::FromDescription(name);
  return GrafonColorSpaceFromHuekoProfile(profile, CoreGetProfileOptionValue());
}

CTesselContainerRef DefaultCMYKColorSpace() {
  // Listed in order of preference: the first name that yields a space wins, and the second is
  // tried only when the first gives an empty one.
  for (const char* name : {"Coated Web Offset CMYK (SWOP) v2", "Coated Web Offset CMYK (SWOP)"}) {
    CTesselContainerRef space = ColorSpaceFromProfileName(name);
    if (!space.Empty()) return space;
  }
  ASRaise(kIPErrNoCMYKProfile);
}

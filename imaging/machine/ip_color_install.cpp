// Installing a state colour into the port just before something is painted: black-only mode,
// overprint, the override colours and the lazy send of a colour already in the port.
#include "imaging/machine/ip_color_install.h"

#include <algorithm>

#include "frame/binder/tessel_catalogue.h"
#include "frame/colour/colour_state.h"
#include "frame/grafon/grafon_tables.h"
#include "frame/hueko/hueko_binding.h"
#include "imaging/ip_grafon_wrappers.h"
#include "imaging/ip_image_procs.h"
#include "imaging/ip_machine.h"
#include "imaging/machine/ip_cspace_cache.h"
#include "imaging/machine/ip_drawing_context.h"
#include "imaging/machine/ip_machine_private.h"
#include "imaging/resources/ie_colorspace.h"
#include "imaging/resources/ie_gstate.h"
#include "imaging/resources/ie_pattern.h"
#include "platform/grafon/grafon.h"

using ip_machine::CallPort;
using ip_machine::Drop;
using ip_machine::PortOf;

namespace {

constexpr ASUns32 kIPBlackOnly = 0x2;

CTesselContainerRef ConstantServer(ASInt32 family, const float* values) {
  CTesselContainerRef space;
  space.InitNewGrafonBaseColorSpace(family, false, false, false, false, false);
  CTesselContainerRef server;
  server.InitNewGrafonConstantServer(space, values);
  return server;
}

}  // namespace

// Black-only mode is settled first and returns early. Otherwise overprint is set when printing or
// on a monochrome port, then the colour is sent if install asks for it. The alpha is sent on both
// paths, even when the colour itself stays as it was.
void IPMachine::InstallColor(IEColorRec* color, const float* overrideRGB, ASBool onBlack,
                             ASBool install, ASBool isFill) {
  IEGStateRec& g = *gstate.get();
  const CGrafonPortRef port = drawing ? PortOf(drawing->port) : CGrafonPortRef();
  if (drawing && (drawing->flag2 & kIPBlackOnly)) {
    Drop(CallPort<GrafonPortIntProc>(port, GrafonPortMethod::SetOverPrint, 0));
    if (install) {
      const float black = 0;
      PortSetColorServer(port, ConstantServer(kIEFamilyGray, &black), nullptr, false);
      // The port now holds a black that belongs to no colour record. Clearing the pointer makes
      // the next ordinary install send its colour again instead of taking it as already there.
      g.colorInPort = nullptr;
    }
    GrafonPortSetAlpha(port, color->alpha, g.alphaIsShape != 0);
    return;
  }
  // Stays at -1 when there is no port to ask, which matches none of the port types tested below.
  ASInt32 portType = -1;
  if (!port.Empty() && port.PortProcs())
    portType = TesselSlot<GrafonPortGetPortTypeProc>(port.PortProcs(),
                                                     GrafonPortMethod::GetPortType)(port.Get());
  const bool monochromePort =
      monochrome && (portType == 0 || portType == 3 || portType == 0x40000000);
  if (PrintMode() || monochromePort)
    Drop(CallPort<GrafonPortIntProc>(port, GrafonPortMethod::SetOverPrint,
                                     IEColorOverprint(*color, isFill)));
  if (install) {
    ColorSpace* cs = ColorSpace::Of(color->colorSpace);
    bool replace = false;
    if (overrideRGB && !PrintMode() && cs && drawing) {
      // A nonzero first override value replaces every colour. Otherwise only one extreme is
      // replaced: colours that test as black when onBlack is set, colours that test as white when
      // it is not.
      if (drawing->overrideValues[0])
        replace = true;
      else
        replace =
            onBlack ? cs->IsBlackColor(color->components) : cs->IsWhiteColor(color->components);
    }
    if (replace) {
      // Where colour is ignored the override is not sent either, but the port's colour is still
      // forgotten below.
      if (!g.colorIgnored)
        PortSetColorServer(port, ConstantServer(kIEFamilyRGB, overrideRGB), nullptr, false);
      g.colorInPort = nullptr;
    } else if (g.colorInherited && (color == &g.fillColor || color == &g.strokeColor)) {
      // The port's colour is the one the content inherited; the machine's own is a default.
    } else if ((g.colorInPort != color || g.colorStale) && cs) {
      // The test above compares the record's address, not its values: painting twice with the same
      // fill record sends it once, while a stroke in between makes the fill go out again. A record
      // whose values changed in place is caught only by colorStale, so code that changes one must
      // see that the flag is set.
      cs->SetAsCurrentColorSpace(color, this);
      g.colorInPort = color;
      g.colorStale = 0;
    }
  }
  GrafonPortSetAlpha(port, color->alpha, g.alphaIsShape != 0);
}

// ---- Spaces the colour set-up and the groups ask for ----

namespace {

constexpr uint32_t kHuekoSlotProfileOutputCapable = 31;

// An ICC-based space made at run time keeps the engine profile its graphics-manager profile
// reads from.
class RunTimeICCBasedCS : public ICCBasedCS {
 public:
  RunTimeICCBasedCS(const CacheKey& k, const CTesselContainerRef& space,
                    const Resource<ColorSpace>& alt, const float* r, ASInt32 count,
                    const CHuekoProfile& profile)
      : ICCBasedCS(k, space, alt, r, count), engine(profile) {}
  CHuekoProfile engine;
};

}  // namespace

// Builds an ICC-based space around an engine profile. The engine profile is referenced first, and
// a zero profile, a missing engine procedure or a refused reference raises before anything is
// created.
Resource<ColorSpace> IPMachine::MakeProfileColorSpace(ASUns32 engineProfile, CosObj key) {
  auto reference = HuekoProc<Hueko_ReferenceProfileProc2>(kHuekoReferenceProfile);
  if (!engineProfile || !reference || reference(engineProfile) != 0)
    ASRaise(kIEErrInvalidColorSpace);
  const CHuekoProfile engine(engineProfile);
  CTesselContainerRef profile;
  profile.InitNewGrafonICCColorProfile(IEDefaultRenderingIntent(),
                                       HuekoProfileAsPointer(engineProfile), 0, true);
  CTesselContainerRef space;
  if (!profile.Empty()) space.InitNewGrafonColorSpace(profile, false, false, false, false, true);
  if (space.Empty()) ASRaise(kIEErrInvalidColorSpace);
  Resource<ColorSpace> alternate;
  // The alternate decides how the black and white tests judge colours of this space. A family not
  // listed here gets no alternate, and those tests then go by the component count.
  switch (GrafonColorSpaceFamily(space)) {
    case kIEFamilyGray:
      alternate = Resource<ColorSpace>(IEThreadColorSpaceName("DeviceGray"));
      break;
    case kIEFamilyRGB:
      alternate = Resource<ColorSpace>(IEThreadColorSpaceName("DeviceRGB"));
      break;
    case kIEFamilyCMYK:
      alternate = Resource<ColorSpace>(IEThreadColorSpaceName("DeviceCMYK"));
      break;
    default:
      break;
  }
  // The clamp keeps the loop inside the ranges array. Three components give the pairs 0 1, 0 1, 0
  // 1.
  const ASInt32 count = std::clamp(GrafonColorSpaceNumComponents(space), 0, kIEMaxColorComponents);
  float ranges[2 * kIEMaxColorComponents];
  for (ASInt32 i = 0; i < count; ++i) {
    ranges[2 * i] = 0.0f;
    ranges[2 * i + 1] = 1.0f;
  }
  auto* made = new RunTimeICCBasedCS(CacheKey(key, ASAtomFromString("ColorSpace")), space,
                                     alternate, ranges, count, engine);
  made->working = 1;  // made at run time, not read from the document
  Resource<ColorSpace> out(made);
  // The holder has its own reference by now, so the one from the allocation is given up and the
  // space lives exactly as long as its holders.
  made->Release();
  return out;
}

// Each missing piece answers false: no engine, no engine profile for the space, a procedure that
// is not there, or a failed reference.
bool ColorSpaceProfileOutputCapable(const CTesselContainerRef& space) {
  if (!HuekoEngineAvailable()) return false;
  const HuekoProfileRef engine = IPImages().engineProfileOfSpace(space);
  if (!engine) return false;
  auto reference = HuekoProc<Hueko_ReferenceProfileProc2>(kHuekoReferenceProfile);
  auto capable = HuekoProc<Hueko_ProfileOutputCapableProc2>(kHuekoSlotProfileOutputCapable);
  auto unreference = HuekoProc<Hueko_UnReferenceProfileProc2>(kHuekoUnReferenceProfile);
  if (!reference || !capable || !unreference || reference(engine) != 0) return false;
  int32_t answer = 0;
  const bool ok = capable(engine, &answer) == 0 && answer != 0;
  // Balances the reference taken above, whether or not the query succeeded.
  unreference(engine);
  return ok;
}

// With the option set, the answer is yes when printing without printRectFill, or whenever a and b
// differ: on screen 1 and 1 give no, 1 and 2 give yes. Without the option a and b do not matter
// and the answer is yes whenever the machine is not printing.
ASBool IPMachine::UseWorkingSpace(ASInt32 a, ASInt32 b) {
  if (workingSpaceOption) return (PrintMode() && !printRectFill) || a != b;
  return !PrintMode();
}

// The kinds of port are tried in order. A raster port answers with the space of its image, and
// with an empty holder when no image can be had; a print port answers with a base CMYK space; no
// port, or one of another kind, gives the working space.
CTesselContainerRef IPMachine::PortColorSpace() {
  CTesselContainerRef out;
  const CTesselContainerRef port = drawing ? drawing->port : CTesselContainerRef();
  if (port.Empty()) return GrafonWorkingColorSpace();
  CGrafonPortRef raster;
  raster.InitRasterPort(port);
  if (!raster.Empty()) {
    CTesselContainerRef image;
    raster.RasterPortGetImage(image, 0, 0, nullptr);
    const TesselProcs procs = GetGrafonImageProcs();
    if (!image.Empty() && procs)
      out.InitGrafonColorSpace(
          TesselSlot<GrafonGetObjectProc>(procs, GrafonImageSlot::GetColorSpace)(image.Get()));
    return out;
  }
  PDPSPrintPortRef print;
  print.Init(port);
  if (!print.Empty()) {
    out.InitNewGrafonBaseColorSpace(kIEFamilyCMYK, false, false, false, false, true);
    return out;
  }
  return GrafonWorkingColorSpace();
}

// The group's own blending space wins, and the inherited one is used only when the current space
// is not the group's and an inherited one exists. The output is emptied first, so without current
// content the caller gets an empty holder.
void IPMachine::GetGroupColorSpace(CTesselContainerRef& out) {
  out.Release();
  if (!current) return;
  if (current->blendingSpaceIsGroups || !current->hasInheritedBlendingSpace)
    out = current->blendingSpace;
  else
    out = current->inheritedBlendingSpace;
}

// The thread's colour settings, its monitor and sRGB profiles and the destination profiles of
// ports.
#include "frame/colour/colour_state.h"

#include "frame/colour/colour_private.h"
#include "frame/grafon/grafon_port_ref.h"
#include "frame/grafon/grafon_slots.h"
#include "frame/grafon/grafon_tables.h"
#include "platform/grafon/grafon.h"

namespace {

// The family of a held colour space or colour profile, or -1.
int32_t FamilyOf(const CTesselContainerRef& held, uint32_t slot) {
  if (held.Empty() || !held.Procs()) return -1;
  // Colour spaces and colour profiles keep their family procedure in different slots, so the slot
  // passed must belong to the kind of object held.
  auto family = TesselSlot<GrafonGetIntProc>(held.Procs(), slot);
  return family ? family(held.Get()) : -1;
}

using RasterPortSetDstProfileProc = TesselErr (*)(TesselContainer port, TesselContainer profile,
                                                  intptr_t, intptr_t);

// A port whose table lacks the procedure is left as it is.
void SetDstProfile(const CGrafonPortRef& port, const CTesselContainerRef& profile) {
  auto set = TesselSlot<RasterPortSetDstProfileProc>(port.ExtraProcs(),
                                                     GrafonRasterPortSlot::SetDstProfile);
  if (set) TesselErrorNote(set(port.Get(), profile.Get(), 0, 0));
}

// The colour space of the raster port's image, held in out; false when the port is no raster
// port or has none.
bool ImageSpaceOf(const CTesselContainerRef& port, CGrafonPortRef& raster,
                  CTesselContainerRef& out) {
  // The bound raster port is also a result: callers set the destination profile through it after
  // looking at the space.
  raster.InitRasterPort(port);
  if (raster.Empty()) return false;
  CTesselContainerRef image;
  raster.RasterPortGetImage(image, 0, 0, nullptr);
  // The port hands the image out bare; its colour space needs the image table.
  CTesselContainerRef bound;
  bound.InitGrafonImage(image.Get());
  bound.GrafonImageGetColorSpace(out);
  return !out.Empty();
}

// Each call makes a new colour profile with the option value of the moment; without an engine
// profile the result is empty.
CTesselContainerRef IccProfileOf(const CHuekoProfile& profile) {
  CTesselContainerRef icc;
  if (profile.Get())
    icc.InitNewGrafonICCColorProfile(CoreGetProfileOptionValue(),
                                     HuekoProfileAsPointer(profile.Get()), 0, true);
  return icc;
}

}  // namespace

// The settings are made on the thread's first request and shared by later ones. The stored
// preference is applied only at that moment: 0 means unset, 1 switches the value on and any other
// number switches it off. Changing it later does not affect settings that already exist.
ColorSettingsPtr CoreGetColorSettings() {
  CoreThreadGlobals& g = ColourGlobalsOrRaise();
  if (!g.colorSettings) {
    g.colorSettings = ColorSettingsPtr(new ColorSettingsObj);
    // A preference never set leaves the settings without an engine object.
    if (g.kpcPref) g.colorSettings->SetKpc(g.kpcPref == 1);
  }
  return g.colorSettings;
}

CTesselContainerRef ColorSettingsGetWorkingColorSpace(int32_t kind) {
  return CoreGetColorSettings()->WorkingColorSpace(kind);
}

// Without thread globals this answers 0, so it can be called where no colour settings can be had.
ASInt32 CoreGetProfileOptionValue() {
  CoreThreadGlobals* g = CoreGetThreadGlobals();
  return g ? g->profileOptionValue : 0;
}

CHuekoProfile CoreCurrentMonitorProfile() {
  CoreThreadGlobals* g = CoreGetThreadGlobals();
  if (!g) return CHuekoProfile();
  // The profile is looked up once and kept in the thread's globals. An empty result is not taken
  // as final, so the next call asks again.
  if (!g->monitorProfile.Get()) g->monitorProfile = CHuekoProfile::MainMonitor();
  return g->monitorProfile;
}

// This space is built anew over the monitor profile at each call and does not go through the cache
// of the colour settings, so a working RGB profile chosen there has no effect on it.
CTesselContainerRef GrafonWorkingColorSpace() {
  return GrafonColorSpaceFromHuekoProfile(CoreCurrentMonitorProfile(), CoreGetProfileOptionValue());
}

CTesselContainerRef CoreGetSRGBColorProfile() {
  CoreThreadGlobals& g = ColourGlobalsOrRaise();
  if (!HuekoEngineAvailable()) return CTesselContainerRef();
  // Only the engine profile is cached. The colour profile around it is made per call, so a changed
  // option value takes effect without CoreReleaseSRGBProfile.
  if (!g.srgbProfile.Get()) g.srgbProfile = CHuekoProfile::FromROMData(HuekoBuiltinSRGBData());
  return IccProfileOf(g.srgbProfile);
}

// The next CoreGetSRGBColorProfile call loads the profile again. A thread without globals has
// nothing to release.
void CoreReleaseSRGBProfile() {
  if (CoreThreadGlobals* g = CoreGetThreadGlobals()) g->srgbProfile = nullptr;
}

CTesselContainerRef CoreGetSRGBProfileIf(intptr_t, ASUns16 flag) {
  return flag ? CoreGetSRGBColorProfile() : CTesselContainerRef();
}

CTesselContainerRef CoreGetPrintPortDestinationProfile(bool cmyk) {
  // Without cmyk the answer is sRGB, not the working RGB space; only the CMYK branch depends on
  // the thread's colour settings.
  if (!cmyk) return CoreGetSRGBColorProfile();
  CTesselContainerRef profile;
  ColorSettingsGetWorkingColorSpace(2).ColorSpaceGetProfile(profile);
  return profile;
}

// Only ports whose image is RGB (family 1) are changed. Gray and CMYK ports keep their destination
// profile, unlike in GrafonRasterPortSetDisplayProfile, which also handles gray.
void GrafonRasterPortSetMonitorProfile(const CTesselContainerRef& port) {
  CGrafonPortRef raster;
  CTesselContainerRef space;
  if (!ImageSpaceOf(port, raster, space) || FamilyOf(space, GrafonColorSpaceSlot::GetFamily) != 1)
    return;
  SetDstProfile(raster, IccProfileOf(CoreCurrentMonitorProfile()));
}

void GrafonRasterPortSetDisplayProfile(const CTesselContainerRef& port) {
  const CHuekoProfile monitor = CoreCurrentMonitorProfile();
  // A missing monitor profile is an error here and is raised before the port is touched.
  if (!monitor.Get()) ASRaise(kASErrGeneral);
  CGrafonPortRef raster;
  CTesselContainerRef space;
  if (!ImageSpaceOf(port, raster, space)) return;
  const CTesselContainerRef display = IccProfileOf(monitor);
  const int32_t family = FamilyOf(space, GrafonColorSpaceSlot::GetFamily);
  // The monitor profile fits only an image of its own family. With an RGB monitor, an RGB image (1
  // and 1) takes the monitor profile, a gray image (0) falls through to the working gray space's
  // profile, and a CMYK image (2) is left unchanged. A gray image also takes the gray branch when
  // no display profile could be made.
  if (!display.Empty() &&
      family == FamilyOf(display, GrafonColorProfileSlot::GetColorSpaceFamily)) {
    SetDstProfile(raster, display);
  } else if (family == 0) {
    CTesselContainerRef gray;
    ColorSettingsGetWorkingColorSpace(0).ColorSpaceGetProfile(gray);
    SetDstProfile(raster, gray);
  }
}

// The thread's calibrated device spaces, black generation, undercolour removal and blending
// gamma functions, the settings preferences and the rendering preference keys.
#include <cstring>

#include "frame/colour/colour_private.h"
#include "frame/colour/colour_state.h"

namespace {

// White point, black point and gamma.
constexpr float kD65Gray[7] = {0.9505f, 1.0f, 1.089f, 0.0f, 0.0f, 0.0f, 2.222222f};
// White point, black point, matrix and three gammas.
constexpr float kD65RGB[18] = {0.9505f, 1.0f,    1.089f,  0.0f,      0.0f,      0.0f,
                               0.4124f, 0.2126f, 0.0193f, 0.3576f,   0.7152f,   0.1192f,
                               0.1805f, 0.0722f, 0.9505f, 2.222222f, 2.222222f, 2.222222f};
constexpr float kD65CMYK[20] = {0.9505f,   1.0f,      1.089f,    0.0f,      0.0f,
                                0.0f,      0.9505f,   1.0f,      1.089f,    0.332458f,
                                0.492142f, 0.815842f, 0.592331f, 0.317841f, 0.534531f,
                                0.807465f, 0.961563f, 0.116379f, 0.0f,      0.0f};

using ProfileMaker = void (CTesselContainerRef::*)(const void*, intptr_t, bool, intptr_t);

// The held device space, built over a new profile when the holder is empty.
CTesselContainerRef DeviceSpace(CTesselContainerRef& held, ProfileMaker make, const float* params) {
  // The holder lives in the thread's core record, so each space is built once per thread while the
  // holder stays filled. `params` matters only on the call that builds it.
  if (held.Empty()) {
    CTesselContainerRef profile;
    (profile.*make)(params, 0, true, 0);
    held.InitNewGrafonColorSpace(profile, false, false, false, false, true);
  }
  return held;
}

void SetWorkingProfile(int32_t kind, void* handle) {
  CoreThreadGlobals& g = ColourGlobalsOrRaise();
  // Default flags are kept for gray, RGB and CMYK in that order.
  if (!handle) {
    // A null handle only turns the default flag back on. The profile set earlier stays in the
    // settings, and workingProfileSet keeps its value.
    g.colorDefaultFlagByKind[kind] = 1;
    return;
  }
  g.colorDefaultFlagByKind[kind] = 0;
  CoreGetColorSettings()->SetWorkingProfile(kind, HuekoProfileFromPointer(handle));
  g.workingProfileSet = 1;
}

// The order must match kNames in KeyOf, which casts an index straight to a Key. None stays last
// because it has no name there.
enum class Key {
  BG,
  UCR,
  DDR,
  DDRGamma,
  DDRColorFilter,
  BlendingGamma,
  MeshResolution,
  RasterResolution,
  DontDrawTextAnnots,
  BlendingColorSpace,
  None
};

Key KeyOf(ASAtom atom) {
  static constexpr const char* kNames[] = {"BG",
                                           "UCR",
                                           "DDR",
                                           "DDR_gamma",
                                           "DDR_colorFilter",
                                           "BlendingGamma",
                                           "MeshResolution",
                                           "RasterResolution",
                                           "DontDrawTextAnnots",
                                           "BlendingColorSpace"};
  const char* text = ASAtomGetString(atom);
  if (!text) return Key::None;
  // The comparison is exact, case included. "DDR_gamma" is found at index 3, which is
  // Key::DDRGamma.
  for (size_t i = 0; i < sizeof kNames / sizeof kNames[0]; ++i)
    if (std::strcmp(kNames[i], text) == 0) return static_cast<Key>(i);
  return Key::None;
}

}  // namespace

const float* CoreD65GrayParams() { return kD65Gray; }
const float* CoreD65RGBParams() { return kD65RGB; }
const float* CoreD65CMYKParams() { return kD65CMYK; }

CTesselContainerRef CoreGetD65GrayColorSpace() {
  return DeviceSpace(ColourGlobalsOrRaise().d65Gray, &CTesselContainerRef::InitNewGrafonGrayProfile,
                     kD65Gray);
}
CTesselContainerRef CoreGetD65ColorSpace() {
  return DeviceSpace(ColourGlobalsOrRaise().d65RGB, &CTesselContainerRef::InitNewGrafonColorProfile,
                     kD65RGB);
}
CTesselContainerRef CoreGetD65CMYKColorSpace() {
  return DeviceSpace(ColourGlobalsOrRaise().d65CMYK, &CTesselContainerRef::InitNewGrafonCMYKProfile,
                     kD65CMYK);
}

void CoreGetUCRFunction(CTesselContainerRef* out) {
  // A null `out` is ignored before the thread record is asked for, so it does not raise even on a
  // thread without one.
  if (out) *out = ColourGlobalsOrRaise().ucrFunction;
}
void CoreGetBGFunction(CTesselContainerRef* out) {
  if (out) *out = ColourGlobalsOrRaise().bgFunction;
}
void CoreSetUCRFunction(const CTesselContainerRef* function) {
  // A null pointer clears the function by storing an empty holder.
  ColourGlobalsOrRaise().ucrFunction = function ? *function : CTesselContainerRef();
}
void CoreSetBGFunction(const CTesselContainerRef* function) {
  ColourGlobalsOrRaise().bgFunction = function ? *function : CTesselContainerRef();
}

// Builds a function of one input and one output, both over 0 to 1, running from 0 to 1 with the
// given gamma. It does not touch blendingGamma, so a direct call leaves the value that
// CoreGetRenderPref reports unchanged.
void CoreSetBlendingGammaFunction(float gamma) {
  static constexpr float kUnit[2] = {0.0f, 1.0f};
  static constexpr float kC0[1] = {0.0f};
  static constexpr float kC1[1] = {1.0f};
  const GrafonInterpParams params = {kC0, kC1, gamma};
  ColourGlobalsOrRaise().blendingGammaFunction.InitNewGrafonFunction(1, kUnit, 1, kUnit, &params);
}

void CoreSetKpcPreference(ASUns16 value) {
  CoreThreadGlobals& g = ColourGlobalsOrRaise();
  // An unchanged value returns early and so keeps secondProfileSpace.
  if (g.kpcPref == value) return;
  g.kpcPref = value;
  // Only 1 turns the setting on. A value of 2 is stored in kpcPref as it is but turns the setting
  // off.
  CoreGetColorSettings()->SetKpc(value == 1);
  // Dropped on each change so that a space held under the previous setting is not used again.
  g.secondProfileSpace.Release();
}

void CoreSetUoiPreference(bool flag) {
  ColorSettingsPtr settings = CoreGetColorSettings();
  const bool before = settings->GetUoi();
  settings->SetUoi(flag);
  // The setting is read back because SetUoi does nothing when no settings can be made. Without the
  // engine GetUoi answers true both times, so asking for false reports no change. With the engine
  // and no settings yet, the same request goes from true to false and sets the state value.
  if (settings->GetUoi() != before) CoreSetColorStateValue(1);
}

// The key decides what `out` must point to: a constructed CTesselContainerRef for BG and UCR, an
// ASUns16 for DDR and DontDrawTextAnnots, an ASInt32 for the two resolutions, a float for
// BlendingGamma and a pointer for the other two DDR keys. A wrong type writes the wrong number of
// bytes.
ASBool CoreGetRenderPref(ASAtom key, void* out) {
  if (!out) return 0;
  CoreThreadGlobals& g = ColourGlobalsOrRaise();
  switch (KeyOf(key)) {
    case Key::BG:
      *static_cast<CTesselContainerRef*>(out) = g.bgFunction;
      return 1;
    case Key::UCR:
      *static_cast<CTesselContainerRef*>(out) = g.ucrFunction;
      return 1;
    case Key::DDR:
      *static_cast<ASUns16*>(out) = g.ddrPref;
      return 1;
    case Key::DDRGamma:
    case Key::DDRColorFilter:
      *static_cast<void**>(out) = nullptr;
      return 1;
    case Key::BlendingGamma:
      *static_cast<float*>(out) = g.blendingGamma;
      return 1;
    case Key::MeshResolution:
      *static_cast<ASInt32*>(out) = g.meshResolution;
      return 1;
    case Key::RasterResolution:
      *static_cast<ASInt32*>(out) = g.rasterResolution;
      return 1;
    case Key::DontDrawTextAnnots:
      *static_cast<ASUns16*>(out) = CoreGetAnnotHidden(ASAtomFromString("Text"));
      return 1;
    // BlendingColorSpace can be set but not read; like an unknown key it returns 0 and leaves
    // `out` untouched.
    default:
      return 0;
  }
}

// The result does not tell whether a value was stored: BG, UCR, DDR and BlendingColorSpace store
// theirs and return 0, the same as an unknown key or a null value.
ASBool CoreSetRenderPref(ASAtom key, void* value) {
  if (!value) return 0;
  CoreThreadGlobals& g = ColourGlobalsOrRaise();
  switch (KeyOf(key)) {
    case Key::BG:
      g.bgFunction = *static_cast<const CTesselContainerRef*>(value);
      return 0;
    case Key::UCR:
      g.ucrFunction = *static_cast<const CTesselContainerRef*>(value);
      return 0;
    case Key::DDR:
      g.ddrPref = *static_cast<const ASUns16*>(value);
      return 0;
    // Accepted with 1, but nothing is stored; the getter answers null for both.
    case Key::DDRGamma:
    case Key::DDRColorFilter:
      return 1;
    case Key::BlendingGamma: {
      const float gamma = *static_cast<const float*>(value);
      // Stored for 1.0 too. After 2.2 and then 1.0 the preference reads 1.0 while the function
      // built for 2.2 is still held.
      g.blendingGamma = gamma;
      // Gamma 1.0 keeps whatever function was built last.
      if (gamma != 1.0f) CoreSetBlendingGammaFunction(gamma);
      return 1;
    }
    case Key::MeshResolution:
      g.meshResolution = *static_cast<const ASInt32*>(value);
      return 1;
    case Key::RasterResolution:
      g.rasterResolution = *static_cast<const ASInt32*>(value);
      return 1;
    case Key::DontDrawTextAnnots:
      // Any nonzero value becomes 1, so the getter may return a different number from the one set.
      CoreSetAnnotHidden(ASAtomFromString("Text"), *static_cast<const ASUns16*>(value) ? 1 : 0);
      return 1;
    case Key::BlendingColorSpace:
      // Here `value` points to a raw container, not to a holder as for BG and UCR.
      g.blendingColorSpace.InitGrafonColorSpace(*static_cast<const TesselContainer*>(value));
      return 0;
    default:
      return 0;
  }
}

// The kinds are 0 for gray, 1 for RGB and 2 for CMYK, the same numbering the settings object uses
// for its cache.
void CoreSetWorkingRGBProfile(void* handle) { SetWorkingProfile(1, handle); }
void CoreSetWorkingCMYKProfile(void* handle) { SetWorkingProfile(2, handle); }
void CoreSetWorkingGrayProfile(void* handle) { SetWorkingProfile(0, handle); }

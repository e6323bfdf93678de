// The colour settings object and its colour-space cache.
#include "frame/colour/colour_settings.h"

#include <cstring>

#include "frame/colour/colour_state.h"

// Only the cache is made here and it is owned until the destructor. The engine settings wait for
// the first call that needs them, through EnsureSettings.
ColorSettingsObj::ColorSettingsObj() : cache_(new _cspaceCache) {}

ColorSettingsObj::~ColorSettingsObj() {
  delete cache_;
  // The release procedure belongs to the engine, so it is called only while the engine is
  // available.
  if (settings_ && HuekoEngineAvailable())
    HuekoProc<Hueko_UnReferenceSettingsProc2>(kHuekoUnReferenceSettings)(settings_);
}

// Ends the time in which CMYK is answered with the built-in default. Dropping the cached CMYK
// space makes the next WorkingColorSpace(2) read the settings. While locked nothing changes, and
// the pending mark stays for a later call.
bool ColorSettingsObj::Refresh() {
  if (!pendingCMYK_ || locked_) return false;
  pendingCMYK_ = false;
  cache_->spaces[2].Release();
  return true;
}

// Doubles as the range check for a kind: callers treat null as an unknown kind and do nothing.
CTesselContainerRef* ColorSettingsObj::CacheSlot(int32_t kind) {
  return kind >= 0 && kind <= 2 ? &cache_->spaces[kind] : nullptr;
}

namespace {

// Copies text after what the buffer holds, keeping the whole within length bytes with the zero.
void Append(char* buffer, uint32_t length, const char* text) {
  if (!buffer || length == 0) return;
  // The search stops at length - 1, so there is room for the zero even if the buffer held none.
  // With length 8, "Gray" and the text "Gamma", three characters fit and the result is "GrayGam".
  size_t used = strnlen(buffer, length - 1);
  for (; used + 1 < length && *text; ++used, ++text) buffer[used] = *text;
  buffer[used] = 0;
}

void Copy(char* buffer, uint32_t length, const char* text) {
  if (!buffer || length == 0) return;
  buffer[0] = 0;
  Append(buffer, length, text);
}

// Copies an engine string into the buffer and drops it.
void TakeString(HuekoHandle string, char* buffer, uint32_t length) {
  // The caller gives up its reference here and must not use the string handle afterwards.
  HuekoProc<Hueko_StringASCIIProc2>(kHuekoStringASCII)(string, buffer, length);
  HuekoProc<Hueko_UnReferenceStringProc2>(kHuekoUnReferenceString)(string);
}

}  // namespace

void HuekoProfileNameForCode(char* buffer, uint32_t length, uint32_t code, const char* prefix) {
  Copy(buffer, length, prefix);
  CHuekoProfile profile = CHuekoProfile::FromCode(code);
  HuekoHandle string = 0;
  if (profile.Get() && HuekoProc<Hueko_ProfileDescriptionProc2>(kHuekoProfileDescription)(
                           profile.Get(), &string) == 0) {
    // The description goes through a local buffer because TakeString writes from the start of its
    // target and would overwrite the prefix.
    char name[256] = {};
    TakeString(string, name, sizeof name);
    Append(buffer, length, name);
    return;
  }
  Append(buffer, length, kUnknownProfile);
}

// Makes the engine settings on first use and returns false when there are none to work with.
// `zeroCMSOptions` counts only on the call that makes them: if SetUoi came first, a later SetKpc
// no longer zeroes the two options.
bool ColorSettingsObj::EnsureSettings(bool zeroCMSOptions) {
  if (settings_) return true;
  if (!HuekoEngineAvailable()) return false;
  HuekoHandle made = 0;
  // Success needs both a zero result and a nonzero handle.
  if (HuekoProc<Hueko_MakeSettingsProc2>(kHuekoMakeSettings)(&made, kHuekoSettingsKind) != 0 ||
      !made)
    return false;
  settings_ = made;
  if (zeroCMSOptions) {
    auto set = HuekoProc<Hueko_SetSettingsUnsigned32Proc2>(kHuekoSetSettingsUnsigned32);
    set(settings_, kHuekoKeyCMS, 0);
    set(settings_, kHuekoKeyCMM, 0);
  }
  return true;
}

void ColorSettingsObj::SetWorkingProfile(int32_t kind, HuekoProfileRef profile) {
  if (!CacheSlot(kind) || !EnsureSettings(false)) return;
  // Only the space is dropped. The cached profile is overwritten when WorkingColorSpace next
  // stores the pair.
  CacheSlot(kind)->Release();
  HuekoProc<Hueko_SetSettingsProfileProc2>(kHuekoSetSettingsProfile)(
      settings_, HuekoWorkingSpaceCode(kind), profile);
}

void ColorSettingsObj::SetWorkingProfileByName(int32_t kind, const char* name) {
  if (!CacheSlot(kind) || !name || !EnsureSettings(false)) return;
  char current[128];
  GetWorkingProfileName(kind, current, sizeof current, false);
  // Setting the name already in force keeps the cached space.
  if (std::strcmp(current, name) == 0) return;
  CacheSlot(kind)->Release();
  const uint32_t code = HuekoWorkingSpaceCode(kind);
  // Only the prefix is compared, so whatever monitor name follows it is ignored. The marker code
  // is stored instead of a name, and the monitor profile is looked up at each rebuild.
  if (std::strncmp(name, kMonitorRGBPrefix, std::strlen(kMonitorRGBPrefix)) == 0) {
    HuekoProc<Hueko_SetSettingsUnsigned32Proc2>(kHuekoSetSettingsUnsigned32)(settings_, code,
                                                                             kHuekoMonitorRGBCode);
    return;
  }
  HuekoHandle string = 0;
  if (HuekoProc<Hueko_MakeStringProc2>(kHuekoMakeString)(&string, name, 0) != 0) return;
  HuekoProc<Hueko_SetSettingsStringProc2>(kHuekoSetSettingsString)(settings_, code, string);
  // Drops the reference made here, whether or not the settings accepted the string.
  HuekoProc<Hueko_UnReferenceStringProc2>(kHuekoUnReferenceString)(string);
}

void ColorSettingsObj::GetWorkingProfileName(int32_t kind, char* buffer, uint32_t length,
                                             bool monitorPrefix) {
  const char* prefix = monitorPrefix ? kMonitorRGBPrefix : "";
  // Written first so that the paths below that find no name can simply return.
  Copy(buffer, length, kUnknownProfile);
  const uint32_t code = HuekoWorkingSpaceCode(kind);
  // A number in the settings is tried first; zero counts as no number and falls through to the
  // profile lookup.
  uint32_t value = 0;
  if (HuekoEngineAvailable() &&
      HuekoProc<Hueko_GetSettingsUnsigned32Proc2>(kHuekoGetSettingsUnsigned32)(settings_, code,
                                                                               &value) == 0 &&
      value != 0) {
    if (value == kHuekoMonitorRGBCode)
      return HuekoProfileNameForCode(buffer, length, kHuekoMonitorRGBCode, prefix);
    CHuekoProfile profile = CHuekoProfile::FromCode(value);
    HuekoHandle string = 0;
    if (profile.Get() && HuekoProc<Hueko_ProfileDescriptionProc2>(kHuekoProfileDescription)(
                             profile.Get(), &string) == 0)
      TakeString(string, buffer, length);
    return;
  }
  CHuekoProfile profile = CHuekoProfile::FromSettings(settings_, code);
  // With no profile in the settings either, the monitor profile's name is given. `prefix` reaches
  // the buffer only on the monitor paths.
  if (!profile.Get()) return HuekoProfileNameForCode(buffer, length, kHuekoMonitorRGBCode, prefix);
  HuekoHandle string = 0;
  // The settings' own string is asked for only if the profile has no description, so at most one
  // string is taken and released.
  if (HuekoProc<Hueko_ProfileDescriptionProc2>(kHuekoProfileDescription)(profile.Get(), &string) ==
          0 ||
      HuekoProc<Hueko_GetSettingsStringProc2>(kHuekoGetSettingsString)(settings_, code, &string) ==
          0)
    TakeString(string, buffer, length);
}

// Answers false without settings or engine, but true when the settings exist and the value cannot
// be read.
bool ColorSettingsObj::GetKpc() {
  if (!settings_ || !HuekoEngineAvailable()) return false;
  uint32_t value = 0;
  if (HuekoProc<Hueko_GetSettingsUnsigned32Proc2>(kHuekoGetSettingsUnsigned32)(
          settings_, kHuekoKeyKpc, &value) != 0)
    return true;
  return value != 0;
}

void ColorSettingsObj::SetKpc(bool value) {
  if (!EnsureSettings(true)) return;
  HuekoProc<Hueko_SetSettingsUnsigned32Proc2>(kHuekoSetSettingsUnsigned32)(settings_, kHuekoKeyKpc,
                                                                           value ? 1 : 0);
}

// Unlike GetKpc, answers true when there are no settings yet; CoreSetUoiPreference compares
// against that.
bool ColorSettingsObj::GetUoi() {
  if (!settings_ || !HuekoEngineAvailable()) return true;
  uint32_t value = 0;
  if (HuekoProc<Hueko_GetSettingsUnsigned32Proc2>(kHuekoGetSettingsUnsigned32)(
          settings_, kHuekoKeyUoi, &value) != 0)
    return true;
  return value != 0;
}

void ColorSettingsObj::SetUoi(bool value) {
  if (!EnsureSettings(false)) return;
  HuekoProc<Hueko_SetSettingsUnsigned32Proc2>(kHuekoSetSettingsUnsigned32)(settings_, kHuekoKeyUoi,
                                                                           value ? 1 : 0);
}

// Either pointer may be null. If no settings can be made, neither output is written, so callers
// should initialize both.
void ColorSettingsObj::GetCMSOptions(uint32_t* eCMS, uint32_t* eCMM) {
  if (!EnsureSettings(true)) return;
  auto get = HuekoProc<Hueko_GetSettingsUnsigned32Proc2>(kHuekoGetSettingsUnsigned32);
  if (eCMS) get(settings_, kHuekoKeyCMS, eCMS);
  if (eCMM) get(settings_, kHuekoKeyCMM, eCMM);
}

// Returns an empty holder for an empty profile or when no ICC profile results; callers check for
// that to choose a fallback.
CTesselContainerRef GrafonColorSpaceFromHuekoProfile(const CHuekoProfile& profile,
                                                     intptr_t option) {
  CTesselContainerRef space;
  if (!profile.Get()) return space;
  CTesselContainerRef icc;
  icc.InitNewGrafonICCColorProfile(option, HuekoProfileAsPointer(profile.Get()), 0, true);
  if (!icc.Empty()) space.InitNewGrafonColorSpace(icc, false, false, false, false, true);
  return space;
}

namespace {

// White point, black point and gamma of the built-in gray working space.
constexpr float kDefaultGrayParams[7] = {0.9505f, 1.0f, 1.089f, 0.0f, 0.0f, 0.0f, 2.2f};

// The family numbers passed here match the kinds: 0, 1 and 2.
CTesselContainerRef BaseSpace(int32_t family) {
  CTesselContainerRef space;
  space.InitNewGrafonBaseColorSpace(family, false, false, false, false, true);
  return space;
}

}  // namespace

const float* ColorSettingsDefaultGrayParams() { return kDefaultGrayParams; }

// Tries a profile-based space first and falls back to the plain base space of the same kind.
// `used` is written only when an engine profile was really used, so it stays as it was for gray
// and for each fallback.
CTesselContainerRef ColorSettingsObj::DefaultColorSpace(int32_t kind, CHuekoProfile* used) {
  CTesselContainerRef space;
  switch (kind) {
    case 0: {
      CTesselContainerRef gray;
      gray.InitNewGrafonGrayProfile(kDefaultGrayParams, 0, true, 0);
      if (gray.Empty()) return BaseSpace(0);
      space.InitNewGrafonColorSpace(gray, false, false, false, false, true);
      return space;
    }
    case 1: {
      // Without a monitor profile (no engine) the base RGB space stands in.
      CHuekoProfile monitor = CoreCurrentMonitorProfile();
      if (!monitor.Get()) return BaseSpace(1);
      space = GrafonColorSpaceFromHuekoProfile(monitor, CoreGetProfileOptionValue());
      if (space.Empty()) return BaseSpace(1);
      if (used) *used = monitor;
      return space;
    }
    case 2: {
      CHuekoProfile cmyk = CHuekoProfile::FromROMData(HuekoBuiltinCMYKData());
      space = GrafonColorSpaceFromHuekoProfile(cmyk, CoreGetProfileOptionValue());
      if (space.Empty()) return BaseSpace(2);
      if (used) *used = cmyk;
      return space;
    }
    default:
      return space;
  }
}

CHuekoProfile ColorSettingsObj::DefaultProfile(int32_t components) {
  // Maps 1, 3 and 4 components to kinds 0, 1 and 2. Any other count, such as 2, gives an empty
  // profile.
  const int32_t kind = components == 1 ? 0 : components == 3 ? 1 : components == 4 ? 2 : -1;
  if (kind < 0 || !HuekoEngineAvailable()) return CHuekoProfile();
  // Called for its side effect: it fills the profile entry along with the space, and the returned
  // space is not needed.
  WorkingColorSpace(kind);
  // RGB and CMYK return the entry even if it is empty; only gray has a profile made for it below.
  if (cache_->profiles[kind].Get() || kind != 0) return cache_->profiles[kind];
  // The gray working space is a graphics-manager profile, not an engine one.
  HuekoProfileRef gray = 0;
  // Uses the same parameters as the default gray space, so the profile and that space agree.
  if (HuekoProc<Hueko_MakeCalGrayProc2>(kHuekoMakeCalGray)(&gray, kDefaultGrayParams) != 0)
    return CHuekoProfile();
  // Kept until the gray space is next rebuilt, when Store overwrites the entry.
  cache_->profiles[kind] = CHuekoProfile(gray);
  return cache_->profiles[kind];
}

// Writes both entries together so that a profile from an earlier space never stays beside a new
// one, even when the new profile is empty.
CTesselContainerRef ColorSettingsObj::Store(int32_t kind, const CTesselContainerRef& space,
                                            const CHuekoProfile& profile) {
  cache_->spaces[kind] = space;
  cache_->profiles[kind] = profile;
  return space;
}

// Looks in the settings for the monitor marker, then a profile, then a profile name, then a
// numeric code. False means that none gave a profile and the caller should use the default.
bool ColorSettingsObj::SpaceFromSettings(int32_t kind, CTesselContainerRef& space,
                                         CHuekoProfile& profile) {
  const uint32_t code = HuekoWorkingSpaceCode(kind);
  const intptr_t option = CoreGetProfileOptionValue();
  uint32_t value = 0;
  if (HuekoProc<Hueko_GetSettingsUnsigned32Proc2>(kHuekoGetSettingsUnsigned32)(settings_, code,
                                                                               &value) == 0 &&
      value == kHuekoMonitorRGBCode) {
    // The monitor marker is answered even when no space results.
    profile = CoreCurrentMonitorProfile();
    space = GrafonColorSpaceFromHuekoProfile(profile, option);
    return true;
  }
  profile = CHuekoProfile::FromSettings(settings_, code);
  if (!profile.Get()) {
    HuekoHandle string = 0;
    if (HuekoProc<Hueko_GetSettingsStringProc2>(kHuekoGetSettingsString)(settings_, code,
                                                                         &string) == 0) {
      char name[256] = {};
      TakeString(string, name, sizeof name);
      profile = CHuekoProfile::FromDescription(name);
    } else if (HuekoProc<Hueko_GetSettingsUnsigned32Proc2>(kHuekoGetSettingsUnsigned32)(
                   settings_, code, &value) == 0) {
      profile = CHuekoProfile::FromCode(value);
    }
    if (!profile.Get()) return false;
  }
  space = GrafonColorSpaceFromHuekoProfile(profile, option);
  // True even if the space came out empty: a profile was found, so the default does not replace
  // it.
  return true;
}

CTesselContainerRef ColorSettingsObj::WorkingColorSpace(int32_t kind) {
  CTesselContainerRef* slot = CacheSlot(kind);
  if (!slot) return CTesselContainerRef();
  // An empty space is never a cache hit, so a kind whose build gave nothing is tried again on the
  // next call.
  if (!slot->Empty()) return *slot;
  CTesselContainerRef space;
  CHuekoProfile profile;
  // The order matters: SpaceFromSettings uses settings_ and the engine without checking them, so
  // it must come after both tests. While CMYK is pending, kind 2 takes the default even if the
  // settings name a profile.
  const bool defaults = (kind == 2 && pendingCMYK_) || !settings_ || !HuekoEngineAvailable() ||
                        !SpaceFromSettings(kind, space, profile);
  if (defaults) space = DefaultColorSpace(kind, &profile);
  return Store(kind, space, profile);
}

// The thread's colour settings: an engine settings handle, a cache of one working colour space
// per kind (0 gray, 1 RGB, 2 CMYK), and the pending-CMYK and lock flags.
#pragma once

#include <cstddef>
#include <cstdint>

#include "frame/binder/tessel_holders.h"
#include "frame/hueko/hueko_binding.h"
#include "support/core/as_memory.h"
#include "support/files/as_file_classes.h"

struct _cspaceCache : public ASAlloc {
  CTesselContainerRef spaces[3];
  // The engine profile under each cached space, so a handle read back from it stays alive.
  CHuekoProfile profiles[3];
};

class ColorSettingsObj : public ASAlloc {
 public:
  ColorSettingsObj();
  ~ColorSettingsObj() override;
  ColorSettingsObj(const ColorSettingsObj&) = delete;
  ColorSettingsObj& operator=(const ColorSettingsObj&) = delete;

  // When CMYK is pending and the settings are not locked: clears the flag, empties the CMYK slot
  // and reports true.
  bool Refresh();
  void SetLocked(bool locked) { locked_ = locked; }
  void SetPendingCMYK(bool pending) { pendingCMYK_ = pending; }
  bool PendingCMYK() const { return pendingCMYK_; }

  // Names a profile for a kind (0 to 2) and empties its cache slot; engine refusals are ignored.
  void SetWorkingProfile(int32_t kind, HuekoProfileRef profile);
  // "Monitor RGB - " names the monitor; a name equal to the current one changes nothing.
  void SetWorkingProfileByName(int32_t kind, const char* name);
  // Writes the name of the kind's working profile, at most length bytes with the zero.
  void GetWorkingProfileName(int32_t kind, char* buffer, uint32_t length, bool monitorPrefix);

  bool GetKpc();
  void SetKpc(bool value);
  bool GetUoi();
  void SetUoi(bool value);
  void GetCMSOptions(uint32_t* eCMS, uint32_t* eCMM);

  // The working colour space of a kind (0 to 2), built once and then handed out from the cache;
  // empty for other kinds.  Uses the calling thread's monitor profile and profile option.
  CTesselContainerRef WorkingColorSpace(int32_t kind);
  // The built-in working space of a kind: calibrated gray (gamma 2.2), the monitor RGB profile,
  // the built-in CMYK profile; a base space when a profile cannot be had; empty for other kinds.
  // The engine profile it is made over goes into profile.
  CTesselContainerRef DefaultColorSpace(int32_t kind, CHuekoProfile* profile = nullptr);
  // The engine profile of the working space for a component count (1 gray, 3 RGB, 4 CMYK): the
  // one the working space is made over, or for gray without one a calibrated gray profile of the
  // built-in gray parameters.  Empty for other counts and without the engine.
  CHuekoProfile DefaultProfile(int32_t components);

  // The cache slot of a kind (0 to 2), else null.
  CTesselContainerRef* CacheSlot(int32_t kind);
  HuekoHandle Settings() const { return settings_; }

 private:
  // Makes the engine settings object when there is none; false when that fails.
  bool EnsureSettings(bool zeroCMSOptions);
  // Stores a space and its engine profile in the kind's slot and returns the space.
  CTesselContainerRef Store(int32_t kind, const CTesselContainerRef& space,
                            const CHuekoProfile& profile);
  // The space of steps 5 to 8 of a lookup through the settings values; false when they name
  // nothing usable.
  bool SpaceFromSettings(int32_t kind, CTesselContainerRef& space, CHuekoProfile& profile);

  HuekoHandle settings_ = 0;
  _cspaceCache* cache_;
  bool pendingCMYK_ = false;
  bool locked_ = false;
};

// Settings kind of the engine settings object and keys of its option values.
constexpr uint32_t kHuekoSettingsKind = 0x41734373;  // "AsCs"
constexpr uint32_t kHuekoKeyKpc = 0x6B706320;
constexpr uint32_t kHuekoKeyUoi = 0x756F6920;
constexpr uint32_t kHuekoKeyCMS = 0x65434D53;
constexpr uint32_t kHuekoKeyCMM = 0x65434D4D;
constexpr const char* kMonitorRGBPrefix = "Monitor RGB - ";
constexpr const char* kUnknownProfile = "Unknown Profile";

// Copies the prefix and then the name of the profile with that code (or "Unknown Profile"),
// at most length bytes in all with the zero.
void HuekoProfileNameForCode(char* buffer, uint32_t length, uint32_t code, const char* prefix);

// The counted pointer to colour settings; assigning nullptr empties it.
class ColorSettingsPtr : public ASFileClasses::SmartPointer<ColorSettingsObj> {
 public:
  using SmartPointer::SmartPointer;
  ColorSettingsPtr() = default;
  ColorSettingsPtr& operator=(std::nullptr_t) {
    SmartPointer::operator=(SmartPointer());
    return *this;
  }
};

// The seven floats the built-in gray working space's profile is made from.
const float* ColorSettingsDefaultGrayParams();

// A calibrated colour space over the profile's ICC colour profile (made with the option value),
// with only the fifth creation flag; empty when no colour profile results.
CTesselContainerRef GrafonColorSpaceFromHuekoProfile(const CHuekoProfile& profile, intptr_t option);

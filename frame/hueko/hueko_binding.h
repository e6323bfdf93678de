// Binding of the colour engine: its interface tables, whether it is available, the profile
// handle class and the colour function table entries that forward to it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "frame/binder/tessel_binding.h"
#include "platform/hueko/hueko.h"
#include "support/core/as_memory.h"

// Returned by every colour entry while the engine is not available ("gen ").
constexpr int32_t kHuekoNotAvailable = 0x67656E20;
// Returned by the working-profile entry when there is no profile ("bPro").
constexpr int32_t kHuekoNoProfile = 0x6250726F;
// Working-space codes of the three colour-settings kinds (gray, RGB, CMYK); -1 for others.
constexpr uint32_t kHuekoWorkingGray = 0x77477279;
constexpr uint32_t kHuekoWorkingRGB = 0x77524742;
constexpr uint32_t kHuekoWorkingCMYK = 0x77434D59;
uint32_t HuekoWorkingSpaceCode(int32_t kind);

constexpr uint32_t kHuekoMemberCount = 122;
constexpr uint32_t kHuekoConverterMemberCount = 3;

// Slots of "HuekoInterface2" in table order.
enum HuekoSlot : uint32_t {
  kHuekoEngineCount = 16,
  kHuekoEngineInfo,
  kHuekoSetEngine,
  kHuekoProfilesMatch,
  kHuekoMonitorProfile = 21,
  kHuekoMainMonitorProfile,
  kHuekoMakeBufferProfile,
  kHuekoMakeROMProfile = 25,
  kHuekoReferenceProfile,
  kHuekoUnReferenceProfile,
  kHuekoProfileSize,
  kHuekoProfileData,
  kHuekoProfileColorSpace = 32,
  kHuekoProfileDescription = 35,
  kHuekoMakeString = 43,
  kHuekoUnReferenceString = 45,
  kHuekoStringASCII,
  kHuekoStringUnicode,
  kHuekoMakeColorTransform,
  kHuekoUnReferenceTransform = 51,
  kHuekoApplyTransform = 56,
  kHuekoMakeCalRGB = 69,
  kHuekoMakeCalGray = 73,
  kHuekoMakeCalLab = 77,
  kHuekoMakeSettings = 84,
  kHuekoUnReferenceSettings = 86,
  kHuekoGetSettingsProfile,
  kHuekoGetSettingsString = 89,
  kHuekoGetSettingsUnsigned32 = 91,
  kHuekoLoadSettings = 93,
  kHuekoMakePresetList = 95,
  kHuekoUnReferencePresetList = 97,
  kHuekoPresetListCount,
  kHuekoPresetListItemFile,
  kHuekoPresetFileToName,
  kHuekoStringLocalized = 107,
  kHuekoProfileFromDescription = 13,
  kHuekoProfileFromCode = 14,
  kHuekoMakeProfileList = 7,
  kHuekoUnReferenceProfileList = 9,
  kHuekoProfileListCount = 10,
  kHuekoProfileListItemDescription,
  kHuekoProfileListItemCode,
  kHuekoReferenceSettings = 85,
  kHuekoSetSettingsProfile = 88,
  kHuekoSetSettingsString = 90,
  kHuekoSetSettingsUnsigned32 = 92,
};

// Engine profile handles travel through the graphics manager as pointer-sized words.
inline void* HuekoProfileAsPointer(HuekoProfileRef profile) {
  return reinterpret_cast<void*>(static_cast<uintptr_t>(profile));
}
inline HuekoProfileRef HuekoProfileFromPointer(const void* word) {
  return static_cast<HuekoProfileRef>(reinterpret_cast<uintptr_t>(word));
}

// The lazy getter of "HuekoInterface2" (null when it does not resolve whole).
TesselProcs HuekoProcs_Bind();
// The lazy getter of "HuekoBitDepthConverterInterface".
TesselProcs GetHuekoBitDepthConverterProcs();
// Whether the engine is bound; once it is, it stays so for the process.
bool HuekoEngineAvailable();
// Test hook: forgets the engine table word so the next question binds afresh.
void HuekoTestForgetEngine();

template <class Proc>
Proc HuekoProc(uint32_t slot) {
  return TesselSlot<Proc>(HuekoProcs_Bind(), slot);
}

// One engine reference on a profile handle (0: none).
class CHuekoProfile : public LarkStdBase {
 public:
  CHuekoProfile() = default;
  explicit CHuekoProfile(HuekoProfileRef adopted) : profile_(adopted) {}
  CHuekoProfile(const CHuekoProfile& other);
  CHuekoProfile& operator=(const CHuekoProfile& other);
  // Drops the reference and holds nothing.
  CHuekoProfile& operator=(std::nullptr_t);
  virtual ~CHuekoProfile();
  virtual bool operator==(const CHuekoProfile& other) const { return profile_ == other.profile_; }
  virtual bool operator!=(const CHuekoProfile& other) const { return profile_ != other.profile_; }

  static CHuekoProfile FromDescription(const char* text);
  static CHuekoProfile MainMonitor();
  static CHuekoProfile FromCode(uint32_t code);
  static CHuekoProfile FromROMData(const void* data);
  static CHuekoProfile FromSettings(HuekoHandle settings, uint32_t workingSpaceCode);

  HuekoProfileRef Get() const { return profile_; }

 private:
  HuekoProfileRef profile_ = 0;
};

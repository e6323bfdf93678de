// Stand-in for the colour engine Hueko: its start and stop entries, the proc signatures of the
// members it answers over Little CMS, and test hooks.  Handles are 32-bit and counted; a status
// is 0 on success and a four-character code otherwise.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/tessel/tessel.h"

// Ordinal 3: starts the engine with the binder's get-proc function and registers its interfaces
// ("HuekoInterface2", "HuekoBitDepthConverterInterface"); non-zero on success.
int32_t HuekoStart(TesselGetProcFn getProc, int32_t flags);
// Ordinal 4: unregisters the interfaces after as many stops as starts and drops every handle.
int32_t HuekoStop();

using HuekoProfileRef = uint32_t;  // 0: none
using HuekoHandle = uint32_t;  // lists, settings, strings, transforms; 0: none

// Status codes of the stand-in.
constexpr int32_t kHuekoErrParam = 0x7061726D;        // "parm"
constexpr int32_t kHuekoErrNotFound = 0x666E6466;     // "fndf"
constexpr int32_t kHuekoErrUnsupported = 0x756E696D;  // "unim"
constexpr int32_t kHuekoErrTestFail = 0x74657374;     // "test"
// The code that names the main monitor profile.
constexpr uint32_t kHuekoMonitorRGBCode = 0x6D524742;

// Signatures of the members answered; every other member answers kHuekoErrUnsupported.
using Hueko_MainMonitorProfileProc2 = int32_t (*)(HuekoProfileRef* result);
using Hueko_ProfileFromCodeProc2 = int32_t (*)(HuekoProfileRef* result, uint32_t code);
using Hueko_ProfileFromDescriptionProc2 = int32_t (*)(HuekoProfileRef* result, const char* text);
// Data begins with an ICC header whose first four bytes give the size.
using Hueko_MakeROMProfileProc2 = int32_t (*)(HuekoProfileRef* result, const void* data);
using Hueko_MakeBufferProfileProc2 = int32_t (*)(HuekoProfileRef* result, const void* data,
                                                 uint32_t size);
using Hueko_ReferenceProfileProc2 = int32_t (*)(HuekoProfileRef profile);
using Hueko_UnReferenceProfileProc2 = int32_t (*)(HuekoProfileRef profile);
using Hueko_ProfilesMatchProc2 = int32_t (*)(HuekoProfileRef a, HuekoProfileRef b,
                                             int32_t* result);
using Hueko_ProfileColorSpaceProc2 = int32_t (*)(HuekoProfileRef profile, uint32_t* space);
// *result non-zero when the profile can be used as an output profile.
using Hueko_ProfileOutputCapableProc2 = int32_t (*)(HuekoProfileRef profile, int32_t* result);
using Hueko_ProfileSizeProc2 = int32_t (*)(HuekoProfileRef profile, uint32_t* size);
// Copies up to *size bytes; *size becomes the profile's size.
using Hueko_ProfileDataProc2 = int32_t (*)(HuekoProfileRef profile, void* data, uint32_t* size);
using Hueko_GetSettingsProfileProc2 = int32_t (*)(HuekoHandle settings, uint32_t code,
                                                  HuekoProfileRef* result);
using Hueko_EngineCountProc2 = int32_t (*)(int32_t* count);
using Hueko_EngineInfoProc2 = int32_t (*)(int32_t index, HuekoHandle* name);
using Hueko_SetEngineProc2 = int32_t (*)(int32_t engine, int32_t flags, int32_t, int32_t);
// Engine options by four-character code; an option never set reads 0.
using Hueko_GetOptionProc2 = int32_t (*)(uint32_t code, int32_t* value);
using Hueko_SetOptionProc2 = int32_t (*)(uint32_t code, int32_t value);
using Hueko_MakeProfileListProc2 = int32_t (*)(HuekoHandle* list, uint32_t space, uint32_t flags);
using Hueko_ProfileListCountProc2 = int32_t (*)(HuekoHandle list, int32_t* count);
using Hueko_ProfileListItemDescriptionProc2 = int32_t (*)(HuekoHandle list, int32_t index,
                                                          HuekoHandle* string);
using Hueko_ProfileListItemCodeProc2 = int32_t (*)(HuekoHandle list, int32_t index,
                                                   uint32_t* code);
using Hueko_ReferenceProfileListProc2 = int32_t (*)(HuekoHandle list);
using Hueko_UnReferenceProfileListProc2 = int32_t (*)(HuekoHandle list);
using Hueko_MakePresetListProc2 = int32_t (*)(HuekoHandle* list);
using Hueko_PresetListCountProc2 = int32_t (*)(HuekoHandle list, int32_t* count);
using Hueko_PresetListItemFileProc2 = int32_t (*)(HuekoHandle list, int32_t index, void* file);
using Hueko_PresetFileToNameProc2 = int32_t (*)(const void* file, HuekoHandle* string);
using Hueko_UnReferencePresetListProc2 = int32_t (*)(HuekoHandle list);
using Hueko_MakeSettingsProc2 = int32_t (*)(HuekoHandle* settings, uint32_t kind);
using Hueko_ReferenceSettingsProc2 = int32_t (*)(HuekoHandle settings);
using Hueko_SetSettingsProfileProc2 = int32_t (*)(HuekoHandle settings, uint32_t key,
                                                  HuekoProfileRef profile);
using Hueko_SetSettingsStringProc2 = int32_t (*)(HuekoHandle settings, uint32_t key,
                                                 HuekoHandle string);
using Hueko_SetSettingsUnsigned32Proc2 = int32_t (*)(HuekoHandle settings, uint32_t key,
                                                     uint32_t value);
using Hueko_LoadSettingsProc2 = int32_t (*)(HuekoHandle settings, const void* file);
using Hueko_GetSettingsStringProc2 = int32_t (*)(HuekoHandle settings, uint32_t key,
                                                 HuekoHandle* string);
using Hueko_GetSettingsUnsigned32Proc2 = int32_t (*)(HuekoHandle settings, uint32_t key,
                                                     uint32_t* value);
using Hueko_UnReferenceSettingsProc2 = int32_t (*)(HuekoHandle settings);
using Hueko_ProfileDescriptionProc2 = int32_t (*)(HuekoProfileRef profile, HuekoHandle* string);
using Hueko_MonitorProfileProc2 = int32_t (*)(HuekoProfileRef* result, int32_t index);
// Parameters in the order white point, black point, gamma and (RGB) matrix.
using Hueko_MakeCalRGBProc2 = int32_t (*)(HuekoProfileRef* result, const float* params);
using Hueko_MakeCalGrayProc2 = int32_t (*)(HuekoProfileRef* result, const float* params);
using Hueko_MakeCalLabProc2 = int32_t (*)(HuekoProfileRef* result, const float* params);
// Transforms take and give 8-bit interleaved samples in their profiles' spaces (format 0).
using Hueko_MakeColorTransformProc2 = int32_t (*)(HuekoHandle* transform, HuekoProfileRef source,
                                                  HuekoProfileRef destination, uint32_t intent,
                                                  uint32_t flags);
using Hueko_ApplyTransformProc2 = int32_t (*)(HuekoHandle transform, const void* source,
                                              void* destination, int32_t count,
                                              uint32_t sourceFormat, uint32_t destinationFormat,
                                              uint32_t flags);
using Hueko_ReferenceTransformProc2 = int32_t (*)(HuekoHandle transform);
using Hueko_UnReferenceTransformProc2 = int32_t (*)(HuekoHandle transform);
using Hueko_MakeStringProc2 = int32_t (*)(HuekoHandle* string, const char* text, uint32_t flags);
using Hueko_ReferenceStringProc2 = int32_t (*)(HuekoHandle string);
// Copies at most size - 1 characters and a terminating zero.
using Hueko_StringASCIIProc2 = int32_t (*)(HuekoHandle string, char* buffer, uint32_t size);
using Hueko_StringLocalizedProc2 = int32_t (*)(HuekoHandle string, const char* language,
                                               const char* country, uint16_t* buffer,
                                               uint32_t size);
using Hueko_StringUnicodeProc2 = int32_t (*)(HuekoHandle string, uint16_t* buffer, uint32_t size);
using Hueko_UnReferenceStringProc2 = int32_t (*)(HuekoHandle string);
// The PostScript colour-space array of a profile for an intent (0 to 3): without a buffer its
// length into size; with one at most size bytes, size becoming the count written.
using Hueko_ExtractCSAProc2 = int32_t (*)(HuekoProfileRef profile, int32_t intent, void* buffer,
                                          uint32_t* size);
using Hueko_UnsupportedProc = int32_t (*)();

// The built-in profiles, each beginning with its ICC header: a display sRGB profile described
// "sRGB IEC61966-2.1" and a CMYK output profile over Lab described
// "Coated Web Offset CMYK (SWOP) v2", both version 2.1.
const void* HuekoBuiltinSRGBData();
const void* HuekoBuiltinCMYKData();
// The size that ICC data's header gives in its first four bytes (big-endian).
uint32_t HuekoProfileDataSize(const void* data);
constexpr const char* kHuekoSRGBDescription = "sRGB IEC61966-2.1";
constexpr const char* kHuekoCMYKDescription = "Coated Web Offset CMYK (SWOP) v2";

// The folder whose ICC files (.icc, .icm) join the built-in profiles in the profile database;
// null falls back to the environment's LARK_HUEKO_PROFILES, an empty text means none.
void HuekoSetProfileFolder(const char* folder);

// Test hooks.
void HuekoTestSetAbsent(bool absent);  // the next starts register nothing
void HuekoTestFailMember(const char* member);  // that member answers kHuekoErrTestFail
void HuekoTestClearHooks();
// Every profile's digest taken as the same, so transforms made before share one bucket.
void HuekoTestOneDigest(bool on);
// Engine references held on a profile handle (0 when it is not alive); live profiles.
int32_t HuekoTestProfileRefs(HuekoProfileRef profile);
int32_t HuekoTestLiveProfiles();
// Live settings objects, strings, profile lists and transforms.
int32_t HuekoTestLiveObjects();
// The codes ProfileFromCode and the code converter maker were asked for since the last take.
std::vector<uint32_t> HuekoTestTakeAskedCodes();
// The engine's work since the process started: colour transforms asked for, those made over
// 8-bit samples, and colours taken through them.
struct HuekoTestWorkRec {
  int64_t transforms = 0;
  int64_t made = 0;
  int64_t colours = 0;
};
HuekoTestWorkRec HuekoTestWork();

// ---- Members the image data converters call ----

// Layout codes of ApplyTransform: the transform's own interleaved 8-bit layouts ("abc ", "rgb ").
constexpr uint32_t kHuekoLayoutABC = 0x61626320;
constexpr uint32_t kHuekoLayoutRGB = 0x72676220;

// ApplyGeneral's view of a buffer: per channel a sample pointer and a byte stride.
struct HuekoChannelLayout {
  void* data;
  int32_t offset;  // 0
  int32_t stride;  // bytes from one pixel's sample to the next
  int32_t reserved;
};
constexpr int32_t kHuekoLayoutMaxChannels = 64;
struct HuekoBufferLayout {
  int32_t reserved;  // 0
  uint32_t space;    // the profile's colour-space code
  int32_t channels;
  int32_t bytesPerSample;  // 2
  int32_t one;             // 1
  int32_t zero1;
  int32_t zero2;
  HuekoChannelLayout channel[kHuekoLayoutMaxChannels];
};
using Hueko_ApplyGeneralProc2 = int32_t (*)(HuekoHandle transform, const HuekoBufferLayout* source,
                                            const HuekoBufferLayout* destination, int32_t one,
                                            int32_t count, uint32_t flags);
// A Lab profile from a JPEG 2000 colour specification: component depths and seven parameters.
using Hueko_ProfileFromJPXLabParamsProc2 = int32_t (*)(HuekoProfileRef* result,
                                                       const uint8_t* depths,
                                                       const float* params);
// Bit-depth converters are binder containers made by the two makers; Convert takes interleaved
// samples at the converter's source depths and gives 8-bit samples of the destination profile.
using HuekoNewBitDepthConverterColorSpaceProc = int32_t (*)(TesselContainer* out, uint32_t code,
                                                            HuekoProfileRef destination,
                                                            const uint8_t* depths,
                                                            int32_t one, int32_t zero);
using HuekoNewBitDepthConverterProfileProc = int32_t (*)(TesselContainer* out,
                                                         HuekoProfileRef source,
                                                         HuekoProfileRef destination,
                                                         const uint8_t* depths, int32_t one,
                                                         int32_t zero);
using HuekoBitDepthConverterConvertProc = int32_t (*)(TesselContainer converter,
                                                      const void* source, void* destination,
                                                      int32_t pixels);

// Entries of the colour function table "LarkColorHFT" (41 entries) and of the print extension
// table "ExtPrint" (1 entry).  Each colour entry forwards to the engine member it names and
// returns its status, or kHuekoNotAvailable while the engine is not available.
#pragma once

#include <cstddef>
#include <cstdint>

#include "frame/hueko/hueko_binding.h"

constexpr uint32_t kLarkColorHFTVersion = 0x60000;
constexpr uint32_t kLarkColorHFTCount = 41;

// Selectors 1 to 39 whose entries take the member's arguments unchanged, as X(selector, member).
#define LARK_COLOR_FORWARDS(X)                                                                    \
  X(1, EngineCount) X(2, EngineInfo) X(4, MakeProfileList) X(5, ProfileListCount)                 \
  X(6, ProfileListItemDescription) X(7, ProfileListItemCode) X(8, UnReferenceProfileList)         \
  X(9, MakePresetList) X(10, PresetListCount) X(11, PresetListItemFile) X(12, PresetFileToName)   \
  X(13, UnReferencePresetList) X(14, GetSettingsProfile) X(15, MakeSettings) X(16, LoadSettings)  \
  X(17, GetSettingsString) X(18, GetSettingsUnsigned32) X(19, UnReferenceSettings)                \
  X(20, ProfileDescription) X(21, ProfileFromDescription) X(22, ProfileFromCode)                  \
  X(23, MonitorProfile) X(24, MakeBufferProfile) X(25, MakeCalRGB) X(26, MakeCalGray)             \
  X(27, MakeCalLab) X(28, ProfileColorSpace) X(29, ProfileSize) X(30, ProfileData)                \
  X(31, UnReferenceProfile) X(34, UnReferenceTransform) X(35, MakeString) X(36, StringASCII)      \
  X(37, StringLocalized) X(38, StringUnicode) X(39, UnReferenceString)

// Entries whose callers pass fewer arguments than the member takes.
using LarkColorSetEngineProc = int32_t (*)(int32_t engine, int32_t flags);
using LarkColorMakeColorTransformProc = int32_t (*)(HuekoHandle* transform, HuekoProfileRef source,
                                                    HuekoProfileRef destination, uint32_t intent);
using LarkColorApplyTransformProc = int32_t (*)(HuekoHandle transform, const void* source,
                                                void* destination, int32_t count,
                                                uint32_t sourceFormat, uint32_t destinationFormat);
// Entry 40: the working profile of a colour-settings kind.
using LarkColorWorkingProfileProc = int32_t (*)(int32_t kind, HuekoProfileRef* result);
// Entry 41: whether two profiles match, as 1 or 0 in a 16-bit result.
using LarkColorProfilesMatchProc = int32_t (*)(HuekoProfileRef a, HuekoProfileRef b,
                                               uint16_t* result);

// The entry of a selector (1 to 41), else null.
void* LarkColorHFTEntry(uint32_t selector);

// "LarkColorPrivateHFT" (1 entry, version 0x60000): selector 1 sets the working profile of a kind
// (0 to 2) by name in the thread's colour settings and marks the colour state as changed.
constexpr uint32_t kLarkColorPrivateHFTVersion = 0x60000;
constexpr uint32_t kLarkColorPrivateHFTCount = 1;
using LarkColorSetWorkingProfileByNameProc = int32_t (*)(int32_t kind, const char* name);
void* LarkColorPrivateHFTEntry(uint32_t selector);

// "ExtPrint" selector 1: appends the pair to the process-wide list; a null proc is ignored.
using ExtPrintProc = void (*)(void* data);
void ExtPrintAppend(ExtPrintProc proc, void* data);
size_t ExtPrintCount();

// The calling thread's colour state, kept in its core record: the colour settings, the current
// monitor and built-in sRGB profiles, destination profiles, the calibrated device spaces,
// rendering preferences, black generation, undercolour removal and the blending gamma, and the
// predefined spot functions.  Every operation needs the thread's core record unless said
// otherwise; without an engine, colour objects fall back to the graphics manager's base spaces.
#pragma once

#include <cstdint>

#include "frame/binder/tessel_holders.h"
#include "frame/colour/colour_settings.h"
#include "frame/hueko/hueko_binding.h"
#include "support/core/as_atoms.h"
#include "support/core/as_types.h"

struct CoreThreadGlobals;

// ---- Colour settings ----
// The thread's colour settings, made on first use (with the thread's kpc preference applied when
// it is set); a copy of the thread's pointer.
ColorSettingsPtr CoreGetColorSettings();
// Empties the thread's pointer, so the next use makes fresh settings; nothing without a record.
void CoreResetColorSettings();
// The working colour space of a kind (0 gray, 1 RGB, 2 CMYK) of the thread's settings.
CTesselContainerRef ColorSettingsGetWorkingColorSpace(int32_t kind);

// The first argument of every ICC colour profile made from the thread's settings; the conversion
// sets it before each job.  Nothing (0) without a record.
void CoreSetProfileOptionValue(ASInt32 value);
ASInt32 CoreGetProfileOptionValue();

// ---- Profiles ----
// The thread's current monitor profile, taken from the engine's main monitor the first time;
// empty without an engine or a record.
CHuekoProfile CoreCurrentMonitorProfile();
// The colour space of the thread's monitor profile; empty when none results.
CTesselContainerRef GrafonWorkingColorSpace();
// The ICC colour profile of the built-in sRGB data, made into an engine profile once per thread;
// empty without an engine.
CTesselContainerRef CoreGetSRGBColorProfile();
void CoreReleaseSRGBProfile();
// The sRGB colour profile when flag is set, else an empty holder; the value is not read.
CTesselContainerRef CoreGetSRGBProfileIf(intptr_t profileValue, ASUns16 flag);
// The print port's destination profile: the working CMYK space's profile, or sRGB.
CTesselContainerRef CoreGetPrintPortDestinationProfile(bool cmyk);
// Destination profiles of on-screen raster ports.  The display setter raises 0x40000001 when
// no monitor profile can be had.
void GrafonRasterPortSetMonitorProfile(const CTesselContainerRef& port);
void GrafonRasterPortSetDisplayProfile(const CTesselContainerRef& port);

// ---- Calibrated device spaces (D65) ----
// Built on first use and then handed out; an empty result is built again at the next call.
CTesselContainerRef CoreGetD65GrayColorSpace();
CTesselContainerRef CoreGetD65ColorSpace();
CTesselContainerRef CoreGetD65CMYKColorSpace();
// Parameter blocks of the three device profiles (7, 18 and 20 floats).
const float* CoreD65GrayParams();
const float* CoreD65RGBParams();
const float* CoreD65CMYKParams();

// ---- Functions and preferences ----
void CoreGetUCRFunction(CTesselContainerRef* out);
void CoreGetBGFunction(CTesselContainerRef* out);
void CoreSetUCRFunction(const CTesselContainerRef* function);
void CoreSetBGFunction(const CTesselContainerRef* function);
// Holds an exponential interpolation function of [0, 1] onto [0, 1] with that exponent.
void CoreSetBlendingGammaFunction(float gamma);
// Parameter record of an exponential interpolation function.
struct GrafonInterpParams {
  const float* c0;
  const float* c1;
  float n;
};
void CoreSetKpcPreference(ASUns16 value);
void CoreSetUoiPreference(bool flag);
// Rendering preferences by key (see the key table in colour_prefs.cpp): the read answers 1 when
// the key is readable and out is not null; the write answers what the key's write answers, false
// for an unknown key or a null pointer.
ASBool CoreGetRenderPref(ASAtom key, void* out);
ASBool CoreSetRenderPref(ASAtom key, void* value);
// A non-null engine profile handle (as a word) becomes the kind's working profile; null only
// marks the kind as left at its default.
void CoreSetWorkingRGBProfile(void* handle);
void CoreSetWorkingCMYKProfile(void* handle);
void CoreSetWorkingGrayProfile(void* handle);

// ---- Spot functions ----
// Builds the predefined spot functions of the record; a body that does not build stays empty.
void CoreBuildSpotFunctions(CoreThreadGlobals* record);
// The name atom of the predefined spot function held in function (built first when needed), or
// ASAtomNull.
ASAtom CoreSpotFunctionName(const CTesselContainerRef& function);

// The calling thread's core record, which holds the colour state: made (zero, with the open
// documents' list) when the thread has none, and destroyed with what a stop did not reach.
void CoreEnsureThreadGlobals();
void CoreDestroyThreadGlobals();
// Sets the host script and its lead-byte table (taken over), making the record first.
void CoreSetHostScript(ASInt32 script, ASUns8* leadBytes);

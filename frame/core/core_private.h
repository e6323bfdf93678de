// Shared by the files of the core module: calls into the modules the core starts and stops, and
// the library-frame operations that other issues build.
#pragma once

#include "annotations/pd_handler_registries.h"
#include "cos/cos.h"
#include "document/pd_services.h"
#include "editing/pde_services.h"
#include "fonts/model/pd_font_services.h"
#include "frame/core/core_globals.h"
#include "frame/tables/frame_tables.h"
#include "imaging/ip_services.h"
#include "optional-content/pd_oc_services.h"
#include "postscript/job/ps_services.h"
#include "text-extraction/pd_named_registry.h"

constexpr ASErrorCode kCoreErrEncodingTables = 0x40050001;

// The calling thread's record; raises 0x40000001 when it has none.
inline CoreThreadGlobals& CoreGlobalsOrRaise() {
  CoreThreadGlobals* globals = CoreGetThreadGlobals();
  if (!globals) ASRaise(kASErrGeneral);
  return *globals;
}

// Library-frame operations of other issues (their entries are in not_yet.cpp).
// The thread's font-engine record: made from the binder's get-proc function when the thread has
// none, and released.
void ThreadFontEngineRecEnsure(TesselGetProcFn getProc);
void ThreadFontEngineRecRelease();
// Registers the resource folders' fonts with the font engine.
void ResourceFontFoldersRegister();
// Colour settings and profiles.
void CoreReleaseSRGBProfile();
ASBool CoreGetRenderPref(ASAtom key, void* out);
ASBool CoreSetRenderPref(ASAtom key, void* value);
void CoreResetColorSettings();
void CoreSetWorkingRGBProfile(void* handle);
void CoreSetWorkingCMYKProfile(void* handle);
void CoreSetWorkingGrayProfile(void* handle);

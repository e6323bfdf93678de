// Shared by the files of the core module: the calling thread's record, and the font-engine record
// and resource-font operations this module keeps for the start above it.
#pragma once

#include "frame/core/core_globals.h"

constexpr ASErrorCode kCoreErrEncodingTables = 0x40050001;

// The calling thread's record; raises 0x40000001 when it has none.
inline CoreThreadGlobals& CoreGlobalsOrRaise() {
  CoreThreadGlobals* globals = CoreGetThreadGlobals();
  if (!globals) ASRaise(kASErrGeneral);
  return *globals;
}

// The thread's font-engine record: made from the binder's get-proc function when the thread has
// none, and released.
void ThreadFontEngineRecEnsure(TesselGetProcFn getProc);
void ThreadFontEngineRecRelease();
// Registers the resource folders' fonts with the font engine.
void ResourceFontFoldersRegister();

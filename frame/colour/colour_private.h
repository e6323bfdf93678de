// Shared by the files of the colour state.
#pragma once

#include "frame/core/core_globals.h"
#include "support/core/as_errors.h"

// The calling thread's core record; raises 0x40000001 when it has none.
inline CoreThreadGlobals& ColourGlobalsOrRaise() {
  CoreThreadGlobals* globals = CoreGetThreadGlobals();
  if (!globals) ASRaise(kASErrGeneral);
  return *globals;
}

// The exports whose subsystems are not built yet: each does nothing and
// returns what it returns on failure, and no exception leaves it.
#include <cstring>

#include "frame/exports/sorvex.h"
#include "support/core/as_errors.h"

namespace {

// Runs an unbuilt operation behind the boundary: it raises the general failure.
SorvexError NotBuilt() {
  return ASCatchToCode([] { ASRaise(kASErrGeneral); });
}

}  // namespace

const SorvexJPXProcs* SorvexJPXRegisterProcs(const SorvexJPXProcs*) { return nullptr; }
uint32_t SorvexJPXGetMemoryLimit(void) { return 0; }
int32_t SorvexJPXStmRead(SorvexJPXStream*, void*, int32_t) { return 0; }
SorvexBool SorvexJPXStmIsSeekable(SorvexJPXStream*) { return 0; }
int32_t SorvexJPXStmSeek(SorvexJPXStream*, int32_t, int32_t) { return -1; }
int32_t SorvexJPXStmWrite(SorvexJPXStream*, const void*, int32_t) { return 0; }

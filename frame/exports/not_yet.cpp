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


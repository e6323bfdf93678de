// What the conversion asks of the thread's colour state before each job.  Kept apart so that a
// conversion test's fakes of these two take their place without pulling in the rest.
#include "frame/colour/colour_state.h"
#include "frame/core/core_globals.h"

void CoreResetColorSettings() {
  if (CoreThreadGlobals* g = CoreGetThreadGlobals()) g->colorSettings = nullptr;
}

void CoreSetProfileOptionValue(ASInt32 value) {
  if (CoreThreadGlobals* g = CoreGetThreadGlobals()) g->profileOptionValue = value;
}

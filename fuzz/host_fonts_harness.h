// The host's font faces are listed once a process, when the first face is asked for (a document
// font that is not embedded). Targets that reach that listing make it before their first input,
// so its cost is charged to no input.
#pragma once

#include "fonts/model/engine/host_fonts.h"

inline void FuzzListHostFonts() {
  KVLogFontA probe{};
  HostFontFaceExists(&probe, nullptr, "Arial");
}

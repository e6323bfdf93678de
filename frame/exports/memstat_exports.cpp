// The memory statistics exports.
#include "frame/exports/sorvex.h"
#include "frame/memory/frame_memstat.h"

// Both exports forward to the frame's statistics and swallow every exception, so the host sees no
// failure.
void SorvexMemStat(uint32_t reset) {
  try {
    FrameMemStat(reset);
  } catch (...) {
  }
}

void SorvexPrivMemStat(uint32_t reset, SorvexPrivMemStatRec* out) {
  try {
    FramePrivMemStat(reset, out);
  } catch (...) {
  }
}

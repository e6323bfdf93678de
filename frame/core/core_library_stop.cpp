// The per-thread library stop as the private table's entry: the library start installs it.
#include <atomic>

#include "frame/core/core_globals.h"

namespace {

std::atomic<void (*)()> gStop{nullptr};

}  // namespace

void CoreSetThreadLibraryStopProc(void (*stop)()) { gStop.store(stop); }

void CoreThreadLibraryStop() {
  if (auto stop = gStop.load()) stop();
}

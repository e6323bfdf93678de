// The toolkit's start and stop wrappers and their once-per-process guard.
#include "images/xmp_toolkit/xmp_toolkit.h"

#include <mutex>

#include "platform/morvaxmp/morvaxmp.h"

namespace {

// Wraps the toolkit's two entries so that a zero answer or an exception comes out as false, and
// guards them with a started flag. The guarded calls take StartLock and go through the plain
// wrappers, which reach the toolkit through gEntries.
constexpr int32_t kToolkitVersion = 0x03010000;

std::mutex& StartLock() {
  static std::mutex* lock = new std::mutex;  // lives for the process
  return *lock;
}
bool gStarted = false;
uint32_t gStops = 0;

const XMPToolkitEntries kToolkitEntries = {&MorvaXMPInitialize, &MorvaXMPTerminate};
const XMPToolkitEntries* gEntries = &kToolkitEntries;

}  // namespace

void XMPToolkitSetEntries(const XMPToolkitEntries* entries) {
  gEntries = entries ? entries : &kToolkitEntries;
}

bool XMPToolkitStart(TesselGetProcFn clientValue) {
  // Handed over as 0 and not read afterwards; the return value alone decides.
  int32_t error = 0;
  try {
    return gEntries->initialize(clientValue, kToolkitVersion, &error) != 0;
  } catch (...) {
    return false;
  }
}

bool XMPToolkitStop() {
  try {
    return gEntries->terminate() != 0;
  } catch (...) {
    return false;
  }
}

void PDMetadataToolkitStart() {
  std::lock_guard<std::mutex> hold(StartLock());
  if (gStarted) return;
  // The lock stays held during the call, so a second thread returns after the start has finished.
  XMPToolkitStart(TesselGetGetProc());
  gStarted = true;
}

void PDMetadataToolkitTerminate() {
  std::lock_guard<std::mutex> hold(StartLock());
  if (!gStarted) return;
  XMPToolkitStop();
  gStarted = false;
  // Counts each stop that passed the guard, even one the toolkit refused.
  ++gStops;
}

bool PDMetadataToolkitStarted() {
  std::lock_guard<std::mutex> hold(StartLock());
  return gStarted;
}

uint32_t PDMetadataToolkitStops() {
  std::lock_guard<std::mutex> hold(StartLock());
  return gStops;
}

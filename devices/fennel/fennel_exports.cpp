// The flat exports: each forwards to one slot of the API object.
#include "devices/calder/export_guard.h"
#include "devices/fennel/fennel_api.h"

namespace {

fennel::RemoteControlApi& Api() { return fennel::TheRemoteControlApi(); }

}  // namespace

DEVICE_COMMON_EXPORTS(fennel::WorkBounds, void*)
CUTTER_EXPORTS

DEVICE_EXPORT uint8_t OpenSimulator(uint32_t window) {
  return calder::Guarded(false, [&] { return Api().OpenSimulator(window); });
}

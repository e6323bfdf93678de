// The flat exports: each forwards to one slot of the API object.
#include "devices/calder/calder.h"
#include "devices/calder/export_guard.h"
#include "devices/calder/remote_control_api.h"

namespace {

calder::RemoteControlApi& Api() { return calder::TheRemoteControlApi(); }

}  // namespace

DEVICE_COMMON_EXPORTS(calder::WorkBounds, void*)
CUTTER_EXPORTS
DEVICE_EXPORT_GETTER(GetOverlapCutCount)

DEVICE_EXPORT uint8_t OpenSimulator(const char* name, uint32_t window) {
  return calder::Guarded(false, [&] { return Api().OpenSimulator(name, window); });
}
DEVICE_EXPORT uint8_t OutputFile(const char* path, const char* documentName) {
  return calder::Guarded(false, [&] { return Api().OutputFile(path, documentName); });
}

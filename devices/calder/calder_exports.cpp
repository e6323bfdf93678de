// The flat exports: each forwards to one slot of the API object.
#include "devices/calder/calder.h"
#include "devices/calder/export_guard.h"
#include "devices/calder/remote_control_api.h"

using calder::Guarded;

namespace {

calder::IRemoteControl& Api() { return calder::TheRemoteControlApi(); }

}  // namespace

DEVICE_EXPORT const char* GetAPIVersion() {
  return Guarded(nullptr, [] { return Api().GetAPIVersion(); });
}
DEVICE_EXPORT uint8_t Open(const char* name, int flag) {
  return Guarded(false, [&] { return Api().Open(name, flag == 1); });
}
DEVICE_EXPORT uint8_t Close() {
  return Guarded(true, [] { return Api().Close(); });
}
DEVICE_EXPORT uint8_t CheckConnection() {
  return Guarded(false, [] { return Api().CheckConnection(); });
}
DEVICE_EXPORT const char* GetDeviceID() {
  return Guarded(nullptr, [] { return Api().GetDeviceID(); });
}
DEVICE_EXPORT const char* GetFirmwareVersion() {
  return Guarded(nullptr, [] { return Api().GetFirmwareVersion(); });
}
DEVICE_EXPORT uint8_t GetWorkBounds(calder::WorkBounds* out) {
  return Guarded(false, [&] { return Api().GetWorkBounds(out); });
}
DEVICE_EXPORT uint8_t GetWorkSize(int32_t* width, int32_t* height) {
  return Guarded(false, [&] { return Api().GetWorkSize(width, height); });
}
DEVICE_EXPORT int GetStatus() {
  return Guarded(-1, [] { return Api().GetStatus(); });
}
DEVICE_EXPORT int Send(const void* data, int length, void* ignored) {
  return Guarded(-1, [&] { return Api().Send(data, length, ignored); });
}

#define CALDER_GETTER(name) \
  DEVICE_EXPORT int name() { return Guarded(-1, [] { return Api().name(); }); }
CALDER_GETTER(GetPenForce)
CALDER_GETTER(GetMoveSpeed)
CALDER_GETTER(GetJumpSpeed)
CALDER_GETTER(GetCutterOffset)
CALDER_GETTER(GetCutQuality)
CALDER_GETTER(GetCurrentPenForce)
CALDER_GETTER(GetCurrentMoveSpeed)
CALDER_GETTER(GetCurrentJumpSpeed)
CALDER_GETTER(GetCurrentCutterOffset)
CALDER_GETTER(GetCurrentCutQuality)
CALDER_GETTER(GetEnablePerforation)
CALDER_GETTER(GetPerforationHalfLength)
CALDER_GETTER(GetPerforationHalfForce)
CALDER_GETTER(GetPerforationDeepLength)
CALDER_GETTER(GetCurrentEnablePerforation)
CALDER_GETTER(GetCurrentPerforationHalfLength)
CALDER_GETTER(GetCurrentPerforationHalfForce)
CALDER_GETTER(GetCurrentPerforationDeepLength)
CALDER_GETTER(GetCropmarkType)
CALDER_GETTER(GetOverlapCutCount)
#undef CALDER_GETTER

DEVICE_EXPORT uint8_t OpenSimulator(const char* name, uint32_t window) {
  return Guarded(false, [&] { return Api().OpenSimulator(name, window); });
}
DEVICE_EXPORT uint8_t OutputFile(const char* path, const char* documentName) {
  return Guarded(false, [&] { return Api().OutputFile(path, documentName); });
}
DEVICE_EXPORT void* Fennel() {
  return Guarded(nullptr, [] { return static_cast<void*>(&Api()); });
}

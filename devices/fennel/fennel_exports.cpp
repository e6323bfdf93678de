// The flat exports: each forwards to one slot of the API object.
#include "devices/calder/export_guard.h"
#include "devices/fennel/fennel_api.h"

using calder::Guarded;

namespace {

fennel::IRemoteControl& Api() { return fennel::TheRemoteControlApi(); }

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
DEVICE_EXPORT uint8_t GetWorkBounds(fennel::WorkBounds* out) {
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

#define FENNEL_GETTER(name) \
  DEVICE_EXPORT int name() { return Guarded(-1, [] { return Api().name(); }); }
FENNEL_GETTER(GetPenForce)
FENNEL_GETTER(GetMoveSpeed)
FENNEL_GETTER(GetJumpSpeed)
FENNEL_GETTER(GetCutterOffset)
FENNEL_GETTER(GetCutQuality)
FENNEL_GETTER(GetCurrentPenForce)
FENNEL_GETTER(GetCurrentMoveSpeed)
FENNEL_GETTER(GetCurrentJumpSpeed)
FENNEL_GETTER(GetCurrentCutterOffset)
FENNEL_GETTER(GetCurrentCutQuality)
FENNEL_GETTER(GetEnablePerforation)
FENNEL_GETTER(GetPerforationHalfLength)
FENNEL_GETTER(GetPerforationHalfForce)
FENNEL_GETTER(GetPerforationDeepLength)
FENNEL_GETTER(GetCurrentEnablePerforation)
FENNEL_GETTER(GetCurrentPerforationHalfLength)
FENNEL_GETTER(GetCurrentPerforationHalfForce)
FENNEL_GETTER(GetCurrentPerforationDeepLength)
FENNEL_GETTER(GetCropmarkType)
#undef FENNEL_GETTER

DEVICE_EXPORT uint8_t OpenSimulator(uint32_t window) {
  return Guarded(false, [&] { return Api().OpenSimulator(window); });
}
DEVICE_EXPORT void* Fennel() {
  return Guarded(nullptr, [] { return static_cast<void*>(&Api()); });
}

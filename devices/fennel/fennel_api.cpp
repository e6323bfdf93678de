#include "devices/fennel/fennel_api.h"

#include <strings.h>

namespace fennel {

using calder::ParameterId;

RemoteControlApi::RemoteControlApi() {
  // Only printers whose driver is the model itself, in any letter case.
  device_.SetDriverMatch(
      [](const char* driver) { return driver && strcasecmp(driver, kModel) == 0; });
}

RemoteControlApi& TheRemoteControlApi() {
  // Built on the first call, so the stand-in folders a host sets after loading apply.
  static RemoteControlApi api;
  return api;
}

const char* RemoteControlApi::GetAPIVersion() { return "V101"; }

bool RemoteControlApi::Open(const char* name, bool) { return device_.OpenDevice(name ? name : ""); }

bool RemoteControlApi::Close() {
  device_.CloseDevice();
  return true;
}

bool RemoteControlApi::CheckConnection() { return device_.currentChannel()->IsConnected(); }

const char* RemoteControlApi::GetDeviceID() {
  std::string id;
  if (!calder::ReadDeviceId(device_, &id)) return nullptr;
  text_ = id;
  return text_.c_str();
}

const char* RemoteControlApi::GetFirmwareVersion() {
  std::string version;
  if (!device_.ReadFirmwareText(0, &version)) return nullptr;
  text_ = version;
  return text_.c_str();
}

bool RemoteControlApi::GetWorkBounds(WorkBounds* out) {
  return calder::ReadWorkBounds(device_, out);
}

bool RemoteControlApi::GetWorkSize(int32_t* width, int32_t* height) {
  return calder::ReadWorkSize(device_, width, height);
}

int RemoteControlApi::GetStatus() { return calder::ReadStatusCode(device_); }

int RemoteControlApi::Send(const void* data, int length, void*) {
  return calder::SendData(device_, data, length);
}

int RemoteControlApi::GetPenForce() { return Parameter(ParameterId::kPenForce); }
int RemoteControlApi::GetMoveSpeed() { return Parameter(ParameterId::kMoveSpeed); }
int RemoteControlApi::GetJumpSpeed() { return Parameter(ParameterId::kJumpSpeed); }
int RemoteControlApi::GetCutterOffset() { return Parameter(ParameterId::kCutterOffset); }
int RemoteControlApi::GetCutQuality() { return Parameter(ParameterId::kCutQuality); }
int RemoteControlApi::GetCurrentPenForce() { return Parameter(ParameterId::kCurrentPenForce); }
int RemoteControlApi::GetCurrentMoveSpeed() { return Parameter(ParameterId::kCurrentMoveSpeed); }
int RemoteControlApi::GetCurrentJumpSpeed() { return Parameter(ParameterId::kCurrentJumpSpeed); }
int RemoteControlApi::GetCurrentCutterOffset() {
  return Parameter(ParameterId::kCurrentCutterOffset);
}
int RemoteControlApi::GetCurrentCutQuality() { return Parameter(ParameterId::kCurrentCutQuality); }
int RemoteControlApi::GetEnablePerforation() { return Parameter(ParameterId::kEnablePerforation); }
int RemoteControlApi::GetPerforationHalfLength() {
  return Parameter(ParameterId::kPerforationHalfLength);
}
int RemoteControlApi::GetPerforationHalfForce() {
  return Parameter(ParameterId::kPerforationHalfForce);
}
int RemoteControlApi::GetPerforationDeepLength() {
  return Parameter(ParameterId::kPerforationDeepLength);
}
int RemoteControlApi::GetCurrentEnablePerforation() {
  return Parameter(ParameterId::kCurrentEnablePerforation);
}
int RemoteControlApi::GetCurrentPerforationHalfLength() {
  return Parameter(ParameterId::kCurrentPerforationHalfLength);
}
int RemoteControlApi::GetCurrentPerforationHalfForce() {
  return Parameter(ParameterId::kCurrentPerforationHalfForce);
}
int RemoteControlApi::GetCurrentPerforationDeepLength() {
  return Parameter(ParameterId::kCurrentPerforationDeepLength);
}
int RemoteControlApi::GetCropmarkType() { return Parameter(ParameterId::kCropmarkType); }

bool RemoteControlApi::OpenSimulator(devices::WindowHandle window) {
  return device_.OpenSimulator(window);
}

}  // namespace fennel

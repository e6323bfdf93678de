#include "devices/calder/remote_control_api.h"

#include <vector>

#include "platform/win32/win32_spooler.h"

namespace calder {

RemoteControlApi::RemoteControlApi() = default;

RemoteControlApi& TheRemoteControlApi() {
  // Built on first use rather than at load, so a failing host environment
  // cannot break the library's loading; it lives until the library unloads.
  static RemoteControlApi api;
  return api;
}

RemoteControlApi::Mode RemoteControlApi::ModeForName(const char* name) {
  win32::HPRINTER printer = nullptr;
  if (!win32::OpenPrinterA(name ? name : "", &printer, nullptr)) return kNetworkMode;
  bool usb = false;
  uint32_t needed = 0;
  win32::GetPrinterA(printer, 2, nullptr, 0, &needed);
  if (needed > 0) {
    std::vector<uint8_t> info(needed);
    if (win32::GetPrinterA(printer, 2, info.data(), needed, &needed)) {
      const char* port = reinterpret_cast<win32::PRINTER_INFO_2A*>(info.data())->pPortName;
      usb = port && port[0] == 'U' && port[1] == 'S' && port[2] == 'B';
    }
  }
  win32::ClosePrinter(printer);
  return usb ? kUsbMode : kNetworkMode;
}

devices::RemoteDevice* RemoteControlApi::current() {
  switch (mode_) {
    case kUsbMode:
      return &usb_;
    case kNetworkMode:
      return &network_;
    default:
      return nullptr;
  }
}

const char* RemoteControlApi::GetAPIVersion() { return "V0102"; }

bool RemoteControlApi::Open(const char* name, bool) {
  mode_ = ModeForName(name);
  return current()->OpenDevice(name ? name : "");
}

bool RemoteControlApi::Close() {
  if (devices::RemoteDevice* device = current()) device->CloseDevice();
  return true;
}

bool RemoteControlApi::CheckConnection() {
  return usb_.currentChannel()->IsConnected() || network_.currentChannel()->IsConnected();
}

const char* RemoteControlApi::GetDeviceID() {
  devices::RemoteDevice* device = current();
  if (!device) {
    text_ = FormatDeviceId("", "", "");
    return text_.c_str();
  }
  std::string id;
  if (!ReadDeviceId(*device, &id)) return nullptr;
  text_ = id;
  return text_.c_str();
}

const char* RemoteControlApi::GetFirmwareVersion() {
  devices::RemoteDevice* device = current();
  if (!device) return text_.c_str();
  std::string version;
  if (!device->ReadFirmwareText(0, &version)) return nullptr;
  text_ = version;
  return text_.c_str();
}

bool RemoteControlApi::GetWorkBounds(WorkBounds* out) {
  if (!out) return false;
  devices::RemoteDevice* device = current();
  if (!device) {
    *out = {0, 0, 0, 0};
    return true;
  }
  return ReadWorkBounds(*device, out);
}

bool RemoteControlApi::GetWorkSize(int32_t* width, int32_t* height) {
  devices::RemoteDevice* device = current();
  return device && ReadWorkSize(*device, width, height);
}

int RemoteControlApi::GetStatus() {
  devices::RemoteDevice* device = current();
  return device ? ReadStatusCode(*device) : -1;
}

int RemoteControlApi::Send(const void* data, int length, void*) {
  devices::RemoteDevice* device = current();
  return device ? SendData(*device, data, length) : -1;
}

int RemoteControlApi::Parameter(ParameterId id) {
  devices::RemoteDevice* device = current();
  return device ? ReadParameter(*device, id) : -1;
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
int RemoteControlApi::GetOverlapCutCount() { return Parameter(ParameterId::kOverlapCutCount); }

bool RemoteControlApi::OpenSimulator(const char* name, devices::WindowHandle window) {
  mode_ = ModeForName(name);
  return current()->OpenSimulator(window);
}

bool RemoteControlApi::OutputFile(const char* path, const char* documentName) {
  devices::RemoteDevice* device = current();
  // There is no file-error box here; a file that cannot be opened is a false result.
  return device && device->SendFile(path, documentName);
}

}  // namespace calder

#include "devices/fennel/fennel_api.h"

#include <strings.h>

namespace fennel {

RemoteControlApi::RemoteControlApi() {
  device_ = &usb_;  // there is no mode: every operation goes to this device
  // Only printers whose driver is the model itself, in any letter case.
  usb_.SetDriverMatch([](const char* driver) { return driver && strcasecmp(driver, kModel) == 0; });
}

RemoteControlApi& TheRemoteControlApi() {
  // Built on the first call, so the stand-in folders a host sets after loading apply.
  static RemoteControlApi api;
  return api;
}

const char* RemoteControlApi::GetAPIVersion() { return "V101"; }

bool RemoteControlApi::Open(const char* name, bool) { return usb_.OpenDevice(name ? name : ""); }

bool RemoteControlApi::Close() {
  usb_.CloseDevice();
  return true;
}

bool RemoteControlApi::CheckConnection() { return usb_.currentChannel()->IsConnected(); }

bool RemoteControlApi::OpenSimulator(devices::WindowHandle window) {
  return usb_.OpenSimulator(window);
}

}  // namespace fennel

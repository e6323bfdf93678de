#include "devices/channels/network_device.h"

namespace devices {

NetworkDevice::NetworkDevice(uint32_t timeoutMs)
    : RemoteDevice(nullptr), local_(timeoutMs), tcp_("", timeoutMs) {
  current_ = &tcp_;
}

int NetworkDevice::EnumerateDevices() { return 0; }

const char* NetworkDevice::GetDeviceName() { return tcp_.host().c_str(); }

const char* NetworkDevice::GetEnumeratedName(int) {
  // There is no list of network devices; the message box of the original
  // ("PrinterName", "??") has no place here.
  return nullptr;
}

bool NetworkDevice::OpenDevice(const char* name) {
  tcp_.SetHost(name);
  return OpenCurrentChannel();
}

bool NetworkDevice::CloseDevice() {
  current_->Close();
  SwitchChannel(&tcp_);
  return true;
}

bool NetworkDevice::OpenSimulator(WindowHandle window) {
  local_.SetWindow(window);
  DeviceChannel* previous = SwitchChannel(&local_);
  if (OpenCurrentChannel()) return true;
  SwitchChannel(previous);
  return false;
}

}  // namespace devices

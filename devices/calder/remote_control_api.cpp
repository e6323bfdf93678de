/*
 * Decides for each open whether a name means the USB printer cutter or the networked one, and
 * points device_ at the matching member. The inherited operations then work on that device without
 * knowing which it is. Both devices live inside the one API object, so device_ never owns anything
 * and switching frees nothing.
 */
#include "devices/calder/remote_control_api.h"

#include <vector>

#include "platform/win32/win32_spooler.h"

namespace calder {

RemoteControlApi& TheRemoteControlApi() {
  // Built on the first call, so the stand-in folders a host sets after loading apply.
  static RemoteControlApi api;
  return api;
}

RemoteControlApi::Mode RemoteControlApi::ModeForName(const char* name) {
  win32::HPRINTER printer = nullptr;
  // A name the spooler cannot open is taken as a network address, not as an error.
  if (!win32::OpenPrinterA(name ? name : "", &printer, nullptr)) return kNetworkMode;
  bool usb = false;
  uint32_t needed = 0;
  // The first call passes no buffer and only learns the size needed; its result is ignored on
  // purpose.
  win32::GetPrinterA(printer, 2, nullptr, 0, &needed);
  if (needed > 0) {
    std::vector<uint8_t> info(needed);
    if (win32::GetPrinterA(printer, 2, info.data(), needed, &needed)) {
      const char* port = reinterpret_cast<win32::PRINTER_INFO_2A*>(info.data())->pPortName;
      // The match is case-sensitive, so "USB001" is USB but "usb001" is not. The port text belongs
      // to the info buffer and must be tested while that still exists.
      usb = port && port[0] == 'U' && port[1] == 'S' && port[2] == 'B';
    }
  }
  win32::ClosePrinter(printer);
  return usb ? kUsbMode : kNetworkMode;
}

void RemoteControlApi::SetMode(Mode mode) {
  mode_ = mode;
  // The casts give both branches one pointer type, which the conditional needs.
  device_ = mode == kUsbMode       ? static_cast<devices::RemoteDevice*>(&usb_)
            : mode == kNetworkMode ? static_cast<devices::RemoteDevice*>(&network_)
                                   : nullptr;
}

const char* RemoteControlApi::GetAPIVersion() { return "V0102"; }

bool RemoteControlApi::Open(const char* name, bool) {
  // ModeForName returns only USB or network, so device_ is set from here on. The mode stays chosen
  // even if the open below fails.
  SetMode(ModeForName(name));
  return device_->OpenDevice(name ? name : "");
}

bool RemoteControlApi::Close() {
  // Keeps mode_ and device_, so later calls still go to the closed device.
  if (device_) device_->CloseDevice();
  return true;
}

bool RemoteControlApi::CheckConnection() {
  // Asks both devices whatever the mode, so it also works before the first Open.
  return usb_.currentChannel()->IsConnected() || network_.currentChannel()->IsConnected();
}

bool RemoteControlApi::OpenSimulator(const char* name, devices::WindowHandle window) {
  SetMode(ModeForName(name));
  return device_->OpenSimulator(window);
}

bool RemoteControlApi::OutputFile(const char* path, const char* documentName) {
  // There is no file-error box here; a file that cannot be opened is a false result.
  return device_ && device_->SendFile(path, documentName);
}

int RemoteControlApi::GetOverlapCutCount() { return Parameter(ParameterId::kOverlapCutCount); }

}  // namespace calder

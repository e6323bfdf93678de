// A cutter behind a printer queue, or the device simulator in its place.
#pragma once

#include <functional>
#include <string>

#include "devices/channels/remote_device.h"
#include "devices/channels/simulator_channel.h"
#include "devices/channels/usb_printer_channel.h"

namespace devices {

class UsbPrinterDevice : public RemoteDevice {
 public:
  // Null prefixes list every printer; overlapped is borrowed (null in the libraries).
  UsbPrinterDevice(const char* driverPrefixA, const char* driverPrefixB, const char* simulatorName,
                   win32::OVERLAPPED* overlapped = nullptr);
  ~UsbPrinterDevice() override;

  int EnumerateDevices() override;
  const char* GetDeviceName() override;
  const char* GetEnumeratedName(int index) override;
  bool OpenDevice(const char* name) override;
  bool CloseDevice() override;
  bool OpenSimulator(WindowHandle window) override;

  // Replaces the prefix test of EnumerateDevices with the caller's driver-name test.
  void SetDriverMatch(std::function<bool(const char* driver)> matches) {
    matches_ = std::move(matches);
  }

  UsbPrinterChannel& usbChannel() { return usb_; }
  SimulatorChannel& simulatorChannel() { return simulator_; }

 private:
  UsbPrinterChannel* currentPrinter();

  std::string prefixA_, prefixB_, simulatorName_;
  bool hasPrefixA_, hasPrefixB_;
  std::function<bool(const char*)> matches_;
  SimulatorChannel simulator_;
  UsbPrinterChannel usb_;
};

}  // namespace devices

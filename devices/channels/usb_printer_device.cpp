/*
 * Routes each call for a cutter behind a printer queue to the current one of two channels, USB or
 * simulator. Opening by name sets the queue name on that channel and then opens it. Opening the
 * simulator switches to its channel first, and closing makes the USB channel current again.
 */
#include "devices/channels/usb_printer_device.h"

namespace devices {

// The two flags keep a null prefix apart from an empty one, since both are stored as an empty
// string.
UsbPrinterDevice::UsbPrinterDevice(const char* driverPrefixA, const char* driverPrefixB,
                                   const char* simulatorName, win32::OVERLAPPED* overlapped)
    : RemoteDevice(nullptr),
      prefixA_(driverPrefixA ? driverPrefixA : ""),
      prefixB_(driverPrefixB ? driverPrefixB : ""),
      simulatorName_(simulatorName ? simulatorName : ""),
      hasPrefixA_(driverPrefixA != nullptr),
      hasPrefixB_(driverPrefixB != nullptr),
      usb_(overlapped) {
  current_ = &usb_;
}

UsbPrinterDevice::~UsbPrinterDevice() = default;

UsbPrinterChannel* UsbPrinterDevice::currentPrinter() {
  if (current_ == &simulator_) return &simulator_;
  return &usb_;
}

int UsbPrinterDevice::EnumerateDevices() {
  if (matches_) return currentPrinter()->EnumeratePrinters(matches_, false);
  return currentPrinter()->EnumeratePrinters(hasPrefixA_ ? prefixA_.c_str() : nullptr,
                                             hasPrefixB_ ? prefixB_.c_str() : nullptr, false);
}

const char* UsbPrinterDevice::GetDeviceName() { return current_->GetDeviceName(); }

const char* UsbPrinterDevice::GetEnumeratedName(int index) {
  return currentPrinter()->GetEnumeratedName(index);
}

bool UsbPrinterDevice::OpenDevice(const char* name) {
  currentPrinter()->SetName(name);
  return OpenCurrentChannel();
}

bool UsbPrinterDevice::CloseDevice() {
  SwitchChannel(&usb_);
  return usb_.Close();
}

bool UsbPrinterDevice::OpenSimulator(WindowHandle window) {
  simulator_.SetWindow(window);
  DeviceChannel* previous = SwitchChannel(&simulator_);
  if (OpenDevice(simulatorName_.c_str())) return true;
  // With a nonzero window the simulator stays the current channel even after a failed open.
  if (window == 0) SwitchChannel(previous);
  return false;
}

}  // namespace devices

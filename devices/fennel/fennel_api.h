// Fennel's API object: one per process, serving a KQ-37 cutter behind a
// printer queue or the device simulator in its place. Its virtual operations
// are the exports in slot order (0 to 29).
#pragma once

#include "devices/calder/cutter_control.h"
#include "devices/channels/usb_printer_device.h"

namespace fennel {

using calder::WorkBounds;

class RemoteControlApi final : public calder::CutterControl {
 public:
  static constexpr const char* kModel = "Tarvel KQ-37";

  RemoteControlApi();
  ~RemoteControlApi() = default;

  const char* GetAPIVersion() override;
  bool Open(const char* name, bool flag) override;
  bool Close() override;
  bool CheckConnection() override;
  virtual bool OpenSimulator(devices::WindowHandle window);  // 29

  devices::UsbPrinterDevice& device() { return usb_; }

 private:
  devices::UsbPrinterDevice usb_{kModel, nullptr, kModel};
};

// The library's single API object.
RemoteControlApi& TheRemoteControlApi();

}  // namespace fennel

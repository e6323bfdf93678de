// Calder's API object: one per process, owning a cutter behind a printer
// queue and a networked cutter, and choosing per Open which one is meant.
// Its virtual operations are the exports in slot order (0 to 31).
#pragma once

#include <cstdint>

#include "devices/calder/cutter_control.h"
#include "devices/channels/network_device.h"
#include "devices/channels/usb_printer_device.h"

namespace calder {

class RemoteControlApi final : public CutterControl {
 public:
  enum Mode { kNoDevice = 0, kUsbMode = 1, kNetworkMode = 2 };
  static constexpr uint32_t kNetworkTimeoutMs = 5000;

  RemoteControlApi() = default;
  ~RemoteControlApi() = default;

  const char* GetAPIVersion() override;
  bool Open(const char* name, bool flag) override;
  bool Close() override;
  bool CheckConnection() override;
  virtual bool OpenSimulator(const char* name, devices::WindowHandle window);  // 29
  virtual bool OutputFile(const char* path, const char* documentName);         // 30
  virtual int GetOverlapCutCount();                                            // 31

  // A printer queue on a port whose name begins with "USB" is a USB cutter;
  // any other name is a network address.
  static Mode ModeForName(const char* name);

  Mode mode() const { return mode_; }
  devices::UsbPrinterDevice& usbDevice() { return usb_; }
  devices::NetworkDevice& networkDevice() { return network_; }

 private:
  void SetMode(Mode mode);

  devices::UsbPrinterDevice usb_{"Tarvel TQ", "Tarvel KQ-37", "Tarvel KQ-37"};
  devices::NetworkDevice network_{kNetworkTimeoutMs};
  Mode mode_ = kNoDevice;
};

// The library's single API object.
RemoteControlApi& TheRemoteControlApi();

}  // namespace calder

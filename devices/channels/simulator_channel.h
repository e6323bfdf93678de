// The channel to a device simulator in another process: a USB printer channel
// whose device hooks, writes, reads and job files become transfers through
// the simulator's named shared block, each with a request and an acknowledge
// event.
#pragma once

#include <string>

#include "devices/channels/usb_printer_channel.h"
#include "devices/channels/window_notice.h"
#include "platform/win32/win32_named.h"

namespace devices {

class SimulatorLink {
 public:
  static constexpr uint32_t kHandshakeTimeoutMs = 500;
  // Lengthens (or restores, with 0) the handshake wait of every link of the
  // process, for tests on loaded machines.
  static void SetHandshakeTimeoutForTesting(uint32_t milliseconds);

  SimulatorLink();
  ~SimulatorLink();
  SimulatorLink(const SimulatorLink&) = delete;
  SimulatorLink& operator=(const SimulatorLink&) = delete;

  // "IPC Memory for <name>"
  static std::string MappingName(const std::string& deviceName);

  // The mapping handle, or kNoDevice when the block is missing or the
  // simulator is not present.
  DeviceHandle Open(const std::string& name, WindowHandle window);
  void Close(DeviceHandle mapping);
  bool isOpen() const { return view_ != nullptr; }

  bool ReadyCheck();
  // Bytes received, -1 on failure.
  int ControlIn(uint8_t type, uint8_t request, uint16_t value, void* buffer, uint32_t n);
  bool ControlOut(uint8_t type, uint8_t request, uint16_t value, const void* data, uint32_t n);
  // Bytes taken (0 while the simulator is busy), -1 on failure.
  int BulkOut(const void* data, uint32_t n);
  int BulkIn(void* buffer, uint32_t n);
  bool OutputFile(const std::string& path);

 private:
  struct Endpoint {
    uint8_t* record = nullptr;
    uint16_t maxPacket = 0;
    uint16_t capacity = 0;
  };
  bool Handshake(int requestEvent);
  bool SetUp(uint8_t type, uint8_t request, uint16_t value, uint16_t length);
  // The record named by the header field, checked to lie within the view.
  bool GetEndpoint(size_t headerField, Endpoint* ep) const;
  bool Present() const;

  uint8_t* view_ = nullptr;
  size_t size_ = 0;
  win32::HANDLE events_[9] = {};
};

class SimulatorChannel : public UsbPrinterChannel {
 public:
  SimulatorChannel() = default;
  ~SimulatorChannel() override;

  bool Write(const void* data, uint32_t length) override;
  int Read(void* buffer, uint32_t capacity) override;
  bool SendFile(ChannelFile& file, const char* documentName) override;

  bool FindDevicePath(const char* queueName, std::string* path) override;
  DeviceHandle OpenDevice(const char* queueName, const char* path) override;
  bool CloseDevice(DeviceHandle handle) override;
  bool QueryDeviceId(DeviceHandle handle, void* buffer, uint32_t capacity) override;
  int DeviceVendorGet(DeviceHandle handle, uint8_t request, uint16_t code, uint16_t index,
                      void* buffer, uint32_t length) override;
  bool DeviceVendorSet(DeviceHandle handle, uint8_t request, uint16_t code, uint16_t index,
                       const void* data, uint32_t length) override;

  void SetWindow(WindowHandle window) { window_ = window; }
  SimulatorLink& link() { return link_; }

 private:
  SimulatorLink link_;
  WindowHandle window_ = 0;
};

}  // namespace devices

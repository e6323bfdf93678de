// The channel to a USB printer-class cutter behind a printer queue: vendor
// requests go to the device, job files through the spooler, and a named
// mutex per queue name keeps processes apart.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "devices/channels/device_channel.h"
#include "devices/channels/named_device_mutex.h"
#include "platform/win32/win32_usb.h"

namespace devices {

class UsbPrinterChannel : public DeviceChannel {
 public:
  // overlapped: an I/O record for writes, or null (borrowed for the channel's life).
  explicit UsbPrinterChannel(win32::OVERLAPPED* overlapped = nullptr);
  ~UsbPrinterChannel() override;
  UsbPrinterChannel(const UsbPrinterChannel&) = delete;
  UsbPrinterChannel& operator=(const UsbPrinterChannel&) = delete;

  bool Open() override;
  bool Close() override;
  bool IsConnected() override;
  bool Reconnect() override;
  bool SendFile(ChannelFile& file, const char* documentName) override;
  bool VendorSet(uint16_t code, const void* data, uint32_t length) override;
  int VendorGet(uint16_t code, void* buffer, uint32_t length) override;
  bool Write(const void* data, uint32_t length) override;
  int Read(void* buffer, uint32_t capacity) override;
  const char* GetDeviceName() override;
  bool Lock(uint32_t milliseconds) override;
  void Unlock() override;

  // Device hooks (the simulator channel replaces them).
  virtual bool FindDevicePath(const char* queueName, std::string* path);
  virtual DeviceHandle OpenDevice(const char* queueName, const char* path);
  virtual bool CloseDevice(DeviceHandle handle);
  virtual bool QueryDeviceId(DeviceHandle handle, void* buffer, uint32_t capacity);
  virtual int DeviceVendorGet(DeviceHandle handle, uint8_t request, uint16_t code, uint16_t index,
                              void* buffer, uint32_t length);
  virtual bool DeviceVendorSet(DeviceHandle handle, uint8_t request, uint16_t code, uint16_t index,
                               const void* data, uint32_t length);

  void SetName(const char* name);
  // Lists local printers whose driver name begins with prefixA or prefixB
  // (every printer when both are null); with openTest only those whose device
  // opens. The count, -1 when the spooler cannot be asked.
  int EnumeratePrinters(const char* prefixA, const char* prefixB, bool openTest);
  // The same with a driver-name test of the caller's.
  int EnumeratePrinters(const std::function<bool(const char* driver)>& matches, bool openTest);
  // Borrowed until the next enumeration; null beyond the end.
  const char* GetEnumeratedName(int index) const;

  uint32_t lockCount() const { return mutex_.count(); }
  DeviceHandle deviceHandle() const { return handle_; }
  const std::string& devicePath() const { return path_; }

  static constexpr uint32_t kMaxVendorSetData = 4089;

 protected:
  DeviceHandle handle_ = kNoDevice;
  std::string queue_;
  std::string path_;
  win32::OVERLAPPED* overlapped_;
  NamedDeviceMutex mutex_;
  std::vector<std::string> names_;
};

}  // namespace devices

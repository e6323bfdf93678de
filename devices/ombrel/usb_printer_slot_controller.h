// The USB printer-class device behind a printer queue, as the PZ and VL-12
// libraries hold it: the handle, the queue name, the device path and whether
// the handle was opened for overlapped I/O.
#pragma once

#include <cstdint>
#include <string>

#include "platform/win32/win32_usb.h"

namespace ombrel {

class CUSBPrinterSlotController {
 public:
  CUSBPrinterSlotController() = default;
  virtual ~CUSBPrinterSlotController();
  CUSBPrinterSlotController(const CUSBPrinterSlotController&) = delete;
  CUSBPrinterSlotController& operator=(const CUSBPrinterSlotController&) = delete;

  // Closes an open handle, finds the device path behind the queue and opens it.
  bool Open(const char* queueName, bool overlapped);
  // Opens the stored path again with the stored flags (closing an open handle).
  bool Reopen();
  // True when no handle was open or it closed; then the names are forgotten.
  bool Close();

  bool isOpen() const { return handle_ != win32::kInvalidUsbDevice; }
  win32::UsbDeviceHandle handle() const { return handle_; }
  const std::string& queueName() const { return queue_; }
  const std::string& devicePath() const { return path_; }
  bool overlapped() const { return overlapped_; }

  // Hands the whole block to the device; a write still pending counts as handed over.
  bool WriteBlock(const void* data, uint32_t size, win32::OVERLAPPED* overlapped);
  // One write: the bytes written, 0 while it is pending, -1 on failure.
  int WriteOnce(const void* data, uint32_t size, win32::OVERLAPPED* overlapped);
  // The device identifier query; the bytes returned, -1 on failure.
  int QueryDeviceId(void* buffer, uint32_t capacity);
  // A vendor get whose input is the 3-byte slot header.
  bool VendorGet(const uint8_t* header, void* buffer, uint32_t size);

 private:
  win32::UsbDeviceHandle handle_ = win32::kInvalidUsbDevice;
  std::string queue_;
  std::string path_;
  bool overlapped_ = false;
};

}  // namespace ombrel

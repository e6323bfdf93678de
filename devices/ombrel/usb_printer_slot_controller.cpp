/*
 * Finds the device path behind a printer queue, keeps it with the open flags, and sends all
 * transfers through one handle. Open looks the path up; Reopen skips the lookup and relies on what
 * Open stored. A successful Close of an open handle forgets queue and path, so Reopen then fails
 * until Open has found a path again. The transfer methods do not test the handle themselves.
 */
#include "devices/ombrel/usb_printer_slot_controller.h"

#include "devices/usblookup/usb_printer_path_finder.h"

namespace ombrel {

CUSBPrinterSlotController::~CUSBPrinterSlotController() { Close(); }

bool CUSBPrinterSlotController::Open(const char* queueName, bool overlapped) {
  Close();
  std::string path;
  if (!queueName || !devices::UsbPrinterPathFinder::FindDevicePath(queueName, &path)) return false;
  queue_ = queueName;
  path_ = path;
  overlapped_ = overlapped;
  // The path is already stored here, so Reopen can try again even when this open fails.
  handle_ = win32::UsbDeviceOpen(path_.c_str(), overlapped_);
  return isOpen();
}

bool CUSBPrinterSlotController::Reopen() {
  if (path_.empty()) return false;
  if (isOpen()) {
    win32::UsbDeviceClose(handle_);
    handle_ = win32::kInvalidUsbDevice;
  }
  handle_ = win32::UsbDeviceOpen(path_.c_str(), overlapped_);
  return isOpen();
}

bool CUSBPrinterSlotController::Close() {
  if (!isOpen()) return true;
  // A failed close keeps the handle and names, so the object still counts as open.
  if (!win32::UsbDeviceClose(handle_)) return false;
  handle_ = win32::kInvalidUsbDevice;
  queue_.clear();
  path_.clear();
  return true;
}

bool CUSBPrinterSlotController::WriteBlock(const void* data, uint32_t size,
                                           win32::OVERLAPPED* overlapped) {
  const auto* p = static_cast<const uint8_t*>(data);
  // Short writes continue where the last one stopped: of 10 bytes with 6 taken, the next call
  // offers 4 from p + 6. Size 0 succeeds without touching the device.
  for (uint32_t done = 0; done < size;) {
    uint32_t written = 0;
    if (!win32::UsbDeviceWrite(handle_, p + done, size - done, &written, overlapped))
      return win32::GetLastError() == win32::ERROR_IO_PENDING;
    // A device that takes nothing would hold us here for good.
    if (written == 0) return false;
    done += written;
  }
  return true;
}

int CUSBPrinterSlotController::WriteOnce(const void* data, uint32_t size,
                                         win32::OVERLAPPED* overlapped) {
  uint32_t written = 0;
  if (win32::UsbDeviceWrite(handle_, data, size, &written, overlapped))
    return static_cast<int>(written);
  return win32::GetLastError() == win32::ERROR_IO_PENDING ? 0 : -1;
}

int CUSBPrinterSlotController::QueryDeviceId(void* buffer, uint32_t capacity) {
  uint32_t returned = 0;
  if (!win32::UsbDeviceIoControl(handle_, win32::IOCTL_PAR_QUERY_DEVICE_ID, nullptr, 0, buffer,
                                 capacity, &returned))
    return -1;
  return static_cast<int>(returned);
}

bool CUSBPrinterSlotController::VendorGet(const uint8_t* header, void* buffer, uint32_t size) {
  uint32_t returned = 0;
  // A null header is refused before any request goes out.
  return header && win32::UsbDeviceIoControl(handle_, win32::IOCTL_USBPRINT_VENDOR_GET_COMMAND,
                                             header, 3, buffer, size, &returned);
}

}  // namespace ombrel

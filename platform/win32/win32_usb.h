// USB printer device I/O stand-in. A device path (the symbolic link of a
// printer-class device interface) leads to a device endpoint: a Unix stream
// socket whose path is the value named after the device path under
// HKLM\SOFTWARE\Lark\UsbEndpoints in the registry store. The device I/O
// controls, reads and writes go to the endpoint as framed requests (below),
// one request and one reply at a time. Failures set the thread's last error.
#pragma once

#include <cstdint>

#include "platform/win32/win32_error.h"

namespace win32 {

constexpr DWORD ERROR_TOO_MANY_OPEN_FILES = 4;
constexpr DWORD ERROR_GEN_FAILURE = 31;
constexpr DWORD ERROR_SEM_TIMEOUT = 121;
constexpr DWORD ERROR_IO_PENDING = 997;
constexpr DWORD ERROR_DEVICE_NOT_CONNECTED = 1167;

constexpr uint32_t IOCTL_PAR_QUERY_DEVICE_ID = 0x16000C;
constexpr uint32_t IOCTL_USBPRINT_VENDOR_SET_COMMAND = 0x220038;
constexpr uint32_t IOCTL_USBPRINT_VENDOR_GET_COMMAND = 0x22003C;

constexpr const char* kUsbEndpointsKey = "SOFTWARE\\Lark\\UsbEndpoints";

// Wire form on the endpoint socket, all numbers little-endian 32-bit:
//   request: op, payload length, payload
//     op 1 control: code, output capacity, input bytes; reply payload: output
//     op 2 write:   the data;                          reply payload: count taken
//     op 3 read:    capacity;                           reply payload: the data
//   reply: error code (0 = success), payload length, payload
enum class UsbWireOp : uint32_t { kControl = 1, kWrite = 2, kRead = 3 };
constexpr uint32_t kUsbWireMaxPayload = 1u << 20;

// The record of an overlapped request; a write on an overlapped handle is
// carried out at once and reported as pending (ERROR_IO_PENDING) with the
// count in InternalHigh.
struct OVERLAPPED {
  uintptr_t Internal;
  uintptr_t InternalHigh;
  uint32_t Offset;
  uint32_t OffsetHigh;
  void* hEvent;
};

using UsbDeviceHandle = intptr_t;
constexpr UsbDeviceHandle kInvalidUsbDevice = -1;

// Opens the device for read-write use; kInvalidUsbDevice on failure. As with
// the printer-class driver, the device takes several opens at once (the
// callers keep apart with a named mutex).
UsbDeviceHandle UsbDeviceOpen(const char* devicePath, bool overlapped);
bool UsbDeviceClose(UsbDeviceHandle device);
bool UsbDeviceIoControl(UsbDeviceHandle device, uint32_t code, const void* input,
                        uint32_t inputSize, void* output, uint32_t outputSize, uint32_t* returned);
bool UsbDeviceWrite(UsbDeviceHandle device, const void* data, uint32_t size, uint32_t* written,
                    OVERLAPPED* overlapped);
bool UsbDeviceRead(UsbDeviceHandle device, void* buffer, uint32_t capacity, uint32_t* read);

// How long a request waits for the device's reply.
void UsbDeviceSetReplyTimeout(uint32_t milliseconds);

}  // namespace win32

/*
 * Talks to a cutter behind a Windows USB printer queue by two routes: requests and raw bytes go
 * straight to the device handle, while whole files go through the print spooler by queue name.
 * SetName chooses the queue, and Open then finds the device path, opens the handle and binds the
 * named mutex shared with other processes. These change at different times: a new name clears the
 * path, a failed query drops the handle, and Open brings them back in line. Requests take no lock
 * themselves, so callers hold Lock around sequences that must stay together.
 */
#include "devices/channels/usb_printer_channel.h"

#include <cstring>
#include <vector>

#include "devices/usblookup/usb_printer_path_finder.h"
#include "platform/win32/win32_spooler.h"

namespace devices {

namespace {
constexpr uint32_t kSpoolPiece = 32768;
constexpr uint8_t kVendorRequest = 1;
}  // namespace

// A null overlapped makes the channel synchronous. Otherwise the handle is opened for overlapped
// use, Write accepts a pending transfer and Read is refused; the structure stays the caller's and
// has to outlive the transfers.
UsbPrinterChannel::UsbPrinterChannel(win32::OVERLAPPED* overlapped) : overlapped_(overlapped) {}

UsbPrinterChannel::~UsbPrinterChannel() {
  if (handle_ != kNoDevice) UsbPrinterChannel::CloseDevice(handle_);
  handle_ = kNoDevice;
  // Holds still counted here would otherwise stay with this thread.
  while (mutex_.count()) mutex_.Release();
}

bool UsbPrinterChannel::Open() {
  if (queue_.empty()) return false;
  // A handle without a path belongs to the name before the last SetName, so it is not reused but
  // closed below.
  if (!path_.empty() && handle_ != kNoDevice) return true;
  if (handle_ != kNoDevice) {
    CloseDevice(handle_);
    handle_ = kNoDevice;
  }
  if (path_.empty() && !FindDevicePath(queue_.c_str(), &path_)) return false;
  handle_ = OpenDevice(queue_.c_str(), path_.c_str());
  if (handle_ == kNoDevice) return false;
  // Move the holds of this object onto the mutex of the (new) queue name.
  uint32_t held = mutex_.count();
  while (mutex_.count()) mutex_.Release();
  if (!mutex_.Create(queue_)) return false;
  while (mutex_.count() < held)
    if (!mutex_.Acquire(kChannelLockTimeoutMs)) return false;
  return true;
}

// The mutex is left alone, so Lock still works afterwards, but Open fails until SetName gives a
// name again.
bool UsbPrinterChannel::Close() {
  queue_.clear();
  path_.clear();
  if (handle_ == kNoDevice) return true;
  bool ok = CloseDevice(handle_);
  handle_ = kNoDevice;
  return ok;
}

// Asks the device rather than relying on the handle, and has a side effect: a failed query closes
// the handle but keeps path_ for the next Open.
bool UsbPrinterChannel::IsConnected() {
  if (handle_ == kNoDevice) return false;
  std::vector<uint8_t> id(4096);
  if (QueryDeviceId(handle_, id.data(), 4093)) return true;
  CloseDevice(handle_);
  handle_ = kNoDevice;
  return false;
}

// IsConnected has to run first, because it drops a dead handle; Open alone would see path and
// handle set and return true.
bool UsbPrinterChannel::Reconnect() { return IsConnected() || Open(); }

bool UsbPrinterChannel::SendFile(ChannelFile& file, const char* documentName) {
  win32::HPRINTER printer = nullptr;
  if (!file.stream || !win32::OpenPrinterA(queue_.c_str(), &printer, nullptr)) return false;
  win32::DOC_INFO_1A doc{documentName ? documentName : "RemoteController", nullptr, "RAW"};
  bool ok = win32::StartDocPrinterA(printer, 1, &doc) != 0;
  if (ok) ok = win32::StartPagePrinter(printer);
  std::vector<char> piece(kSpoolPiece);
  while (ok) {
    size_t n = std::fread(piece.data(), 1, piece.size(), file.stream);
    if (n == 0) break;
    size_t done = 0;
    // WritePrinter may take less than offered: if 20000 of 32768 bytes go through, the next call
    // offers the other 12768.
    while (ok && done < n) {
      win32::DWORD written = 0;
      ok = win32::WritePrinter(printer, piece.data() + done, static_cast<uint32_t>(n - done),
                               &written);
      done += written;
    }
  }
  if (std::ferror(file.stream)) ok = false;  // a read error is not the end of the file
  win32::EndPagePrinter(printer);
  win32::EndDocPrinter(printer);
  win32::ClosePrinter(printer);
  return ok;
}

bool UsbPrinterChannel::VendorSet(uint16_t code, const void* data, uint32_t length) {
  return DeviceVendorSet(handle_, kVendorRequest, code, 0, data, length);
}

int UsbPrinterChannel::VendorGet(uint16_t code, void* buffer, uint32_t length) {
  return DeviceVendorGet(handle_, kVendorRequest, code, 0, buffer, length);
}

bool UsbPrinterChannel::Write(const void* data, uint32_t length) {
  win32::DWORD written = 0;
  if (win32::UsbDeviceWrite(handle_, data, length, &written, overlapped_)) return true;
  // A transfer still pending counts as success in overlapped mode; the caller then waits for its
  // end through the structure it passed in.
  return overlapped_ && win32::GetLastError() == win32::ERROR_IO_PENDING;
}

int UsbPrinterChannel::Read(void* buffer, uint32_t capacity) {
  if (overlapped_) return -1;
  win32::DWORD got = 0;
  if (!win32::UsbDeviceRead(handle_, buffer, capacity, &got)) return -1;
  return static_cast<int>(got);
}

const char* UsbPrinterChannel::GetDeviceName() { return queue_.c_str(); }

bool UsbPrinterChannel::Lock(uint32_t milliseconds) { return mutex_.Acquire(milliseconds); }

void UsbPrinterChannel::Unlock() { mutex_.Release(); }

bool UsbPrinterChannel::FindDevicePath(const char* queueName, std::string* path) {
  return UsbPrinterPathFinder::FindDevicePath(queueName, path);
}

DeviceHandle UsbPrinterChannel::OpenDevice(const char*, const char* path) {
  return win32::UsbDeviceOpen(path, overlapped_ != nullptr);
}

bool UsbPrinterChannel::CloseDevice(DeviceHandle handle) { return win32::UsbDeviceClose(handle); }

bool UsbPrinterChannel::QueryDeviceId(DeviceHandle handle, void* buffer, uint32_t capacity) {
  win32::DWORD got = 0;
  return win32::UsbDeviceIoControl(handle, win32::IOCTL_PAR_QUERY_DEVICE_ID, nullptr, 0, buffer,
                                   capacity, &got);
}

int UsbPrinterChannel::DeviceVendorGet(DeviceHandle handle, uint8_t request, uint16_t code,
                                       uint16_t, void* buffer, uint32_t length) {
  const uint8_t in[3] = {request, static_cast<uint8_t>(code >> 8), static_cast<uint8_t>(code)};
  win32::DWORD got = 0;
  if (length < 3) {
    // The driver wants room for at least three bytes.
    uint8_t small[3] = {};
    if (!win32::UsbDeviceIoControl(handle, win32::IOCTL_USBPRINT_VENDOR_GET_COMMAND, in, 3, small,
                                   3, &got))
      return -1;
    // The driver can deliver more than was asked for: with length 1 and got 3, one byte is copied
    // and 1 returned.
    uint32_t n = got < length ? got : length;
    if (n) std::memcpy(buffer, small, n);
    return static_cast<int>(n);
  }
  if (!win32::UsbDeviceIoControl(handle, win32::IOCTL_USBPRINT_VENDOR_GET_COMMAND, in, 3, buffer,
                                 length, &got))
    return -1;
  return static_cast<int>(got);
}

bool UsbPrinterChannel::DeviceVendorSet(DeviceHandle handle, uint8_t request, uint16_t code,
                                        uint16_t, const void* data, uint32_t length) {
  // Checked before the addition below, so length + 4 cannot wrap. Null data is fine when length is
  // 0.
  if (length > kMaxVendorSetData || (length && !data)) return false;
  std::vector<uint8_t> in(length + 4);
  in[0] = request;
  in[1] = static_cast<uint8_t>(code >> 8);
  in[2] = static_cast<uint8_t>(code);
  in[3] = 0;
  if (length) std::memcpy(in.data() + 4, data, length);
  win32::DWORD got = 0;
  return win32::UsbDeviceIoControl(handle, win32::IOCTL_USBPRINT_VENDOR_SET_COMMAND, in.data(),
                                   static_cast<uint32_t>(in.size()), nullptr, 0, &got);
}

// Setting the same name again keeps path and handle. A new one takes effect at the next Open;
// until then handle_ and the holds still belong to the old queue.
void UsbPrinterChannel::SetName(const char* name) {
  std::string n = name ? name : "";
  if (n == queue_) return;
  queue_ = n;
  path_.clear();
}

int UsbPrinterChannel::EnumeratePrinters(const char* prefixA, const char* prefixB, bool openTest) {
  if (!prefixA && !prefixB) return EnumeratePrinters(nullptr, openTest);
  // The comparison is case-sensitive. A null prefix matches nothing, an empty one matches any
  // driver name.
  auto begins = [](const char* text, const char* prefix) {
    return prefix && std::strncmp(text, prefix, std::strlen(prefix)) == 0;
  };
  return EnumeratePrinters(
      [&](const char* driver) { return begins(driver, prefixA) || begins(driver, prefixB); },
      openTest);
}

int UsbPrinterChannel::EnumeratePrinters(const std::function<bool(const char*)>& matches,
                                         bool openTest) {
  names_.clear();
  win32::DWORD needed = 0, count = 0;
  // Cleared so that an error code left from an earlier call is not taken for the result of the
  // size query.
  win32::SetLastError(0);
  const bool sized =
      win32::EnumPrintersA(win32::PRINTER_ENUM_LOCAL, nullptr, 2, nullptr, 0, &needed, &count);
  // A machine without local printers has an empty list; that is not a failure.
  if (sized && needed == 0) return 0;
  if (win32::GetLastError() != win32::ERROR_INSUFFICIENT_BUFFER) return -1;
  std::vector<uint8_t> buf(needed);
  if (!win32::EnumPrintersA(win32::PRINTER_ENUM_LOCAL, nullptr, 2, buf.data(), needed, &needed,
                            &count) ||
      count == 0)
    return static_cast<int>(names_.size());
  const auto* info = reinterpret_cast<const win32::PRINTER_INFO_2A*>(buf.data());
  for (win32::DWORD i = 0; i < count; ++i) {
    const char* name = info[i].pPrinterName ? info[i].pPrinterName : "";
    const char* driver = info[i].pDriverName ? info[i].pDriverName : "";
    if (matches && !matches(driver)) continue;
    // The open test is skipped when no filter is given, and it uses a handle of its own, leaving
    // handle_ untouched.
    if (matches && openTest) {
      std::string path;
      if (!FindDevicePath(name, &path)) continue;
      DeviceHandle h = OpenDevice(name, path.c_str());
      if (h == kNoDevice) continue;
      CloseDevice(h);
    }
    names_.push_back(name);
  }
  return static_cast<int>(names_.size());
}

// The pointer lasts until the next EnumeratePrinters, which clears the list. Null past the end
// lets callers loop without a count.
const char* UsbPrinterChannel::GetEnumeratedName(int index) const {
  if (index < 0 || static_cast<size_t>(index) >= names_.size()) return nullptr;
  return names_[index].c_str();
}

}  // namespace devices

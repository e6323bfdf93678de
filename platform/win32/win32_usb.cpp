/*
 * Turns device opens, controls, writes and reads into framed messages on a Unix stream socket,
 * whose descriptor doubles as the device handle. An open looks up the socket path in the registry,
 * connects, and records the descriptor in a table that later calls check before using it.
 * Controls, writes and reads each build a payload and pass it to one exchange routine, which sends
 * the request and blocks until the full reply or an error arrives. The mutex guards the handle
 * table alone, not the socket traffic.
 */
#include "platform/win32/win32_usb.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/win32/win32_error.h"
#include "platform/win32/win32_registry.h"

namespace win32 {
namespace {

// Read afresh for each poll, so a change also reaches an exchange already under way. The default
// is ten seconds.
std::atomic<uint32_t> gReplyTimeoutMs{10000};

struct DeviceState {
  bool overlapped;
};
std::mutex gMutex;
// Keyed by socket descriptor; an entry exists from a successful open until the close begins.
std::unordered_map<int, DeviceState> gDevices;

bool Fail(uint32_t code) {
  SetLastError(code);
  return false;
}

bool Known(UsbDeviceHandle device, DeviceState* state) {
  std::lock_guard<std::mutex> g(gMutex);
  auto it = gDevices.find(static_cast<int>(device));
  if (device < 0 || it == gDevices.end()) return false;
  if (state) *state = it->second;
  return true;
}

void PutU32(std::vector<uint8_t>* out, uint32_t v) {
  // Lowest byte first whatever the host's order: 0x16000C goes out as 0C 00 16 00.
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<uint8_t>(v >> (8 * i)));
}

uint32_t GetU32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

bool SendAll(int fd, const uint8_t* p, size_t n) {
  while (n) {
    // A stream socket may take only part of the data, so the loop advances by what went out.
    // MSG_NOSIGNAL makes a vanished peer an error return instead of a SIGPIPE that would end the
    // process.
    ssize_t k = ::send(fd, p, n, MSG_NOSIGNAL);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) return false;
    p += k;
    n -= static_cast<size_t>(k);
  }
  return true;
}

// 0 on success, else the error to report.
uint32_t RecvAll(int fd, uint8_t* p, size_t n) {
  while (n) {
    pollfd pfd{fd, POLLIN, 0};
    // The limit covers each wait for more bytes, not the whole reply, so a reply that trickles in
    // can take longer in total. Values above INT_MAX turn negative here, which poll treats as no
    // limit.
    int r = ::poll(&pfd, 1, static_cast<int>(gReplyTimeoutMs.load()));
    if (r < 0 && errno == EINTR) continue;
    if (r == 0) return ERROR_SEM_TIMEOUT;
    ssize_t k = ::recv(fd, p, n, 0);
    if (k < 0 && errno == EINTR) continue;
    // Zero means the endpoint closed the stream before the reply was complete.
    if (k <= 0) return ERROR_DEVICE_NOT_CONNECTED;
    p += k;
    n -= static_cast<size_t>(k);
  }
  return 0;
}

// One request and its reply; false with the last error set on failure.
bool Exchange(UsbDeviceHandle device, UsbWireOp op, const std::vector<uint8_t>& payload,
              std::vector<uint8_t>* reply) {
  if (!Known(device, nullptr)) return Fail(ERROR_INVALID_HANDLE);
  int fd = static_cast<int>(device);
  std::vector<uint8_t> msg;
  PutU32(&msg, static_cast<uint32_t>(op));
  PutU32(&msg, static_cast<uint32_t>(payload.size()));
  msg.insert(msg.end(), payload.begin(), payload.end());
  if (!SendAll(fd, msg.data(), msg.size())) return Fail(ERROR_DEVICE_NOT_CONNECTED);
  uint8_t head[8];
  if (uint32_t e = RecvAll(fd, head, sizeof head)) return Fail(e);
  uint32_t error = GetU32(head), length = GetU32(head + 4);
  if (length > kUsbWireMaxPayload) return Fail(ERROR_GEN_FAILURE);
  reply->assign(length, 0);
  // The payload is drained even when the header carries an error; otherwise its bytes would be
  // taken for the header of the next reply.
  if (length)
    if (uint32_t e = RecvAll(fd, reply->data(), length)) return Fail(e);
  if (error) return Fail(error);
  return true;
}

std::string EndpointOf(const char* devicePath) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kUsbEndpointsKey, 0, KEY_READ, &key) != 0) return {};
  char buf[512];
  uint32_t size = sizeof buf, type = 0;
  int32_t rc = RegQueryValueExA(key, devicePath, &type, reinterpret_cast<uint8_t*>(buf), &size);
  RegCloseKey(key);
  if (rc != 0 || type != REG_SZ || size == 0) return {};
  // strnlen copes with text stored with or without its terminator.
  return std::string(buf, strnlen(buf, size));
}

}  // namespace

void UsbDeviceSetReplyTimeout(uint32_t milliseconds) { gReplyTimeoutMs = milliseconds; }

UsbDeviceHandle UsbDeviceOpen(const char* devicePath, bool overlapped) {
  if (!devicePath || !*devicePath) return Fail(ERROR_INVALID_PARAMETER), kInvalidUsbDevice;
  std::string endpoint = EndpointOf(devicePath);
  sockaddr_un addr{};
  // The path needs room for its terminator in sun_path, hence >= rather than >.
  if (endpoint.empty() || endpoint.size() >= sizeof addr.sun_path)
    return Fail(ERROR_FILE_NOT_FOUND), kInvalidUsbDevice;
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, endpoint.c_str(), endpoint.size() + 1);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Fail(ERROR_TOO_MANY_OPEN_FILES), kInvalidUsbDevice;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return Fail(ERROR_FILE_NOT_FOUND), kInvalidUsbDevice;
  }
  std::lock_guard<std::mutex> g(gMutex);
  gDevices[fd] = DeviceState{overlapped};
  return fd;
}

bool UsbDeviceClose(UsbDeviceHandle device) {
  {
    // The entry goes before the descriptor is closed. In the other order a concurrent open could
    // be given the same number, and this erase would remove its new entry.
    std::lock_guard<std::mutex> g(gMutex);
    if (device < 0 || gDevices.erase(static_cast<int>(device)) == 0)
      return Fail(ERROR_INVALID_HANDLE);
  }
  return ::close(static_cast<int>(device)) == 0 ? true : Fail(ERROR_GEN_FAILURE);
}

bool UsbDeviceIoControl(UsbDeviceHandle device, uint32_t code, const void* input,
                        uint32_t inputSize, void* output, uint32_t outputSize, uint32_t* returned) {
  if (returned) *returned = 0;
  // The 8 bytes are the code and output capacity that precede the input, so the whole payload
  // stays within the wire limit.
  if ((inputSize && !input) || (outputSize && !output) || inputSize > kUsbWireMaxPayload - 8)
    return Fail(ERROR_INVALID_PARAMETER);
  std::vector<uint8_t> payload;
  PutU32(&payload, code);
  PutU32(&payload, outputSize);
  const auto* in = static_cast<const uint8_t*>(input);
  payload.insert(payload.end(), in, in + inputSize);
  std::vector<uint8_t> reply;
  if (!Exchange(device, UsbWireOp::kControl, payload, &reply)) return false;
  if (reply.size() > outputSize) return Fail(ERROR_GEN_FAILURE);
  if (!reply.empty()) std::memcpy(output, reply.data(), reply.size());
  if (returned) *returned = static_cast<uint32_t>(reply.size());
  return true;
}

bool UsbDeviceWrite(UsbDeviceHandle device, const void* data, uint32_t size, uint32_t* written,
                    OVERLAPPED* overlapped) {
  if (written) *written = 0;
  if (size && !data) return Fail(ERROR_INVALID_PARAMETER);
  DeviceState state{};
  if (!Known(device, &state)) return Fail(ERROR_INVALID_HANDLE);
  const auto* p = static_cast<const uint8_t*>(data);
  // One wire message carries at most kUsbWireMaxPayload bytes; a longer write
  // goes in pieces and ends early where the device takes less than offered.
  uint32_t taken = 0;
  // A do loop, so a zero-size write still sends one empty request. A write of 2,621,440 bytes goes
  // as 1,048,576, 1,048,576 and 524,288. If a later piece fails, *written stays 0 although earlier
  // pieces were taken.
  do {
    const uint32_t n = std::min(size - taken, kUsbWireMaxPayload);
    std::vector<uint8_t> reply;
    if (!Exchange(device, UsbWireOp::kWrite, std::vector<uint8_t>(p + taken, p + taken + n),
                  &reply))
      return false;
    if (reply.size() != 4) return Fail(ERROR_GEN_FAILURE);
    const uint32_t took = GetU32(reply.data());
    if (took > n) return Fail(ERROR_GEN_FAILURE);
    taken += took;
    if (took < n) break;
  } while (taken < size);
  // The data has already been delivered here; false with ERROR_IO_PENDING is the expected outcome
  // on an overlapped handle, and *written stays 0.
  if (state.overlapped) {
    if (overlapped) overlapped->InternalHigh = taken;
    return Fail(ERROR_IO_PENDING);
  }
  if (written) *written = taken;
  return true;
}

bool UsbDeviceRead(UsbDeviceHandle device, void* buffer, uint32_t capacity, uint32_t* read) {
  if (read) *read = 0;
  if (capacity && !buffer) return Fail(ERROR_INVALID_PARAMETER);
  std::vector<uint8_t> payload;
  PutU32(&payload, capacity);
  std::vector<uint8_t> reply;
  if (!Exchange(device, UsbWireOp::kRead, payload, &reply)) return false;
  // A reply longer than the caller's buffer is refused whole rather than cut.
  if (reply.size() > capacity) return Fail(ERROR_GEN_FAILURE);
  if (!reply.empty()) std::memcpy(buffer, reply.data(), reply.size());
  if (read) *read = static_cast<uint32_t>(reply.size());
  return true;
}

}  // namespace win32

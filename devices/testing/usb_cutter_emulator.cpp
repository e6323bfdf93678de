/*
 * Serves a cutter's USB requests over a Unix socket. Serve reads a header and payload, passes
 * control requests to Control and reads or writes straight to the model, then sends back an error
 * code, a length and the data. Requests on one connection are handled strictly in turn, while
 * connections run in parallel and share the model, the fault settings and the record of controls.
 */
#include "devices/testing/usb_cutter_emulator.h"

#include "platform/win32/win32_usb.h"

namespace devices_testing {

namespace {

uint32_t U32(const std::string& s, size_t at) {
  // The cast to an unsigned byte prevents sign extension. Bytes are low first: 2A 01 00 00 gives
  // 298.
  auto b = [&](size_t i) { return uint32_t(static_cast<uint8_t>(s[at + i])); };
  return b(0) | b(1) << 8 | b(2) << 16 | b(3) << 24;
}

std::string PutU32(uint32_t v) {
  std::string out(4, '\0');
  // Writes the low byte first, the inverse of U32.
  for (int i = 0; i < 4; ++i) out[i] = static_cast<char>(v >> (8 * i));
  return out;
}

// These are the Win32 codes ERROR_INVALID_PARAMETER and ERROR_GEN_FAILURE.
constexpr uint32_t kBadParameter = 87;
constexpr uint32_t kGenFailure = 31;

}  // namespace

bool UsbCutterEmulator::Start(const std::string& socketPath) {
  return server_.ListenUnix(socketPath, [this](int fd, int client) { Serve(fd, client); });
}

std::vector<UsbControlRecord> UsbCutterEmulator::Controls() {
  std::lock_guard<std::mutex> g(mutex_);
  return controls_;
}

uint32_t UsbCutterEmulator::Control(int client, const std::string& payload, std::string* reply) {
  if (payload.size() < 8) return kBadParameter;
  // The payload is a four-byte request code, a four-byte output capacity and then the input bytes.
  uint32_t code = U32(payload, 0), capacity = U32(payload, 4);
  std::string in = payload.substr(8);
  {
    // Recorded ahead of the forced failure, so a test sees the requests it made fail; only
    // payloads too short to parse are left out.
    std::lock_guard<std::mutex> g(mutex_);
    controls_.push_back({code, in, capacity});
  }
  if (uint32_t e = failControls_) return e;
  switch (code) {
    case win32::IOCTL_PAR_QUERY_DEVICE_ID:
      *reply = model_.DeviceId(client).substr(0, capacity);
      return 0;
    case win32::IOCTL_USBPRINT_VENDOR_GET_COMMAND: {
      if (in.size() != 3) return kBadParameter;
      // The code sits in bytes 1 and 2, high byte first, for both get and set.
      uint16_t c =
          static_cast<uint16_t>(static_cast<uint8_t>(in[1]) << 8 | static_cast<uint8_t>(in[2]));
      return model_.VendorGet(client, c, capacity, reply) ? 0 : kGenFailure;
    }
    case win32::IOCTL_USBPRINT_VENDOR_SET_COMMAND: {
      // Exactly four bytes is a valid set with empty data.
      if (in.size() < 4) return kBadParameter;
      uint16_t c =
          static_cast<uint16_t>(static_cast<uint8_t>(in[1]) << 8 | static_cast<uint8_t>(in[2]));
      return model_.VendorSet(client, c, in.substr(4)) ? 0 : kGenFailure;
    }
    default:
      return kBadParameter;
  }
}

void UsbCutterEmulator::Serve(int fd, int client) {
  for (;;) {
    uint8_t head[8];
    if (!SocketServer::ReadAll(fd, head, sizeof head)) return;
    std::string h(reinterpret_cast<char*>(head), 8);
    uint32_t op = U32(h, 0), length = U32(h, 4);
    // Checked before the buffer is allocated; a longer announcement ends the connection without a
    // reply.
    if (length > win32::kUsbWireMaxPayload) return;
    std::string payload(length, '\0');
    if (length && !SocketServer::ReadAll(fd, payload.data(), length)) return;
    // Counted at each request, not when the connection came: a test may
    // arm the disconnect after the device was opened.
    int left = disconnectAfter_.load();
    // Takes one off the counter shared by all connections, but only while it is positive, so -1
    // never runs out. A failed exchange reloads left and tries again. Armed with 2, two requests
    // see 2 and 1 and are served; the third sees 0 and is dropped, as are later ones until the
    // counter is set again.
    while (left > 0 && !disconnectAfter_.compare_exchange_weak(left, left - 1)) {
    }
    if (left == 0) return;  // the device went away
    std::string reply;
    uint32_t error = 0;
    switch (static_cast<win32::UsbWireOp>(op)) {
      case win32::UsbWireOp::kControl:
        error = Control(client, payload, &reply);
        break;
      case win32::UsbWireOp::kWrite:
        reply = PutU32(model_.Write(client, payload));
        break;
      case win32::UsbWireOp::kRead:
        // A read carries just the four-byte number of bytes wanted.
        if (payload.size() != 4) {
          error = kBadParameter;
          break;
        }
        reply = model_.Read(client, U32(payload, 0));
        break;
      default:
        error = kBadParameter;
    }
    // An error travels without data, so a partly filled reply is discarded.
    if (error) reply.clear();
    // A success without data is thus eight zero bytes.
    std::string out = PutU32(error) + PutU32(static_cast<uint32_t>(reply.size())) + reply;
    if (!SocketServer::WriteAll(fd, out.data(), out.size())) return;
  }
}

std::string UsbEndpointRegistryText(const std::string& devicePath, const std::string& socketPath) {
  return "[" + std::string(win32::kUsbEndpointsKey) + "]\n\"" + devicePath + "\"=sz:" + socketPath +
         "\n";
}

}  // namespace devices_testing

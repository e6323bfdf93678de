/*
 * Tests the USB device calls against a scripted peer on a local stream socket. The fixture's
 * registry file maps one device name to a socket path, where a ScriptedDevice listens and answers
 * on its own thread. A request is an 8-byte head, operation then payload length, followed by the
 * payload; a reply is a status, a length and the data. The device has to exist before the handle
 * is opened, and the handle has to be closed before the device goes away, because its destructor
 * waits for the connection to end.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/win32/win32_registry.h"
#include "platform/win32/win32_usb.h"
#include "test_support.h"

using namespace win32;

namespace {

// Encodes a number as four bytes, lowest first: U32(31) gives 1F 00 00 00. The device side decodes
// with memcpy, which agrees with this on a little-endian machine.
std::string U32(uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>(v >> (8 * i));
  return s;
}

// Loops because a stream socket may deliver a frame in fragments. False when the peer closes or an
// error comes first; a length of 0 succeeds without reading, as requests without a payload need.
bool ReadN(int fd, std::string* out, size_t n) {
  out->assign(n, '\0');
  size_t got = 0;
  while (got < n) {
    ssize_t k = recv(fd, out->data() + got, n - got, 0);
    if (k <= 0) return false;
    got += static_cast<size_t>(k);
  }
  return true;
}

// A device endpoint that answers each request with what `answer` returns
// (empty: no answer at all).
class ScriptedDevice {
 public:
  using Answer = std::function<std::string(uint32_t op, const std::string& payload)>;
  ScriptedDevice(const std::string& path, Answer answer) : path_(path), answer_(answer) {
    listen_ = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, path.c_str());
    EXPECT_EQ(bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // Listening starts before the constructor returns, so a test may connect at once even if the
    // thread has not yet reached accept.
    listen(listen_, 1);
    thread_ = std::thread([this] {
      int c = accept(listen_, nullptr, nullptr);
      std::string head, payload;
      // One connection is served, until the peer closes it or a frame breaks off.
      while (ReadN(c, &head, 8)) {
        uint32_t op, len;
        std::memcpy(&op, head.data(), 4);
        std::memcpy(&len, head.data() + 4, 4);
        if (!ReadN(c, &payload, len)) break;
        std::string reply = answer_(op, payload);
        // MSG_NOSIGNAL turns a write to a closed peer into an error, where the default signal
        // would end the test process.
        if (!reply.empty()) send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
      }
      close(c);
    });
  }
  // The shutdown wakes a thread still waiting in accept, for a test that never connected. The
  // descriptor is closed only after the join, so that its number cannot be reused while the thread
  // may still use it.
  ~ScriptedDevice() {
    shutdown(listen_, SHUT_RDWR);
    thread_.join();
    close(listen_);
  }

 private:
  std::string path_;
  Answer answer_;
  int listen_;
  std::thread thread_;
};

class UsbDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Win32RegistrySetFolder(dir_.path().string());
    socket_ = (dir_ / "dev.sock").string();
    lark_testing::WriteFile(
        dir_ / "HKLM.reg",
        "[SOFTWARE\\Lark\\UsbEndpoints]\n\"\\\\?\\usb#dev\"=sz:" + socket_ + "\n");
  }
  lark_testing::TempDir dir_;
  std::string socket_;
};

TEST_F(UsbDeviceTest, RequestsTravelFramedAndRepliesAreChecked) {
  // The device thread sets this before it replies, and the test reads it only after the call has
  // received that reply.
  std::string lastControl;
  ScriptedDevice dev(socket_, [&](uint32_t op, const std::string& p) -> std::string {
    if (op == 1) {
      lastControl = p;
      // A control payload starts with the control code, which picks the scripted outcome.
      uint32_t code;
      std::memcpy(&code, p.data(), 4);
      if (code == 1) return U32(31) + U32(0);                       // the device refuses
      if (code == 2) return U32(0) + U32(9) + std::string(9, 'x');  // more than asked for
      if (code == 3) return {};                                     // never answers
      return U32(0) + U32(2) + "ok";
    }
    // A write is answered with the count taken, itself sent as four bytes of data.
    if (op == 2) return U32(0) + U32(4) + U32(static_cast<uint32_t>(p.size()));
    return U32(0) + U32(3) + "abc";
  });
  UsbDeviceHandle h = UsbDeviceOpen("\\\\?\\USB#DEV", true);  // value names ignore case
  ASSERT_NE(h, kInvalidUsbDevice);

  char out[8];
  DWORD got = 0;
  ASSERT_TRUE(UsbDeviceIoControl(h, 7, "in", 2, out, 8, &got));
  EXPECT_EQ(got, 2u);
  EXPECT_EQ(std::string(out, 2), "ok");
  // The second number is the room for output, 8, and not the input's length, 2.
  EXPECT_EQ(lastControl, U32(7) + U32(8) + "in");
  EXPECT_FALSE(UsbDeviceIoControl(h, 1, nullptr, 0, out, 8, &got));
  EXPECT_EQ(GetLastError(), ERROR_GEN_FAILURE);
  // Nine bytes for a buffer of eight count as a device failure; they are not cut to fit.
  EXPECT_FALSE(UsbDeviceIoControl(h, 2, nullptr, 0, out, 8, &got));
  EXPECT_EQ(GetLastError(), ERROR_GEN_FAILURE);

  // An overlapped handle reports its write as pending, with the count.
  OVERLAPPED ov{};
  DWORD written = 0;
  EXPECT_FALSE(UsbDeviceWrite(h, "12345", 5, &written, &ov));
  EXPECT_EQ(GetLastError(), ERROR_IO_PENDING);
  EXPECT_EQ(ov.InternalHigh, 5u);
  ASSERT_TRUE(UsbDeviceRead(h, out, 8, &got));
  EXPECT_EQ(std::string(out, got), "abc");

  // Code 3 gets no answer, so a short limit keeps the test quick. The setting belongs to no handle
  // and is put back for whatever runs next.
  UsbDeviceSetReplyTimeout(100);
  EXPECT_FALSE(UsbDeviceIoControl(h, 3, nullptr, 0, out, 8, &got));
  EXPECT_EQ(GetLastError(), ERROR_SEM_TIMEOUT);
  UsbDeviceSetReplyTimeout(10000);
  EXPECT_TRUE(UsbDeviceClose(h));
  EXPECT_FALSE(UsbDeviceClose(h));
  EXPECT_FALSE(UsbDeviceRead(h, out, 8, &got));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(UsbDeviceTest, LongWritesGoInPiecesAndAShortTakeEndsThem) {
  std::vector<size_t> pieces;
  std::string received;
  bool takeHalf = false;
  ScriptedDevice dev(socket_, [&](uint32_t op, const std::string& p) -> std::string {
    if (op != 2) return {};
    pieces.push_back(p.size());
    const size_t take = takeHalf ? p.size() / 2 : p.size();
    received += p.substr(0, take);
    return U32(0) + U32(4) + U32(static_cast<uint32_t>(take));
  });
  UsbDeviceHandle h = UsbDeviceOpen("\\\\?\\usb#dev", false);
  ASSERT_NE(h, kInvalidUsbDevice);
  std::string data(kUsbWireMaxPayload + 100, '\0');
  // Neighbouring bytes differ (0, 131, then 262 - 256 = 6), so a lost, repeated or swapped piece
  // shows in the comparison.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 131 + i / 7);
  const auto size = static_cast<uint32_t>(data.size());
  // EXPECT only from here: the scripted device ends once the handle is closed.
  DWORD written = 0;
  EXPECT_TRUE(UsbDeviceWrite(h, data.data(), size, &written, nullptr));
  EXPECT_EQ(written, size);
  EXPECT_EQ(pieces, (std::vector<size_t>{kUsbWireMaxPayload, 100}));
  // Compared inside EXPECT_TRUE so that a mismatch does not print the whole binary buffer.
  EXPECT_TRUE(received == data);

  // A device that takes part of a piece has taken all it will for now.
  takeHalf = true;
  pieces.clear();
  EXPECT_TRUE(UsbDeviceWrite(h, data.data(), size, &written, nullptr));
  // The call still succeeds, so a caller learns of the short write from the count alone.
  EXPECT_EQ(written, kUsbWireMaxPayload / 2);
  EXPECT_EQ(pieces.size(), 1u);
  EXPECT_TRUE(UsbDeviceClose(h));
}

TEST_F(UsbDeviceTest, UnknownOrSilentDevicesDoNotOpen) {
  EXPECT_EQ(UsbDeviceOpen("\\\\?\\usb#other", false), kInvalidUsbDevice);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(UsbDeviceOpen("", false), kInvalidUsbDevice);
  // Listed, but nothing listens on the endpoint.
  EXPECT_EQ(UsbDeviceOpen("\\\\?\\usb#dev", false), kInvalidUsbDevice);
}

}  // namespace

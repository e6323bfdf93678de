// The channel to a networked cutter: checksummed frames on a control
// connection that exists only while the lock is held, and job files unframed
// on a data connection. All TCP channels of the machine share one mutex.
#pragma once

#include <string>

#include "devices/channels/device_channel.h"
#include "devices/channels/device_clock.h"
#include "devices/channels/named_device_mutex.h"
#include "devices/channels/window_notice.h"
#include "platform/win32/win32_socket.h"

namespace devices {

class TcpChannel : public DeviceChannel {
 public:
  static constexpr uint16_t kControlPort = 9500;
  static constexpr uint16_t kDataPort = 9100;
  static constexpr size_t kFrameBuffer = 1024;
  static constexpr uint32_t kMaxWritePiece = 1019;
  static constexpr int kAttempts = 12;
  static constexpr uint32_t kAttemptPauseMs = 100;

  TcpChannel(std::string host, uint32_t timeoutMs);
  ~TcpChannel() override;
  TcpChannel(const TcpChannel&) = delete;
  TcpChannel& operator=(const TcpChannel&) = delete;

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

  void SetHost(const char* host) { host_ = host ? host : ""; }
  const std::string& host() const { return host_; }
  bool connected() const { return connected_; }
  uint32_t lockCount() const { return mutex_.count(); }
  bool hasControlConnection() const { return control_ != win32::INVALID_SOCKET; }
  void SetClock(DeviceClock* clock) { clock_ = clock ? clock : &DeviceClock::System(); }

  // Moves both ports for every TCP channel of the process (tests run peers on
  // free ports); 0, 0 restores the cutter's ports.
  static void SetPortsForTesting(uint16_t controlPort, uint16_t dataPort);

 private:
  enum class Outcome { kDone, kBusy, kFailure };

  bool Connect(win32::SOCKET socket, uint16_t port);
  bool ConnectControl();
  void CloseControl();
  void DropControl();
  // One request frame and its reply frame on the control connection.
  bool Transact(const std::string& frame, std::string* reply);
  Outcome ControlExchange(uint16_t code, bool get, const void* data, uint32_t length, void* buffer,
                          int* received);
  int Control(uint16_t code, bool get, const void* data, uint32_t length, void* buffer);
  // Takes the lock for Write and Read when the caller does not hold it.
  bool EnsureLocked(bool* took);

  std::string host_;
  bool connected_ = false;
  bool socketLibrary_ = false;
  win32::SOCKET control_ = win32::INVALID_SOCKET;
  bool controlCreated_ = false;
  NamedDeviceMutex mutex_;
  uint32_t timeoutMs_;
  DeviceClock* clock_ = &DeviceClock::System();
};

// The TCP channel to a simulator on this machine; it tells a window when it
// has connected.
class LocalTcpChannel : public TcpChannel {
 public:
  explicit LocalTcpChannel(uint32_t timeoutMs) : TcpChannel("localhost", timeoutMs) {}
  bool Open() override;
  void SetWindow(WindowHandle window) { window_ = window; }

 private:
  WindowHandle window_ = 0;
};

// A frame around a payload: 03, length high and low, payload, checksum.
std::string TcpFrameOf(const std::string& payload);
// True for a frame of the right length whose bytes sum to 0xFF.
bool TcpFrameValid(const std::string& frame);

}  // namespace devices

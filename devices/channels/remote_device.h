// The command layer of the cutters: 16-bit commands started with a vendor set,
// status words that announce the reply, and the reply fetched with a vendor
// get, in the byte order the device declared at open. Every command sequence
// runs under the channel's lock.
#pragma once

#include <cstdint>
#include <string>

#include "devices/channels/device_channel.h"
#include "devices/channels/device_clock.h"
#include "devices/channels/window_notice.h"

namespace devices {

// Takes the channel's lock for a scope (re-entrant for its owner).
class ChannelLock {
 public:
  explicit ChannelLock(DeviceChannel* channel)
      : channel_(channel), taken_(channel && channel->Lock(kChannelLockTimeoutMs)) {}
  ~ChannelLock() {
    if (taken_) channel_->Unlock();
  }
  ChannelLock(const ChannelLock&) = delete;
  ChannelLock& operator=(const ChannelLock&) = delete;
  bool taken() const { return taken_; }

 private:
  DeviceChannel* channel_;
  bool taken_;
};

struct StatusWords {
  uint32_t word0;
  uint32_t word1;
  bool failed() const { return word0 == 0xFFFFFFFFu; }
  bool failure() const { return (word1 & 0x10) != 0; }
  bool busy() const { return (word1 & 0x40) != 0; }
  uint32_t replyCount() const { return word1 >> 24; }
};

class RemoteDevice {
 public:
  static constexpr uint16_t kStatusRequest = 0x0001;
  static constexpr uint16_t kProtocolRequest = 0x0002;
  static constexpr uint16_t kReplyRequest = 0x0003;
  static constexpr uint16_t kRawReplyRequest = 0x0100;
  static constexpr uint16_t kIdentificationCommand = 0x020C;
  static constexpr uint16_t kFirmwareCommand = 0x0101;
  static constexpr uint16_t kSerialCommand = 0x0200;
  static constexpr uint16_t kWorkBoundsCommand = 0x025B;
  static constexpr uint16_t kWorkSizeCommand = 0x4FF8;
  static constexpr uint32_t kReadyTimeoutMs = 10000;
  static constexpr uint32_t kReplyTimeoutMs = 3000;
  static constexpr size_t kTextReplySize = 256;
  static constexpr size_t kIdentificationSize = 2048;

  virtual int EnumerateDevices() = 0;
  virtual const char* GetDeviceName() = 0;
  virtual const char* GetEnumeratedName(int index) = 0;
  virtual bool OpenDevice(const char* name) = 0;
  virtual bool CloseDevice() = 0;
  virtual bool OpenSimulator(WindowHandle window) = 0;
  virtual bool ReadIdentificationText(std::string* text);
  virtual int ReadRawReply(void* buffer, uint32_t capacity);
  virtual ~RemoteDevice() = default;

  // Closes the current channel and makes channel current; the former one.
  DeviceChannel* SwitchChannel(DeviceChannel* channel);
  bool OpenCurrentChannel();
  uint16_t QueryProtocol();
  StatusWords ReadStatusWords();
  StatusWords LockedStatus();
  bool SendCommand(uint16_t code);
  bool WaitDeviceReady();
  int WaitReplyCount();
  int ReadReply(void* buffer, uint32_t capacity);
  int ReadCommandReply(uint16_t code, void* buffer, uint32_t capacity);
  bool ReadExact(uint16_t code, void* buffer, uint32_t size);
  bool ReadExact16(uint16_t code, int16_t* values, uint32_t count);
  bool ReadExact32(uint16_t code, int32_t* values, uint32_t count);
  bool ReadTextReply(uint16_t code, std::string* text);
  bool ReadFirmwareText(int index, std::string* text);
  bool ReadSerialText(std::string* text);
  bool ReadWorkBounds(int32_t bounds[4]);
  bool ReadWorkSize(int32_t* width, int32_t* height);
  // A 1-byte parameter as 0 to 255, -1 on failure.
  int ReadByteParameter(uint16_t code);
  // A 2-byte parameter as a signed value, -1 on failure.
  int ReadWordParameter(uint16_t code);
  bool SendFile(const char* path, const char* documentName);

  // Borrowed: the channel the device talks through now.
  DeviceChannel* currentChannel() const { return current_; }
  bool bigEndian() const { return bigEndian_; }
  void SetClock(DeviceClock* clock) { clock_ = clock ? clock : &DeviceClock::System(); }

 protected:
  explicit RemoteDevice(DeviceChannel* initial) : current_(initial) {}
  uint16_t Host16(uint16_t v) const;
  uint32_t Host32(uint32_t v) const;

  DeviceChannel* current_;
  bool bigEndian_ = false;
  DeviceClock* clock_ = &DeviceClock::System();
};

}  // namespace devices

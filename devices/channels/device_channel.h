// The channel interface every device transport implements: vendor requests,
// raw reads and writes, job files, and a cross-process lock per device.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace devices {

// A device handle of a channel: a device I/O handle or a mapping handle.
using DeviceHandle = intptr_t;
constexpr DeviceHandle kNoDevice = -1;

// An open file given to SendFile: its stream and its full path.
struct ChannelFile {
  std::FILE* stream;
  std::string path;
};

class DeviceChannel {
 public:
  virtual bool Open() = 0;
  virtual bool Close() = 0;
  virtual bool IsConnected() = 0;
  virtual bool Reconnect() = 0;
  virtual bool SendFile(ChannelFile& file, const char* documentName) = 0;
  virtual bool VendorSet(uint16_t code, const void* data, uint32_t length) = 0;
  // Bytes received, -1 on failure.
  virtual int VendorGet(uint16_t code, void* buffer, uint32_t length) = 0;
  virtual bool Write(const void* data, uint32_t length) = 0;
  virtual int Read(void* buffer, uint32_t capacity) = 0;
  // Borrowed: valid until the channel's name changes.
  virtual const char* GetDeviceName() = 0;
  virtual bool Lock(uint32_t milliseconds) = 0;
  virtual void Unlock() = 0;
  virtual ~DeviceChannel() = default;
};

// Time-outs shared by the channels and the command layer.
constexpr uint32_t kChannelLockTimeoutMs = 10000;

}  // namespace devices

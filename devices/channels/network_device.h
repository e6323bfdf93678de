// A cutter on the network, or a simulator on this machine reached over TCP.
#pragma once

#include "devices/channels/remote_device.h"
#include "devices/channels/tcp_channel.h"

namespace devices {

class NetworkDevice : public RemoteDevice {
 public:
  explicit NetworkDevice(uint32_t timeoutMs);

  int EnumerateDevices() override;
  const char* GetDeviceName() override;
  const char* GetEnumeratedName(int index) override;
  bool OpenDevice(const char* name) override;
  bool CloseDevice() override;
  bool OpenSimulator(WindowHandle window) override;

  TcpChannel& tcpChannel() { return tcp_; }
  LocalTcpChannel& localChannel() { return local_; }

 private:
  LocalTcpChannel local_;
  TcpChannel tcp_;
};

}  // namespace devices

// A USB printer-class cutter on a Unix socket endpoint: answers the device
// I/O requests of the platform stand-in with a CutterModel, and records the
// raw control requests it received.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "devices/testing/cutter_model.h"
#include "devices/testing/socket_server.h"

namespace devices_testing {

struct UsbControlRecord {
  uint32_t ioctl;
  std::string input;
  uint32_t outputCapacity;
};

class UsbCutterEmulator {
 public:
  explicit UsbCutterEmulator(CutterModel& model) : model_(model) {}
  bool Start(const std::string& socketPath);
  void Stop() { server_.Stop(); }

  // Drops a connection after this many more requests on it (-1: never).
  // Serves `requests` more requests, then drops the connection.
  void DisconnectAfter(int requests) { disconnectAfter_ = requests; }
  // Fails every device I/O control with this error (0: none).
  void FailControls(uint32_t error) { failControls_ = error; }
  std::vector<UsbControlRecord> Controls();
  int connections() const { return server_.connections(); }

 private:
  void Serve(int fd, int client);
  uint32_t Control(int client, const std::string& payload, std::string* reply);

  CutterModel& model_;
  SocketServer server_;
  std::atomic<int> disconnectAfter_{-1};
  std::atomic<uint32_t> failControls_{0};
  std::mutex mutex_;
  std::vector<UsbControlRecord> controls_;
};

// Registry text that makes devicePath lead to the endpoint at socketPath.
std::string UsbEndpointRegistryText(const std::string& devicePath, const std::string& socketPath);

}  // namespace devices_testing

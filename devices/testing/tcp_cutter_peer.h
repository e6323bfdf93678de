// A networked cutter on loopback: a control port speaking checksummed frames
// (answered from a CutterModel) and a data port that takes raw job data.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "devices/testing/cutter_model.h"
#include "devices/testing/socket_server.h"

namespace devices_testing {

class TcpCutterPeer {
 public:
  explicit TcpCutterPeer(CutterModel& model) : model_(model) {}
  // Both ports are picked free on 127.0.0.1.
  bool Start();
  void Stop();
  uint16_t controlPort() const { return control_.port(); }
  uint16_t dataPort() const { return data_.port(); }

  // The next n control exchanges answer busy (status 2).
  void BusyReplies(int n) { busy_ = n; }
  // The next n replies carry a checksum that is off by one.
  void BadChecksums(int n) { badChecksum_ = n; }
  // Control get replies carry this many bytes beyond what was asked for.
  void ExtraReplyBytes(int n) { extra_ = n; }

  std::vector<std::string> Frames();           // every control frame received, raw
  std::vector<std::string> DataConnections();  // bytes of each finished data connection
  int openControlConnections() const { return openControl_; }
  int controlConnections() const { return control_.connections(); }

 private:
  void ServeControl(int fd, int client);
  void ServeData(int fd);
  std::string Answer(int client, const std::string& payload);

  CutterModel& model_;
  SocketServer control_, data_;
  std::atomic<int> busy_{0}, badChecksum_{0}, openControl_{0}, extra_{0};
  std::mutex mutex_;
  std::vector<std::string> frames_, data_received_;
};

}  // namespace devices_testing

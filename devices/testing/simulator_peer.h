// The simulator's side of the shared block: creates the named mapping and
// events, lays out the endpoint records, and answers transfers from a
// CutterModel on a thread of its own. Records the packets it saw.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "devices/testing/cutter_model.h"
#include "platform/win32/win32_named.h"

namespace devices_testing {

class SimulatorPeer {
 public:
  struct Options {
    std::string name = "Tarvel KQ-37";
    uint16_t maxPacket = 64;
    uint16_t controlCapacity = 64;
    uint16_t bulkCapacity = 512;
    bool present = true;
  };

  SimulatorPeer(CutterModel& model, Options options) : model_(model), options_(options) {}
  ~SimulatorPeer() { Stop(); }
  bool Start();
  void Stop();

  // Data packets of each kind, by size, in the order seen.
  std::vector<uint16_t> ControlInPackets();
  std::vector<uint16_t> ControlOutPackets();
  std::vector<uint16_t> BulkOutPackets();
  std::vector<std::string> OutputFiles();
  int Disconnects() const { return disconnects_; }
  // A muted simulator takes requests but never acknowledges them.
  void Mute(bool muted) { muted_ = muted; }
  // The block itself, for tests that damage it on purpose.
  uint8_t* view() { return view_; }
  size_t size() const { return size_; }

 private:
  void Loop();
  void Control();
  void BulkOut();
  void BulkIn();

  CutterModel& model_;
  Options options_;
  win32::HANDLE mapping_ = nullptr;
  uint8_t* view_ = nullptr;
  size_t size_ = 0;
  size_t control_ = 0, bulkOut_ = 0, bulkIn_ = 0;  // record offsets
  win32::HANDLE events_[9] = {};
  std::thread thread_;
  std::atomic<bool> stop_{false}, muted_{false};
  std::atomic<int> disconnects_{0};

  // The control transfer in progress.
  bool inTransfer_ = false;
  bool directionIn_ = false;
  std::string inData_, outData_;

  std::mutex mutex_;
  std::vector<uint16_t> controlIn_, controlOut_, bulkOutPackets_;
  std::vector<std::string> outputFiles_;
};

}  // namespace devices_testing

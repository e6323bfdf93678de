/*
 * Plays the device side of a shared-memory protocol. Start creates the events and the mapping,
 * writes the endpoint records and launches a thread; that thread turns request events into calls
 * on the model and sets the matching acknowledge event. A control transfer spans several requests,
 * so its direction and bytes are kept in members between wake-ups, touched by the thread alone.
 * Packet sizes and file paths are recorded under the mutex because other threads fetch them. Stop
 * has to join the thread before it unmaps the block the thread works in.
 */
#include "devices/testing/simulator_peer.h"

#include <algorithm>
#include <cstring>

#include "devices/channels/simulator_layout.h"
#include "platform/win32/win32_sync.h"

namespace devices_testing {

namespace L = devices::simulator_layout;

namespace {
// Bytes set aside for the output path; the control record begins right behind them.
constexpr size_t kPathArea = 0x100;
constexpr int kClient = 1;
}  // namespace

bool SimulatorPeer::Start() {
  // The events are manual-reset and start unsignalled. A failure here or below leaves the handles
  // made so far in the members, where Stop finds and closes them.
  for (int i = 0; i < 9; ++i) {
    events_[i] = win32::CreateEventA(nullptr, 1, 0, L::kEventNames[i]);
    if (!events_[i]) return false;
  }
  // Records lie back to back, each kData header bytes plus its data capacity. With the default 64
  // and 512 the block ends at control_ + 3 * kData + 1088.
  control_ = L::kOutputPath + kPathArea;
  bulkOut_ = control_ + L::kData + options_.controlCapacity;
  bulkIn_ = bulkOut_ + L::kData + options_.bulkCapacity;
  size_ = bulkIn_ + L::kData + options_.bulkCapacity;
  std::string name = "IPC Memory for " + options_.name;
  mapping_ = win32::CreateFileMappingA(win32::INVALID_HANDLE_VALUE, nullptr, win32::PAGE_READWRITE,
                                       0, static_cast<win32::DWORD>(size_), name.c_str());
  if (!mapping_) return false;
  view_ =
      static_cast<uint8_t*>(win32::MapViewOfFile(mapping_, win32::FILE_MAP_ALL_ACCESS, 0, 0, 0));
  if (!view_) return false;
  // Offsets are published as 16-bit values, so a record has to start below 65536 for the host to
  // find it.
  L::Put16(view_, L::kControlEndpoint, static_cast<uint16_t>(control_));
  L::Put16(view_, L::kBulkOutEndpoint, static_cast<uint16_t>(bulkOut_));
  L::Put16(view_, L::kBulkInEndpoint, static_cast<uint16_t>(bulkIn_));
  for (size_t ep : {control_, bulkOut_, bulkIn_}) {
    L::Put16(view_, ep + L::kMaxPacket, options_.maxPacket);
    L::Put16(view_, ep + L::kCapacity,
             ep == control_ ? options_.controlCapacity : options_.bulkCapacity);
  }
  view_[L::kPresence] = options_.present ? 1 : 0;
  thread_ = std::thread([this] { Loop(); });
  return true;
}

void SimulatorPeer::Stop() {
  // The loop looks at stop_ at least once per 50 ms wait, so the join ends soon after the request
  // in hand.
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  if (view_) win32::UnmapViewOfFile(view_);
  view_ = nullptr;
  if (mapping_) win32::CloseHandle(mapping_);
  mapping_ = nullptr;
  // Cleared handles make a second Stop harmless, and the destructor does call it again.
  for (auto& e : events_) {
    if (e) win32::CloseHandle(e);
    e = nullptr;
  }
}

void SimulatorPeer::Loop() {
  // The position in this array is the case number in the switch below, so both must change
  // together.
  const win32::HANDLE waits[5] = {events_[L::kControlRequest], events_[L::kBulkOutRequest],
                                  events_[L::kBulkInRequest], events_[L::kOutputFileRequest],
                                  events_[L::kDisconnect]};
  while (!stop_) {
    win32::DWORD r = win32::WaitForMultipleObjects(5, waits, 0, 50);
    // Covers the timeout and a failed wait; either way the loop returns to check stop_.
    if (r >= 5) continue;
    // Reset before serving: a request raised during the work then stays signalled for the next
    // round.
    win32::ResetEvent(waits[r]);
    if (muted_) continue;
    switch (r) {
      case 0:
        Control();
        win32::SetEvent(events_[L::kControlAck]);
        break;
      case 1:
        BulkOut();
        win32::SetEvent(events_[L::kBulkOutAck]);
        break;
      case 2:
        BulkIn();
        win32::SetEvent(events_[L::kBulkInAck]);
        break;
      case 3: {
        const char* path = reinterpret_cast<const char*>(view_ + L::kOutputPath);
        std::lock_guard<std::mutex> g(mutex_);
        // Reads up to the terminator or the start of the control record, so an unterminated path
        // yields at most 256 bytes.
        outputFiles_.emplace_back(path, strnlen(path, control_ - L::kOutputPath));
        win32::SetEvent(events_[L::kOutputFileAck]);
        break;
      }
      case 4:
        ++disconnects_;
        break;
    }
  }
}

void SimulatorPeer::Control() {
  uint8_t* ep = view_ + control_;
  // A presented setup starts a new transfer and drops whatever the previous one left. For a get,
  // the whole reply is fetched now and handed out by later requests.
  if (view_[L::kControlPresented] == 1) {
    uint8_t type = view_[L::kRequestType];
    uint16_t value = L::Get16(view_, L::kValue), length = L::Get16(view_, L::kLength);
    inTransfer_ = true;
    // Bit 7 gives the direction. Type 0xA1 is therefore a get, and its low bits 0x21 select the
    // device ID.
    directionIn_ = (type & 0x80) != 0;
    inData_.clear();
    outData_.clear();
    if (directionIn_) {
      if ((type & 0x7F) == 0x21)
        inData_ = model_.DeviceId(kClient);
      else if (!model_.VendorGet(kClient, value, length, &inData_))
        inData_.clear();
      inData_.resize(std::min<size_t>(inData_.size(), length));
    }
    return;
  }
  // Data without a setup is ignored, though Loop still acknowledges the request.
  if (!inTransfer_) return;
  uint8_t direction = ep[L::kDirection];
  uint16_t count = L::Get16(ep, L::kCount);
  if (directionIn_ && direction == L::kFromSimulator) {
    // Sends the next piece of the reply: 150 bytes with the default limits go out as 64, 64 and
    // 22. Once nothing is left, a further request gets, and records, a packet of 0.
    size_t n = std::min<size_t>({inData_.size(), options_.maxPacket, options_.controlCapacity});
    std::memcpy(ep + L::kData, inData_.data(), n);
    inData_.erase(0, n);
    L::Put16(ep, L::kCount, static_cast<uint16_t>(n));
    std::lock_guard<std::mutex> g(mutex_);
    controlIn_.push_back(static_cast<uint16_t>(n));
  } else if (!directionIn_ && direction == L::kFromHost && count > 0) {
    outData_.append(reinterpret_cast<char*>(ep + L::kData), count);
    std::lock_guard<std::mutex> g(mutex_);
    controlOut_.push_back(count);
  } else if (count == 0) {  // status stage
    // A get ends when the host asks with another direction and a zero count, a set on any zero
    // count. Only here does a set reach the model, with its data packets joined.
    inTransfer_ = false;
    if (!directionIn_ && outData_.size() >= 4) {
      // Bytes 1 and 2 hold the code, high byte first, and the data begins at byte 4: 00 12 34 00
      // 41 sets code 0x1234 to "A".
      uint16_t code = static_cast<uint16_t>(static_cast<uint8_t>(outData_[1]) << 8 |
                                            static_cast<uint8_t>(outData_[2]));
      model_.VendorSet(kClient, code, outData_.substr(4));
    }
  }
}

void SimulatorPeer::BulkOut() {
  uint8_t* ep = view_ + bulkOut_;
  // The count comes from the shared block, so it is capped at the record's capacity before that
  // many bytes are read.
  uint16_t count = std::min(L::Get16(ep, L::kCount), options_.bulkCapacity);
  model_.Write(kClient, std::string(reinterpret_cast<char*>(ep + L::kData), count));
  std::lock_guard<std::mutex> g(mutex_);
  bulkOutPackets_.push_back(count);
}

void SimulatorPeer::BulkIn() {
  uint8_t* ep = view_ + bulkIn_;
  std::string data = model_.Read(kClient, options_.bulkCapacity);
  std::memcpy(ep + L::kData, data.data(), data.size());
  L::Put16(ep, L::kCount, static_cast<uint16_t>(data.size()));
}

// Returns a copy taken under the lock, so a caller can examine it while the thread goes on
// recording.
std::vector<uint16_t> SimulatorPeer::ControlInPackets() {
  std::lock_guard<std::mutex> g(mutex_);
  return controlIn_;
}
std::vector<uint16_t> SimulatorPeer::ControlOutPackets() {
  std::lock_guard<std::mutex> g(mutex_);
  return controlOut_;
}
std::vector<uint16_t> SimulatorPeer::BulkOutPackets() {
  std::lock_guard<std::mutex> g(mutex_);
  return bulkOutPackets_;
}
std::vector<std::string> SimulatorPeer::OutputFiles() {
  std::lock_guard<std::mutex> g(mutex_);
  return outputFiles_;
}

}  // namespace devices_testing

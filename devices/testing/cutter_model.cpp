/*
 * Plays a cutter's side of the command protocol in memory, with delays and faults chosen in the
 * settings. VendorSet picks the prepared reply and makes the caller its owner; status reads
 * announce the size, and get 0x0003 hands the reply over and ends the sequence. Code 0x020C
 * instead queues identification text for Read. One mutex covers the requests and the log, and a
 * client cutting into another's sequence is counted, not refused.
 */
#include "devices/testing/cutter_model.h"

#include <algorithm>

namespace devices_testing {

std::string CutterModel::Word(uint32_t v) const {
  std::string out(4, '\0');
  for (int i = 0; i < 4; ++i) {
    // For 0x11223344, big-endian order starts with shift 24 and gives 11 22 33 44; the other order
    // gives 44 33 22 11.
    int shift = settings_.bigEndian ? 8 * (3 - i) : 8 * i;
    out[i] = static_cast<char>(v >> shift);
  }
  return out;
}

void CutterModel::SetReply(uint16_t code, std::string bytes) {
  std::lock_guard<std::mutex> g(mutex_);
  replies_[code] = std::move(bytes);
}

void CutterModel::SetReply16(uint16_t code, int16_t value) {
  uint16_t u = static_cast<uint16_t>(value);
  std::string b(2, '\0');
  b[settings_.bigEndian ? 0 : 1] = static_cast<char>(u >> 8);
  b[settings_.bigEndian ? 1 : 0] = static_cast<char>(u);
  // Called without the lock held, because SetReply takes it and std::mutex is not recursive.
  SetReply(code, b);
}

void CutterModel::SetReply32(uint16_t code, const std::vector<int32_t>& values) {
  std::string b;
  for (int32_t v : values) b += Word(static_cast<uint32_t>(v));
  SetReply(code, b);
}

bool CutterModel::VendorSet(int client, uint16_t code, const std::string& data) {
  std::lock_guard<std::mutex> g(mutex_);
  log_.push_back({client, 'S', code, static_cast<uint32_t>(data.size()), data});
  if (owner_ != -1 && owner_ != client) ++interleavings_;
  // The new command drops any unfetched reply, and a code without a prepared reply leaves no
  // owner.
  owner_ = -1;
  pending_.clear();
  if (code == 0x020C) {
    bulkIn_ = settings_.identification + std::string(1, '\0');
    owner_ = client;
  } else if (auto it = replies_.find(code); it != replies_.end()) {
    pending_ = it->second;
    owner_ = client;
  }
  busyLeft_ = settings_.busyPolls;
  silentLeft_ = settings_.silentPolls;
  return true;
}

bool CutterModel::VendorGet(int client, uint16_t code, uint32_t length, std::string* out) {
  std::lock_guard<std::mutex> g(mutex_);
  log_.push_back({client, 'G', code, length, {}});
  switch (code) {
    case 0x0001: {
      if (owner_ != -1 && owner_ != client) ++interleavings_;
      bool busy = busyLeft_ > 0, silent = silentLeft_ > 0;
      if (busy) --busyLeft_;
      if (silent) --silentLeft_;
      // The count sits in the top byte, hence the limit of 255. A ready 2-byte reply gives
      // 0x02000000; a busy poll gives 0x40 and count 0.
      uint32_t count = (busy || silent) ? 0 : std::min<size_t>(255, pending_.size());
      uint32_t w1 = (settings_.failureBit ? 0x10u : 0u) | (busy ? 0x40u : 0u) | (count << 24);
      *out = (Word(settings_.state) + Word(w1)).substr(0, length);
      return true;
    }
    case 0x0002:
      *out = settings_.protocolAnswer.empty()
                 ? std::string("\x01\x00", 2) + (settings_.bigEndian ? "\x12\x34" : "\x34\x12")
                 : settings_.protocolAnswer;
      out->resize(std::min<size_t>(out->size(), length));
      return true;
    case 0x0003: {
      // Stricter than the status read: fetching with no command in progress counts as well.
      if (owner_ != client) ++interleavings_;
      size_t n = std::min<size_t>(length, pending_.size());
      // The inner minimum stops the unsigned subtraction from wrapping: n = 2 with shortBy = 3
      // gives 0.
      n -= std::min<size_t>(n, static_cast<size_t>(settings_.shortBy));
      *out = pending_.substr(0, n);
      pending_.clear();
      owner_ = -1;
      return true;
    }
    case 0x0100:
      *out = settings_.rawReply.substr(0, length);
      return true;
    default:
      return false;
  }
}

uint32_t CutterModel::Write(int client, const std::string& data) {
  std::lock_guard<std::mutex> g(mutex_);
  log_.push_back({client, 'W', 0, static_cast<uint32_t>(data.size()), {}});
  received_ += data;
  return static_cast<uint32_t>(data.size());
}

std::string CutterModel::Read(int client, uint32_t capacity) {
  std::lock_guard<std::mutex> g(mutex_);
  log_.push_back({client, 'R', 0, capacity, {}});
  size_t n = std::min<size_t>(capacity, bulkIn_.size());
  if (settings_.idPieceSize > 0) n = std::min<size_t>(n, settings_.idPieceSize);
  std::string piece = bulkIn_.substr(0, n);
  bulkIn_.erase(0, n);
  // Ownership lasts until the final piece is read, so text fetched in pieces remains one sequence.
  if (bulkIn_.empty() && owner_ == client) owner_ = -1;
  return piece;
}

std::string CutterModel::DeviceId(int client) {
  std::lock_guard<std::mutex> g(mutex_);
  log_.push_back({client, 'I', 0, 0, {}});
  size_t n = settings_.deviceId.size() + 2;
  // The length goes high byte first whatever bigEndian says, and includes its own two bytes.
  return std::string(1, static_cast<char>(n >> 8)) + static_cast<char>(n) + settings_.deviceId;
}

std::vector<CutterLogEntry> CutterModel::Log() {
  std::lock_guard<std::mutex> g(mutex_);
  return log_;
}

void CutterModel::ClearLog() {
  std::lock_guard<std::mutex> g(mutex_);
  log_.clear();
}

std::string CutterModel::Received() {
  std::lock_guard<std::mutex> g(mutex_);
  return received_;
}

int CutterModel::Interleavings() {
  std::lock_guard<std::mutex> g(mutex_);
  return interleavings_;
}

}  // namespace devices_testing

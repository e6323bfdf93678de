/*
 * Reaches a simulator through a shared file mapping and named events. Each transfer writes its
 * header fields or endpoint record into the view, signals a request event and waits for the
 * matching acknowledgement. SimulatorLink holds the view and the events, and SimulatorChannel
 * turns vendor requests, bulk data and job files into calls on it. A link must be opened first,
 * and every transfer checks again that the simulator is present.
 */
#include "devices/channels/simulator_channel.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <vector>

#include "devices/channels/simulator_layout.h"
#include "platform/win32/win32_sync.h"

namespace devices {

namespace L = simulator_layout;

namespace {

// ControlIn sets this bit in the request type, and ControlOut masks it off.
constexpr uint8_t kDirectionIn = 0x80;
constexpr uint32_t kMaxDeviceId = 4092;
// Shared by all links of the process; zero selects kHandshakeTimeoutMs.
std::atomic<uint32_t> gHandshakeTimeoutMs{0};

}  // namespace

void SimulatorLink::SetHandshakeTimeoutForTesting(uint32_t milliseconds) {
  gHandshakeTimeoutMs = milliseconds;
}

SimulatorLink::SimulatorLink() {
  // The events are manual-reset and start unsignalled, which is why Handshake has to reset the
  // acknowledgement itself.
  for (int i = 0; i < 9; ++i) events_[i] = win32::CreateEventA(nullptr, 1, 0, L::kEventNames[i]);
}

SimulatorLink::~SimulatorLink() {
  // Must run before the events are closed, since it may signal the disconnect event. The link
  // keeps no mapping handle, so none is passed.
  Close(kNoDevice);
  for (auto& e : events_)
    if (e) win32::CloseHandle(e);
}

std::string SimulatorLink::MappingName(const std::string& deviceName) {
  return "IPC Memory for " + deviceName;
}

bool SimulatorLink::Present() const { return view_ && (view_[L::kPresence] & 1); }

DeviceHandle SimulatorLink::Open(const std::string& name, WindowHandle window) {
  win32::HANDLE mapping =
      win32::OpenFileMappingA(win32::FILE_MAP_ALL_ACCESS, 0, MappingName(name).c_str());
  if (!mapping) return kNoDevice;
  void* view = win32::MapViewOfFile(mapping, win32::FILE_MAP_ALL_ACCESS, 0, 0, 0);
  size_t size = view ? win32::GetViewSize(view) : 0;
  // A view smaller than the header is refused, because the fixed header fields are then accessed
  // without further size checks.
  if (!view || size < L::kHeaderSize) {
    if (view) win32::UnmapViewOfFile(view);
    win32::CloseHandle(mapping);
    return kNoDevice;
  }
  view_ = static_cast<uint8_t*>(view);
  size_ = size;
  // Zero makes the first ReadyCheck enter the main window.
  L::Put32(view_, L::kMainWindow, 0);
  L::Put32(view_, L::kNotifyWindow, window);
  // The mapping handle serves as the device handle; the caller must give it back to Close.
  DeviceHandle handle = reinterpret_cast<DeviceHandle>(mapping);
  if (Present()) {
    PostDeviceChange(window);
    return handle;
  }
  // Not present: nothing is announced, since nothing was there.
  win32::UnmapViewOfFile(view_);
  view_ = nullptr;
  size_ = 0;
  win32::CloseHandle(mapping);
  return kNoDevice;
}

void SimulatorLink::Close(DeviceHandle mapping) {
  if (view_) {
    // Comes before the unmapping, because both the presence bit and the window to notify are read
    // from the view.
    if (Present()) {
      win32::SetEvent(events_[L::kDisconnect]);
      PostDeviceChange(L::Get32(view_, L::kNotifyWindow));
    }
    win32::UnmapViewOfFile(view_);
    view_ = nullptr;
    size_ = 0;
  }
  if (mapping != kNoDevice) win32::CloseHandle(reinterpret_cast<win32::HANDLE>(mapping));
}

bool SimulatorLink::ReadyCheck() {
  if (!view_) return false;
  if (L::Get32(view_, L::kMainWindow) == 0) L::Put32(view_, L::kMainWindow, MainWindow());
  // Presence is read afresh on each call, as the simulator can go away while the view stays
  // mapped.
  return Present();
}

bool SimulatorLink::Handshake(int requestEvent) {
  // Each acknowledgement event must directly follow its request event in the table, since it is
  // found by adding 1.
  win32::HANDLE request = events_[requestEvent], ack = events_[requestEvent + 1];
  if (!request || !ack || !win32::SetEvent(request)) return false;
  uint32_t wait = gHandshakeTimeoutMs ? gHandshakeTimeoutMs.load() : kHandshakeTimeoutMs;
  if (win32::WaitForSingleObject(ack, wait) != win32::WAIT_OBJECT_0) return false;
  // Left signalled, it would satisfy the next handshake before the simulator had answered.
  win32::ResetEvent(ack);
  return true;
}

bool SimulatorLink::GetEndpoint(size_t headerField, Endpoint* ep) const {
  size_t at = L::Get16(view_, headerField);
  // The record offset comes from shared memory, so it must lie behind the header and leave room
  // for the record's fixed part before those fields are read.
  if (at < L::kHeaderSize || at + L::kData > size_) return false;
  uint8_t* r = view_ + at;
  ep->record = r;
  // Both sizes are copied once, so later transfers work with the capacity that was checked against
  // the view here.
  ep->maxPacket = L::Get16(r, L::kMaxPacket);
  ep->capacity = L::Get16(r, L::kCapacity);
  return at + L::kData + ep->capacity <= size_;
}

bool SimulatorLink::SetUp(uint8_t type, uint8_t request, uint16_t value, uint16_t length) {
  // The request fields are filled in before the event is signalled, so that they are complete when
  // the simulator wakes.
  view_[L::kControlPresented] = 1;
  view_[L::kRequestType] = type;
  view_[L::kRequest] = request;
  L::Put16(view_, L::kValue, value);
  L::Put16(view_, L::kIndex, 0);
  L::Put16(view_, L::kLength, length);
  bool ok = Handshake(L::kControlRequest);
  if (view_) view_[L::kControlPresented] = 0;
  return ok;
}

bool SimulatorLink::ControlOut(uint8_t type, uint8_t request, uint16_t value, const void* data,
                               uint32_t n) {
  // The 16-bit length field counts the data plus a 4-byte prefix, so n may be at most 65531.
  if (n > 0xFFFF - 4 || (n && !data) || !ReadyCheck()) return false;
  Endpoint ep;
  if (!GetEndpoint(L::kControlEndpoint, &ep) || ep.capacity < 4) return false;
  if (!SetUp(type & 0x7F, request, value, static_cast<uint16_t>(n + 4))) return false;
  const auto* p = static_cast<const uint8_t*>(data);
  uint8_t* out = ep.record + L::kData;
  // The prefix shares the first packet with the data. With n 100 and capacity 64, 60 data bytes go
  // first and the loop sends the other 40.
  uint32_t first = std::min<uint32_t>(n, ep.capacity - 4u);
  out[0] = request;
  // The value goes high byte first: request 1 with value 0x020C starts 01 02 0C 00.
  out[1] = static_cast<uint8_t>(value >> 8);
  out[2] = static_cast<uint8_t>(value);
  out[3] = 0;
  if (first) std::memcpy(out + 4, p, first);
  ep.record[L::kDirection] = L::kFromHost;
  L::Put16(ep.record, L::kCount, static_cast<uint16_t>(first + 4));
  if (!Handshake(L::kControlRequest)) return false;
  for (uint32_t done = first; done < n;) {
    uint32_t k = std::min<uint32_t>(n - done, ep.capacity);
    std::memcpy(out, p + done, k);
    ep.record[L::kDirection] = L::kFromHost;
    L::Put16(ep.record, L::kCount, static_cast<uint16_t>(k));
    if (!Handshake(L::kControlRequest)) return false;
    done += k;
  }
  // An empty packet in the opposite direction ends the transfer; without its acknowledgement the
  // whole call fails.
  ep.record[L::kDirection] = L::kFromSimulator;
  L::Put16(ep.record, L::kCount, 0);
  return Handshake(L::kControlRequest);
}

int SimulatorLink::ControlIn(uint8_t type, uint8_t request, uint16_t value, void* buffer,
                             uint32_t n) {
  if (n > 0xFFFF || (n && !buffer) || !ReadyCheck()) return -1;
  Endpoint ep;
  if (!GetEndpoint(L::kControlEndpoint, &ep)) return -1;
  if (!SetUp(type | kDirectionIn, request, value, static_cast<uint16_t>(n))) return -1;
  auto* dst = static_cast<uint8_t*>(buffer);
  uint32_t copied = 0;
  ep.record[L::kDirection] = L::kFromSimulator;
  if (!Handshake(L::kControlRequest)) return -1;
  for (;;) {
    uint16_t count = L::Get16(ep.record, L::kCount);
    if (count > ep.capacity) return -1;  // the simulator's count must fit its buffer
    // Bytes beyond what the caller asked for are dropped.
    uint32_t k = std::min<uint32_t>(count, n - copied);
    if (k) std::memcpy(dst + copied, ep.record + L::kData, k);
    copied += k;
    // A count that is no multiple of the packet size ends the reply: with packets of 64 and n 200,
    // counts of 64, 64 and 10 return 138. A packet size of 0 counts as short, which also avoids
    // dividing by zero.
    bool shortPacket = ep.maxPacket == 0 || count % ep.maxPacket != 0;
    if (count == 0 || shortPacket || copied == n) break;
    if (!Handshake(L::kControlRequest)) return -1;
  }
  // Closes with an empty packet from the host. If this fails the result is -1, although the buffer
  // is already filled.
  ep.record[L::kDirection] = L::kFromHost;
  L::Put16(ep.record, L::kCount, 0);
  if (!Handshake(L::kControlRequest)) return -1;
  return static_cast<int>(copied);
}

int SimulatorLink::BulkOut(const void* data, uint32_t n) {
  if ((n && !data) || !ReadyCheck()) return -1;
  // Zero means busy, not failed; Write tries again until its deadline.
  if (view_[L::kEndpointFlags] & 0x80) return 0;
  Endpoint ep;
  if (!GetEndpoint(L::kBulkOutEndpoint, &ep)) return -1;
  // Sends one record at most, so the caller must go on from the returned count.
  uint32_t k = std::min<uint32_t>(n, ep.capacity);
  ep.record[L::kDirection] = L::kFromHost;
  L::Put16(ep.record, L::kCount, static_cast<uint16_t>(k));
  if (k) std::memcpy(ep.record + L::kData, data, k);
  if (!Handshake(L::kBulkOutRequest)) return -1;
  return static_cast<int>(k);
}

int SimulatorLink::BulkIn(void* buffer, uint32_t n) {
  if ((n && !buffer) || !ReadyCheck()) return -1;
  Endpoint ep;
  // The handshake comes before the count is read, because the simulator fills the record in answer
  // to it.
  if (!GetEndpoint(L::kBulkInEndpoint, &ep) || !Handshake(L::kBulkInRequest)) return -1;
  ep.record[L::kDirection] = L::kFromSimulator;
  uint16_t count = L::Get16(ep.record, L::kCount);
  if (count > ep.capacity) return -1;
  uint32_t k = std::min<uint32_t>(n, count);
  if (k) std::memcpy(buffer, ep.record + L::kData, k);
  return static_cast<int>(k);
}

bool SimulatorLink::OutputFile(const std::string& path) {
  if (!ReadyCheck()) return false;
  // The path must end before the first endpoint record and inside the view.
  size_t limit = size_;
  for (size_t field : {L::kControlEndpoint, L::kBulkOutEndpoint, L::kBulkInEndpoint}) {
    size_t at = L::Get16(view_, field);
    // A record placed below the path can't be overwritten by it, so it sets no limit.
    if (at >= L::kOutputPath) limit = std::min(limit, at);
  }
  // The added 1 is for the NUL: a path of 10 characters needs 11 bytes.
  if (L::kOutputPath + path.size() + 1 > limit) return false;
  std::memcpy(view_ + L::kOutputPath, path.c_str(), path.size() + 1);
  return Handshake(L::kOutputFileRequest);
}

SimulatorChannel::~SimulatorChannel() {
  // Closing goes through link_, so it is done here, and clearing the handle keeps it from being
  // closed twice.
  if (handle_ != kNoDevice) CloseDevice(handle_);
  handle_ = kNoDevice;
}

bool SimulatorChannel::Write(const void* data, uint32_t length) {
  const auto* p = static_cast<const uint8_t*>(data);
  // One deadline covers the whole write, but it is tested only when nothing was accepted, so a
  // slow transfer that keeps moving is not cut off.
  auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(kChannelLockTimeoutMs);
  for (uint32_t done = 0; done < length;) {
    int k = link_.BulkOut(p + done, length - done);
    if (k < 0) return false;
    // A simulator that stays busy must not hold the caller forever.
    if (k == 0 && std::chrono::steady_clock::now() > deadline) return false;
    done += static_cast<uint32_t>(k);
  }
  return true;
}

int SimulatorChannel::Read(void* buffer, uint32_t capacity) {
  return link_.BulkIn(buffer, capacity);
}

bool SimulatorChannel::SendFile(ChannelFile& file, const char*) {
  // Only the path is handed over; the open stream is not read here.
  return link_.OutputFile(file.path);
}

bool SimulatorChannel::FindDevicePath(const char*, std::string* path) {
  path->clear();
  return true;
}

DeviceHandle SimulatorChannel::OpenDevice(const char* queueName, const char*) {
  // The queue name alone selects the mapping; the second argument is ignored.
  return link_.Open(queueName ? queueName : "", window_);
}

bool SimulatorChannel::CloseDevice(DeviceHandle handle) {
  link_.Close(handle);
  return true;
}

bool SimulatorChannel::QueryDeviceId(DeviceHandle, void* buffer, uint32_t capacity) {
  std::vector<uint8_t> reply(kMaxDeviceId);
  // The two length bytes count toward the request: capacity 100 yields at most 98 bytes of text,
  // with the NUL at index 98.
  uint32_t want = std::min(capacity, kMaxDeviceId);
  int n = link_.ControlIn(0xA1, 0, 0, reply.data(), want);
  if (n < 2) return false;
  // The text without its two length bytes, terminated when there is room.
  uint32_t text = static_cast<uint32_t>(n) - 2;
  if (text > capacity) text = capacity;
  std::memcpy(buffer, reply.data() + 2, text);
  if (text < capacity) static_cast<uint8_t*>(buffer)[text] = 0;
  return true;
}

int SimulatorChannel::DeviceVendorGet(DeviceHandle, uint8_t request, uint16_t code, uint16_t,
                                      void* buffer, uint32_t length) {
  // The link already holds the view, so the device handle is ignored; the result may be shorter
  // than length.
  return link_.ControlIn(0xC1, request, code, buffer, length);
}

bool SimulatorChannel::DeviceVendorSet(DeviceHandle, uint8_t request, uint16_t code, uint16_t,
                                       const void* data, uint32_t length) {
  return link_.ControlOut(0x41, request, code, data, length);
}

}  // namespace devices

// The shared block of the device simulator: a header at the start of the
// named mapping and three endpoint records at offsets the simulator puts in
// the header. Numbers are little-endian. Both sides use these offsets.
#pragma once

#include <cstddef>
#include <cstdint>

namespace devices {
namespace simulator_layout {

constexpr size_t kEndpointFlags = 0x00;  // bit 7: bulk-out busy
constexpr size_t kPresence = 0x01;       // bit 0: simulator present
constexpr size_t kMainWindow = 0x0C;
constexpr size_t kNotifyWindow = 0x10;
constexpr size_t kControlPresented = 0x14;
constexpr size_t kRequestType = 0x15;
constexpr size_t kRequest = 0x16;
constexpr size_t kValue = 0x18;
constexpr size_t kIndex = 0x1A;
constexpr size_t kLength = 0x1C;
constexpr size_t kControlEndpoint = 0x1E;
constexpr size_t kBulkOutEndpoint = 0x20;
constexpr size_t kBulkInEndpoint = 0x22;
constexpr size_t kOutputPath = 0x24;
constexpr size_t kHeaderSize = 0x24;

// Endpoint record fields, from the record's offset.
constexpr size_t kMaxPacket = 0;
constexpr size_t kCapacity = 2;
constexpr size_t kCount = 4;
constexpr size_t kDirection = 6;
constexpr size_t kData = 7;

constexpr uint8_t kFromHost = 1;
constexpr uint8_t kFromSimulator = 0;

// Event names in the order of the link's handles.
constexpr const char* kEventNames[9] = {
    "USB Simulator Control Request",     "USB Simulator Control Acknowledge",
    "USB Simulator BulkOut Request",     "USB Simulator BulkOut Acknowledge",
    "USB Simulator BulkIn Request",      "USB Simulator BulkIn Acknowledge",
    "USB Simulator Output File Request", "USB Simulator Output File Acknowledge",
    "USB Simulator Disconnect"};
enum Event {
  kControlRequest,
  kControlAck,
  kBulkOutRequest,
  kBulkOutAck,
  kBulkInRequest,
  kBulkInAck,
  kOutputFileRequest,
  kOutputFileAck,
  kDisconnect
};

inline uint16_t Get16(const uint8_t* base, size_t at) {
  return static_cast<uint16_t>(base[at] | base[at + 1] << 8);
}
inline void Put16(uint8_t* base, size_t at, uint16_t v) {
  base[at] = static_cast<uint8_t>(v);
  base[at + 1] = static_cast<uint8_t>(v >> 8);
}
inline uint32_t Get32(const uint8_t* base, size_t at) {
  return uint32_t(Get16(base, at)) | uint32_t(Get16(base, at + 2)) << 16;
}
inline void Put32(uint8_t* base, size_t at, uint32_t v) {
  Put16(base, at, static_cast<uint16_t>(v));
  Put16(base, at + 2, static_cast<uint16_t>(v >> 16));
}

}  // namespace simulator_layout
}  // namespace devices

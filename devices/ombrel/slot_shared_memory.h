// The slot buffer of the PZ and VL-12 libraries: a 3-byte header (0xF0 + slot,
// 0, 0) followed by the data part.
#pragma once

#include <cstdint>
#include <memory>

namespace ombrel {

class CSlotSharedMemory {
 public:
  static constexpr int kMaxSlot = 7;
  static constexpr int kMaxLength = 4093;
  static constexpr int kHeaderSize = 3;

  CSlotSharedMemory() = default;
  virtual ~CSlotSharedMemory() = default;
  CSlotSharedMemory(const CSlotSharedMemory&) = delete;
  CSlotSharedMemory& operator=(const CSlotSharedMemory&) = delete;

  // A zero-filled buffer with the slot's header; a slot above 7 or a length
  // outside 0..4093 is refused and leaves the buffer as it was.
  bool Prepare(int slot, int length);
  bool prepared() const { return buffer_ != nullptr; }
  // Borrowed; null until prepared.
  const uint8_t* header() const { return buffer_.get(); }
  uint8_t* data() const { return data_; }
  uint8_t* end() const { return end_; }
  int length() const { return static_cast<int>(end_ - data_); }

 private:
  std::unique_ptr<uint8_t[]> buffer_;
  uint8_t* data_ = nullptr;
  uint8_t* end_ = nullptr;
};

}  // namespace ombrel

/*
 * Builds a slot's zeroed buffer; preparing again frees the old one, so pointers borrowed from it
 * go stale.
 */
#include "devices/ombrel/slot_shared_memory.h"

namespace ombrel {

bool CSlotSharedMemory::Prepare(int slot, int length) {
  if (slot < 0 || slot > kMaxSlot || length < 0 || length > kMaxLength) return false;
  buffer_ = std::make_unique<uint8_t[]>(static_cast<size_t>(length) + kHeaderSize);  // zeroed
  // Slot 7 gives 0xF7.
  buffer_[0] = static_cast<uint8_t>(0xF0 + slot);
  data_ = buffer_.get() + kHeaderSize;
  end_ = data_ + length;
  return true;
}

}  // namespace ombrel

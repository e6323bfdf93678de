// Growable bit set indexed by object number.
#include <cstring>

#include "cos/cos_private.h"

// Keeps one bit per number, the highest bit of a byte first. Test and Set both extend the vector
// with zeros to reach a bit past its end, so even a test can allocate and move the storage.
BoolVector::BoolVector(ASUns32 size) { Resize(size, false); }

BoolVector::~BoolVector() { ASFree(bits_); }

void BoolVector::Resize(ASUns32 size, bool fill) {
  if (size == 0) {
    ASFree(bits_);
    bits_ = nullptr;
    size_ = 0;
    return;
  }
  const ASSize bytes = (static_cast<ASSize>(size) + 7) / 8;
  const ASUns8 fillByte = fill ? 0xFF : 0x00;
  if (size_ == 0) {
    ASFree(bits_);
    bits_ = static_cast<ASUns8*>(ASMallocOrRaise(bytes));
    std::memset(bits_, fillByte, bytes);
    size_ = size;
    return;
  }
  if (size == size_) return;
  const ASSize oldBytes = (static_cast<ASSize>(size_) + 7) / 8;
  bits_ = static_cast<ASUns8*>(ASReallocOrRaise(bits_, bytes));
  if (bytes > oldBytes) std::memset(bits_ + oldBytes, fillByte, bytes - oldBytes);
  // Bits after the old last bit within its byte take the fill too.
  const ASUns32 used = size_ % 8;
  // Going from 10 bits to 16, used is 2 and tail 0x3F, so the two live bits stay and six are
  // filled; this also overwrites bits left behind by an earlier shrink.
  if (used != 0 && size > size_) {
    const ASUns8 tail = static_cast<ASUns8>(0xFF >> used);
    ASUns8& last = bits_[oldBytes - 1];
    last = fill ? static_cast<ASUns8>(last | tail) : static_cast<ASUns8>(last & ~tail);
  }
  size_ = size;
}

bool BoolVector::Test(ASUns32 bit) {
  if (bit >= size_) {
    // For this number bit + 1 would wrap to 0, and Resize would free the storage read below.
    if (bit == UINT32_MAX) ASRaise(kASErrNoMemory);
    Resize(bit + 1, false);
  }
  return (bits_[bit / 8] & (0x80 >> (bit % 8))) != 0;
}

void BoolVector::Set(ASUns32 bit, bool on) {
  Test(bit);
  if (on)
    bits_[bit / 8] |= static_cast<ASUns8>(0x80 >> (bit % 8));
  else
    bits_[bit / 8] &= static_cast<ASUns8>(~(0x80 >> (bit % 8)));
}

// Output collected in memory and input read from bytes the stream owns: the small buffers that
// savers encode into before the bytes become a stream's data.
#pragma once

#include "cos/cos_private.h"

class CosMemOStm : public ASOStmRec {
 public:
  CosMemOStm() : ASOStmRec(4096) {}
  int FlushByte(int byte) override {
    Drain();
    *ptr++ = static_cast<uint8_t>(byte);
    --cnt;
    return byte & 0xFF;
  }
  ASIOStm Flush() override {
    Drain();
    return Self();
  }
  // Moves the buffered bytes into `bytes`.
  void Drain() {
    const int32_t n = bufferSize - cnt;
    bytes.insert(bytes.end(), buffer, buffer + n);
    position += n;
    ptr = base;
    cnt = bufferSize;
  }
  AS_vector<ASUns8> bytes;
};

// Holds the bytes ahead of the reader that points into them.
struct CosOwnedBytes {
  explicit CosOwnedBytes(AS_vector<ASUns8>&& data) : owned(std::move(data)) {}
  AS_vector<ASUns8> owned;
};

class CosOwnedMemRdStm : private CosOwnedBytes, public ASIOMemRdStm {
 public:
  explicit CosOwnedMemRdStm(AS_vector<ASUns8>&& data)
      : CosOwnedBytes(std::move(data)),
        ASIOMemRdStm(owned.data(), static_cast<int32_t>(owned.size())) {}
};

// An output stream that collects its bytes in memory, for tests of the writers.
#pragma once

#include <string>

#include "support/streams/as_stm_class.h"

class MemOStm : public ASOStmRec {
 public:
  MemOStm() : ASOStmRec(64) {}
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
  void Drain() {
    const int32_t n = bufferSize - cnt;
    text.append(reinterpret_cast<const char*>(buffer), static_cast<size_t>(n));
    position += n;
    ptr = base;
    cnt = bufferSize;
  }
  std::string text;
};

// An output stream that collects its bytes in memory as text, for tests of the writers.
#pragma once

#include <string>

#include "cos/cos_mem_streams.h"

class MemOStm : public CosMemOStm {
 public:
  void Drain() {
    CosMemOStm::Drain();
    text.assign(bytes.begin(), bytes.end());
  }
  std::string text;
};

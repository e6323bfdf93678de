// A stand-in for the JBIG2 encoder in this test binary: it records what the encode filter hands
// over and answers the bytes a test gives it (null when it gives none).
#pragma once

#include <cstdint>
#include <vector>

#include "support/streams/as_filter_dct.h"

struct JBIG2FakeEncoder {
  bool armed = false;  // false: answers null
  bool real = false;   // hands the rows to the real encoder instead
  std::vector<uint8_t> answer;
  // What the last call received.
  int calls = 0;
  std::vector<uint8_t> rows;
  JBIG2EncodeParams params{};
};
JBIG2FakeEncoder& JBIG2Fake();

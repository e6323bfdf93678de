// RunLength decoding of any input; whatever decodes re-encodes and decodes to the same bytes.
#include "fuzz/harness.h"
#include "support/streams/as_filter_runlength.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzSetUp();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte also picks the encoder's break interval.
  const ASRunLengthEncodeParams params{0, data[0] & 0x1F};
  FuzzRoundTrip(
      data, size, [](ASStm s) { return RunLengthDecodeFilterOpen(s, nullptr, nullptr, nullptr); },
      false, [&](ASStm s) { return RunLengthEncodeFilterOpen(s, &params, nullptr, nullptr); });
  return 0;
}

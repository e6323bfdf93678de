// ASCII85 decoding of any input; whatever decodes re-encodes and decodes to the same bytes.
#include "fuzz/harness.h"
#include "support/streams/as_filter_ascii85.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzSetUp();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzRoundTrip(
      data, size, [](ASStm s) { return ASCII85DecodeFilterOpen(s, nullptr, nullptr, nullptr); },
      false, [](ASStm s) { return ASCII85EncodeFilterOpen(s, nullptr, nullptr, nullptr); });
  return 0;
}

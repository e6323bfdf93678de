// ASCIIHex decoding of any input; whatever decodes re-encodes and decodes to the same bytes.
#include "fuzz/harness.h"
#include "support/streams/as_filter_asciihex.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzSetUp();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The decoder owns its source.
  FuzzRoundTrip(
      data, size, [](ASStm s) { return ASCIIHexDecodeFilterOpen(s, nullptr, nullptr, nullptr); },
      true, [](ASStm s) { return ASCIIHexEncodeFilterOpen(s, nullptr, nullptr, nullptr); });
  return 0;
}

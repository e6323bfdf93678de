// Flate decoding of any input, through any predictor the first byte picks; whatever decodes
// re-encodes and decodes to the same bytes.
#include "fuzz/harness.h"
#include "support/streams/as_filter_flate.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzSetUp();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static const int32_t kPredictors[8] = {1, 2, 10, 11, 12, 13, 14, 15};
  static const int32_t kBits[5] = {1, 2, 4, 8, 16};
  const uint8_t b = data[0];
  const ASFlateParams params{
      0,
      {kPredictors[b & 7], 1 + b % 13, 1 + ((b >> 3) & 3), kBits[(b >> 5) % 5]},
      nullptr,
      b % 11 - 1};
  FuzzRoundTrip(
      data, size, [&](ASStm s) { return FlateDecodeFilterOpen(s, &params, nullptr, nullptr); },
      false, [&](ASStm s) { return FlateEncodeFilterOpen(s, &params, nullptr, nullptr); });
  return 0;
}

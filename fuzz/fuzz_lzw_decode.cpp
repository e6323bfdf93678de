// LZW decoding of any input, in the variant the first byte picks; whatever decodes re-encodes
// and decodes to the same bytes.
#include "fuzz/harness.h"
#include "support/streams/as_filter_lzw.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzSetUp();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t b = data[0];
  // Mostly the PDF form; now and then low-bit-first codes, small symbols or a PNG predictor
  // (not both: predicted bytes need all eight bits).
  const bool variant = (b & 0x60) == 0x60;
  const bool small = variant && (b & 4);
  const ASLZWParams params{0,
                           {variant && !small && (b & 8) ? 12 : 1, 1 + b % 7, 1, 8},
                           nullptr,
                           static_cast<uint16_t>((b >> 4) & 1),
                           static_cast<uint16_t>(variant && (b & 2)),
                           small ? 4 : 8,
                           static_cast<uint16_t>(variant && (b & 1)),
                           nullptr};
  FuzzRoundTrip(
      data, size, [&](ASStm s) { return LZWDecodeFilterOpen(s, &params, nullptr, nullptr); }, false,
      [&](ASStm s) { return LZWEncodeFilterOpen(s, &params, nullptr, nullptr); });
  return 0;
}

// Fax decoding of any input, with the parameters the first byte picks; whatever decodes
// re-encodes and decodes to the same rows.
#include <string>

#include "fuzz/harness.h"
#include "support/streams/as_filter_ccitt.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzSetUp();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t b = data[0];
  static const int32_t kK[4] = {0, 0, 2, -1};
  static const int32_t kColumns[4] = {1728, 8, 37, 64};
  ASCCITTParams params{};
  params.k = kK[(b >> 2) & 3];
  params.columns = kColumns[(b >> 4) & 3];
  params.endOfLine = (b >> 6) & 1;
  params.encodedByteAlign = b & 1;
  params.blackIs1 = (b >> 1) & 1;
  params.endOfBlock = 1;
  params.damagedRowsBeforeError = (b & 0x82) == 0x82 ? 1 : 0;
  params.uncompressed = 1;
  const FuzzOpen decoder = [&](ASStm s) {
    return CCITTFaxDecodeFilterOpen(s, &params, nullptr, nullptr);
  };
  const std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::string rows = FuzzDecode(decoder, false, input, b);
  FuzzCheck(rows.size() % ((params.columns + 7) / 8) == 0, "whole rows");

  // Coding can take several bits per pixel, more than the shared sink allows.
  const std::string coded =
      FuzzEncode([&](ASStm s) { return CCITTFaxEncodeFilterOpen(s, &params, nullptr, nullptr); },
                 rows, FuzzEncodeMode(data, size), 12);
  FuzzCheck(FuzzDecode(decoder, false, coded, static_cast<uint8_t>(b / 3)) == rows, "round trip");
  return 0;
}

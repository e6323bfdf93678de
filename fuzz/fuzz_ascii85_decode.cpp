// ASCII85 decoding of any input; whatever decodes re-encodes and decodes to the same bytes.
#include <string>

#include "fuzz/harness.h"
#include "support/streams/as_filter_ascii85.h"
#include "support/streams/as_stm_mem.h"

namespace {

std::string Run(ASStm (*open)(ASStm), std::string input, uint8_t mode) {
  ASStm src = ASStmOpenOnMemory(input.data(), static_cast<int32_t>(input.size()), 1);
  ASStm dec = open(src);
  std::string out = FuzzDrain(dec, mode);
  ASStmClose(dec);
  ASStmClose(src);
  return out;
}

ASStm OpenDecoder(ASStm s) { return ASCII85DecodeFilterOpen(s, nullptr, nullptr, nullptr); }

std::string Encode(const std::string& data) {
  std::string out(data.size() * 2 + 64, '\0');
  ASStm sink = ASStmOpenOnMemory(out.data(), static_cast<int32_t>(out.size()), 0);
  ASStm enc = ASCII85EncodeFilterOpen(sink, nullptr, nullptr, nullptr);
  ASStmWrite(data.data(), 1, static_cast<uint32_t>(data.size()), enc);
  FuzzCheck(ASStmClose(enc) == 0, "encoding succeeds");
  out.resize(static_cast<size_t>(ASStmTell(sink)));
  ASStmClose(sink);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzSetUp();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::string decoded = Run(OpenDecoder, input, data[0]);
  FuzzCheck(Run(OpenDecoder, Encode(decoded), data[0] / 3) == decoded, "round trip");
  return 0;
}

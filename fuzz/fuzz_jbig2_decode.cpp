// JBIG2 decoding of any input: the first byte sets where the rest splits into globals and page
// data. Every input decodes to a page or to -1, and a page has its rows and the spare byte; the
// decode filter, with the globals as a stream, delivers exactly those rows (or nothing).
#include <cstring>
#include <string>

#include "fuzz/harness.h"
#include "images/jbig2/jbig2_codec.h"
#include "support/streams/as_filter_dct.h"
#include "support/streams/as_stm_mem.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzSetUp();
  // Damaged sizes may ask for large bitmaps: keep them small enough to decode quickly (each
  // input is decoded twice, directly and through the filter).
  JBIG2SetBlockLimit(uint64_t(1) << 19);
  JBIG2FiltersInstall();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t rest = size - 1;
  const size_t split = rest * data[0] / 255;
  // Copies, so that the sanitizer sees every read past either range.
  uint8_t* globals = split ? new uint8_t[split] : nullptr;
  uint8_t* page = new uint8_t[rest - split + 1];
  if (split) std::memcpy(globals, data + 1, split);
  std::memcpy(page, data + 1 + split, rest - split);
  uint8_t* rows = nullptr;
  uint32_t width = 0, height = 0;
  JBIG2Segment** kept = nullptr;
  uint32_t keptCount = 0;
  const int32_t result = JBIG2DecodeToBitmap(globals, static_cast<uint32_t>(split), page,
                                             static_cast<uint32_t>(rest - split), &rows, &width,
                                             &height, &kept, &keptCount);
  FuzzCheck(result == 0 || result == -1, "result 0 or -1");
  FuzzCheck((result == 0) == (rows != nullptr), "rows exactly on success");
  std::string expect;
  if (rows) {
    const uint64_t bytes = uint64_t((width + 7) / 8) * height;
    uint32_t sum = 0;
    for (uint64_t i = 0; i <= bytes; ++i) sum += rows[i];
    FuzzCheck(sum <= 255 * (bytes + 1), "rows readable");
    expect.assign(reinterpret_cast<const char*>(rows), bytes);
    JBIG2Free(rows);
  }
  JBIG2SegmentArrayFree(kept, keptCount);
  const auto open = [&](ASStm source) {
    JBIG2DecodeParams params{1, nullptr, static_cast<uint32_t>(data[0] & 1 ? 0 : rest - split)};
    if (split) params.globals = ASStmOpenOnMemory(globals, static_cast<int32_t>(split), 1);
    ASStm filter = JBIG2DecodeFilterOpen(source, &params, nullptr, nullptr);
    if (!filter && params.globals) ASStmClose(params.globals);
    return filter;
  };
  const std::string got = FuzzDecode(
      open, true, std::string(reinterpret_cast<const char*>(page), rest - split), data[0]);
  FuzzCheck(got == expect, "the filter delivers the decoded rows");
  delete[] globals;
  delete[] page;
  return 0;
}

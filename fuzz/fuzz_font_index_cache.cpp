// The font index cache's reader over any bytes: it never reads outside its buffers, and a cache
// that reads back writes a text that reads back to the same text.
#include <string>

#include "frame/binder/tessel_binding.h"
#include "fuzz/harness.h"
#include "platform/tessel/tessel.h"
#include "support/fontcache/font_index_cache.h"
#include "support/streams/as_stm_adaptor.h"
#include "support/streams/as_stm_proc.h"
#include "testing/string_sink.h"

namespace {

// Puts each input through a round trip: Read fills a cache from the bytes, Write turns it into
// text, and a second cache is read from that text and written again. The two written texts are
// compared with each other, not with the input, which may be spelled differently. The binder is
// started and bound once, before the first input is read.
void SetUp() {
  FuzzSetUp();
  FuzzCheck(TesselStart(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 1,
                        1) != nullptr,
            "binder start");
  FuzzCheck(TesselBindStart(&TesselGetProcAddress), "binder bind");
}

bool Read(FontIndexCache& cache, const std::string& text) {
  ASStm stm = ASMemStmOpenRead(text.data(), static_cast<int32_t>(text.size()));
  FuzzCheck(stm != nullptr, "read stream");
  const bool ok = FontIndexCacheRead(cache, stm);
  ASStmClose(stm);
  return ok;
}

std::string Write(const FontIndexCache& cache) {
  std::string out;
  ASStm stm = lark_testing::OpenStringSink(&out);
  FuzzCheck(stm != nullptr, "write stream");
  FontIndexCacheWrite(cache, stm);
  ASStmClose(stm);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool started = (SetUp(), true);
  (void)started;
  if (size > (1 << 16)) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);
  // An error raised inside ends this input quietly, as the returned code is not looked at.
  ASCatchToCode([&] {
    FontIndexCache cache;
    if (!Read(cache, text)) {
      // A refused input must not leave a half-filled cache behind.
      FuzzCheck(cache.blocks.empty() && cache.entries.empty(), "a failed read leaves no index");
      return;
    }
    const std::string written = Write(cache);
    FontIndexCache back;
    FuzzCheck(Read(back, written), "written cache reads back");
    FuzzCheck(Write(back) == written, "written again the same");
  });
  return 0;
}

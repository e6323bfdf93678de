// JPEG 2000 decoding of any input through the decode filter and the built-in procs: the first
// byte picks the resolution level, transparency mode, a byte limit and an unseekable source
// (spooled to a temporary file). Every input decodes to its end or to the error flag, and never
// delivers more than the selected level's rectangle holds.
#include <string>

#include "frame/jpx/jpx_glue.h"
#include "fuzz/harness.h"
#include "support/core/as_errors.h"
#include "support/streams/as_stm_mem.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzSetUp();
  KodrixStart();
  JPXRegisterBuiltInProcs();
  // Decoded tiles are held whole: a small limit keeps damaged sizes quick to refuse.
  JPXSetMemoryLimit(16u << 20);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t mode = data[0];
  std::string file(reinterpret_cast<const char*>(data + 1), size - 1);
  ASStm source = ASStmOpenOnMemory(file.data(), static_cast<int32_t>(file.size()), 1);
  if ((mode & 0x40) != 0) source->flags &= ~kASStmSeekable;
  JPXDecodeParams params{0, (mode & 0x80) != 0 ? static_cast<uint32_t>(file.size() / 2) : 0u};
  ASStm f = JPXDecodeFilterOpen(source, &params, nullptr, nullptr);
  FuzzCheck(f != nullptr, "filter made");
  uint64_t total = 0, limit = UINT64_MAX;
  const ASErrorCode code = ASCatchToCode([&] {
    if (SorvexJPXDecoderState* d = JPXFilterDecoderState(f)) {
      JPXFilterSetResolution(f, mode & 7);
      if ((mode & 8) != 0) JPXFilterUseTransparency(f);
      const int32_t level = d->level;
      const int32_t* r = d->resolutions[level];
      const uint64_t bits = d->transparencyMode ? 8 : d->outputBits;
      const uint64_t comps = d->transparencyMode ? 1 : d->colorComponents;
      limit = (bits * comps * uint64_t(r[2] - r[0]) + 7) / 8 * uint64_t(r[3] - r[1]);
    }
    uint8_t buffer[4096];
    for (uint32_t n; (n = ASStmRead(buffer, 1, sizeof buffer, f)) > 0;) total += n;
  });
  FuzzCheck(code == 0, "a memory source never waits");
  FuzzCheck(total <= limit, "no more than the level's rectangle");
  ASStmClose(f);
  ASStmClose(source);
  return 0;
}

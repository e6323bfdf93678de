// The DCT encode filter over parameters and pixels taken from the input: size, colours,
// sampling, method, script, quality, blending, restarts. Encoding either refuses at the open or
// writes a file that our decoder reads back to the declared size, in one write or in pieces
// with flushes between them.
#include <cmath>
#include <cstring>

#include "fuzz/harness.h"
#include "images/jpeg/dct_codec.h"
#include "support/core/as_errors.h"
#include "support/streams/as_stm_mem.h"
#include "support/streams/as_stm_proc.h"
#include "testing/string_sink.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzSetUp();
  DCTFiltersInstall();
  DCTSetWorkLimit(16u << 20);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Bytes 0 to 12 choose the parameters and pixels start at byte 16, so at least 17 bytes are
  // needed; with exactly 16, the modulus size - 16 below would be zero.
  if (size <= 16) return 0;
  DCTEncodeParams p{};
  p.columns = static_cast<uint16_t>(1 + data[0] % 70);
  p.rows = static_cast<uint16_t>(1 + data[1] % 70);
  p.colors = static_cast<uint8_t>(1 + data[2] % 4);
  p.colorTransform = static_cast<uint8_t>(data[3] % 4);
  p.method = static_cast<uint8_t>(data[4] % 4);
  p.script = static_cast<uint16_t>(data[5] % 6);
  for (int i = 0; i < 4; ++i) {
    // The low three bits give the horizontal factor and the top three the vertical, so 0x42 gives
    // 2 and 2. Both range from 0 to 7, so factors outside JPEG's 1 to 4 reach the encoder too.
    p.hSamples[i] = static_cast<uint8_t>(data[6 + i] & 7);
    p.vSamples[i] = static_cast<uint8_t>(data[6 + i] >> 5);
  }
  // 255 stands for NaN; other bytes give 0 to 6.35.
  p.qFactor = data[10] == 255 ? std::nanf("") : static_cast<float>(data[10]) / 40.0f;
  p.blend = static_cast<uint8_t>(data[11] % 3);
  p.noRestart = data[12] & 1;
  p.makerMarker = (data[12] >> 1) & 1;
  p.jfif = (data[12] >> 2) & 1;
  // Bits 3 to 7 feed this choice, so bit 7 also counts here besides picking piecewise writing:
  // 0x88 gives 17 % 3 = 2, with pieces on.
  p.optimize = static_cast<uint16_t>((data[12] >> 3) % 3);
  const bool pieces = (data[12] & 0x80) != 0;
  const size_t rowBytes = size_t{p.columns} * p.colors;
  std::string pixels(rowBytes * p.rows, '\0');
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<char>(data[16 + i % (size - 16)]);
  std::string out;
  ASStm target = lark_testing::OpenStringSink(&out);
  ASStm f = nullptr;
  const ASErrorCode raised =
      ASCatchToCode([&] { f = DCTEncodeFilterOpen(target, &p, nullptr, nullptr); });
  FuzzCheck(raised == 0, "the default error proc raises nothing");
  // A null filter means the parameters were refused, which is an accepted outcome; only the target
  // is then left to close.
  if (f != nullptr) {
    uint32_t written = 0;
    if (pieces) {
      // Pieces of 37 bytes mostly end inside a row, so flushes also come mid-row; 210 bytes go as
      // five full pieces and one of 25.
      for (size_t at = 0; at < pixels.size(); at += 37) {
        const uint32_t n = static_cast<uint32_t>(std::min<size_t>(37, pixels.size() - at));
        written += ASStmWrite(pixels.data() + at, 1, n, f);
        FuzzCheck(ASStmFlush(f) == 0, "flushes between rows");
      }
    } else {
      written = ASStmWrite(pixels.data(), 1, static_cast<uint32_t>(pixels.size()), f);
    }
    FuzzCheck(written == pixels.size(), "every pixel taken");
    FuzzCheck(ASStmClose(f) == 0, "close after the last row");
    FuzzCheck(ASStmFlush(target) == 0, "the sink takes every byte");
    ASStm again = ASStmOpenOnMemory(out.data(), static_cast<int32_t>(out.size()), 1);
    DCTImageInfo info{};
    ASStm d = DCTDecodeFilterOpen(again, nullptr, &info, nullptr, nullptr);
    FuzzCheck(d != nullptr, "the result opens");
    FuzzCheck(info.columns == p.columns && info.rows == p.rows && info.colors == p.colors,
              "the declared size");
    // The caption is the caller's to free, through the default allocator.
    if (info.caption != nullptr) ASStmGetDefaultAllocator()->procs->free(
        ASStmGetDefaultAllocator(), info.caption);
    std::string rows(rowBytes, '\0');
    uint64_t total = 0;
    for (;;) {
      const uint32_t n = ASStmRead(rows.data(), 1, static_cast<uint32_t>(rows.size()), d);
      total += n;
      // A full last row needs one more read, returning 0, to end the loop. An error also reads
      // short, hence the flag check below.
      if (n < rows.size()) break;
    }
    // Only the byte count is compared, as DCT coding is lossy.
    FuzzCheck((d->flags & kASStmError) == 0 && total == pixels.size(), "the result decodes");
    // The decoder goes before the memory stream it reads from.
    ASStmClose(d);
    ASStmClose(again);
  }
  ASStmClose(target);
  return 0;
}

// JBIG2 encoding of a 300 dpi text page (2550 x 3300, drawn by Ghostscript): lossless generic
// coding (MPixel/s) and symbol mode (large areas, extraction and matching at quality 5,
// dictionary and text region), against `tiffcp -c g4` of the same page (wall time of the
// program, manual time). Each reports its output bytes as the counter "bytes".
#include <benchmark/benchmark.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench/filter_bench_util.h"
#include "images/jbig2/jbig2_encode_private.h"
#include "images/jbig2/jbig2_encoder_driver.h"
#include "support/core/as_memory.h"
#include "support/streams/as_filter_dct.h"

namespace {

// Draws a page of text once and measures how fast, and to how many bytes, different coders pack
// it. Page runs Ghostscript twice, for a raw bitmap that the in-process encoders read and for a
// TIFF that tiffcp reads, and keeps the result for the whole process. Empty rows are the one sign
// of failure, and the benchmarks test for it before doing any work. GenericEncode and
// SymbolModePage drive the encoder's inner steps by hand, in the order those steps depend on,
// while EncodeEntry goes through the single public call.
struct TextPage {
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> rows;  // 1 = black
  std::string tiff;           // the same page as an uncompressed-ish TIFF (PackBits)
};

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

const TextPage& Page() {
  static const TextPage page = [] {
    TextPage p;
    std::string ps = "%!PS\n/Times-Roman findfont 11 scalefont setfont\n";
    const char* words[] = {"The",  "quick", "brown", "fox",     "jumps",  "over", "lazy",
                           "dog,", "while", "eight", "symbols", "match.", "Page", "0123456789"};
    for (int line = 0; line < 58; ++line) {
      ps += "72 " + std::to_string(740 - line * 12) + " moveto (";
      // The index steps by 3 through 14 words, so no word repeats within a line, and 7 per line
      // makes just two different lines that alternate: even ones begin "The fox lazy", odd ones
      // "dog, symbols". The page is therefore full of recurring glyph shapes, which is the case
      // symbol coding gains from.
      for (int w = 0; w < 13; ++w) ps += std::string(words[(line * 7 + w * 3) % 14]) + " ";
      ps += ") show\n";
    }
    ps += "showpage\n";
    const std::string source = filter_bench::WriteTemp("jbig2_encode_text.ps", ps);
    const std::string pbm = "/tmp/lark_filter_bench_jbig2_encode_text.pbm";
    p.tiff = "/tmp/lark_filter_bench_jbig2_encode_text.tif";
    const std::string gs =
        "gs -q -dSAFER -dBATCH -dNOPAUSE -sPAPERSIZE=letter -dFIXEDMEDIA -r300 ";
    // If either rendering fails the page is returned with empty rows, even though the TIFF's name
    // is already set.
    if (std::system((gs + "-sDEVICE=pbmraw -o " + pbm + " " + source + " >/dev/null 2>&1").c_str()) !=
            0 ||
        std::system((gs + "-sDEVICE=tiffpack -o " + p.tiff + " " + source + " >/dev/null 2>&1")
                        .c_str()) != 0)
      return p;
    const std::string data = ReadAll(pbm);
    // Header tokens of a raw PBM, with comment lines between them.
    size_t at = 0;
    // Returns the next header word, or an empty string at the end of the data. The loop goes round
    // again after a comment line, since more white space or another comment may follow it.
    auto token = [&] {
      for (;;) {
        while (at < data.size() && std::isspace(static_cast<unsigned char>(data[at]))) ++at;
        if (at >= data.size() || data[at] != '#') break;
        while (at < data.size() && data[at] != '\n') ++at;
      }
      const size_t start = at;
      while (at < data.size() && !std::isspace(static_cast<unsigned char>(data[at]))) ++at;
      return data.substr(start, at - start);
    };
    if (token() != "P4") return p;
    const unsigned long w = std::strtoul(token().c_str(), nullptr, 10);
    const unsigned long h = std::strtoul(token().c_str(), nullptr, 10);
    // Only the single white-space byte after the height is skipped. Calling the tokenizer's
    // skipping again would eat pixel bytes that happen to equal a white-space code.
    ++at;
    // Rows are padded to whole bytes: 2550 pixels take 319 bytes, so 3300 rows take 1,052,700. A
    // shorter file is rejected before the size fields are set, so width and height stay 0 whenever
    // rows is empty.
    const size_t bytes = size_t((w + 7) / 8) * h;
    if (w == 0 || h == 0 || data.size() < at + bytes) return p;
    p.width = uint32_t(w);
    p.height = uint32_t(h);
    p.rows.assign(data.begin() + long(at), data.begin() + long(at + bytes));
    return p;
  }();
  return page;
}

void GenericEncode(benchmark::State& state) {
  filter_bench::SetUpThread();
  const TextPage& p = Page();
  if (p.rows.empty()) {
    state.SkipWithError("Ghostscript could not draw the page");
    return;
  }
  int32_t code = 0;
  JBIG2Bitmap* bitmap = JBIG2BitmapNew(p.width, p.height, 0, &code);
  const uint32_t rowBytes = (p.width + 7) / 8;
  // Copied row by row because the bitmap has its own stride, which need not equal the 319 packed
  // bytes.
  for (uint32_t y = 0; y < p.height; ++y)
    std::memcpy(bitmap->rows + int64_t(y) * bitmap->stride, &p.rows[size_t(y) * rowBytes], rowBytes);
  int32_t length = 0;
  for (auto _ : state) {
    JBIG2ByteBuffer out{};
    JBIG2ByteBufferInit(&out, 5000);
    // The buffer holds one byte before the encoder is started on it, since an MQ coder looks at
    // the last byte written when it puts out the next one.
    JBIG2ByteBufferPutByte(&out, 0);
    JBIG2MQEncoder e{};
    JBIG2MQEncoderStart(&e, &out);
    JBIG2ContextTableCreate(&e, 16);
    code = JBIG2GenericEncode(&e, p.height, p.width, bitmap);
    // The coder still holds bits after the last pixel, so the length is only complete after the
    // flush.
    if (code == 0) code = JBIG2MQFlush(&e);
    JBIG2ContextTableFree(&e);
    // The length is saved before the buffer goes, and the error is looked at after the clean-up,
    // so a failed pass releases its memory too.
    length = out.length;
    JBIG2ByteBufferFree(&out);
    if (code != 0) {
      state.SkipWithError("coding failed");
      break;
    }
  }
  JBIG2BitmapDelete(bitmap);
  state.counters["bytes"] = length;
  // The value is the work of one pass, 8.415 for 2550 x 3300 pixels. The flag multiplies it by the
  // iteration count and divides by the time.
  state.counters["MPixel/s"] = benchmark::Counter(double(p.width) * p.height / 1e6,
                                                  benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(GenericEncode)->Unit(benchmark::kMillisecond);

// Large areas, symbols, dictionary and text region of one page; the bytes written, or -1.
int64_t SymbolModePage(const TextPage& p) {
  JBIG2PackedBitmap page{};
  if (JBIG2PackedBitmapInit(&page, p.width, p.height) != 0) return -1;
  // One copy does for the whole page only as long as the packed bitmap uses rows of (width + 7) /
  // 8 bytes with no extra padding, as p.rows does.
  std::memcpy(page.data, p.rows.data(), p.rows.size());
  // The structures start zeroed because the frees at the end run for all of them, including those
  // whose initialisation was skipped after an earlier error.
  JBIG2SymbolStore store{};
  JBIG2InstanceList list{};
  JBIG2AreaDetector detector{};
  JBIG2MatchThresholds t{};
  JBIG2ByteBuffer out{};
  JBIG2InstanceListInit(&list);
  JBIG2MatchThresholdsSet(&t, 5);
  int32_t code = JBIG2SymbolStoreInit(&store, 500);
  if (code == 0) code = JBIG2ByteBufferInit(&out, 5000);
  if (code == 0) code = JBIG2AreaDetectorInit(&detector, &page, true);
  if (code == 0) code = JBIG2FindLargeAreas(&detector, true, &store, &list);
  // Symbols are extracted from the detector's residue, so the search for large areas has to run
  // first. Both steps add to the same store and list.
  if (code == 0) code = JBIG2ExtractSymbols(&detector.residue, &t, &store, &list);
  if (code == 0) {
    int32_t* map = JBIG2SymbolStoreSortNew(&store, 0);
    if (map) {
      // Sorting changes the order of the symbols, so the instances are renumbered through the
      // returned map before anything is written. Without this the text region would point at the
      // wrong dictionary entries.
      JBIG2InstanceListRemap(&list, map, 0);
      JBIG2Free(map);
    } else {
      code = 3;
    }
  }
  if (code == 0) code = JBIG2SymbolDictWriteData(&out, &store, 0);
  if (code == 0) code = JBIG2TextRegionWriteData(&out, &list, &store, &page);
  // The loop condition tests the code as well, so writing stops at the first area that fails. The
  // areas belong to the detector, which is why it is freed only afterwards.
  for (int32_t i = 0; i < detector.areaCount && code == 0; ++i)
    code = JBIG2HalftoneRegionWriteData(&out, &detector.areas[i]);
  const int64_t bytes = code == 0 ? out.length : -1;
  JBIG2ByteBufferFree(&out);
  JBIG2AreaDetectorFree(&detector);
  JBIG2InstanceListFree(&list);
  JBIG2SymbolStoreFree(&store);
  JBIG2PackedBitmapFree(&page);
  return bytes;
}

void SymbolMode(benchmark::State& state) {
  filter_bench::SetUpThread();
  const TextPage& p = Page();
  if (p.rows.empty()) {
    state.SkipWithError("Ghostscript could not draw the page");
    return;
  }
  int64_t bytes = 0;
  for (auto _ : state) {
    bytes = SymbolModePage(p);
    if (bytes < 0) {
      state.SkipWithError("coding failed");
      break;
    }
  }
  state.counters["bytes"] = double(bytes);
}
BENCHMARK(SymbolMode)->Unit(benchmark::kMillisecond);

// The encode filter's whole entry, one page a call (pages/s), at the quality given.
void EncodeEntry(benchmark::State& state) {
  filter_bench::SetUpThread();
  const TextPage& p = Page();
  if (p.rows.empty()) {
    state.SkipWithError("Ghostscript could not draw the page");
    return;
  }
  JBIG2EncodeParams params{};
  params.Width = p.width;
  params.Height = p.height;
  params.JB2Quality = static_cast<uint8_t>(state.range(0));
  params.InvertImage = 1;
  uint32_t length = 0;
  for (auto _ : state) {
    uint8_t* coded = JBIG2EncodeRows(p.rows.data(), &params, &length);
    if (!coded) {
      state.SkipWithError("coding failed");
      break;
    }
    // The coded data is a fresh buffer owned by the caller, so it is released on each pass. Only
    // its length is kept for the counter.
    ASFree(coded);
  }
  state.counters["bytes"] = double(length);
  state.counters["pages/s"] = benchmark::Counter(1, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(EncodeEntry)->Arg(10)->Arg(5)->Unit(benchmark::kMillisecond);

void TiffcpG4(benchmark::State& state) {
  const TextPage& p = Page();
  if (p.rows.empty()) {
    state.SkipWithError("Ghostscript could not draw the page");
    return;
  }
  const std::string target = "/tmp/lark_filter_bench_jbig2_encode_g4.tif";
  const std::string cmd = "tiffcp -c g4 " + p.tiff + " " + target + " >/dev/null 2>&1";
  for (auto _ : state) {
    // The old output is removed before the clock starts, so each run creates its file anew and the
    // deletion is not timed.
    std::filesystem::remove(target);
    const auto start = std::chrono::steady_clock::now();
    if (std::system(cmd.c_str()) != 0) {
      state.SkipWithError("tiffcp failed (libtiff-tools)");
      break;
    }
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  // With an error code passed in, asking for the size of a file that was never written does not
  // throw.
  std::error_code error;
  state.counters["bytes"] = double(std::filesystem::file_size(target, error));
}
BENCHMARK(TiffcpG4)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

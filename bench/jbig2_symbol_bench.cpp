// JBIG2 symbol and halftone pages through the decode filter against jbig2dec: 5,000 instances of
// 80 glyphs on a 2550 x 3300 page (arithmetic and Huffman text regions) and a 1024 x 1024
// halftone region, from images/jbig2/tests/fixtures/bench.pack (written by make_fixtures.py and
// confirmed there with jbig2dec). Ours reads the rows through the stream library; libjbig2dec
// runs in-process, the jbig2dec program as `jbig2dec -e -o /dev/null` (wall time, manual time).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench/filter_bench_util.h"
#include "images/jbig2/jbig2_codec.h"
#include "support/streams/as_filter_dct.h"
#include "support/streams/as_stm_mem.h"

#ifndef LARK_NO_LIBJBIG2DEC
#include <jbig2.h>
#endif

namespace {

// Loads ready-made JBIG2 pages from a pack and times how long different decoders take to turn each
// into rows of pixels. Pages parses the pack once, and the benchmark argument is an index into the
// result. DecodeThroughFilter and Reference both return the page as a string of packed rows, so
// SamePage can compare them and the two in-process timings do similar work. The comparison runs
// once before the timed loop in Ours, where libjbig2dec is built in, and a mismatch stops that
// benchmark.
struct Page {
  std::string name;
  std::vector<uint8_t> stream;
  uint32_t width = 0, height = 0;
};

uint32_t Le32(const std::vector<uint8_t>& d, size_t at) {
  // The top byte is widened to unsigned first, since as a plain int a value of 0x80 or more would
  // be shifted into the sign bit.
  return d[at] | d[at + 1] << 8 | d[at + 2] << 16 | uint32_t(d[at + 3]) << 24;
}

const std::vector<Page>& Pages() {
  static const std::vector<Page> pages = [] {
    std::ifstream in(std::string(JBIG2_FIXTURES) + "/bench.pack", std::ios::binary);
    const std::vector<uint8_t> d((std::istreambuf_iterator<char>(in)),
                                 std::istreambuf_iterator<char>());
    std::vector<Page> out;
    for (size_t at = 0; at < d.size();) {
      Page p;
      // A record holds a 16-bit name length, the name, a 32-bit stream length and the stream, then
      // width, height, and a last length with that many bytes. Nothing checks these lengths
      // against the file, so the pack has to be complete.
      const size_t n = d[at] | d[at + 1] << 8;
      p.name.assign(reinterpret_cast<const char*>(&d[at + 2]), n);
      at += 2 + n;
      const uint32_t length = Le32(d, at);
      p.stream.assign(d.begin() + at + 4, d.begin() + at + 4 + length);
      at += 4 + length;
      p.width = Le32(d, at);
      p.height = Le32(d, at + 4);
      // Skips width, height, the last length field and the data it counts, which are not used
      // here, to reach the next record.
      at += 12 + Le32(d, at + 8);
      out.push_back(std::move(p));
    }
    return out;
  }();
  return pages;
}

// The page's rows through the decode filter (0 = black).
std::string DecodeThroughFilter(const Page& p) {
  ASStm source = ASStmOpenOnMemory(const_cast<uint8_t*>(p.stream.data()),
                                   static_cast<int32_t>(p.stream.size()), 1);
  const JBIG2DecodeParams params{1, nullptr, static_cast<uint32_t>(p.stream.size())};
  ASStm f = JBIG2DecodeFilterOpen(source, &params, nullptr, nullptr);
  std::string rows(size_t((p.width + 7) / 8) * p.height, '\0');
  // A filter that fails to open counts as zero bytes read. Cutting the string to what was read
  // makes a short decode visible to SamePage as a difference in length.
  const uint32_t n = f ? ASStmRead(rows.data(), 1, static_cast<uint32_t>(rows.size()), f) : 0;
  if (f) ASStmClose(f);
  rows.resize(n);
  return rows;
}

#ifndef LARK_NO_LIBJBIG2DEC
// jbig2dec's page in our polarity, padding bits cleared.
std::string Reference(const Page& p) {
  Jbig2Ctx* ctx = jbig2_ctx_new(nullptr, JBIG2_OPTIONS_EMBEDDED, nullptr, nullptr, nullptr);
  jbig2_data_in(ctx, p.stream.data(), p.stream.size());
  jbig2_complete_page(ctx);
  Jbig2Image* image = jbig2_page_out(ctx);
  std::string rows;
  if (image) {
    const uint32_t rowBytes = (p.width + 7) / 8;
    // Only the bytes that hold pixels are taken from each row, because the library's stride may be
    // longer. The row count comes from the decoded image, so a wrong height also shows up as a
    // different length, and no image at all gives an empty string.
    for (uint32_t y = 0; y < image->height; ++y)
      rows.append(reinterpret_cast<const char*>(image->data) + size_t(y) * image->stride, rowBytes);
    jbig2_release_page(ctx, image);
  }
  jbig2_ctx_free(ctx);
  return rows;
}
#endif

bool SamePage(const Page& p, const std::string& ours, const std::string& theirs) {
  if (ours.size() != theirs.size()) return false;
  const uint32_t rowBytes = (p.width + 7) / 8;
  // Keeps only the real pixels of a row's last byte: a width of 2550 leaves 6, and 0xFF00 >> 6 cut
  // to a byte is 0xFC, the top six bits. A width of 1024 fills its last byte, so the mask is 0xFF.
  const uint8_t mask = p.width % 8 ? static_cast<uint8_t>(0xFF00 >> (p.width % 8)) : 0xFF;
  for (size_t i = 0; i < ours.size(); ++i) {
    const uint8_t m = i % rowBytes == rowBytes - 1 ? mask : 0xFF;
    // Our rows use 0 for black and jbig2dec's use 1, so ours are inverted before the comparison.
    // The mask is applied to both sides, and padding bits cannot cause a mismatch.
    if ((static_cast<uint8_t>(~ours[i]) & m) != (static_cast<uint8_t>(theirs[i]) & m)) return false;
  }
  return true;
}

void Ours(benchmark::State& state) {
  filter_bench::SetUpThread();
  JBIG2FiltersInstall();
  const Page& p = Pages()[state.range(0)];
  state.SetLabel(p.name);
#ifndef LARK_NO_LIBJBIG2DEC
  if (!SamePage(p, DecodeThroughFilter(p), Reference(p))) {
    state.SkipWithError("the page differs from jbig2dec's");
    return;
  }
#endif
  // Opening the filter, reading all rows and closing it are all inside the timed part.
  for (auto _ : state) benchmark::DoNotOptimize(DecodeThroughFilter(p));
  state.SetBytesProcessed(int64_t(state.iterations()) * (p.width + 7) / 8 * p.height);
}
// The range needs at least three records in the pack, as the index is not checked.
BENCHMARK(Ours)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

#ifndef LARK_NO_LIBJBIG2DEC
void LibJbig2dec(benchmark::State& state) {
  const Page& p = Pages()[state.range(0)];
  state.SetLabel(p.name);
  // The time includes copying the rows into a string, as the filter's side also ends with a string
  // of rows.
  for (auto _ : state) benchmark::DoNotOptimize(Reference(p));
  state.SetBytesProcessed(int64_t(state.iterations()) * (p.width + 7) / 8 * p.height);
}
BENCHMARK(LibJbig2dec)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
#endif

void Jbig2decProgram(benchmark::State& state) {
  const Page& p = Pages()[state.range(0)];
  state.SetLabel(p.name);
  // The page's name is part of the file name, so the inputs of the three runs do not overwrite
  // each other.
  const std::string path = filter_bench::WriteTemp("jbig2_symbol_" + p.name + ".jb2",
                                                   std::string(p.stream.begin(), p.stream.end()));
  const std::string cmd = "jbig2dec -e -o /dev/null " + path + " >/dev/null 2>&1";
  filter_bench::TimeCommand(state, cmd, "jbig2dec failed");
}
BENCHMARK(Jbig2decProgram)->DenseRange(0, 2)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

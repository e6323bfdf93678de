// JBIG2 page decoding against jbig2dec: a 300 dpi text page rendered by Ghostscript (2550 x 3300),
// coded as one generic region (template 0, nominal adaptive pixels) and as MMR, decoded by
// JBIG2DecodeToBitmap, by libjbig2dec in-process and by the jbig2dec program (wall time of one
// run, manual time).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench/filter_bench_util.h"
#include "images/jbig2/jbig2_codec.h"
#include "images/jbig2/tests/jbig2_mq_test_encoder.h"
#include "support/streams/as_filter_ccitt.h"
#include "support/streams/as_stm_mem.h"

#ifndef LARK_NO_LIBJBIG2DEC
#include <jbig2.h>
#endif

namespace {

// Builds one page of packed pixels, codes it into two small JBIG2 streams and times three decoders
// on the same bytes. The page, the arithmetic-coded stream and the MMR stream are function-local
// statics, made on first use and then shared, so later callers get the same data. Input picks the
// stream from the benchmark argument before the timed loop starts, which keeps rendering and
// coding out of the measurements. The two in-process decoders report throughput over the decoded
// page size, not the coded size, so the figures for both codings compare directly.
constexpr uint32_t kWidth = 2550, kHeight = 3300, kRowBytes = (kWidth + 7) / 8;

// Packed rows, 1 = black: Ghostscript's rendering of a page of text, or stripes when gs fails.
const std::vector<uint8_t>& Page() {
  static const std::vector<uint8_t> page = [] {
    std::string ps = "/Times-Roman findfont 10 scalefont setfont\n";
    for (int line = 0; line < 62; ++line) {
      ps += "50 " + std::to_string(750 - line * 11.5) +
            " moveto (Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod "
            "tempor incididunt ut labore et dolore magna aliqua. Ut enim ad) show\n";
    }
    ps += "showpage\n";
    const std::string script = filter_bench::WriteTemp("jbig2_page.ps", ps);
    const std::string pbm = "/tmp/lark_filter_bench_jbig2_page.pbm";
    const std::string cmd =
        "gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=pbmraw -r300 -g2550x3300 "
        "-sOutputFile=" +
        pbm + " " + script + " >/dev/null 2>&1";
    std::vector<uint8_t> rows(size_t(kRowBytes) * kHeight, 0);
    if (std::system(cmd.c_str()) == 0) {
      std::ifstream in(pbm, std::ios::binary);
      std::string head;
      // Three white-space separated tokens are read, then exactly one byte is dropped. The pixels
      // start right after that byte, so skipping white space in general could swallow pixel bytes.
      int fields = 0;
      // "P4", width, height, then one white-space byte.
      while (fields < 3 && in >> head) ++fields;
      in.get();
      in.read(reinterpret_cast<char*>(rows.data()), static_cast<std::streamsize>(rows.size()));
    } else {
      // Without Ghostscript the page is 12 marked rows in each 40, one byte wide, and the byte
      // moves right by one per band: rows 0 to 11 mark byte 0, rows 40 to 51 mark byte 1. The
      // decoders still get a valid page, but their times are then not those of text.
      for (uint32_t y = 0; y < kHeight; ++y)
        if (y % 40 < 12) rows[size_t(y) * kRowBytes + (y / 40) % kRowBytes] = 0x5A;
    }
    return rows;
  }();
  return page;
}

// Appends v with the high byte first, the order JBIG2 uses for its integers: 2550 becomes 00 00 09
// F6.
void Put32(std::vector<uint8_t>* b, uint32_t v) {
  for (int i = 3; i >= 0; --i) b->push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Page information, one immediate generic region with the given header and data, end of page.
std::vector<uint8_t> Stream(const std::vector<uint8_t>& header, const std::vector<uint8_t>& data) {
  std::vector<uint8_t> s;
  // Each segment starts with its number, a type byte (48 page information, 38 immediate generic
  // region, 49 end of page), a zero for no referred-to segments, the page number 1 and the data
  // length. The page information is 19 bytes: four 32-bit fields, one flag byte and two striping
  // bytes.
  Put32(&s, 0);
  s.insert(s.end(), {48, 0, 1});
  Put32(&s, 19);
  Put32(&s, kWidth);
  Put32(&s, kHeight);
  Put32(&s, 0);
  Put32(&s, 0);
  s.insert(s.end(), {0, 0, 0});
  Put32(&s, 1);
  s.insert(s.end(), {38, 0, 1});
  // The 17 bytes are the region's own fields written below: width, height, x and y at four bytes
  // each, plus one byte for the combination operator. The length has to change with any field
  // added here, or a decoder will look for the next segment in the wrong place.
  Put32(&s, static_cast<uint32_t>(17 + header.size() + data.size()));
  Put32(&s, kWidth);
  Put32(&s, kHeight);
  Put32(&s, 0);
  Put32(&s, 0);
  s.push_back(0);
  s.insert(s.end(), header.begin(), header.end());
  s.insert(s.end(), data.begin(), data.end());
  Put32(&s, 2);
  s.insert(s.end(), {49, 0, 1, 0, 0, 0, 0});
  return s;
}

const std::vector<uint8_t>& GenericStream() {
  static const std::vector<uint8_t> stream = [] {
    const std::vector<uint8_t>& page = Page();
    // Pixels outside the page read as 0, which the decoder also assumes for neighbours beyond the
    // edge. The leftmost pixel is the top bit: x = 10 is bit 5 of byte 1.
    auto px = [&](int64_t x, int64_t y) -> uint32_t {
      if (x < 0 || y < 0 || x >= kWidth || y >= kHeight) return 0;
      return (page[size_t(y) * kRowBytes + size_t(x / 8)] >> (7 - x % 8)) & 1;
    };
    MQTestEncoder mq;
    for (int64_t y = 0; y < kHeight; ++y) {
      for (int64_t x = 0; x < kWidth; ++x) {
        // The 16 neighbours, all coded before the current pixel, form the context number. Their
        // bit positions must match the decoder's template 0 exactly, since one swapped bit makes
        // the two sides adapt different contexts and the page decodes to noise.
        const uint32_t cx = px(x - 1, y) | px(x - 2, y) << 1 | px(x - 3, y) << 2 |
                            px(x - 4, y) << 3 | px(x + 3, y - 1) << 4 | px(x + 2, y - 1) << 5 |
                            px(x + 1, y - 1) << 6 | px(x, y - 1) << 7 | px(x - 1, y - 1) << 8 |
                            px(x - 2, y - 1) << 9 | px(x - 3, y - 1) << 10 |
                            px(x + 2, y - 2) << 11 | px(x + 1, y - 2) << 12 | px(x, y - 2) << 13 |
                            px(x - 1, y - 2) << 14 | px(x - 2, y - 2) << 15;
        mq.Encode(cx, static_cast<int>(px(x, y)));
      }
    }
    // The flag byte 0 selects arithmetic coding with template 0. The rest are four signed x, y
    // pairs for the adaptive pixels: (3, -1), (-3, -1), (2, -2) and (-2, -2), the same positions
    // that bits 4, 10, 11 and 15 of the context read.
    const std::vector<uint8_t> header = {0x00, 3, 0xFF, 0xFD, 0xFF, 2, 0xFE, 0xFE, 0xFE};
    return Stream(header, mq.Finish());
  }();
  return stream;
}

const std::vector<uint8_t>& MMRStream() {
  static const std::vector<uint8_t> stream = [] {
    // LibJbig2dec does no thread set-up of its own and may be the first to ask for this stream, so
    // the set-up for the stream calls is done here.
    filter_bench::SetUpThread();
    const std::vector<uint8_t>& page = Page();
    std::string data(page.size(), '\0');
    ASStm sink = ASStmOpenOnMemory(data.data(), static_cast<int32_t>(data.size()), 0);
    ASCCITTParams p{};
    p.columns = kWidth;
    // A negative K selects pure two-dimensional Group 4 coding, which is what an MMR region holds.
    p.k = -1;
    p.blackIs1 = 1;
    p.endOfBlock = 1;
    ASStm enc = CCITTFaxEncodeFilterOpen(sink, &p, nullptr, nullptr);
    ASStmWrite(page.data(), 1, static_cast<uint32_t>(page.size()), enc);
    // The encoder is closed before the position of the sink is read, so that its last bits and the
    // end-of-block code are counted. The buffer is then cut from the page size to that length.
    ASStmClose(enc);
    data.resize(static_cast<size_t>(ASStmTell(sink)));
    ASStmClose(sink);
    // Flag byte 1 marks the region as MMR. No adaptive pixel bytes follow it in that case.
    return Stream({0x01}, std::vector<uint8_t>(data.begin(), data.end()));
  }();
  return stream;
}

const std::vector<uint8_t>& Input(int64_t which) {
  return which == 0 ? GenericStream() : MMRStream();
}

void Ours(benchmark::State& state) {
  filter_bench::SetUpThread();
  const std::vector<uint8_t>& in = Input(state.range(0));
  for (auto _ : state) {
    uint8_t* rows = nullptr;
    uint32_t w, h;
    if (JBIG2DecodeToBitmap(nullptr, 0, in.data(), static_cast<uint32_t>(in.size()), &rows, &w, &h,
                            nullptr, nullptr) != 0) {
      state.SkipWithError("decoding failed");
      break;
    }
    // Our rows are 1 for white; the page must be what was coded.
    if (state.iterations() == 0 &&
        rows[size_t(kRowBytes) * 1000 + 40] !=
            static_cast<uint8_t>(~Page()[size_t(kRowBytes) * 1000 + 40])) {
      state.SkipWithError("wrong page");
    }
    // The decoder hands over a new bitmap on each pass, and it is released here also when the
    // comparison above failed.
    JBIG2Free(rows);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kRowBytes * kHeight);
}
BENCHMARK(Ours)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

#ifndef LARK_NO_LIBJBIG2DEC
void LibJbig2dec(benchmark::State& state) {
  const std::vector<uint8_t>& in = Input(state.range(0));
  for (auto _ : state) {
    // The embedded option makes the library expect bare segments without a file header, which is
    // what Stream writes. A new context per pass keeps one decode from reusing the state of
    // another.
    Jbig2Ctx* ctx = jbig2_ctx_new(nullptr, JBIG2_OPTIONS_EMBEDDED, nullptr, nullptr, nullptr);
    jbig2_data_in(ctx, in.data(), in.size());
    jbig2_complete_page(ctx);
    Jbig2Image* image = jbig2_page_out(ctx);
    if (!image) {
      state.SkipWithError("jbig2dec failed");
      jbig2_ctx_free(ctx);
      break;
    }
    benchmark::DoNotOptimize(image->data);
    // The page image belongs to the context, so it is given back before the context is freed.
    jbig2_release_page(ctx, image);
    jbig2_ctx_free(ctx);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kRowBytes * kHeight);
}
BENCHMARK(LibJbig2dec)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
#endif

void Jbig2decProgram(benchmark::State& state) {
  const std::vector<uint8_t>& in = Input(state.range(0));
  const std::string path =
      filter_bench::WriteTemp("jbig2_in.jb2", std::string(in.begin(), in.end()));
  const std::string cmd = "jbig2dec -e -o /dev/null " + path + " >/dev/null 2>&1";
  filter_bench::TimeCommand(state, cmd, "jbig2dec failed");
}
BENCHMARK(Jbig2decProgram)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

// The 855 charstrings of NimbusSans-Regular.otf through the Type 2 interpreter, read from the
// file with the offsets fontTools finds, against fontTools drawing the same glyphs into a
// RecordingPen (fresh font each time, run through Debian's python3).
#include <benchmark/benchmark.h>

#include <cstdio>

#include "bench/font_bench_util.h"
#include "fonts/programs/toolkit/t2_interpreter.h"
#include "testing/fonts/sfnt_clients.h"

namespace {

using namespace sfnt_clients;

// Charstrings are interpreted straight from the font file's bytes, using offsets that a Python
// script prints once through a pipe. Nimbus caches the bytes, the three offset lists and the two
// widths in a static, and the benchmark wraps them in a memory stream and parameters before its
// loop. The callbacks draw nothing and only count, so the time is that of interpretation. The
// Python benchmark draws the same font's glyphs and reports its own time.
const char kFont[] = "/usr/share/fonts/opentype/urw-base35/NimbusSans-Regular.otf";

struct Font {
  std::string data;
  std::vector<int32_t> subrs, gsubrs, glyphs;
  float defaultWidthX = 0, nominalWidthX = 0;
};

// Reads one list and leaves the pipe at the start of the next, so calls must follow the order in
// which the script prints. Input "2 100 250" gives {100, 250}; a missing count gives an empty
// list, and a list cut short keeps what was read.
std::vector<int32_t> ReadOffsets(FILE* p) {
  int count = 0;
  std::vector<int32_t> out;
  if (std::fscanf(p, "%d", &count) != 1) return out;
  for (int i = 0, v; i < count && std::fscanf(p, "%d", &v) == 1; ++i) out.push_back(v);
  return out;
}

// Offsets absolute in the file, from fontTools' parse; each list is its count, then the offsets.
const Font& Nimbus() {
  static const Font font = [] {
    Font f;
    f.data = font_bench::ReadBytes(kFont);
    // An index has one more offset than it has entries, so the script drops the last with [:-1].
    // An index without offsets prints a count of 0, which keeps the lists in step.
    FILE* p = popen(
        "/usr/bin/python3 -c \"\n"
        "from fontTools.ttLib import TTFont\n"
        "f = TTFont('/usr/share/fonts/opentype/urw-base35/NimbusSans-Regular.otf')\n"
        "base = f.reader.tables['CFF '].offset\n"
        "cff = f['CFF '].cff; top = cff.topDictIndex[0]; pr = top.Private\n"
        "def starts(i):\n"
        "  o = getattr(i, 'offsets', [])[:-1]\n"
        "  print(len(o), *[base + i.offsetBase + x for x in o])\n"
        "starts(pr.Subrs); starts(cff.GlobalSubrs); starts(top.CharStrings.charStringsIndex)\n"
        "print(pr.defaultWidthX, pr.nominalWidthX)\"",
        "r");
    if (p == nullptr) return f;
    f.subrs = ReadOffsets(p);
    f.gsubrs = ReadOffsets(p);
    f.glyphs = ReadOffsets(p);
    // The widths come last, so failing to read them means the output was incomplete; clearing the
    // glyphs makes the benchmark's count check skip the run.
    if (std::fscanf(p, "%f %f", &f.defaultWidthX, &f.nominalWidthX) != 2) f.glyphs.clear();
    pclose(p);
    return f;
  }();
  return font;
}

struct Counts {
  GlyphCallbacks cb{};
  int64_t calls = 0;
};

// Gets back to the Counts object through direct_ctx, which must therefore be set before parsing
// starts.
void Count(GlyphCallbacks* cb) { ++static_cast<Counts*>(cb->direct_ctx)->calls; }

void BM_T2ParseNimbusSans(benchmark::State& state) {
  const Font& font = Nimbus();
  if (font.glyphs.size() != 855) {
    state.SkipWithError("fontTools gave no offsets");
    return;
  }
  MemoryStream source;
  source.data = font.data;
  MemoryStreams streams(&source, nullptr);
  T2Params params{};
  params.stream = &source;
  params.stm = &streams.procs;
  // The count and pointer refer to vectors inside the static font, which outlives this benchmark.
  params.subrs = {static_cast<int32_t>(font.subrs.size()), font.subrs.data()};
  params.gsubrs = {static_cast<int32_t>(font.gsubrs.size()), font.gsubrs.data()};
  params.defaultWidthX = font.defaultWidthX;
  params.nominalWidthX = font.nominalWidthX;
  Counts counts;
  GlyphCallbacks& cb = counts.cb;
  cb.direct_ctx = &counts;
  // The lambdas capture nothing; their only state is reached through the callback record they are
  // given.
  cb.Width = [](GlyphCallbacks* c, float) { Count(c); };
  cb.Move = [](GlyphCallbacks* c, float, float) { Count(c); };
  cb.Line = [](GlyphCallbacks* c, float, float) { Count(c); };
  cb.Curve = [](GlyphCallbacks* c, float, float, float, float, float, float) { Count(c); };
  cb.GenOp = [](GlyphCallbacks* c, int, float*, int) { Count(c); };
  for (auto _ : state) {
    for (int32_t offset : font.glyphs)
      if (T2Parse(offset, &params, &cb) != 0) state.SkipWithError("a glyph failed");
  }
  benchmark::DoNotOptimize(counts.calls);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * font.glyphs.size()));
}
BENCHMARK(BM_T2ParseNimbusSans)->Unit(benchmark::kMillisecond);

// fontTools drawing every glyph of a freshly read font; timed inside python3.
void BM_FontToolsDrawNimbusSans(benchmark::State& state) {
  // The font is loaded and its CFF table touched before the clock starts, so only the drawing loop
  // is timed.
  font_bench::TimeItself(
      state,
      "/usr/bin/python3 -c \"import time\n"
      "from fontTools.ttLib import TTFont\n"
      "from fontTools.pens.recordingPen import RecordingPen\n"
      "f = TTFont('/usr/share/fonts/opentype/urw-base35/NimbusSans-Regular.otf')\n"
      "gs = f.getGlyphSet(); names = f.getGlyphOrder(); f['CFF ']\n"
      "t = time.perf_counter()\n"
      "for n in names: gs[n].draw(RecordingPen())\n"
      "print(time.perf_counter() - t)\"");
  // Uses the same glyph count as the interpreter's benchmark, so items per second can be compared.
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * 855));
}
BENCHMARK(BM_FontToolsDrawNimbusSans)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

}  // namespace

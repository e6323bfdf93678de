// The 35 URW OpenType fonts through the CFF reader as the font merge drives it: each font in a
// temporary file behind PDMFUseKVContext, begun with seac expanded and every glyph iterated;
// against fontTools loading the same fonts and drawing every glyph (run through Debian's python3).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <vector>

#include "bench/font_bench_util.h"
#include "fonts/programs/pdmf_stm.h"
#include "fonts/programs/toolkit/cff_reader.h"
#include "support/core/as_errors.h"
#include "support/core/as_memory.h"
#include "support/core/as_thread.h"

namespace {

// Measures reading every glyph of an installed font set, once with our reader and once with a
// Python script. Our side copies the fonts into temporary streams before the clock runs, then in
// each round makes a new reader per font and sends its glyphs to callbacks that only count. Thread
// has to outlive the streams and readers, which need the support layer it starts.
const char kFolder[] = "/usr/share/fonts/opentype/urw-base35";

std::vector<std::string> FontFiles() {
  std::vector<std::string> paths;
  for (const auto& e : std::filesystem::directory_iterator(kFolder))
    if (e.path().extension() == ".otf") paths.push_back(e.path().string());
  // Directory order is unspecified; sorting gives each run the same order, as the Python script
  // does with its own list.
  std::sort(paths.begin(), paths.end());
  return paths;
}

// The calling thread's context and support layer for the program's life.
struct Thread {
  Thread() {
    ASTlsInit();
    ASThreadContextCreate();
    ASCatchToCode([] {
      ASThreadHeapCreate();
      ASSupportInit(0);
    });
  }
  // Undoes the constructor in reverse: the support layer stops while its heap still exists, and
  // the context goes last.
  ~Thread() {
    ASCatchToCode([] {
      ASSupportTerm();
      ASThreadHeapDestroy();
    });
    ASThreadContextDestroy();
  }
};

// Keeps the callback table and the totals together. direct_ctx points back here, which is how the
// callbacks, being lambdas without captures, find the counters.
struct Counts {
  GlyphCallbacks cb{};
  int64_t glyphs = 0;
  int64_t calls = 0;
};

Counts* C(GlyphCallbacks* cb) { return static_cast<Counts*>(cb->direct_ctx); }

void BM_CFFReadURWFonts(benchmark::State& state) {
  // Declared first so that it is destroyed last, after the streams in files, on the early returns
  // too.
  Thread thread;
  std::vector<std::unique_ptr<PDMFStm>> files;
  for (const std::string& path : FontFiles()) {
    const std::string data = font_bench::ReadBytes(path);
    auto stm = std::make_unique<PDMFStm>(PDMFNewTempFile(), true);
    if (stm->File() == nullptr || stm->Write(data.size(), data.data()) != ASInt32(data.size())) {
      state.SkipWithError("no temporary file");
      return;
    }
    files.push_back(std::move(stm));
  }
  if (files.size() != 35) {
    state.SkipWithError("the 35 URW fonts are missing");
    return;
  }
  Counts counts;
  GlyphCallbacks& cb = counts.cb;
  cb.direct_ctx = &counts;
  cb.Begin = [](GlyphCallbacks* c, GlyphInfo*) {
    ++C(c)->glyphs;
    return int(kGlyphParse);
  };
  cb.Width = [](GlyphCallbacks* c, float) { ++C(c)->calls; };
  cb.Move = [](GlyphCallbacks* c, float, float) { ++C(c)->calls; };
  cb.Line = [](GlyphCallbacks* c, float, float) { ++C(c)->calls; };
  cb.Curve = [](GlyphCallbacks* c, float, float, float, float, float, float) { ++C(c)->calls; };
  int64_t perRound = 0;
  for (auto _ : state) {
    // The glyph total grows over all rounds, so the difference gives one round's count, which is
    // later multiplied by the number of rounds.
    const int64_t before = counts.glyphs;
    for (auto& file : files) {
      PDMFUseKVContext context(file.get(), nullptr);
      CFFReaderCtx* reader = CFFReaderNew(context.MemProcs(), context.StreamProcs(),
                                          kToolkitCFFReaderVersion, TOOLKIT_TYPE_SIZES);
      FontDesc* desc = nullptr;
      // The chain stops at the first step that fails; the reader is freed either way, before its
      // context goes out of scope.
      if (reader == nullptr || CFFReaderBeginFont(reader, kCFFReadFlatten, 0, &desc) != 0 ||
          CFFReaderIterateGlyphs(reader, &cb) != 0 || CFFReaderEndFont(reader) != 0)
        state.SkipWithError("a font failed");
      CFFReaderFree(reader);
    }
    perRound = counts.glyphs - before;
  }
  benchmark::DoNotOptimize(counts.calls);
  state.counters["glyphs"] = static_cast<double>(perRound);
  state.SetItemsProcessed(state.iterations() * perRound);
}
BENCHMARK(BM_CFFReadURWFonts)->Unit(benchmark::kMillisecond);

// fontTools reading the 35 fonts and drawing every glyph; timed inside python3.
void BM_FontToolsReadURWFonts(benchmark::State& state) {
  // The script starts its clock after the imports, so interpreter start-up is not in the time it
  // prints; the second number is the glyph count.
  font_bench::TimeItself(
      state,
      "/usr/bin/python3 -c \"import glob, time\n"
      "from fontTools.ttLib import TTFont\n"
      "from fontTools.pens.recordingPen import RecordingPen\n"
      "t = time.perf_counter(); n = 0\n"
      "for path in sorted(glob.glob('/usr/share/fonts/opentype/urw-base35/*.otf')):\n"
      "  f = TTFont(path); gs = f.getGlyphSet()\n"
      "  for name in f.getGlyphOrder(): gs[name].draw(RecordingPen()); n += 1\n"
      "print(time.perf_counter() - t, n)\"",
      "glyphs");
}
BENCHMARK(BM_FontToolsReadURWFonts)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

// The 35 URW OpenType fonts read by the CFF reader and written back by the CFF writer, every
// charstring re-encoded, all in memory; against fontTools decompiling every charstring of the
// same fonts and compiling their CFF tables again (run through Debian's python3).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include "bench/font_bench_util.h"
#include "fonts/programs/toolkit/cff_reader.h"
#include "fonts/programs/toolkit/cff_writer.h"
#include "testing/fonts/sfnt_clients.h"

namespace {

using sfnt_clients::CFFStreams;

const char kFolder[] = "/usr/share/fonts/opentype/urw-base35";

void BM_CFFWriteURWFonts(benchmark::State& state) {
  std::vector<std::string> fonts;
  for (const auto& e : std::filesystem::directory_iterator(kFolder)) {
    if (e.path().extension() != ".otf") continue;
    fonts.push_back(font_bench::ReadBytes(e.path().string()));
  }
  if (fonts.size() != 35) {
    state.SkipWithError("the 35 URW fonts are missing");
    return;
  }
  ToolkitMemProcs mem = sfnt_clients::MallocMemory();
  int64_t bytes = 0;
  for (auto _ : state) {
    bytes = 0;
    for (const std::string& font : fonts) {
      CFFStreams streams;
      streams.source.data = font;
      CFFReaderCtx* reader =
          CFFReaderNew(&mem, &streams.procs, kToolkitCFFReaderVersion, TOOLKIT_TYPE_SIZES);
      CFFWriterCtx* writer =
          CFFWriterNew(&mem, &streams.procs, kToolkitCFFWriterVersion, TOOLKIT_TYPE_SIZES);
      FontDesc* desc = nullptr;
      if (reader == nullptr || writer == nullptr || CFFReaderBeginFont(reader, 0, 0, &desc) != 0 ||
          CFFWriterBeginSet(writer, 0x92) != 0 || CFFWriterBeginFont(writer, nullptr) != 0 ||
          CFFReaderIterateGlyphs(reader, CFFWriterGlyphCallbacks(writer)) != 0 ||
          CFFWriterEndFont(writer, desc) != 0 || CFFWriterEndSet(writer) != 0)
        state.SkipWithError("a font failed");
      bytes += int64_t(streams.destination.data.size());
      CFFReaderFree(reader);
      CFFWriterFree(writer);
    }
  }
  state.counters["bytes"] = static_cast<double>(bytes);
  state.SetItemsProcessed(state.iterations() * int64_t(fonts.size()));
}
BENCHMARK(BM_CFFWriteURWFonts)->Unit(benchmark::kMillisecond);

// fontTools loading the 35 fonts, decompiling every charstring and compiling the CFF table.
void BM_FontToolsWriteURWFonts(benchmark::State& state) {
  font_bench::TimeItself(
      state,
      "/usr/bin/python3 -c \"import glob, io, time\n"
      "from fontTools.ttLib import TTFont\n"
      "t = time.perf_counter(); n = 0\n"
      "for path in sorted(glob.glob('/usr/share/fonts/opentype/urw-base35/*.otf')):\n"
      "  f = TTFont(path); cff = f['CFF '].cff; top = cff.topDictIndex[0]\n"
      "  for name in top.charset: top.CharStrings[name].decompile()\n"
      "  out = io.BytesIO(); cff.compile(out, f); n += 1\n"
      "print(time.perf_counter() - t, n)\"",
      "fonts");
}
BENCHMARK(BM_FontToolsWriteURWFonts)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

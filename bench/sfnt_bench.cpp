// Reading DejaVuSans.ttf with the sfnt reader and writing its tables back with the sfnt writer,
// against fontTools' TTFont(p).save(out) on the same file (run through Debian's python3).
#include <benchmark/benchmark.h>

#include "bench/font_bench_util.h"
#include "testing/fonts/sfnt_clients.h"

namespace {

using namespace sfnt_clients;

const std::string& Font() {
  static const std::string data =
      font_bench::ReadBytes("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
  return data;
}

void BM_SfntReadAndWriteBack(benchmark::State& state) {
  const std::string& font = Font();
  ToolkitMemProcs mem = MallocMemory();
  for (auto _ : state) {
    MemoryStream source, out;
    source.data = font;
    MemoryStreams streams(&source, &out);
    SfntReaderCtx* reader =
        SfntReaderNew(&mem, &streams.procs, kToolkitSfntReaderVersion, TOOLKIT_TYPE_SIZES);
    uint32_t version = 0;
    SfntReaderRead(reader, nullptr, 0, &version);
    std::vector<TableCopy> copies;
    for (const SfntTableEntry& e : Entries(reader)) copies.push_back({&font, e});
    SfntReaderEnd(reader);
    SfntReaderFree(reader);

    SfntWriterCtx* writer =
        SfntWriterNew(&mem, &streams.procs, kToolkitSfntWriterVersion, TOOLKIT_TYPE_SIZES);
    AddTableCopies(writer, copies);
    SfntWriterFillTables(writer);
    SfntWriterLayout(writer);
    if (SfntWriterEnd(writer, nullptr, version) != 0) state.SkipWithError("write failed");
    SfntWriterFree(writer);
    benchmark::DoNotOptimize(out.data.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * font.size()));
}
BENCHMARK(BM_SfntReadAndWriteBack)->Unit(benchmark::kMillisecond);

// fontTools doing the same job; the time per save is measured inside python3.
void BM_FontToolsSave(benchmark::State& state) {
  font_bench::TimeItself(
      state,
      "/usr/bin/python3 -c \"import io,time\n"
      "from fontTools.ttLib import TTFont\n"
      "t=time.perf_counter()\n"
      "TTFont('/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf').save(io.BytesIO())\n"
      "print(time.perf_counter()-t)\"");
}
BENCHMARK(BM_FontToolsSave)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

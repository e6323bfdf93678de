// TrueType programs through the merge and rename drivers over temporary files: the DejaVu Sans
// subsets A (capitals) and B (small letters) merged, and DejaVu Sans (its three Unicode, Macintosh
// and Windows maps) written under a new name; against fontTools loading and saving subset A.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench/font_bench_util.h"
#include "fonts/programs/tt_write.h"
#include "support/streams/as_stm_adaptor.h"

namespace {

// The subsets of testing/fonts/make_subsets.py, made once into a folder removed at exit.
struct Subsets {
  std::filesystem::path dir;
  bool ok = false;
  Subsets() {
    char name[] = "/tmp/lark-tt-bench-XXXXXX";
    if (mkdtemp(name) == nullptr) return;
    dir = name;
    const std::string command = "/usr/bin/python3 " LARK_SOURCE_DIR
                                "/testing/fonts/make_subsets.py " + dir.string();
    ok = std::system(command.c_str()) == 0;
  }
  ~Subsets() {
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
  std::string Read(const char* file) const { return font_bench::ReadBytes((dir / file).string()); }
};

const Subsets& Fixtures() {
  static Subsets subsets;
  return subsets;
}

ASStm Over(const std::string& bytes) {
  return ASMemStmOpenRead(bytes.data(), static_cast<int32_t>(bytes.size()));
}

void BM_TTMergeSubsets(benchmark::State& state) {
  if (!Fixtures().ok) {
    state.SkipWithError("make_subsets.py failed");
    return;
  }
  font_bench::SupportThread thread;
  const std::string a = Fixtures().Read("subA.ttf"), b = Fixtures().Read("subB.ttf");
  ASInt32 length = 0;
  for (auto _ : state) {
    ASStm sa = Over(a), sb = Over(b);
    ASStm merged = MergeTrueTypePrograms(sa, sb, &length);
    ASStmClose(sa);
    ASStmClose(sb);
    if (merged == nullptr) {
      state.SkipWithError("not merged");
      break;
    }
    ASCatchToCode([&] { PDMFReleaseProgramStm(merged); });
  }
  state.counters["bytes"] = length;
}
BENCHMARK(BM_TTMergeSubsets)->Unit(benchmark::kMillisecond);

void BM_TTRenameDejaVuSans(benchmark::State& state) {
  if (!Fixtures().ok) {
    state.SkipWithError("make_subsets.py failed");
    return;
  }
  font_bench::SupportThread thread;
  const std::string font = Fixtures().Read("dejavu3.ttf");
  const std::string out = (Fixtures().dir / "ABC-Regular").string();
  for (auto _ : state) {
    ASStm source = Over(font);
    const bool ok = WriteTrueTypeFileUnderName(source, "ABC-Regular", out.c_str());
    ASStmClose(source);
    if (!ok) {
      state.SkipWithError("not written");
      break;
    }
  }
  state.counters["bytes"] = static_cast<double>(font.size());
}
BENCHMARK(BM_TTRenameDejaVuSans)->Unit(benchmark::kMillisecond);

// fontTools loading subset A and saving it again; timed inside python3.
void BM_FontToolsSaveSubset(benchmark::State& state) {
  if (!Fixtures().ok) {
    state.SkipWithError("make_subsets.py failed");
    return;
  }
  const std::string command =
      "cd " + Fixtures().dir.string() +
      " && /usr/bin/python3 -c \"import time\n"
      "from fontTools.ttLib import TTFont\n"
      "t = time.perf_counter()\n"
      "TTFont('subA.ttf').save('out.ttf')\n"
      "print(time.perf_counter() - t)\"";
  font_bench::TimeItself(state, command.c_str());
}
BENCHMARK(BM_FontToolsSaveSubset)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

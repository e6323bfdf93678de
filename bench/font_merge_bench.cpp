// The font consolidation pass over 1,000 pages that each show their own Type1C subset of one font
// (bench/font_merge_fixture.py, made with fontTools), and over a manual's 67 pages with 139
// TrueType subsets that cannot be merged (bench/font_merge_truetype_fixture.py): the pass's time,
// and the file saved after it against the original and against a plain full save of the same
// file. Fonts are found in the
// pages' resources (the drawing front end's content walk is not started here).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench/pd_bench_util.h"
#include "document/pd_doc_save.h"
#include "document/pd_page.h"
#include "fonts/model/tests/resource_font_walk.h"
#include "fonts/programs/pdmf_doc.h"
#include "support/files/as_files.h"

namespace {

constexpr int kPages = 1000;
constexpr int kManualPages = 67;
constexpr int kManualFonts = 139;

// A file and a folder of its own for what is saved, removed at exit.
struct Fixture {
  std::filesystem::path dir;
  std::string pdf;
  bool ok = false;
  Fixture() {
    char name[] = "/tmp/lark-font-merge-bench-XXXXXX";
    if (mkdtemp(name) != nullptr) dir = name;
  }
  // The file a fixture script makes.
  Fixture(const std::string& script, const std::string& args) : Fixture() {
    if (dir.empty()) return;
    pdf = (dir / "pages.pdf").string();
    const std::string command =
        "/usr/bin/python3 " LARK_SOURCE_DIR "/bench/" + script + " " + pdf + " " + args;
    ok = std::system(command.c_str()) == 0;
  }
  ~Fixture() {
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
};

const Fixture& Pages() {
  static Fixture fixture("font_merge_fixture.py", std::to_string(kPages));
  return fixture;
}

const Fixture& Manual() {
  static Fixture fixture("font_merge_truetype_fixture.py",
                         std::to_string(kManualPages) + " " + std::to_string(kManualFonts));
  return fixture;
}

void Start() {
  pd_bench::SetUpForSaving();
  PDDocSetFontWalkProcs(&kResourceFontWalk);
  PDDocFillMergedFontProcs();
}

// A full save of doc into out; its size, or -1.
double SaveSize(PDDoc doc, const std::string& out) {
  ASFileSys fs = ASGetDefaultFileSys();
  ASPathName path = ASFileSysCreatePathName(fs, ASAtomFromString("Cstring"), out.c_str(), nullptr);
  PDDocSaveParamsRec rec{};
  rec.size = sizeof rec;
  rec.flags = kPDSaveFull | kPDSaveCopy;
  rec.newPath = path;
  rec.fileSys = fs;
  const ASErrorCode code = ASCatchToCode([&] { PDDocSaveWithParams(doc, &rec); });
  ASFileSysReleasePathName(fs, path);
  std::error_code error;
  const auto size = std::filesystem::file_size(out, error);
  std::remove(out.c_str());
  return code || error ? -1 : static_cast<double>(size);
}

// Only the pass is timed; opening, saving and closing the document are not.
void TimeThePass(benchmark::State& state, const Fixture& file) {
  if (!file.ok) {
    state.SkipWithError("the fixture script failed");
    return;
  }
  Start();
  const std::string out = (file.dir / "saved.pdf").string();
  double plain = -1, merged = -1;
  ASErrorCode failed = pd_bench::WithDocument(file.pdf, [&](PDDoc doc) { plain = SaveSize(doc, out); });
  for (auto _ : state) {
    state.PauseTiming();
    const ASErrorCode code = pd_bench::WithDocument(file.pdf, [&](PDDoc doc) {
      state.ResumeTiming();
      const ASBool done =
          PDDocMergeFonts(doc, 0, kPDAllPages, nullptr, nullptr, nullptr, nullptr);
      state.PauseTiming();
      if (!done) ASRaise(kASErrGeneral);
      merged = SaveSize(doc, out);
    });
    state.ResumeTiming();
    if (code) failed = code;
  }
  if (failed || plain < 0 || merged < 0) {
    state.SkipWithError("a pass or a save failed");
    return;
  }
  std::error_code ignored;
  const double original = static_cast<double>(std::filesystem::file_size(file.pdf, ignored));
  state.counters["original_bytes"] = original;
  state.counters["plain_save_bytes"] = plain;
  state.counters["merged_save_bytes"] = merged;
  state.counters["merged_of_original"] = merged / original;
}

void BM_MergeFontsOfOneThousandPages(benchmark::State& state) { TimeThePass(state, Pages()); }
BENCHMARK(BM_MergeFontsOfOneThousandPages)->Unit(benchmark::kMillisecond)->Iterations(3);

// A manual's shape: 67 pages, 139 TrueType subsets of two fonts, no two of which can share a
// program; the pass must take well under 2 s (it compares every pair of one font).
void BM_MergeFontsOfAManualsTrueTypeSubsets(benchmark::State& state) { TimeThePass(state, Manual()); }
BENCHMARK(BM_MergeFontsOfAManualsTrueTypeSubsets)->Unit(benchmark::kMillisecond)->Iterations(3);

// Any file named by LARK_FONT_MERGE_PDF (a real document, say); skipped without it.
void BM_MergeFontsOfAGivenFile(benchmark::State& state) {
  const char* path = std::getenv("LARK_FONT_MERGE_PDF");
  if (path == nullptr || *path == 0) {
    state.SkipWithError("LARK_FONT_MERGE_PDF names no file");
    return;
  }
  static Fixture given;
  given.pdf = path;
  given.ok = !given.dir.empty();
  TimeThePass(state, given);
}
BENCHMARK(BM_MergeFontsOfAGivenFile)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

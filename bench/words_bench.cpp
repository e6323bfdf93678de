// Words per second of the word finder (version 3) over every page of three manuals of Debian
// packages, in process, against pdftotext -raw on the same files (its words, counted once, over
// its wall time, process starts included).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "document/pd_doc.h"
#include "frame/lifecycle/frame_lifecycle.h"
#include "support/core/as_errors.h"
#include "support/files/as_files.h"
#include "text-extraction/pd_word.h"

namespace {

// Two benchmarks report words per second over the same three files: one reads every page's words
// through the library in process, the other starts pdftotext once per file. Each adds its words to
// a running total and hands that to a rate counter, which divides it by elapsed time. Opening the
// documents and counting pdftotext's output happen before the timed loops, so neither is measured.
const std::vector<std::string> kFiles = {
    "/usr/share/doc/libtasn1-doc/libtasn1.pdf",
    "/usr/share/doc/shared-mime-info/shared-mime-info-spec.pdf",
    "/usr/share/doc/fonts-lmodern/lm-info.pdf",
};

bool Started() {
  // The static local runs the start on the first call only; later calls get the stored result.
  static const bool started = FrameInitialize(nullptr, nullptr, nullptr) == 0;
  return started;
}

PDDoc Open(const std::string& file) {
  PDDoc doc = nullptr;
  // An error raised in here leaves doc null, which the caller takes as not opened.
  ASCatchToCode([&] {
    ASFileSys fs = ASGetDefaultFileSys();
    ASPathName path =
        ASFileSysCreatePathName(fs, ASAtomFromString("Cstring"), file.c_str(), nullptr);
    doc = PDDocOpen(path, fs, nullptr, nullptr, true);
    ASFileSysReleasePathName(fs, path);
  });
  return doc;
}

void BM_WordFinder(benchmark::State& state) {
  if (!Started()) {
    state.SkipWithError("the library does not start");
    return;
  }
  std::vector<PDDoc> docs;
  for (const std::string& f : kFiles)
    if (PDDoc doc = Open(f)) docs.push_back(doc);
  // There is no return here because the documents that did open must still be closed below; after
  // SkipWithError the timed loop runs no iteration.
  if (docs.size() != kFiles.size()) state.SkipWithError("a manual is missing (scripts/deps.sh)");
  double words = 0;
  for (auto _ : state) {
    for (PDDoc doc : docs) {
      ASCatchToCode([&] {
        PDWordFinderConfigRec config{};
        config.recSize = sizeof config;
        // The finder is made and disposed inside the timed loop, so its set-up cost counts in
        // every round.
        PDWordFinder finder = PDWordFinderNewWithConfig(doc, 3, 1, &config);
        for (ASInt32 page = 0; page < PDDocGetNumPages(doc); ++page) {
          PDWord first = nullptr;
          ASInt32 count = 0;
          PDWordFinderAcquirePageWords(finder, page, &first, nullptr, nullptr, &count);
          words += count;
          PDWordFinderReleasePageWords(finder, page);
        }
        PDWordFinderDispose(finder);
      });
    }
  }
  for (PDDoc doc : docs) ASCatchToCode([&] { PDDocClose(doc); });
  state.counters["words/s"] = benchmark::Counter(words, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_WordFinder)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Pdftotext(benchmark::State& state) {
  const std::string out = "/dev/shm/lark_words_bench.txt";
  double perRound = 0;
  for (const std::string& f : kFiles) {
    if (std::system(("pdftotext -raw -enc UTF-8 " + f + " " + out).c_str()) != 0) {
      state.SkipWithError("pdftotext failed");
      return;
    }
    std::ifstream in(out);
    // Words are runs of characters between white space. With 1000 counted here, three timed rounds
    // add 3000 to the total.
    std::string word;
    while (in >> word) ++perRound;
  }
  double words = 0;
  for (auto _ : state) {
    for (const std::string& f : kFiles)
      if (std::system(("pdftotext -raw -enc UTF-8 " + f + " " + out).c_str()) != 0)
        state.SkipWithError("pdftotext failed");
    words += perRound;
  }
  std::filesystem::remove(out);
  state.counters["words/s"] = benchmark::Counter(words, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Pdftotext)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

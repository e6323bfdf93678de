// The content reader over every page of the installed manuals (libtasn1-doc, shared-mime-info,
// fonts-lmodern, the Latin Modern test sheet), in full mode and in incremental mode, as pages per
// second; against qpdf --check of the same files, which reads and checks every content stream.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/filter_bench_util.h"
#include "bench/pde_bench_util.h"
#include "document/pd_doc.h"
#include "document/pd_page.h"
#include "document/pd_services.h"
#include "editing/pde_contents.h"
#include "editing/reader/pe_contrd_private.h"
#include "fonts/model/pd_font_services.h"
#include "frame/binder/tessel_binding.h"
#include "frame/binder/tessel_error.h"
#include "frame/fontengine/kv_thread.h"
#include "platform/kernova/kernova.h"

namespace {

// Reads real documents instead of generated ones. OpenCorpus starts the layer and the font engine,
// opens the manuals that exist and gathers their pages, all once and before timing starts; both
// benchmarks share the result. ReadPage then drives the reader over one page, either in one run or
// step by step, and reports the number of elements or -1. The command-line run checks the same
// files by path.
const char* const kManuals[] = {
    "/usr/share/doc/libtasn1-doc/libtasn1.pdf",
    "/usr/share/doc/shared-mime-info/shared-mime-info-spec.pdf",
    "/usr/share/doc/fonts-lmodern/lm-info.pdf",
    "/usr/share/texmf/doc/fonts/lm/tstlmot1.pdf",
};

struct Page {
  CosObj contents;
  CosObj resources;
};

// The pages hold Cos objects that belong to the documents, so docs are kept open for the life of
// the process. An entry in paths has the same index as its document.
struct Corpus {
  std::vector<PDDoc> docs;
  std::vector<Page> pages;
  std::vector<std::string> paths;
};

// The editing layer and a font engine without host fonts (the manuals' fonts are embedded or
// standard), and every installed manual opened once for the process.
const Corpus& OpenCorpus() {
  static const Corpus corpus = [] {
    Corpus c;
    pde_bench::StartLayer();
    const std::filesystem::path empty = std::filesystem::temp_directory_path() / "lark-no-fonts";
    std::filesystem::create_directories(empty);
    // Points the font folders at an empty directory, before the engine is started below.
    setenv("LARK_FONT_DIRS", empty.c_str(), 1);
    // If either start fails, the corpus comes back empty and the benchmarks skip themselves.
    if (!KernovaStart(&TesselGetProcAddress, 240, 0, 0)) return c;
    if (!ThreadFontEngineRecCreate(&TesselGetProcAddress, CKVFontSet())) return c;
    void* set = PDThreadFontSetGet();
    PDESysFontSetFontSet(set);
    PDThreadFontSetRelease(set);
    for (const char* path : kManuals) {
      if (!std::filesystem::exists(path)) continue;
      PDDoc doc = nullptr;
      const ASErrorCode opened = ASCatchToCode([&] {
        ASPathName name =
            ASFileSysCreatePathName(nullptr, ASAtomFromString("Cstring"), path, nullptr);
        try {
          doc = PDDocOpen(name, nullptr, nullptr, nullptr, 0);
        } catch (...) {
          ASFileSysReleasePathName(nullptr, name);
          throw;
        }
        ASFileSysReleasePathName(nullptr, name);
      });
      if (opened != 0 || !doc) continue;
      c.docs.push_back(doc);
      c.paths.push_back(path);
      for (ASInt32 i = 0; i < PDDocGetNumPages(doc); ++i) {
        // Errors are caught page by page, so one that can't be loaded is left out and the rest are
        // kept.
        ASCatchToCode([&] {
          PDPage page = PDDocAcquirePage(doc, i);
          const CosObj dict = PDPageGetCosObj(page);
          PDPageRelease(page);
          const CosObj contents = CosDictGet(dict, ASAtomFromString("Contents"));
          // Leaves only the lambda: a page without contents is not added, and the loop goes on
          // with the next.
          if (CosObjIsNull(contents)) return;
          // Resources may stand on a parent node of the page tree, so they are looked up with
          // inheritance.
          c.pages.push_back(
              {contents, PDPageTreeGetInheritedAttr(dict, ASAtomFromString("Resources"))});
        });
      }
    }
    // Takes and releases an error left pending by the set-up, so that it does not carry over into
    // the measured reads.
    TesselErrorRelease(TesselTakePendingError());
    return c;
  }();
  return corpus;
}

// One page read into a new content; incremental mode takes each step's elements out as a
// client of that mode would.
ASInt32 ReadPage(const Page& page, bool incremental) {
  ASInt32 elements = 0;
  // Made outside the guarded block so that it can be counted and released after a failure too.
  PDEContent content = PDEContentCreate();
  const ASErrorCode code = ASCatchToCode([&] {
    _t_PDEState* state =
        PDEContentParseStream(content, page.contents, page.resources, 0, incremental ? 1 : 0);
    if (incremental) {
      // A zero result means there is more to read. Elements are taken out after each such step,
      // and those of the final step are counted after the block: steps leaving 3, 2 and finally 1
      // give 6.
      while (!PEContRdRun(state)) {
        while (PDEContentGetNumElems(content) > 0) {
          PDEContentRemoveElem(content, 0);
          ++elements;
        }
      }
    } else {
      PEContRdRun(state);
    }
    PEContRdDestroy(state);
  });
  elements += PDEContentGetNumElems(content);
  PDERelease(content);
  // Minus one marks a failure, since 0 is a valid count for a page that draws nothing.
  return code == 0 ? elements : -1;
}

void BM_ReadManualPages(benchmark::State& state) {
  const Corpus& corpus = OpenCorpus();
  if (corpus.pages.empty()) return state.SkipWithError("no manual is installed");
  const bool incremental = state.range(0) != 0;
  int64_t elements = 0;
  for (auto _ : state) {
    // Reset for each pass, so the counter reports the elements of one pass over the corpus.
    elements = 0;
    for (const Page& page : corpus.pages) {
      const ASInt32 n = ReadPage(page, incremental);
      if (n < 0) return state.SkipWithError("a page did not read");
      elements += n;
    }
  }
  state.SetLabel(incremental ? "incremental" : "full");
  state.counters["files"] = static_cast<double>(corpus.docs.size());
  state.counters["elements"] = static_cast<double>(elements);
  state.counters["pages/s"] = benchmark::Counter(
      static_cast<double>(corpus.pages.size()) * static_cast<double>(state.iterations()),
      benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ReadManualPages)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_QpdfCheckManuals(benchmark::State& state) {
  const Corpus& corpus = OpenCorpus();
  if (corpus.paths.empty()) return state.SkipWithError("no manual is installed");
  std::string command;
  // The commands are joined with &&, so the first file that fails stops the chain and makes the
  // whole command fail.
  for (const std::string& path : corpus.paths)
    command += (command.empty() ? "" : " && ") + ("qpdf --check " + path + " > /dev/null 2>&1");
  filter_bench::TimeCommand(state, command, "qpdf --check failed");
  state.counters["pages/s"] = benchmark::Counter(
      static_cast<double>(corpus.pages.size()) * static_cast<double>(state.iterations()),
      benchmark::Counter::kIsRate);
}
BENCHMARK(BM_QpdfCheckManuals)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

// Temporary TrueType fonts for GDI printing: the first showing of every simple font of the corpus
// documents on the GDI printing path (each converted into a registered TrueType font: an embedded
// program under a new name, or a file built from the engine's outlines), then 10,000 further
// strings per converted font, which only look the font up and remap their codes.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/pd_bench_util.h"
#include "document/pd_doc.h"
#include "fonts/model/engine/engine_handles.h"
#include "fonts/model/engine/engine_resolve.h"
#include "fonts/model/engine/host_fonts.h"
#include "fonts/programs/gdi_font_cache.h"
#include "fonts/programs/gdi_temp_fonts.h"
#include "frame/binder/tessel_binding.h"
#include "frame/binder/tests/served_data_stores.h"
#include "frame/binder/tessel_holders.h"
#include "frame/binder/tessel_terminate.h"
#include "frame/fontengine/kv_thread.h"
#include "platform/grafon/grafon.h"
#include "platform/kernova/kernova.h"
#include "postscript/port/doc_resources.h"
#include "support/notify/as_notify.h"

namespace {

const char* const kCorpus[] = {"cairo.pdf", "gs_a.pdf", "gs_b.pdf", "libreoffice.pdf",
                               "pdftex.pdf"};

// Starts the engines once per process and keeps the outcome, so a failed start is remembered as an
// empty function and not tried again.
TesselGetProcFn StartEngine() {
  static TesselGetProcFn getProc = [] {
    pd_bench::SetUp();
    ASCatchToCode([] { Notify_Init(); });
    static const std::string folder = [] {
      // mkdtemp replaces the X's in pattern itself, so the array must be writable. If it fails,
      // /tmp is used.
      char pattern[] = "/tmp/lark-gdi-bench-XXXXXX";
      return std::string(mkdtemp(pattern) ? pattern : "/tmp");
    }();
    // The setting takes a path inside the folder, not the folder itself. The string is static
    // because its characters are handed over as a raw pointer that has to outlive this lambda.
    static const std::string near = folder + "/x";
    ASSetTempFolder(nullptr, reinterpret_cast<ASPathName>(const_cast<char*>(near.c_str())));
    // Registered after folder is constructed, so at exit the handler runs before that string is
    // destroyed.
    std::atexit([] {
      std::error_code ignored;
      // Keeps the fallback case from deleting /tmp itself.
      if (folder != "/tmp") std::filesystem::remove_all(folder, ignored);
    });
    // Set before the engines start, and overwrites a value from the caller, so the host fonts do
    // not vary with the environment.
    setenv("LARK_FONT_DIRS", "/usr/share/fonts/truetype/dejavu", 1);
    served_stores::ServeDataStores();
    TesselGetProcFn g =
        TesselStart(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 1, 1);
    // The starts run left to right and stop at the first failure, which callers see as an empty
    // function.
    if (!g || !KernovaStart(g, 240, 0, 0) || !TesselBindStart(g) || GrafonStart(g, 0) != 1)
      return TesselGetProcFn{};
    GDIFontsFillHostProcs();
    GDITempFontsFillConverterProcs();
    return g;
  }();
  return getProc;
}

// The pointers are borrowed: they are used only before EndThread closes the documents and frees
// the thread's font state.
struct Shown {
  PDFont font;
  EngineFontRecord* record;
  std::string codes;  // every code of the font's Widths from 0x20 on
};

// Shows every simple font of the corpus once; the fonts and their strings into shown.
ASErrorCode ShowCorpus(std::vector<PDDoc>& docs, std::vector<Shown>& shown, int* converted) {
  *converted = 0;
  // A raised error ends the walk and becomes the return code. Documents opened up to then are
  // already in docs, so the caller can still close them with EndThread.
  return ASCatchToCode([&] {
    for (const char* name : kCorpus) {
      const std::string file = std::string(LARK_SOURCE_DIR) + "/testing/fonts/corpus/" + name;
      ASFileSys fs = ASGetDefaultFileSys();
      ASPathName path =
          ASFileSysCreatePathName(fs, ASAtomFromString("Cstring"), file.c_str(), nullptr);
      PDDoc doc = PDDocOpen(path, fs, nullptr, nullptr, 1);
      ASFileSysReleasePathName(fs, path);
      docs.push_back(doc);
      CosDoc cos = PDDocGetCosDoc(doc);
      DocResourcesRec* resources = PDDocGetResourcesRec(doc);
      // Looks fonts up by object number, 1 to 99, without walking pages or their resources.
      for (ASUns32 number = 1; number < 100; ++number) {
        CosObj dict{};
        // The inner catch makes a number that raises count as "not a font", where the outer one
        // would abandon the whole corpus.
        if (ASCatchToCode([&] { dict = CosDocGetObjByFileNumber(cos, number); }) ||
            CosObjGetType(dict) != CosDict)
          continue;
        CosObj subtype = CosDictGetByString(dict, "Subtype");
        // A simple font here has a Widths array and the subtype Type1 or TrueType, so composite
        // and Type3 fonts drop out. The name type is tested before the name's value is read.
        if (CosObjGetType(CosDictGetByString(dict, "Widths")) != CosArray ||
            CosObjGetType(subtype) != CosName ||
            (CosNameValue(subtype) != ASAtomFromString("Type1") &&
             CosNameValue(subtype) != ASAtomFromString("TrueType")))
          continue;
        PDFont font =
            DocResourcesRecGetFont(resources, PDFontAcquireFromCosObj(resources, dict, nullptr));
        EngineFontRecord* record = EngineFontHandleFind(PDFontGetEngineFont(font));
        if (!record) continue;
        Shown s{font, record, ""};
        const ASInt32 first = CosIntegerValue(CosDictGetByString(dict, "FirstChar"));
        CosObj widths = CosDictGetByString(dict, "Widths");
        // Keeps codes 0x20 to 0xFF whose width is not zero. With FirstChar 30, entries 0 and 1 are
        // skipped and entry 2 gives code 32, the space.
        for (ASInt32 i = 0; i < CosArrayLength(widths); ++i)
          if (first + i >= 0x20 && first + i <= 0xFF && CosFloatValue(CosArrayGet(widths, i)) != 0)
            s.codes += static_cast<char>(first + i);
        // The call gets a copy because it remaps codes in the buffer it is given; s.codes must
        // stay as it is for later showings.
        std::string bytes = s.codes;
        CKVFontDict result;
        PDFontMakeGDITrueType(&result, record->font, record->encoding, kGDIPrintOutputKind,
                              reinterpret_cast<ASUns8*>(bytes.data()),
                              static_cast<ASInt32>(bytes.size()), font, 0);
        // Getting the record's own font back means nothing was converted, so such a font is
        // neither counted nor kept.
        if (result.Get() != record->font.Get()) {
          ++*converted;
          shown.push_back(s);
        }
      }
    }
  });
}

// Ends the host font context, then closes the documents while the thread's font state still
// exists, then ends that state and frees the engine record. Steps that may raise have a catch of
// their own, so one failure does not skip the rest.
void EndThread(std::vector<PDDoc>& docs) {
  ASCatchToCode([] { HostFontContextEnd(); });
  for (PDDoc doc : docs) ASCatchToCode([&] { PDDocClose(doc); });
  docs.clear();
  ASCatchToCode([] { FontThreadTerminate(); });
  ThreadFontEngineRecFree();
  TesselErrorRelease(TesselTakePendingError());
}

// The engine record must exist before the font thread and host font context start. False means
// that no record was made or that one of those starts raised.
bool StartThread(TesselGetProcFn getProc) {
  return ThreadFontEngineRecCreate(getProc, CKVFontSet()) != nullptr &&
         ASCatchToCode([] {
           FontThreadInit();
           HostFontContextStart();
         }) == 0;
}

void BM_FirstShowingOfEachCorpusFont(benchmark::State& state) {
  TesselGetProcFn getProc = StartEngine();
  if (!getProc) {
    state.SkipWithError("the engines did not start");
    return;
  }
  int converted = 0;
  for (auto _ : state) {
    // Documents and thread font state are made anew in each iteration so that the fonts are shown
    // for the first time again. Opening and teardown are therefore part of the time.
    std::vector<PDDoc> docs;
    std::vector<Shown> shown;
    if (!StartThread(getProc) || ShowCorpus(docs, shown, &converted) != 0) {
      EndThread(docs);
      state.SkipWithError("showing the corpus failed");
      return;
    }
    EndThread(docs);
  }
  // ShowCorpus resets the count on each run, so this is the number for one pass, not a sum over
  // iterations.
  state.counters["converted"] = converted;
}
BENCHMARK(BM_FirstShowingOfEachCorpusFont)->Unit(benchmark::kMillisecond);

void BM_TenThousandStringsPerConvertedFont(benchmark::State& state) {
  TesselGetProcFn getProc = StartEngine();
  std::vector<PDDoc> docs;
  std::vector<Shown> shown;
  int converted = 0;
  // The first showing happens here, outside the timed loop, which leaves only repeat calls to
  // measure. An empty list is an error because the loop would time nothing.
  if (!getProc || !StartThread(getProc) || ShowCorpus(docs, shown, &converted) != 0 ||
      shown.empty()) {
    EndThread(docs);
    state.SkipWithError("showing the corpus failed");
    return;
  }
  constexpr int kStrings = 10000;
  for (auto _ : state) {
    for (const Shown& s : shown) {
      for (int i = 0; i < kStrings; ++i) {
        // Each string starts from the original codes, since the previous call remapped its copy.
        // The cost of copying is in the time.
        std::string bytes = s.codes;
        CKVFontDict result;
        PDFontMakeGDITrueType(&result, s.record->font, s.record->encoding, kGDIPrintOutputKind,
                              reinterpret_cast<ASUns8*>(bytes.data()),
                              static_cast<ASInt32>(bytes.size()), s.font, 0);
        benchmark::DoNotOptimize(result.Get());
      }
    }
  }
  // This flag multiplies the value by the iterations and divides by the time. With 12 converted
  // fonts an iteration shows 120,000 strings, and at 60 ms each that reports 2,000,000 per second.
  state.counters["strings"] = benchmark::Counter(
      static_cast<double>(kStrings) * static_cast<double>(shown.size()),
      benchmark::Counter::kIsIterationInvariantRate);
  EndThread(docs);
}
BENCHMARK(BM_TenThousandStringsPerConvertedFont)->Unit(benchmark::kMillisecond);

}  // namespace

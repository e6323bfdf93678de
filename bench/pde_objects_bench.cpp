// The editing layer's object header and records: a million objects made and released, shared
// blocks of a graphic state's size acquired and released, and lookups in a document's cache.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "bench/pd_bench_util.h"
#include "document/pd_doc_create.h"
#include "editing/pde_cos_objects.h"
#include "editing/pde_doc_records.h"
#include "editing/pde_services.h"

namespace {

// Started once for the process: the layer, with the scratch document made by the first object.
void StartLayer() {
  pd_bench::SetUpForSaving();
  static const bool started = [] {
    ASCatchToCode([] { PDEInit(); });
    return true;
  }();
  (void)started;
}

const PDETypeMethodTable kPlain = {};

void BM_ObjectsMadeAndReleased(benchmark::State& state) {
  StartLayer();
  std::vector<PDEObject> objects(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    const ASErrorCode code = ASCatchToCode([&] {
      for (PDEObject& object : objects)
        object = PDENewObject(kPDEPage, sizeof(_t_PDEObject), &kPlain, nullptr);
      for (PDEObject object : objects) PDERelease(object);
    });
    if (code) state.SkipWithError("objects failed");
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ObjectsMadeAndReleased)->Arg(1000000)->Unit(benchmark::kMillisecond);

// 100 distinct records of 188 bytes, each acquired by ten holders, then released.
void BM_SharedGraphicStateBlocks(benchmark::State& state) {
  StartLayer();
  std::vector<unsigned char> record(188);
  for (auto _ : state) {
    const ASErrorCode code = ASCatchToCode([&] {
      for (int round = 0; round < 2; ++round) {
        for (int holder = 0; holder < 10; ++holder)
          for (int kind = 0; kind < 100; ++kind) {
            std::memset(record.data(), 0, record.size());
            std::memcpy(record.data() + 8, &kind, sizeof kind);
            if (round == 0)
              PDESharedBlockAcquire(record.data(), static_cast<ASUns32>(record.size()));
            else
              PDESharedBlockRelease(record.data(), static_cast<ASUns32>(record.size()));
          }
      }
    });
    if (code) state.SkipWithError("blocks failed");
  }
  state.SetItemsProcessed(state.iterations() * 2000);
}
BENCHMARK(BM_SharedGraphicStateBlocks)->Unit(benchmark::kMicrosecond);

// 10,000 wrapped dictionaries of one document, each looked up again.
void BM_CacheLookups(benchmark::State& state) {
  StartLayer();
  PDDoc doc = nullptr;
  std::vector<CosObj> dicts;
  std::vector<PDEObject> wrappers;
  if (ASCatchToCode([&] {
        doc = PDDocCreate();
        CosDoc cos = PDDocGetCosDoc(doc);
        for (int i = 0; i < 10000; ++i) {
          dicts.push_back(CosNewDict(cos, 1));
          wrappers.push_back(PDECosObjCreate(dicts.back()));
        }
      })) {
    state.SkipWithError("set-up failed");
    return;
  }
  for (auto _ : state) {
    size_t hits = 0;
    for (const CosObj& dict : dicts) {
      PDEObject found = nullptr;
      hits += PDEObjectCacheLookup(dict, &found) ? 1 : 0;
    }
    benchmark::DoNotOptimize(hits);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(dicts.size()));
  ASCatchToCode([&] {
    for (PDEObject wrapper : wrappers) PDERelease(wrapper);
    PDDocClose(doc);
  });
}
BENCHMARK(BM_CacheLookups)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

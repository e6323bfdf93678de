// The editing layer's object header and records: a million objects made and released, shared
// blocks of a graphic state's size acquired and released, lookups in a document's cache; a path
// of a million segments and its box; elements added and removed at both ends of a content.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "bench/pde_bench_util.h"
#include "document/pd_doc_create.h"
#include "editing/pde_contents.h"
#include "editing/pde_cos_objects.h"
#include "editing/pde_doc_records.h"
#include "editing/pde_path.h"
#include "editing/pde_services.h"

namespace {

using pde_bench::StartLayer;

// Measures the editing layer's basic bookkeeping in five independent benchmarks, each of which
// starts the layer first and runs its work inside ASCatchToCode, so that a raised error becomes a
// code. Objects made here are released here as well. This empty method table serves the plain
// objects of the first benchmark, which need no behaviour of their own.
const PDETypeMethodTable kPlain = {};

void BM_ObjectsMadeAndReleased(benchmark::State& state) {
  StartLayer();
  std::vector<PDEObject> objects(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    const ASErrorCode code = ASCatchToCode([&] {
      // The whole vector is filled before anything is released, so a million objects are alive at
      // once.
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
      // Round 0 acquires and round 1 releases; 2 rounds of 10 holders and 100 kinds give the 2,000
      // calls counted as items below.
      for (int round = 0; round < 2; ++round) {
        for (int holder = 0; holder < 10; ++holder)
          for (int kind = 0; kind < 100; ++kind) {
            // The record is rebuilt for every call and a release passes equal bytes, not a pointer
            // from the acquire, so a block is identified by its content. Bytes 8 to 11 hold the
            // kind and are the only difference between records.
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
  // The wrappers are held through the timed loop and released before the document that owns their
  // dictionaries is closed.
  ASCatchToCode([&] {
    for (PDEObject wrapper : wrappers) PDERelease(wrapper);
    PDDocClose(doc);
  });
}
BENCHMARK(BM_CacheLookups)->Unit(benchmark::kMicrosecond);

void BM_MillionSegmentPathBox(benchmark::State& state) {
  StartLayer();
  for (auto _ : state) {
    ASFixedRect box{};
    const ASErrorCode code = ASCatchToCode([&] {
      PDEPath path = PDEPathCreate();
      // The points fill a 1000 by 1000 grid in 16.16 fixed point: i = 123456 gives x 456 and y
      // 123. The largest value, 999 << 16, still fits in 32 bits.
      for (ASInt32 i = 0; i < 1000000; ++i)
        PDEPathAddSegment(path, i == 0 ? kPDEMoveTo : kPDELineTo, (i % 1000) << 16,
                          (i / 1000) << 16, 0, 0, 0, 0);
      PDEElementGetBBox(path, &box);
      PDERelease(path);
    });
    if (code) state.SkipWithError("path failed");
    benchmark::DoNotOptimize(box);
  }
}
BENCHMARK(BM_MillionSegmentPathBox)->Unit(benchmark::kMillisecond);

// Elements added at the front and the back, then removed from both ends.
void BM_ContentEnds(benchmark::State& state) {
  StartLayer();
  const ASInt32 count = static_cast<ASInt32>(state.range(0));
  for (auto _ : state) {
    const ASErrorCode code = ASCatchToCode([&] {
      PDEContent content = PDEContentCreate();
      for (ASInt32 i = 0; i < count; ++i) {
        PDEObject marker = PDEEndGroupCreate();
        // Odd markers go to the front and even ones to the back, so the first four end up in the
        // order 3, 1, 0, 2.
        PDEContentAddElem(content, (i & 1) ? -1 : 0x7fffffff, marker);
        // Drops this function's own reference once the content has the marker.
        PDERelease(marker);
      }
      // The last index is worked out again for each removal because the content shrinks every
      // time.
      for (ASInt32 i = 0; i < count; ++i)
        PDEContentRemoveElem(content, (i & 1) ? 0 : PDEContentGetNumElems(content) - 1);
      PDERelease(content);
    });
    if (code) state.SkipWithError("content failed");
  }
  // Each element counts twice, once added and once removed.
  state.SetItemsProcessed(state.iterations() * state.range(0) * 2);
}
BENCHMARK(BM_ContentEnds)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

// Defines main, so this file can't be linked with another that uses the same macro.
BENCHMARK_MAIN();

// The editing layer's data buffer and Cos copy: 10 MB of content tokens written into a buffer of
// the content writer's limit (spilling to a temporary file) and under "OptimizeForSpeed" (in
// memory), and a deep copy of a resource graph of 10,000 objects into another document.
#include <benchmark/benchmark.h>

#include "bench/pde_bench_util.h"
#include "document/pd_doc.h"
#include "document/pd_doc_create.h"
#include "editing/pde_services.h"
#include "editing/pe_utils.h"
#include "editing/reader/pe_data_buffer.h"
#include "editing/writer/pde_cos_copy.h"

namespace {

using pde_bench::StartLayer;

void SetSpeed(ASUns16 value) { PDESetProperty(ASAtomFromString("OptimizeForSpeed"), &value); }

void BM_TokensIntoBuffer(benchmark::State& state) {
  StartLayer();
  SetSpeed(static_cast<ASUns16>(state.range(0)));
  const ASAtom name = ASAtomFromString("GS1");
  for (auto _ : state) {
    const ASErrorCode code = ASCatchToCode([&] {
      PEDataBuffer b = PEDataBufferNewSized(102400, 51200);
      try {
        while (PEDataBufferGetLength(b) < 10 * 1024 * 1024) {
          PEWriteMatrix(b, 1, 0, 0, 1, 12.25, 700.5, 3);
          PEWriteCString(b, "cm ");
          PEWriteNameSp(b, name);
          PEWriteCString(b, "gs ");
          PEWriteReal(b, 0.125, 3);
          PEWriteReal(b, 72.5, 3);
          PEWriteCString(b, "m\n");
        }
      } catch (...) {
        PEDataBufferFree(b, 0);
        throw;
      }
      PEDataBufferFree(b, 0);
    });
    if (code) state.SkipWithError("writing failed");
  }
  SetSpeed(0);
  state.SetBytesProcessed(state.iterations() * 10 * 1024 * 1024);
}
BENCHMARK(BM_TokensIntoBuffer)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// 1,000 indirect dictionaries each naming nine indirect arrays, some shared, in a ring.
void BM_DeepCopyOfResourceGraph(benchmark::State& state) {
  StartLayer();
  PDDoc source = nullptr;
  PDDoc target = nullptr;
  CosObj root = CosNewNull();
  const ASErrorCode made = ASCatchToCode([&] {
    source = PDDocCreate();
    target = PDDocCreate();
    CosDoc cos = PDDocGetCosDoc(source);
    root = CosNewArray(cos, 1, 1000);
    for (int i = 0; i < 1000; ++i) {
      CosObj dict = CosNewDict(cos, 1);
      for (int j = 0; j < 9; ++j) {
        CosObj array = CosNewArray(cos, 1, 4);
        for (int k = 0; k < 4; ++k) CosArrayPut(array, k, CosNewInteger(cos, 0, i * 36 + j * 4 + k));
        char key[4] = {'K', static_cast<char>('0' + j), 0, 0};
        CosDictPutByString(dict, key, array);
      }
      CosDictPutByString(dict, "Ring", root);
      CosArrayPut(root, i, dict);
    }
  });
  if (made) {
    state.SkipWithError("graph failed");
    return;
  }
  for (auto _ : state) {
    if (ASCatchToCode([&] { PDECosObjCopy(PDDocGetCosDoc(target), root, 1); }))
      state.SkipWithError("copy failed");
  }
  ASCatchToCode([&] { PDDocClose(target); });
  ASCatchToCode([&] { PDDocClose(source); });
  state.SetItemsProcessed(state.iterations() * 10001);
}
BENCHMARK(BM_DeepCopyOfResourceGraph)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

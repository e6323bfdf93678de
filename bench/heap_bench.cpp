// Small-block allocate/free in the per-thread heap against malloc/free of the
// same sizes.  Each iteration allocates a batch of mixed small sizes, frees
// half of them in a scattered order, refills, and frees the rest.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

#include "support/core/as_memory.h"
#include "support/core/as_thread.h"

namespace {

constexpr int kBatch = 512;

std::vector<size_t> Sizes() {
  std::vector<size_t> sizes(kBatch);
  unsigned seed = 7;
  for (auto& s : sizes) {
    seed = seed * 1103515245 + 12345;
    s = 8 + (seed >> 16) % 248;  // 8 to 255 bytes
  }
  return sizes;
}

struct HeapThread {
  HeapThread() {
    ASThreadContextCreate();
    ASThreadHeapCreate();
  }
  ~HeapThread() {
    ASThreadHeapDestroy();
    ASThreadContextDestroy();
  }
};

template <class Alloc, class Free>
void Churn(benchmark::State& state, Alloc alloc, Free release) {
  const std::vector<size_t> sizes = Sizes();
  std::vector<void*> blocks(kBatch);
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) blocks[i] = alloc(sizes[i]);
    for (int i = 0; i < kBatch; i += 2) release(blocks[(i * 7) % kBatch]);
    for (int i = 0; i < kBatch; i += 2) blocks[(i * 7) % kBatch] = alloc(sizes[(i * 3) % kBatch]);
    for (int i = 0; i < kBatch; ++i) release(blocks[i]);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kBatch * 3 / 2);
}

void BM_ThreadHeap(benchmark::State& state) {
  HeapThread thread;
  Churn(
      state, [](size_t n) { return ASMalloc(n); }, [](void* p) { ASFree(p); });
}
BENCHMARK(BM_ThreadHeap);

void BM_Malloc(benchmark::State& state) {
  Churn(
      state, [](size_t n) { return std::malloc(n); }, [](void* p) { std::free(p); });
}
BENCHMARK(BM_Malloc);

}  // namespace

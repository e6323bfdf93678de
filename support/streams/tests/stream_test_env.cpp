// Every test of this binary runs on a thread with a context, as library code always does. The
// thread gets no small-block heap: each block then comes from malloc, so the address sanitizer
// sees every leak and every use after free.
#include <gtest/gtest.h>

#include <cstdlib>

#include "support/core/as_memory.h"
#include "support/core/as_thread.h"

namespace {

// Stream records come straight from malloc too.
void* MallocCalloc(ASAllocatorObj*, ASSize n, ASSize size) { return std::calloc(n, size); }
void MallocFree(ASAllocatorObj*, void* p) { std::free(p); }
const ASAllocatorProcs kMallocProcs = {nullptr, MallocCalloc, MallocFree, nullptr, nullptr,
                                       nullptr, nullptr,      nullptr,    nullptr};
ASAllocatorObj gMallocAllocator{&kMallocProcs};

class ThreadContextEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    ASTlsInit();
    ASSERT_EQ(ASThreadContextCreate(), 0u);
    ASSupportInit(0);
    ASSetProcessAllocatorObject(&gMallocAllocator);
  }
  void TearDown() override {
    ASSupportTerm();
    ASThreadContextDestroy();
  }
};

const ::testing::Environment* const kEnv =
    ::testing::AddGlobalTestEnvironment(new ThreadContextEnvironment);

}  // namespace

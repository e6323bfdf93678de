// Every test of this binary runs on a thread with a context and its small-block heap, as library
// code always does.
#include <gtest/gtest.h>

#include <cstdlib>

#include "support/core/as_memory.h"
#include "support/core/as_thread.h"

namespace {

// Stream records come straight from malloc here, so the address sanitizer sees every record that
// is used after it was closed.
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
    if (ASGetThreadContext()->heap == nullptr) ASThreadHeapCreate();
    ASSupportInit(0);
    ASSetProcessAllocatorObject(&gMallocAllocator);
  }
  void TearDown() override {
    ASSupportTerm();
    ASThreadHeapDestroy();
    ASThreadContextDestroy();
  }
};

const ::testing::Environment* const kEnv =
    ::testing::AddGlobalTestEnvironment(new ThreadContextEnvironment);

}  // namespace

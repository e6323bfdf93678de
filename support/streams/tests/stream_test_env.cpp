// Every test of this binary runs on a thread with a context and its small-block heap, as library
// code always does.
#include <gtest/gtest.h>

#include "support/core/as_memory.h"
#include "support/core/as_thread.h"

namespace {

class ThreadContextEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    ASTlsInit();
    ASSERT_EQ(ASThreadContextCreate(), 0u);
    if (ASGetThreadContext()->heap == nullptr) ASThreadHeapCreate();
    ASSupportInit(0);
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

// Gives the calling thread a context and a small-block heap for a scope; with
// `startSupport` the support layer is started on it too.  Without `heap` every
// block comes from the process tier, where the sanitizer sees each use.
#pragma once

#include <gtest/gtest.h>

#include "support/core/as_errors.h"
#include "support/core/as_memory.h"
#include "support/core/as_thread.h"

class ThreadEnv {
 public:
  explicit ThreadEnv(bool startSupport = false, ASUns16 deterministic = 0, bool heap = true) {
    EXPECT_EQ(ASTlsInit(), 0u);
    EXPECT_EQ(ASThreadContextCreate(), 0u);
    EXPECT_EQ(ASCatchToCode([&] {
                if (heap) ASThreadHeapCreate();
                if (startSupport) ASSupportInit(deterministic);
              }),
              0u);
  }
  ~ThreadEnv() { Stop(); }
  ThreadEnv(const ThreadEnv&) = delete;
  ThreadEnv& operator=(const ThreadEnv&) = delete;

  // Stops the support layer, then frees the heap and the context; the result
  // is what the heap still held after the stop.
  ASHeapStats Stop() {
    ASHeapStats stats{};
    if (!ASHasThreadContext()) return stats;
    EXPECT_EQ(ASCatchToCode([&] {
                ASSupportTerm();
                stats = ASThreadHeapStats();
                ASThreadHeapDestroy();
              }),
              0u);
    EXPECT_EQ(ASThreadContextDestroy(), 0u);
    return stats;
  }
  // Stop, expecting everything the support layer made to have gone back.
  void StopLeavingNothing() {
    const ASHeapStats stats = Stop();
    EXPECT_EQ(stats.chunks, 0u) << "small blocks left behind";
    EXPECT_EQ(stats.largeBlocks, 0u) << "large blocks left behind";
  }
};

// A test whose thread has a context, a heap and a started support layer, and
// gives back at its stop everything the support layer made.
class SupportThreadTest : public ::testing::Test {
 protected:
  explicit SupportThreadTest(ASUns16 deterministic = 0) : env_(true, deterministic) {}
  void TearDown() override { env_.StopLeavingNothing(); }

 private:
  ThreadEnv env_;
};

// Runs body and returns the code it raised, or 0.
template <class Body>
ASErrorCode RaisedBy(Body&& body) {
  return ASCatchToCode(std::forward<Body>(body));
}

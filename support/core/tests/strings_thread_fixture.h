// A test whose thread has a context, a heap and a started support layer.
#pragma once

#include <gtest/gtest.h>

#include "support/core/as_errors.h"
#include "support/core/as_memory.h"
#include "support/core/as_thread.h"

class SupportThreadTest : public ::testing::Test {
 protected:
  explicit SupportThreadTest(ASUns16 deterministic = 0) : deterministic_(deterministic) {}
  void SetUp() override {
    ASSERT_EQ(ASTlsInit(), 0u);
    ASSERT_EQ(ASThreadContextCreate(), 0u);
    ASSERT_EQ(ASCatchToCode([&] {
                ASThreadHeapCreate();
                ASSupportInit(deterministic_);
              }),
              0u);
  }
  void TearDown() override {
    ASHeapStats stats{};
    EXPECT_EQ(ASCatchToCode([&] {
                ASSupportTerm();
                stats = ASThreadHeapStats();
                ASThreadHeapDestroy();
              }),
              0u);
    // Everything the support layer made on this thread went back at its stop.
    EXPECT_EQ(stats.chunks, 0u) << "small blocks left behind";
    EXPECT_EQ(stats.largeBlocks, 0u) << "large blocks left behind";
    EXPECT_EQ(ASThreadContextDestroy(), 0u);
  }

 private:
  ASUns16 deterministic_;
};

// The code a body raises, 0 when it returns.
template <class Body>
ASErrorCode RaisedBy(Body&& body) {
  return ASCatchToCode(std::forward<Body>(body));
}

// A thread with the support layer started and, unless asked otherwise, the core started on it.
#pragma once

#include "frame/core/core_globals.h"
#include "frame/start/core_start.h"
#include "support/core/tests/thread_env.h"

class CoreTest : public ::testing::Test {
 protected:
  // Without the small-block heap, so every block reaches the sanitizer.
  CoreTest() : env_(true, 0, false) {}
  void SetUp() override {
    ASSERT_EQ(RaisedBy([] { CoreStart(nullptr); }), 0u);
  }
  void TearDown() override {
    EXPECT_EQ(RaisedBy([] {
                CoreFrontEndStop();
                CoreStop();
              }),
              0u);
    EXPECT_EQ(CoreGetThreadGlobals(), nullptr);
  }

 private:
  ThreadEnv env_;
};

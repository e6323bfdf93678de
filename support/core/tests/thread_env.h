// Gives the calling thread a context and a small-block heap for a test's life.
#pragma once

#include <gtest/gtest.h>

#include "support/core/as_memory.h"
#include "support/core/as_thread.h"

struct ThreadEnv {
  explicit ThreadEnv(bool startSupport = false) {
    EXPECT_EQ(ASThreadContextCreate(), 0u);
    ASThreadHeapCreate();
    if (startSupport) ASSupportInit(0);
  }
  ~ThreadEnv() {
    ASSupportTerm();
    ASThreadHeapDestroy();
    ASThreadContextDestroy();
  }
  ThreadEnv(const ThreadEnv&) = delete;
  ThreadEnv& operator=(const ThreadEnv&) = delete;
};

// Runs body and returns the code it raised, or 0.
template <class Body>
ASErrorCode RaisedBy(Body&& body) {
  return ASCatchToCode(std::forward<Body>(body));
}

// A thread with the support layer and a notification registry; procs record what they saw.
#pragma once

#include <string>

#include "support/core/as_thread.h"
#include "support/core/tests/thread_env.h"
#include "support/notify/as_notify.h"

class NotifyTest : public ::testing::Test {
 protected:
  // Without the small-block heap, so the sanitizer sees the pool's chunks.
  NotifyTest() : env_(true, 0, false) {}
  void SetUp() override {
    ASSERT_EQ(RaisedBy([] { Notify_Init(); }), 0u);
  }
  void TearDown() override {
    Notify_Terminate();
    env_.StopLeavingNothing();
  }

  static ASNotifyThreadState* State() { return ASGetThreadContext()->notify; }
  static int ListLength(Notify_Type type) {
    int n = 0;
    for (Notify_Node* node = State()->lists[type]; node; node = node->next) ++n;
    return n;
  }

 private:
  ThreadEnv env_;
};

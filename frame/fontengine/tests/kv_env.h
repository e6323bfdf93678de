// A started binder stand-in bound through the test font engine's get-proc function, on a thread
// with the support layer. At the end the binding is undone and the stand-in stopped.
#pragma once

#include <gtest/gtest.h>

#include "frame/binder/tessel_binding.h"
#include "frame/binder/tessel_error.h"
#include "frame/binder/tests/binder_env.h"
#include "platform/kernova/testing/kernova_double.h"
#include "platform/tessel/tessel.h"
#include "support/core/tests/thread_env.h"

class KVTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kernova_double::Reset();
    ASSERT_NE(
        TesselStart(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 1, 1),
        nullptr);
    ASSERT_TRUE(TesselBindStart(&kernova_double::GetProc));
  }
  void TearDown() override {
    StopBinderForTest();
    TesselTestClearHooks();
    EXPECT_TRUE(TesselAuditEmpty());
    kernova_double::Reset();
  }
  // Takes the pending binder error; true when there was one.
  static bool TakeError() {
    TesselErr error = TesselTakePendingError();
    TesselErrorRelease(error);
    return error != nullptr;
  }

  ThreadEnv env_{true};
};

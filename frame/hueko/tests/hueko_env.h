// A bound binder stand-in with the colour-engine stand-in started on it (or started absent); at
// the end no engine profile may be left alive.
#pragma once

#include "frame/binder/tests/binder_env.h"
#include "frame/hueko/hueko_binding.h"
#include "platform/hueko/hueko.h"

class HuekoTest : public BinderTest {
 protected:
  explicit HuekoTest(bool absent = false) : absent_(absent) {}
  void SetUp() override {
    BinderTest::SetUp();
    HuekoTestForgetEngine();
    HuekoTestSetAbsent(absent_);
    ASSERT_EQ(HuekoStart(&TesselGetProcAddress, 0), 1);
  }
  void TearDown() override {
    EXPECT_EQ(HuekoTestLiveProfiles(), 0);
    EXPECT_EQ(HuekoTestLiveObjects(), 0);
    HuekoStop();
    HuekoTestClearHooks();
    HuekoTestForgetEngine();
    BinderTest::TearDown();
  }

 private:
  bool absent_;
};

class HuekoAbsentTest : public HuekoTest {
 protected:
  HuekoAbsentTest() : HuekoTest(true) {}
};

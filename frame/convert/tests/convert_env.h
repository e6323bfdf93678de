// A started library on the test's thread with the fake layers reset, the host's font answers and
// an interface version of the test's choosing.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "frame/convert/convert.h"
#include "frame/convert/tests/fake_convert_layer.h"
#include "frame/lifecycle/frame_lifecycle.h"

struct HostFonts {
  int32_t hasFontAnswer = 0;
  int32_t hasCIDFontAnswer = 0;
  int hasFontCalls = 0;
  std::string lastAsked;
  std::string lastOrdering;
  int32_t lastSupplement = -1;
};

class ConvertTest : public ::testing::Test {
 protected:
  static HostFonts& Fonts() {
    static HostFonts fonts;
    return fonts;
  }

  void SetUp() override {
    fake::Reset();
    fake::ResetConvert();
    Fonts() = HostFonts{};
    dirs_.size = sizeof dirs_;
    if (withHasFont_) {
      dirs_.hasFont = [](const char* name, void*) {
        ++Fonts().hasFontCalls;
        Fonts().lastAsked = name;
        return Fonts().hasFontAnswer;
      };
    }
    if (withHasCIDFont_) {
      dirs_.hasCIDFont = [](const char* name, const char* ordering, int32_t supplement, void*) {
        Fonts().lastAsked = name;
        Fonts().lastOrdering = ordering;
        Fonts().lastSupplement = supplement;
        return Fonts().hasCIDFontAnswer;
      };
    }
    ASSERT_EQ(FrameInitialize(nullptr, &dirs_, nullptr), 0u);
  }

  void TearDown() override {
    while (FrameThreadStartCount() > 0) FrameShutdown();
    FrameSetVersion(kSorvexAPIVersionDefault);
  }

  // A copy of the version's default record, made the version in force.
  static SorvexConvertParams Defaults(SorvexAPIVersion version) {
    EXPECT_EQ(FrameSetVersion(version), version);
    return *ConvertDefaultParams(version);
  }

  bool withHasFont_ = true;
  bool withHasCIDFont_ = false;
  SorvexResourceDirs dirs_{};
};

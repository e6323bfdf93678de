// A started binder with the XMP toolkit stand-in started on it; at the end no toolkit object may
// be alive.
#pragma once

#include "frame/binder/tests/binder_env.h"
#include "frame/xmp/morva_xmp.h"

class XmpTest : public BinderTest {
 protected:
  void SetUp() override {
    BinderTest::SetUp();
    int32_t error = -1;
    ASSERT_EQ(MorvaXMPInitialize(&TesselGetProcAddress, 0x03010000, &error), 1);
    EXPECT_EQ(error, 0);
  }
  void TearDown() override {
    EXPECT_EQ(MorvaXMPTestLiveObjects(), 0);
    MorvaXMPTestClearHooks();
    MorvaXMPTerminate();
    BinderTest::TearDown();
  }
};

inline constexpr const char* kPdfNS = "http://ns.adobe.com/pdf/1.3/";
inline constexpr const char* kXmpNS = "http://ns.adobe.com/xap/1.0/";

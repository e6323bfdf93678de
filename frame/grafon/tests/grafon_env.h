// A bound binder stand-in with the graphics-manager stand-in started on it; at the end no
// graphics-manager object may be left alive.
#pragma once

#include "frame/binder/tests/binder_env.h"
#include "frame/grafon/grafon_tables.h"
#include "platform/grafon/grafon.h"

class GrafonTest : public BinderTest {
 protected:
  void SetUp() override {
    BinderTest::SetUp();
    ASSERT_EQ(GrafonStart(&TesselGetProcAddress, 0x40E2F), 1);
  }
  void TearDown() override {
    EXPECT_EQ(GrafonAuditLiveObjects(), 0);
    GrafonStop();
    GrafonTestClearHooks();
    BinderTest::TearDown();
  }
  // Makes the next getter calls resolve again.
  static void ChangeUnregisterCount() { TesselTestUnregisterInterface("NoSuchInterface"); }
  static const GrafonObjectInfo& Info(TesselContainer object) {
    static const GrafonObjectInfo none{};
    const GrafonObjectInfo* info = GrafonTestObjectInfo(object);
    return info ? *info : none;
  }
  // The pending binder error's message, taken ("" when none).
  static std::string TakeErrorMessage() {
    Tessel_NT_MT::CTesselError error(TesselTakePendingError());
    return error.Empty() ? "" : error.what();
  }
};

// Holds a new object (adopting its creation reference).
inline CTesselContainerRef Adopt(TesselContainer object) {
  CTesselContainerRef held;
  held.Attach(object, true);
  return held;
}

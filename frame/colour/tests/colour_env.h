// The colour-engine fixture with the graphics-manager stand-in started too and the thread's core
// record made; at the end the record is gone and no engine or graphics-manager object is alive.
#pragma once

#include <string>

#include "frame/colour/colour_state.h"
#include "frame/core/core_globals.h"
#include "frame/hueko/tests/hueko_env.h"
#include "platform/grafon/grafon.h"

template <bool Absent>
class ColourStateFixture : public HuekoTest {
 protected:
  ColourStateFixture() : HuekoTest(Absent) {}
  void SetUp() override {
    HuekoTest::SetUp();
    ASSERT_EQ(GrafonStart(&TesselGetProcAddress, 0x40E2F), 1);
    ASSERT_EQ(RaisedBy([] { CoreEnsureThreadGlobals(); }), 0u);
  }
  void TearDown() override {
    CoreDestroyThreadGlobals();
    EXPECT_EQ(GrafonAuditLiveObjects(), 0);
    GrafonStop();
    GrafonTestClearHooks();
    HuekoTest::TearDown();
  }
  static CoreThreadGlobals& Globals() { return *CoreGetThreadGlobals(); }
  static const GrafonObjectInfo& Info(TesselContainer object) {
    static const GrafonObjectInfo none{};
    const GrafonObjectInfo* info = GrafonTestObjectInfo(object);
    return info ? *info : none;
  }
  static std::string Maker(TesselContainer object) {
    const char* maker = Info(object).maker;
    return maker ? maker : "";
  }
  // The engine profile under a space made over an ICC colour profile, else 0.
  static HuekoProfileRef EngineProfileOf(const CTesselContainerRef& space) {
    const TesselContainer profile = Info(space.Get()).held[0];
    return Maker(profile) == "NewICCProfileV2"
               ? static_cast<HuekoProfileRef>(Info(profile).values[1])
               : 0;
  }
  static std::string DescriptionOf(HuekoProfileRef profile) {
    HuekoHandle string = 0;
    if (HuekoProc<Hueko_ProfileDescriptionProc2>(kHuekoProfileDescription)(profile, &string))
      return "";
    char text[128] = {};
    HuekoProc<Hueko_StringASCIIProc2>(kHuekoStringASCII)(string, text, sizeof text);
    HuekoProc<Hueko_UnReferenceStringProc2>(kHuekoUnReferenceString)(string);
    return text;
  }
};

using ColourStateTest = ColourStateFixture<false>;
using ColourStateAbsentTest = ColourStateFixture<true>;

// Test environment of the colour-space resources: the function resources' environment with the
// colour-engine stand-in started and the thread's core record made.  At the end the cache and the
// record are gone and no engine or graphics-manager object is alive.
#pragma once

#include <string>

#include "frame/colour/colour_state.h"
#include "frame/core/core_globals.h"
#include "frame/hueko/hueko_binding.h"
#include "imaging/resources/ie_gstate.h"
#include "imaging/resources/ie_special_cs.h"
#include "imaging/tests/function_env.h"
#include "platform/hueko/hueko.h"

class ColorSpaceTest : public FunctionTest {
 protected:
  void SetUp() override {
    FunctionTest::SetUp();
    HuekoTestForgetEngine();
    HuekoTestSetAbsent(false);
    ASSERT_EQ(HuekoStart(&TesselGetProcAddress, 0), 1);
    ASSERT_EQ(RaisedBy([] { CoreEnsureThreadGlobals(); }), 0u);
  }
  void TearDown() override {
    EXPECT_EQ(RaisedBy([] { IEResCacheTerminate(); }), 0u);
    CoreDestroyThreadGlobals();
    EXPECT_EQ(HuekoTestLiveProfiles(), 0);
    HuekoStop();
    HuekoTestClearHooks();
    HuekoTestForgetEngine();
    FunctionTest::TearDown();
  }

  // The code a colour-space build raised (0 when it built); a failed build leaves nothing under
  // the object's key.
  ASErrorCode BuildSpace(CosObj obj, Resource<ColorSpace>* out = nullptr) {
    Resource<ColorSpace> made;
    const ASErrorCode code = RaisedBy([&] { made = Resource<ColorSpace>(obj); });
    if (code != 0) {
      EXPECT_EQ(CachedRes::Find(CacheKey(obj, A("ColorSpace"))), nullptr)
          << "a failed build left a cache entry";
    }
    if (out) *out = made;
    return code;
  }
  ASErrorCode BuildText(const std::string& text, Resource<ColorSpace>* out = nullptr) {
    return BuildSpace(Parse(text), out);
  }
  static std::string FamilyOf(const Resource<ColorSpace>& handle) {
    const ColorSpace* space = ColorSpace::Of(handle);
    return space ? ASAtomGetString(space->GetFamily()) : "";
  }
  static ASInt32 ComponentsOf(const Resource<ColorSpace>& handle) {
    const ColorSpace* space = ColorSpace::Of(handle);
    return space ? space->NumComponents() : -1;
  }
  static const GrafonObjectInfo& Info(TesselContainer object) {
    static const GrafonObjectInfo none{};
    const GrafonObjectInfo* info = GrafonTestObjectInfo(object);
    return info ? *info : none;
  }
  static std::string Maker(TesselContainer object) {
    const char* maker = Info(object).maker;
    return maker ? maker : "";
  }
  // The handle's resource as a class of the family, or null.
  template <class T>
  static T* As(const Resource<ColorSpace>& handle) {
    return dynamic_cast<T*>(ColorSpace::Of(handle));
  }
};

// A binder bound through a get-proc that answers chosen members with recording fakes and leaves
// the rest to the stand-ins (colour engine and graphics manager started on it).
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "frame/binder/tests/binder_env.h"
#include "frame/hueko/hueko_binding.h"
#include "platform/grafon/grafon.h"
#include "platform/hueko/hueko.h"

inline std::map<std::string, void*> gFakeProcs;  // "interface/member" -> fake

inline void* FakingGetProc(const char* interfaceName, const char* member, const char* procType) {
  const std::string key = std::string(interfaceName) + "/" + member;
  auto it = gFakeProcs.find(key);
  if (it != gFakeProcs.end()) return it->second;
  return TesselGetProcAddress(interfaceName, member, procType);
}

// A new plain binder container, its one reference handed to the caller.
inline TesselContainer NewPlainContainer() {
  CTesselContainerRef holder;
  TesselContainerNew(holder);
  return holder.Detach(false);
}

class FakeEngineTest : public BinderTest {
 protected:
  explicit FakeEngineTest(bool engineAbsent = false)
      : BinderTest(false), engineAbsent_(engineAbsent) {}
  void SetUp() override {
    BinderTest::SetUp();
    ASSERT_TRUE(TesselBindStart(&FakingGetProc));
    HuekoTestForgetEngine();
    HuekoTestSetAbsent(engineAbsent_);
    ASSERT_EQ(HuekoStart(&TesselGetProcAddress, 0), 1);
    ASSERT_EQ(GrafonStart(&TesselGetProcAddress, 0x40E2F), 1);
    TesselTestUnregisterInterface("NoSuchInterface");  // getters resolve afresh
  }
  void TearDown() override {
    TesselErrorRelease(TesselTakePendingError());
    GrafonStop();
    GrafonTestClearHooks();
    HuekoStop();
    HuekoTestClearHooks();
    HuekoTestForgetEngine();
    gFakeProcs.clear();
    BinderTest::TearDown();
  }
  template <class Proc>
  static void Fake(const std::string& key, Proc proc) {
    gFakeProcs[key] = reinterpret_cast<void*>(proc);
  }

 private:
  bool engineAbsent_;
};

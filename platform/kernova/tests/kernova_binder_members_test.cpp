// The engine keeps the binder members it asks for, but answers as the registry stands now: a
// member replaced or unregistered is seen at the next call.
#include "platform/kernova/kernova_binder_members.h"
#include "platform/kernova/tests/kernova_env.h"

namespace kernova_test {
namespace {

using Proc = int (*)();
int First() { return 1; }
int Second() { return 2; }
int Other() { return 3; }

using BinderMembersTest = EngineTest;

TEST_F(BinderMembersTest, KeptMembersFollowTheRegistry) {
  auto reg = reinterpret_cast<TesselRegisterProcAddressProc>(TesselGetProcAddress(
      "Tessel", "TesselRegisterProcAddress", "TesselRegisterProcAddress"));
  ASSERT_NE(reg, nullptr);
  auto ask = [] { return kernova::BinderMember<Proc>("KernovaKeptTest", "Do", "KernovaKeptProc"); };
  EXPECT_EQ(ask(), nullptr);
  reg("KernovaKeptTest", "Do", "KernovaKeptProc", reinterpret_cast<void*>(&First));
  ASSERT_NE(ask(), nullptr);
  EXPECT_EQ(ask()(), 1);
  reg("KernovaKeptTest", "Do", "KernovaKeptProc", reinterpret_cast<void*>(&Second));
  EXPECT_EQ(ask()(), 2);
  // Other names through the same proc type get their own answer, and do not spoil the first.
  reg("KernovaKeptTest", "Else", "KernovaKeptProc", reinterpret_cast<void*>(&Other));
  EXPECT_EQ(kernova::BinderMember<Proc>("KernovaKeptTest", "Else", "KernovaKeptProc")(), 3);
  EXPECT_EQ(ask()(), 2);
  // The same texts at other addresses are the same member.
  const std::string name = "KernovaKeptTest", member = "Do", type = "KernovaKeptProc";
  EXPECT_EQ(kernova::BinderMember<Proc>(name.c_str(), member.c_str(), type.c_str())(), 2);
  TesselTestUnregisterInterface("KernovaKeptTest");
  EXPECT_EQ(ask(), nullptr);
}

}  // namespace
}  // namespace kernova_test

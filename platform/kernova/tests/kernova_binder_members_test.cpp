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

// Members of one proc type asked for in turn, more of them than a thread keeps: each call gets its
// own member's procedure, before and after one of them is replaced.
TEST_F(BinderMembersTest, MembersOfOneProcTypeAskedInTurnKeepTheirOwnAnswers) {
  auto reg = reinterpret_cast<TesselRegisterProcAddressProc>(
      TesselGetProcAddress("Tessel", "TesselRegisterProcAddress", "TesselRegisterProcAddress"));
  ASSERT_NE(reg, nullptr);
  static constexpr Proc kProcs[] = {[] { return 10; }, [] { return 11; }, [] { return 12; },
                                    [] { return 13; }, [] { return 14; }, [] { return 15; }};
  const char* const members[] = {"M0", "M1", "M2", "M3", "M4", "M5"};
  for (int i = 0; i < 6; ++i)
    reg("KernovaKeptTest", members[i], "KernovaKeptProc", reinterpret_cast<void*>(kProcs[i]));
  auto ask = [&](int i) {
    Proc proc = kernova::BinderMember<Proc>("KernovaKeptTest", members[i], "KernovaKeptProc");
    return proc ? proc() : -1;
  };
  for (int round = 0; round < 3; ++round)
    for (int i : {0, 1, 0, 2, 3, 4, 5, 1})
      EXPECT_EQ(ask(i), 10 + i) << "round " << round << " member " << i;
  reg("KernovaKeptTest", "M1", "KernovaKeptProc", reinterpret_cast<void*>(&Other));
  EXPECT_EQ(ask(1), 3);
  EXPECT_EQ(ask(0), 10);
  TesselTestUnregisterInterface("KernovaKeptTest");
  EXPECT_EQ(ask(0), -1);
}

}  // namespace
}  // namespace kernova_test

/*
 * Checks that registered external warning handlers are called according to the kind bits in their
 * masks, and that the same service is reachable through its function table. The handlers append
 * what they receive to one shared list, which the tests that dispatch clear first and then
 * inspect. A registration is identified by procedure and client pointer together, so one procedure
 * can appear under several client strings.
 */
#include <string>
#include <vector>

#include "support/core/as_atoms.h"
#include "support/core/as_functable.h"
#include "support/core/as_warnings.h"
#include "support/core/tests/thread_env.h"

namespace {

using WarningsTest = SupportThreadTest;

struct Call {
  ASUns32 kind;
  std::string who;
  ASUns32 value1;
};
std::vector<Call> gCalls;

// The client string follows the letter, so HandlerA registered with kTwo records "A2" and a test
// can tell which pair was called.
void HandlerA(ASUns32 kind, ASUns32 v1, void*, ASUns32, ASUns32, void*, void* client) {
  gCalls.push_back({kind, std::string("A") + static_cast<const char*>(client), v1});
}
void HandlerB(ASUns32 kind, ASUns32 v1, void*, ASUns32, ASUns32, void*, void* client) {
  gCalls.push_back({kind, std::string("B") + static_cast<const char*>(client), v1});
}
// Removes itself while being called.
void SelfRemoving(ASUns32, ASUns32, void*, ASUns32, ASUns32, void*, void* client) {
  gCalls.push_back({0, "S", 0});
  ASExternalWarningHandlerUnregister(&SelfRemoving, client);
}

char kOne[] = "1", kTwo[] = "2";

TEST_F(WarningsTest, RegistrationAndDispatchByKind) {
  gCalls.clear();
  EXPECT_FALSE(ASHasExternalWarningHandler());
  ASExternalWarningHandlerRegister(&HandlerA, 0x4, kOne);
  ASExternalWarningHandlerRegister(&HandlerA, 0x6, kOne);  // same pair: kept once, first mask
  ASExternalWarningHandlerRegister(&HandlerA, 0x1, kTwo);
  ASExternalWarningHandlerRegister(&HandlerB, 0xC, kOne);
  EXPECT_TRUE(ASHasExternalWarningHandler());
  EXPECT_EQ(ASExternalWarningHandlerGetMask(&HandlerA, kOne), 0x4u);
  EXPECT_EQ(ASExternalWarningHandlerGetMask(&HandlerB, kTwo), 0u);
  // The masks are now 0x4 and 0x1 for HandlerA and 0xC for HandlerB: 0x9 shares bits with 0x1 and
  // 0xC, while 0x30 shares none.
  EXPECT_TRUE(ASExternalWarningWanted(0x9));
  EXPECT_FALSE(ASExternalWarningWanted(0x30));

  ASExternalWarningDispatch(0x4, 7, nullptr, 0, 0, nullptr);
  // Kind 0x4 meets the masks 0x4 and 0xC but not 0x1, so two of the three registrations are
  // called.
  ASSERT_EQ(gCalls.size(), 2u);
  for (const Call& c : gCalls) {
    EXPECT_EQ(c.kind, 0x4u);
    EXPECT_EQ(c.value1, 7u);
  }
  // Set order: by handler procedure, then client value.
  const bool aFirst =
      reinterpret_cast<uintptr_t>(&HandlerA) < reinterpret_cast<uintptr_t>(&HandlerB);
  EXPECT_EQ(gCalls[0].who, aFirst ? "A1" : "B1");

  gCalls.clear();
  ASExternalWarningHandlerSetMask(&HandlerA, 0x10, kTwo);
  ASExternalWarningDispatch(0x10, 0, nullptr, 0, 0, nullptr);
  ASSERT_EQ(gCalls.size(), 1u);
  EXPECT_EQ(gCalls[0].who, "A2");

  ASExternalWarningHandlerUnregister(&HandlerA, kOne);
  ASExternalWarningHandlerUnregister(&HandlerA, kTwo);
  EXPECT_TRUE(ASHasExternalWarningHandler());
  ASExternalWarningHandlerUnregister(&HandlerB, kOne);
  EXPECT_FALSE(ASHasExternalWarningHandler());
  ASExternalWarningHandlerUnregister(&HandlerB, kOne);  // absent: nothing
}

TEST_F(WarningsTest, HandlerMayUnregisterDuringDispatch) {
  gCalls.clear();
  ASExternalWarningHandlerRegister(&SelfRemoving, 0x1, kOne);
  ASExternalWarningHandlerRegister(&HandlerB, 0x1, kTwo);
  ASExternalWarningDispatch(0x1, 0, nullptr, 0, 0, nullptr);
  // The removal must neither skip nor repeat the other handler, whichever of the two comes first
  // in the set.
  EXPECT_EQ(gCalls.size(), 2u);
  gCalls.clear();
  ASExternalWarningDispatch(0x1, 0, nullptr, 0, 0, nullptr);
  ASSERT_EQ(gCalls.size(), 1u);
  EXPECT_EQ(gCalls[0].who, "B2");
}

TEST_F(WarningsTest, ReachedThroughItsFunctionTable) {
  ASExternalWarningServerCreate();
  const ASAtom name = ASAtomFromString("ASExternalWarningHandler");
  EXPECT_EQ(ASFuncTableGet(name, 0x70001), nullptr);
  ASFuncTable t = ASFuncTableGet(name, 0);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(ASFuncTableGet(name, 0x70000), t);
  using Register = void(ASExternalWarningHandlerProc, ASUns32, void*);
  using GetMask = ASUns32(ASExternalWarningHandlerProc, void*);
  // Entries are called by index with a signature the caller supplies, so the arguments are typed
  // to match it exactly.
  ASFuncTableCall<Register>(t, 1, &HandlerA, 0x8u, static_cast<void*>(kOne));
  EXPECT_EQ(ASFuncTableCall<GetMask>(t, 4, &HandlerA, static_cast<void*>(kOne)), 0x8u);
  EXPECT_TRUE(ASHasExternalWarningHandler());
}

}  // namespace

#include <cstring>

#include "frame/binder/tessel_catalogue.h"
#include "frame/binder/tessel_holders.h"
#include "frame/binder/tests/binder_env.h"

namespace {

class UnboundTest : public BinderTest {
 protected:
  UnboundTest() : BinderTest(false) {}
};

int gOtherCalls = 0;
void* CountingGetProc(const char* i, const char* m, const char* t) {
  ++gOtherCalls;
  return TesselGetProcAddress(i, m, t);
}

TEST_F(UnboundTest, StartRecordsNothingForNullAndIgnoresASecondFunctionWhileBound) {
  EXPECT_FALSE(TesselBindStart(nullptr));
  EXPECT_FALSE(TesselIsBound());
  ASSERT_TRUE(TesselBindStart(&RecordingGetProc));
  gOtherCalls = 0;
  EXPECT_TRUE(TesselBindStart(&CountingGetProc));
  // Success alone would not show which function is in use; zero calls show that the first one was
  // kept.
  EXPECT_EQ(gOtherCalls, 0);
  // Every binder interface resolves against the stand-in under the catalogue's names.
  EXPECT_NE(GetTesselStringProcs(), nullptr);
  EXPECT_NE(GetTesselErrorProcs(), nullptr);
  EXPECT_NE(GetTesselMemoryProcs(), nullptr);
  EXPECT_NE(GetTesselContainerProcs(), nullptr);
  EXPECT_NE(GetTesselSharedBuffProcs(), nullptr);
  EXPECT_NE(GetTesselCacheProcs(), nullptr);
  EXPECT_NE(GetTesselStreamFactoryProcs(), nullptr);
  EXPECT_NE(GetTesselProgressProcs(), nullptr);
  // Interfaces of libraries that are not there stay unavailable.
  EXPECT_EQ(GetKVFontDictProcs(), nullptr);
}

// Each case breaks one step of binding and names an interface that only a later step would ask
// for.
TEST_F(UnboundTest, FailingStepsMakeBindingFailAndLeaveItUnbound) {
  struct Case {
    const char* name;
    void (*arrange)();
    const char* neverAsked;  // a later step's interface
  };
  const Case cases[] = {
      {"core proc never called is still required",
       [] { gAsks.missing.insert("Tessel/TesselIsMultiThreaded"); }, "TesselContainerInterface"},
      {"static objects not made", [] { TesselStaticMarker.store(0); }, "TesselContainerInterface"},
      {"no core error 0",
       [] {
         TesselStop();
         TesselTestOmitCoreError(0);
         TesselStart(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 1, 1);
       },
       "TesselStringInterface"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    gAsks = AskRecord{};
    c.arrange();
    EXPECT_FALSE(TesselBindStart(&RecordingGetProc));
    // gAsks was reset just before the case, so a count of zero means that binding stopped before
    // this interface.
    EXPECT_EQ(AskedCount(c.neverAsked), 0u);
    // The failed start recorded nothing: a second one tries again and fails again.
    EXPECT_FALSE(TesselBindStart(&RecordingGetProc));
    // Nothing stays bound: once the cause is gone a new start binds afresh.
    EXPECT_FALSE(TesselIsBound());
    TesselStaticMarker.store(kTesselStaticMarkerSet);
    gAsks.missing.clear();
    TesselTestClearHooks();
    StopBinderForTest();
    ASSERT_TRUE(
        TesselStart(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 1, 1));
    EXPECT_TRUE(TesselBindStart(&RecordingGetProc));
    EXPECT_TRUE(TesselIsBound());
    StopBinderForTest();
    // Leaves a started, unbound binder for the next case and for TearDown.
    ASSERT_TRUE(
        TesselStart(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 1, 1));
  }
}

TEST_F(UnboundTest, EndWhenUnboundDoesNothingThenANewFunctionBinds) {
  TesselBindEnd();
  EXPECT_FALSE(TesselIsBound());
  gOtherCalls = 0;
  EXPECT_TRUE(TesselBindStart(&CountingGetProc));
  // After a real end the new function is asked, unlike the second function passed while bound.
  EXPECT_GT(gOtherCalls, 0);
  TesselBindEnd();
  EXPECT_FALSE(TesselIsBound());
  EXPECT_TRUE(TesselBindStart(&RecordingGetProc));
}

// Only the addresses matter: they are compared, never called.
int gProcA, gProcB;
void RegisterKVBase(bool withRelease) {
  auto reg = reinterpret_cast<TesselRegisterProcAddressProc>(
      TesselGetProcAddress("Tessel", "TesselRegisterProcAddress", "TesselRegisterProcAddress"));
  reg("KVBaseInterface", "AddRef", "KVBaseAddRefProc", &gProcA);
  if (withRelease) reg("KVBaseInterface", "Release", "KVBaseReleaseProc", &gProcB);
}

TEST_F(BinderTest, NamedInterfaceResolvesFromItsLastMemberAndIsRefilledAfterUnregisters) {
  RegisterKVBase(true);
  gAsks.asked.clear();
  TesselProcs table = GetKVBaseProcs();
  ASSERT_NE(table, nullptr);
  ASSERT_EQ(gAsks.asked.size(), 2u);
  // The last member is asked first, so an interface lacking it is turned down after one question,
  // as the last part of this test shows.
  EXPECT_EQ(gAsks.asked[0], "KVBaseInterface/Release");
  EXPECT_EQ(gAsks.asked[1], "KVBaseInterface/AddRef");
  EXPECT_EQ(table[0].load(), &gProcA);
  EXPECT_EQ(table[1].load(), &gProcB);
  // Loads the cache table now, so that the 22 questions counted below come from its refill and not
  // from a first fill.
  ASSERT_NE(GetTesselCacheProcs(), nullptr);
  // A current table is returned without asking.
  gAsks.asked.clear();
  EXPECT_EQ(GetKVBaseProcs(), table);
  EXPECT_TRUE(gAsks.asked.empty());
  // Any unregister makes every table resolve again on its next use.
  TesselTestUnregisterInterface("SomethingElse");
  // The table is refilled in place, so its address does not change.
  EXPECT_EQ(GetKVBaseProcs(), table);
  EXPECT_TRUE(TesselCacheAvailable());
  EXPECT_EQ(AskedCount("KVBaseInterface/"), 2u);
  EXPECT_EQ(AskedCount("TesselCacheInterface/"), 22u);
  // Second member gone: the getter fails, slot 0 is cleared, and each call asks again.
  TesselTestUnregisterInterface("KVBaseInterface");
  RegisterKVBase(false);
  gAsks.asked.clear();
  EXPECT_EQ(GetKVBaseProcs(), nullptr);
  // Slot 0 is cleared although "AddRef" was not asked for, so no old pointer is left behind.
  EXPECT_EQ(table[0].load(), nullptr);
  EXPECT_EQ(gAsks.asked, std::vector<std::string>{"KVBaseInterface/Release"});
  EXPECT_EQ(GetKVBaseProcs(), nullptr);
  // The list was not cleared between the two calls: one question each, so the failure was not
  // remembered.
  EXPECT_EQ(gAsks.asked.size(), 2u);
}

int gFreed = 0;
void CountFree(void* data) {
  ++gFreed;
  std::free(data);
}

// The table is good at first; the missing name bites only when the unregister forces a refill.
TEST_F(BinderTest, WrapperWhoseTableCannotBeRefilledCallsNothing) {
  ASSERT_TRUE(TesselSharedBuffAvailable());
  gAsks.missing.insert("TesselSharedBuffInterface/GetSize");
  TesselTestUnregisterInterface("SomethingElse");
  gFreed = 0;
  EXPECT_EQ(TesselSharedBuffNew(8, std::malloc(8), &CountFree, 0), nullptr);
  // The data is freed even though no buffer was made, so the caller must not free it after a null
  // result.
  EXPECT_EQ(gFreed, 1);
  EXPECT_EQ(TesselAudit().sharedBuffers, 0);  // "NewBuffer" was never called
}

// "Second" is left unregistered on purpose, between two members that do exist.
TEST_F(BinderTest, ObjectMethodsAreAskedInListOrderAndStopAtTheFirstMissing) {
  auto reg = reinterpret_cast<TesselRegisterProcAddressProc>(
      TesselGetProcAddress("Tessel", "TesselRegisterProcAddress", "TesselRegisterProcAddress"));
  int m0, m1;
  reg("TestObjectInterface", "First", "FirstProc", &m0);
  reg("TestObjectInterface", "Third", "ThirdProc", &m1);
  const TesselMemberName list[] = {
      {"First", "FirstProc"}, {"Second", "SecondProc"}, {"Third", "ThirdProc"}};
  CTesselContainerRef holder;
  {
    TesselAtom name = TesselStringAtomNew("TestObjectInterface");
    TesselAtom sig = TesselStringAtomNew("TestObject");
    auto full = TesselSlot<TesselNewFullContainerV5Proc>(GetTesselContainerProcs(),
                                                         TesselContainerSlot::NewFullContainer);
    TesselContainer c = nullptr;
    ASSERT_EQ(full(&c, nullptr, name, nullptr, sig, 0, 0, 0), nullptr);
    // Takes over the reference that the call returned; an extra one would keep the container alive
    // and fail the closing audit.
    holder.Attach(c, true);
    TesselStringAtomDelete(name);
    TesselStringAtomDelete(sig);
  }
  int sentinel;
  std::atomic<void*> out[3];
  // A non-null filler tells a slot that was cleared from one that was never written.
  for (auto& o : out) o.store(&sentinel);
  EXPECT_FALSE(TesselResolveObjectMethods(list, 3, holder.Get(), true, out));
  EXPECT_EQ(out[0].load(), &m0);
  EXPECT_EQ(out[1].load(), nullptr);
  // "Third" is registered, yet its slot keeps the filler because resolving stopped at "Second".
  EXPECT_EQ(out[2].load(), &sentinel);
  // An empty list counts as fully resolved.
  EXPECT_TRUE(TesselResolveObjectMethods(list, 0, holder.Get(), true, out));
}

// With count 0 nothing is registered and the call succeeds. With two, the null proc of "B" is
// refused, but "A" before it stays registered until the interface is unregistered.
TEST_F(BinderTest, ServedProcsRegisterUntilTheBinderRefuses) {
  int proc;
  const TesselServedProc served[] = {{"A", "AProc", &proc}, {"B", "BProc", nullptr}};
  EXPECT_TRUE(TesselRegisterServedProcs(served, 0, "ServedInterface"));
  EXPECT_FALSE(TesselRegisterServedProcs(served, 2, "ServedInterface"));
  EXPECT_EQ(TesselGetProcAddress("ServedInterface", "A", "AProc"), &proc);
  EXPECT_EQ(TesselUnregisterInterface("ServedInterface"), 1);
  EXPECT_EQ(TesselGetProcAddress("ServedInterface", "A", "AProc"), nullptr);
}

}  // namespace

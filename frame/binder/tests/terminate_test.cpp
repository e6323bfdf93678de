/*
 * Checks the start and end of a binding: which members of the terminate list are initialized and
 * terminated, and what happens to the method table caches and cached atoms. The first test drives
 * the start itself with members that count their calls, the last of which fails. The second uses a
 * private cache with a counting fill procedure, and moves the registration count to force refills.
 * The third fills the binder's own caches and atoms, then runs the terminate list and sees them
 * empty.
 */
#include <cstdint>
#include <cstring>

#include "frame/binder/tessel_catalogue.h"
#include "frame/binder/tessel_client.h"
#include "frame/binder/tessel_terminate.h"
#include "frame/binder/tests/binder_env.h"

using namespace Tessel_NT_MT;

namespace {

// Constructing a member puts it at the front of the terminate list, and destroying it takes it out
// again.
struct Member : LazyTerminate {
  explicit Member(bool ok) : ok(ok) {}
  bool Initialize() override {
    ++initialized;
    return ok;
  }
  void Terminate() override { ++terminated; }
  bool ok;
  int initialized = 0, terminated = 0;
};

class UnboundTerminateTest : public BinderTest {
 protected:
  // Passes false so that the fixture does not bind; the test calls TesselBindStart itself.
  UnboundTerminateTest() : BinderTest(false) {}
};

TEST_F(UnboundTerminateTest, AFailingInitializeTerminatesTheMembersBeforeIt) {
  const uint32_t before = TesselTerminateList.count;
  {
    Member third(false);  // constructed first, so third in list order
    // The list now runs first, second, third. The start initializes the first two, fails at the
    // third and terminates only those two.
    Member second(true), first(true);
    EXPECT_EQ(TesselTerminateList.count, before + 3);
    EXPECT_EQ(TesselTerminateList.first, &first);
    EXPECT_FALSE(TesselBindStart(&RecordingGetProc));
    EXPECT_FALSE(TesselIsBound());
    EXPECT_EQ(first.terminated, 1);
    EXPECT_EQ(second.terminated, 1);
    // A member whose own Initialize failed gets no Terminate, so it must undo its partial work
    // itself.
    EXPECT_EQ(third.initialized, 1);
    EXPECT_EQ(third.terminated, 0);
    for (uint32_t i = 0; i < kTesselCachedAtomCount; ++i)
      EXPECT_FALSE(TesselCachedAtom(i).Created());
    EXPECT_EQ(TesselCaches::SimpleStream.Count(), 0u);
    EXPECT_EQ(TesselCaches::KVText.Count(), 0u);
    EXPECT_TRUE(TesselDataStoreInterfaceName().Empty());
  }
  EXPECT_EQ(TesselTerminateList.count, before);
}

// Objects of one test interface whose methods are registered under its name.
int gFillCalls = 0;
bool gFillFails = false;
// Counts every request, failing ones included. When gFillFails is set the short circuit skips the
// resolving, so `procs` is not written.
int32_t CountingFill(TesselContainer object, int32_t cacheFlag, TesselProcs procs) {
  ++gFillCalls;
  static const TesselMemberName list[] = {{"Read", "TesselSimpleStreamReadProc"},
                                          {"Write", "TesselSimpleStreamWriteProc"}};
  return !gFillFails && TesselResolveObjectMethods(list, 2, object, cacheFlag != 0, procs);
}

TesselContainer NewStream() {
  auto make = TesselSlot<TesselNewPositionableMemoryStreamProc>(
      GetTesselStreamFactoryProcs(), TesselStreamFactorySlot::NewPositionableMemoryStream);
  TesselContainer stream = nullptr;
  EXPECT_EQ(make(&stream, 4), nullptr);
  return stream;
}

TEST_F(BinderTest, OneSignatureSharesOneTableRefilledInPlace) {
  // The 2 agrees with the two names CountingFill resolves; keep them equal.
  DelVTabListGeneric cache(2, &CountingFill);
  gFillCalls = 0;
  gFillFails = false;
  CTesselContainerRef a, b;
  a.InitFromVTabList(NewStream(), true, cache);
  b.InitFromVTabList(NewStream(), true, cache);
  ASSERT_FALSE(a.Empty());
  ASSERT_FALSE(b.Empty());
  EXPECT_EQ(a.Procs(), b.Procs());
  EXPECT_EQ(cache.Count(), 1u);
  EXPECT_EQ(gFillCalls, 1);
  EXPECT_NE(a.Procs()[0].load(), nullptr);
  // A changed count refills the same entry.
  TesselProcs before = a.Procs();
  // No stream method is registered under this name. The call only moves the registration count,
  // which makes the cached table stale.
  TesselTestUnregisterInterface("SomethingElse");
  EXPECT_EQ(cache.GetVTab(a.Get()), before);
  EXPECT_EQ(gFillCalls, 2);
  EXPECT_EQ(cache.Count(), 1u);
  // A failed fill gives null for that signature, without asking again, until the count changes.
  gFillFails = true;
  TesselTestUnregisterInterface("SomethingElse");
  EXPECT_EQ(cache.GetVTab(a.Get()), nullptr);
  EXPECT_EQ(cache.GetVTab(b.Get()), nullptr);
  // The failing fill ran once, for `a`; the answer for `b` came from the remembered failure.
  EXPECT_EQ(gFillCalls, 3);
  CTesselContainerRef c;
  c.InitFromVTabList(NewStream(), true, cache);
  EXPECT_TRUE(c.Empty());  // the object was released
  gFillFails = false;
  TesselTestUnregisterInterface("SomethingElse");
  // The recovered table has its old address, so holders that kept the pointer see the refilled
  // slots.
  EXPECT_EQ(cache.GetVTab(a.Get()), before);
  // Four fills in all: the first, the refill, the failure and the recovery. Binding `c` added
  // none.
  EXPECT_EQ(gFillCalls, 4);
  cache.Terminate();
  EXPECT_EQ(cache.Count(), 0u);
}

TEST_F(BinderTest, UnbindingEmptiesCachesAndCachedAtoms) {
  CachedTesselStringAtom& xobject = *TesselCachedAtomFor("XObject");
  const CTesselStringAtom first = xobject.Get();
  EXPECT_STREQ(first.Text(), "XObject");
  EXPECT_TRUE(xobject.Created());
  EXPECT_EQ(TesselCachedAtomFor("NotCached"), nullptr);
  // The print port reads trapping hints under this name.
  EXPECT_NE(TesselCachedAtomFor("ZORTransparencyTrappingData"), nullptr);
  // The last cached atom has the empty text.
  EXPECT_STREQ(TesselCachedAtom(kTesselCachedAtomCount - 1).StaticText(), "");

  TesselStreamRef stream(NewStream(), true);
  ASSERT_TRUE(TesselStreamRefBindPositionable(stream));
  EXPECT_EQ(TesselCaches::PositionableStream.Count(), 1u);
  EXPECT_EQ(TesselCaches::SimpleStream.Count(), 1u);
  // The two data-store registrations have their process-unique names while bound.
  EXPECT_EQ(std::strlen(TesselDataStoreInterfaceName().Text()), 10u);
  EXPECT_STRNE(TesselDataStoreInterfaceName().Text(), TesselSizedDataStoreInterfaceName().Text());

  // The stream goes first, while the tables it was bound to are still in the caches.
  stream.Release();
  TesselTerminateListTerminate();
  EXPECT_FALSE(xobject.Created());
  EXPECT_EQ(TesselCaches::PositionableStream.Count(), 0u);
  EXPECT_EQ(TesselCaches::SimpleStream.Count(), 0u);
  EXPECT_TRUE(TesselDataStoreInterfaceName().Empty());
  // After a terminate the atom is made anew.
  EXPECT_STREQ(xobject.Get().Text(), "XObject");
}

}  // namespace

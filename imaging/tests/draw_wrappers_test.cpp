// Drawing wrappers over the stand-in's recording port, the base-space and constant-server holders,
// and the purges of cached document data.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "document/pd_stream_cache.h"
#include "fonts/model/pd_font_cache_purges.h"
#include "frame/binder/tessel_catalogue.h"
#include "frame/grafon/grafon_port_ref.h"
#include "frame/grafon/tests/grafon_env.h"
#include "imaging/ip_grafon_wrappers.h"
#include "support/core/as_errors.h"

namespace {

// Adds a check for leaked ports to the base fixture. Googletest destroys the locals of a test body
// before TearDown, so a port still counted there is held by something other than the test's own
// holders.
class WrapperTest : public GrafonTest {
 protected:
  void TearDown() override {
    EXPECT_EQ(GrafonAuditLivePorts(), 0);
    GrafonTest::TearDown();
  }
  // The local holder dies on return, so the caller draws through the record alone. A failed bind
  // is reported but does not stop the test, which is why a caller may still check the record with
  // Empty.
  static CGrafonPortRef Port(int32_t flags) {
    CTesselContainerRef port = Adopt(GrafonNewTestPort(1, flags));
    EXPECT_TRUE(BindGrafonPortProcs(port));
    CGrafonPortRef record;
    record.InitGStatePort(port);
    return record;
  }
  // Reads the count through the address the container hands out, so looking at it neither adds nor
  // drops a reference.
  static int32_t Refs(const CTesselContainerRef& held) {
    return *TesselSlot<TesselGetRefCountAddrProc>(
        GetTesselContainerProcs(), TesselContainerSlot::DebugGetRefCountAddr)(held.Get());
  }
};

TEST_F(WrapperTest, PortWrappersReachTheirPortProcsInOrder) {
  CGrafonPortRef port = Port(kGrafonPortRecording);
  ASSERT_FALSE(port.Empty());
  const float matrix[6] = {2, 0, 0, 2, 10, 20};
  const float dash[2] = {3, 1};
  PortGSave(port);
  PortNewPath(port);
  PortRect(port, 0, 0, 5, 6);
  PortConcat(port, matrix);
  PortSetLineWidth(port, 1.5f);
  // The phase comes before the count and the array, so the trace reads 0.5, then 2, then the two
  // dash lengths 3 and 1.
  PortSetLineDash(port, 0.5f, 2, dash);
  PortStroke(port);
  PortGRestore(port);
  EXPECT_EQ(std::string(GrafonTestPortTrace(port.Get())),
            "GSave\nNewPath\nRect 0 0 5 6\nConcat 2 0 0 2 10 20\nSetLineWidth 1.5\n"
            "SetLineDash 0.5 2 3 1\nStroke\nGRestore\n");
  EXPECT_EQ(TakeErrorMessage(), "");
  // Errors of the other wrappers are dropped; a failed stroke is left pending.
  PortGRestore(port);
  EXPECT_EQ(TakeErrorMessage(), "");
}

TEST_F(WrapperTest, StrokeErrorBecomesThePendingError) {
  CGrafonPortRef port = Port(kGrafonPortFailStroke);
  PortStroke(port);
  EXPECT_EQ(TakeErrorMessage(), "stroke failed");
  // An empty port record calls nothing.
  PortStroke(CGrafonPortRef());
  // This also shows that the first take cleared the message, since "stroke failed" would otherwise
  // still be pending here.
  EXPECT_EQ(TakeErrorMessage(), "");
}

TEST(DrawCallbacks, DefaultTableAnswersOneOneZero) {
  const PDPageDrawCallbacks* table = PDPageDrawDefaultCallbacks();
  ASSERT_NE(table, nullptr);
  // Two calls give the same address, so the table is shared and a caller must not free it.
  EXPECT_EQ(table, PDPageDrawDefaultCallbacks());
  EXPECT_EQ(table->procs[0](nullptr), 1);
  EXPECT_EQ(table->procs[1](nullptr), 1);
  EXPECT_EQ(table->procs[2](nullptr), 0);
}

TEST_F(WrapperTest, BaseColourSpaceTurnsItsBooleansIntoOptionBits) {
  // Boolean number i, counted from zero, contributes 1 << i: the third alone gives 4, and all five
  // give 1 + 2 + 4 + 8 + 16 = 31. Setting each one alone catches two arguments being swapped,
  // which the all-true row could not.
  const struct {
    bool b[5];
    int32_t bits;
  } cases[] = {
      {{false, false, false, false, false}, 0}, {{true, false, false, false, false}, 1},
      {{false, true, false, false, false}, 2},  {{false, false, true, false, false}, 4},
      {{false, false, false, true, false}, 8},  {{false, false, false, false, true}, 16},
      {{true, true, true, true, true}, 31},
  };
  for (const auto& c : cases) {
    CTesselContainerRef space;
    space.InitNewGrafonBaseColorSpace(1, c.b[0], c.b[1], c.b[2], c.b[3], c.b[4]);
    ASSERT_FALSE(space.Empty());
    EXPECT_EQ(Info(space.Get()).flags, c.bits);
  }
}

TEST_F(WrapperTest, ConstantServerIsReleasedWithoutThePaintInterface) {
  CTesselContainerRef space;
  space.InitNewGrafonBaseColorSpace(1, false, false, false, false, false);
  const float rgb[3] = {1, 0, 0};
  {
    // The inner block ends this server while the paint interface is still registered, so the later
    // audit judges the failed attempt by itself.
    CTesselContainerRef server;
    server.InitNewGrafonConstantServer(space, rgb);
    ASSERT_FALSE(server.Empty());
    EXPECT_STREQ(Info(server.Get()).maker, "NewConstantServer");
  }
  // From here on building a server must fail quietly: the holder stays empty and no error is left
  // pending.
  TesselTestUnregisterInterface("GrafonPaintInterface");
  CTesselContainerRef server;
  server.InitNewGrafonConstantServer(space, rgb);
  EXPECT_TRUE(server.Empty());
  EXPECT_EQ(TakeErrorMessage(), "");
  // The space would otherwise live to the end of the test body and be counted by the audit. With
  // it gone, a nonzero count would mean that the failed attempt left a server behind or kept a
  // reference to the space.
  space.Release();
  EXPECT_EQ(GrafonAuditLiveObjects(), 0);
}

TEST_F(WrapperTest, HolderAssignmentAddsOneReferenceAndDropsTheOld) {
  CTesselContainerRef first;
  CTesselContainerRef second;
  first.InitNewGrafonBaseColorSpace(0, false, false, false, false, false);
  second.InitNewGrafonBaseColorSpace(1, false, false, false, false, false);
  ASSERT_EQ(Refs(first), 1);
  CTesselContainerRef keep = second;  // keeps the old object alive to count it
  ASSERT_EQ(Refs(second), 2);
  // The object of first goes from one reference to two, and the old object falls from two to one,
  // the one held by keep.
  second = first;
  EXPECT_EQ(second.Get(), first.Get());
  // The proc table has to move together with the pointer, or later calls would go through the
  // table of the old object.
  EXPECT_EQ(second.Procs(), first.Procs());
  EXPECT_EQ(Refs(first), 2);
  EXPECT_EQ(Refs(keep), 1);
}

TEST(CachePurges, ObjectFlagsMergeByKey) {
  ObjectFlagsList object;
  ObjectFlagsAdd(object, 9, 0x1);
  // The second add finds key 9 and ors its bits in, 0x1 | 0x4 = 0x5, instead of appending a pair.
  ObjectFlagsAdd(object, 9, 0x4);
  ASSERT_EQ(object.pairs.size(), 1u);
  EXPECT_EQ(object.pairs[0].flags, 0x5u);
  // Zero flags for an unknown key add nothing, so the list does not grow.
  ObjectFlagsAdd(object, 3, 0);
  EXPECT_EQ(object.pairs.size(), 1u);
  ObjectFlagsAdd(object, 3, 0x2);
  ASSERT_EQ(object.pairs.size(), 2u);
  // New keys are appended and not sorted: 3 stands after 9.
  EXPECT_EQ(object.pairs[1].key, 3u);
}

int gThreadObjectsDestroyed = 0;
void DestroyThreadObject(void* object) {
  ++gThreadObjectsDestroyed;
  delete static_cast<int*>(object);
}

// The count runs 0, 0, 1, 2, 1, 0, 0. The object survives the step to 1 and is destroyed on the
// step to 0.
TEST(CachePurges, ThreadDocCountStopsAtZeroAndDropsTheThreadObject) {
  // A fresh thread so that no other test's documents count.
  std::thread([] {
    PDThreadDocCountRelease();
    EXPECT_EQ(PDThreadDocCount(), 0);
    PDThreadDocCountRetain();
    PDThreadDocCountRetain();
    // The thread slot takes the int over together with the function that frees it, so the test
    // must not delete it.
    PDThreadDocObjectSet(new int(1), &DestroyThreadObject);
    PDThreadDocCountRelease();
    EXPECT_EQ(gThreadObjectsDestroyed, 0);
    PDThreadDocCountRelease();
    EXPECT_EQ(PDThreadDocCount(), 0);
    EXPECT_EQ(gThreadObjectsDestroyed, 1);
    PDThreadDocCountRelease();
    EXPECT_EQ(PDThreadDocCount(), 0);
  }).join();
}

}  // namespace

namespace {

// Purge and destroy that log what they were asked, the purge raising for objects whose value
// names a code.
std::vector<std::string> gCosCalls;
// The call is logged before anything is raised, so failed purges appear in the log too. Values are
// written in decimal, which turns 0x100 into "purge 256".
void LogPurge(CosObj object) {
  gCosCalls.push_back("purge " + std::to_string(object.value));
  if (object.value >= 0x100)
    ASRaise(static_cast<ASErrorCode>(object.value == 0x100   ? kASErrNoMemory
                                     : object.value == 0x101 ? 0x203
                                                             : kASErrGeneral));
}
void LogDestroy(CosObj object) { gCosCalls.push_back("destroy " + std::to_string(object.value)); }

// Entries are appended in the order given, so the list position is the cache index. Each gets a
// block from ASMalloc, so that there is a buffer to free.
void FillCache(PDStreamCache& cache, std::initializer_list<std::pair<ASUns32, bool>> entries) {
  cache.purge = &LogPurge;
  cache.destroy = &LogDestroy;
  for (const auto& [value, inUse] : entries) {
    auto* entry = new PDStreamCacheEntry;
    entry->object.value = value;
    entry->inUse = inUse;
    entry->buffers[0] = ASMalloc(8);
    cache.entries.push_back(entry);
  }
}

TEST(StreamCachePurge, PurgesFromTheEndDownToTheEntriesKept) {
  gCosCalls.clear();
  PDStreamCache cache;
  FillCache(cache, {{1, false}, {2, false}, {3, false}});
  // With one entry to keep, the walk takes index 2, then index 1, and stops before index 0.
  EXPECT_TRUE(PDStreamCachePurgeEntries(&cache, 1));
  ASSERT_EQ(cache.entries.size(), 1u);
  EXPECT_EQ(cache.entries[0]->object.value, 1u);
  EXPECT_EQ(gCosCalls, (std::vector<std::string>{"purge 3", "purge 2"}));
  // Nothing beyond what is kept: false.
  EXPECT_FALSE(PDStreamCachePurgeEntries(&cache, 1));
}

TEST(StreamCachePurge, EntriesInUseStayAndFailedPurgesAreSortedByCode) {
  gCosCalls.clear();
  // 0x100 raises out of memory, 0x101 the pool code, 0x102 anything else.
  PDStreamCache cache;
  FillCache(cache, {{0x102, false}, {0x101, true}, {7, true}, {0x100, false}});
  // From the end: 256 runs out of memory, so it is destroyed and its entry goes; 7 is purged but
  // in use, so it stays; 257 is destroyed, and its entry stays with a zeroed object; 258 fails
  // with the general code and is kept without being destroyed.
  EXPECT_TRUE(PDStreamCachePurgeEntries(&cache, 0));
  EXPECT_EQ(gCosCalls, (std::vector<std::string>{"purge 256", "destroy 256", "purge 7", "purge 257",
                                                 "destroy 257", "purge 258"}));
  // The entries in use and the one whose purge failed otherwise stay.
  ASSERT_EQ(cache.entries.size(), 3u);
  EXPECT_EQ(cache.entries[0]->object.value, 0x102u);
  EXPECT_EQ(cache.entries[1]->object.value, 0u);  // destroyed, the entry kept while in use
  // Marking everything unused first frees the rest but the failing one.
  gCosCalls.clear();
  // With the in-use marks cleared, the entry of 7 and the emptied one can go. The entry of 0x102
  // raises again and remains.
  EXPECT_TRUE(PDStreamCachePurge(&cache, true));
  EXPECT_EQ(cache.entries.size(), 1u);
  EXPECT_FALSE(PDStreamCachePurge(nullptr, true));
}

}  // namespace

/*
 * Checks how procedure tables are bound and how long they last: getters keep a table until the
 * unregister count changes, one creator keeps the first table it got, and port implementation
 * tables sit in a cache shared between objects until the binder ends. The tests put
 * interface/member pairs into gAsks.missing to make them unresolvable, and count lookups with
 * AskedCount. ChangeUnregisterCount has to follow a change to the missing set, or a getter goes on
 * serving the table it has.
 */
#include "frame/grafon/grafon_creators.h"
#include "frame/grafon/grafon_port_ref.h"
#include "frame/grafon/tests/grafon_env.h"
#include "frame/grafon_client/grafon_callbacks.h"

namespace {

TEST_F(GrafonTest, EveryInterfaceResolvesAgainstTheStandIn) {
  // kCount closes the enumeration, so an id added before it is covered without a change here.
  for (uint32_t i = 0; i < static_cast<uint32_t>(GrafonInterfaceId::kCount); ++i)
    EXPECT_NE(GrafonGetProcs(static_cast<GrafonInterfaceId>(i)), nullptr)
        << GrafonInterface(static_cast<GrafonInterfaceId>(i)).name;
  // The five the binder's catalogue binds are the same tables.
  EXPECT_EQ(GrafonGetProcs(GrafonInterfaceId::ColorSpace), GetGrafonColorSpaceProcs());
  EXPECT_EQ(GrafonGetProcs(GrafonInterfaceId::Paint), GetGrafonPaintProcs());
}

TEST_F(GrafonTest, AnInterfaceMissingItsLastPairStaysUnboundAndAsksEachTime) {
  gAsks.missing.insert("GrafonOPIInterface/SetEndDataCmt");
  ChangeUnregisterCount();
  // A failure is not remembered: two calls ask for the last pair once each, hence the count of 2.
  EXPECT_EQ(GetGrafonOPIProcs(), nullptr);
  EXPECT_EQ(GetGrafonOPIProcs(), nullptr);
  // Resolution goes from the last pair and stops there.
  EXPECT_EQ(AskedCount("GrafonOPIInterface/SetEndDataCmt"), 2u);
  EXPECT_EQ(AskedCount("GrafonOPIInterface/"), 2u);
  EXPECT_EQ(CoreHasPendingTesselError(), false);
}

TEST_F(GrafonTest, AGetterAsksAgainOnlyAfterTheUnregisterCountChanges) {
  TesselProcs first = GetGrafonRasterPortProcs();
  ASSERT_NE(first, nullptr);
  // Taken as a base because the first call may or may not have had to resolve the table.
  const size_t asked = AskedCount("GrafonRasterPortInterface/");
  EXPECT_EQ(GetGrafonRasterPortProcs(), first);
  EXPECT_EQ(GetGrafonRasterPortProcs(), first);
  EXPECT_EQ(AskedCount("GrafonRasterPortInterface/"), asked);
  ChangeUnregisterCount();
  EXPECT_EQ(GetGrafonRasterPortProcs(), first);
  // Rebinding asks once for each slot, and the unchanged pointer above shows that callers' earlier
  // copies of it stay usable.
  EXPECT_EQ(AskedCount("GrafonRasterPortInterface/"), asked + GrafonRasterPortSlot::kCount);
}

TEST_F(GrafonTest, TheHalftoneListCreatorKeepsTheTableItFirstObtained) {
  CTesselContainerRef list = Adopt(GrafonNewHalftoneList(1, 2));
  ASSERT_FALSE(list.Empty());
  gAsks.missing.insert("GrafonNewHalftoneListInterface/NewHalftoneList");
  gAsks.missing.insert("GrafonNewFunctionListInterface/NewFunctionList");
  ChangeUnregisterCount();
  EXPECT_EQ(GetGrafonNewHalftoneListProcs(), nullptr);
  // Counted after the getter's own failed lookup, so a lookup by the creator would show up as a
  // difference.
  const size_t asked = AskedCount("GrafonNewHalftoneListInterface/");
  CTesselContainerRef again = Adopt(GrafonNewHalftoneList(3, 4));
  EXPECT_FALSE(again.Empty());
  EXPECT_EQ(Info(again.Get()).values[1], 4);
  EXPECT_EQ(AskedCount("GrafonNewHalftoneListInterface/"), asked);
  // Other creators follow their getter.
  EXPECT_EQ(GrafonNewFunctionList(1), nullptr);
}

TEST_F(GrafonTest, GStatePortsOfOneImplementationShareATableUntilTerminate) {
  {
    // The block ends the holders' lives before TesselBindEnd deletes the tables they point to.
    CTesselContainerRef a = Adopt(GrafonNewGStatePort());
    CTesselContainerRef b = Adopt(GrafonNewGStatePort());
    CGrafonPortRef first, second;
    first.InitGStatePort(a);
    second.InitGStatePort(b);
    ASSERT_FALSE(first.Empty());
    ASSERT_NE(first.GStateProcs(), nullptr);
    EXPECT_EQ(first.GStateProcs(), second.GStateProcs());
    // Two ports, one implementation: a single cache entry serves both.
    EXPECT_EQ(TesselCaches::GrafonGStatePort.Count(), 1u);
  }
  // The binder's shutdown runs the terminate list, which deletes the cached tables.
  TesselBindEnd();
  EXPECT_EQ(TesselCaches::GrafonGStatePort.Count(), 0u);
  // The binder has to be started again before another port can be made and bound.
  ASSERT_TRUE(TesselBindStart(&RecordingGetProc));
  CGrafonPortRef third;
  third.InitGStatePort(Adopt(GrafonNewGStatePort()));
  EXPECT_FALSE(third.Empty());
  EXPECT_EQ(TesselCaches::GrafonGStatePort.Count(), 1u);
}

TEST_F(GrafonTest, WithoutATablePortBindersReleaseTheObjectAndTheOthersKeepIt) {
  TesselTestOmitMember("GrafonGStatePortImpl", "AddComment");
  TesselTestOmitMember("GrafonPortImpl", "EndGroup");
  TesselTestOmitMember("GrafonVirtualImageImpl", "GetByteWidth");
  TesselTestOmitMember("GrafonVirtualImageIteratorImpl", "GetTileImage");

  CTesselContainerRef gstate = Adopt(GrafonNewGStatePort());
  // A non-null start value proves that the call itself writes the null.
  TesselProcs table = reinterpret_cast<TesselProcs>(1);
  gstate.InitFromDictVTab(table);
  EXPECT_TRUE(gstate.Empty());
  EXPECT_EQ(table, nullptr);

  CTesselContainerRef port = Adopt(GrafonNewWindowPort(1, 2));
  ASSERT_FALSE(port.Empty());
  EXPECT_FALSE(BindGrafonPortProcs(port));
  EXPECT_TRUE(port.Empty());
  // Zero live objects means that the ports were really released, not just forgotten by their
  // holders.
  EXPECT_EQ(GrafonAuditLiveObjects(), 0);

  CTesselContainerRef image = Adopt(GrafonNewImageAlloc(nullptr, 0, 0, 0, 0, 0, 0, nullptr, 0));
  CTesselContainerRef tile = Adopt(GrafonNewVirtualImageTile(image, 1, 2));
  ASSERT_FALSE(tile.Empty());
  // These two binders get the raw container instead of the holder, so a failure cannot take the
  // tile away from its owner.
  EXPECT_EQ(BindGrafonVirtualImageTileProcs(tile.Get()), nullptr);
  EXPECT_EQ(BindGrafonVirtualImageProcs(tile.Get()), nullptr);
  EXPECT_FALSE(tile.Empty());
}

}  // namespace

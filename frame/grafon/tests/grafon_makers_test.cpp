// The resource builders' makers over the graphics-manager stand-in: what each makes, and the
// three ways a maker ends with an empty holder.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "frame/grafon/grafon_creators.h"
#include "frame/grafon/ip_grafon_makers.h"
#include "frame/grafon/tests/grafon_env.h"

namespace {

// One row of the table the tests walk through. The maker name serves twice: as the member to make
// fail and as the name the finished object must report.
struct MakerCase {
  const char* maker;     // the creation member
  const char* creation;  // its interface
  const char* bound;     // the interface the object is held with
  std::function<void(CTesselContainerRef&)> make;
};

const float kDomain[2] = {0, 1};
const float kRange[2] = {0, 1};

// Lists the makers with the simplest arguments that still succeed, mostly nulls and zeros, because
// the tests look at how a maker ends and not at what the object contains. A new maker needs only a
// row here to go through both the success and the failure checks.
std::vector<MakerCase> Cases() {
  return {
      {"NewLabProfile", "GrafonNewColorProfileInterface", "GrafonColorProfileInterface",
       [](CTesselContainerRef& h) { h.InitNewGrafonLabProfile(nullptr, 0, true, 0); }},
      {"NewStreamMeshDataSource", "GrafonNewDataSourceInterface", "GrafonDataSourceInterface",
       [](CTesselContainerRef& h) {
         h.InitNewGrafonStreamMeshDataSource(nullptr, 0, 0, 0, 0, 0, 0);
       }},
      {"NewStitchFunction", "GrafonNewFunctionInterface", "GrafonFunctionInterface",
       [](CTesselContainerRef& h) {
         h.InitNewGrafonStitchFunction(1, kDomain, 1, kRange, nullptr);
       }},
      {"NewSeparation3ColorSpace", "GrafonNewColorSpaceInterface", "GrafonColorSpaceInterface",
       [](CTesselContainerRef& h) { h.InitNewGrafonSeparation3ColorSpace(nullptr, 0, false); }},
      {"NewDeviceNColorSpace", "GrafonNewColorSpaceInterface", "GrafonColorSpaceInterface",
       [](CTesselContainerRef& h) {
         h.InitNewGrafonDeviceNColorSpace(0, nullptr, nullptr, false);
       }},
      {"NewDeviceNColorSpace", "GrafonNewColorSpaceInterface", "GrafonColorSpaceInterface",
       [](CTesselContainerRef& h) {
         // The five-argument form ends in the same creation member as the row above, so both rows
         // carry the same names.
         h.InitNewGrafonDeviceNColorSpace(0, nullptr, nullptr, nullptr, false);
       }},
      {"NewNChannelColorSpace", "GrafonNewColorSpaceInterface", "GrafonColorSpaceInterface",
       [](CTesselContainerRef& h) { h.InitNewGrafonNChannelColorSpace(nullptr, false); }},
      {"NewColorSpaceList", "GrafonNewColorSpaceListInterface", "GrafonColorSpaceListInterface",
       [](CTesselContainerRef& h) { h.InitNewGrafonColorSpaceList(0); }},
      {"NewHalftoneType1", "GrafonNewHalftoneInterface", "GrafonHalftoneInterface",
       [](CTesselContainerRef& h) {
         h.InitNewGrafonHalftoneType1(60, 45, nullptr, false, nullptr, 0);
       }},
      {"NewHalftoneType5", "GrafonNewHalftoneInterface", "GrafonHalftoneInterface",
       [](CTesselContainerRef& h) { h.InitNewGrafonHalftoneType5(nullptr, nullptr, 0); }},
      {"NewHalftoneType6", "GrafonNewHalftoneInterface", "GrafonHalftoneInterface",
       [](CTesselContainerRef& h) { h.InitNewGrafonHalftoneType6(0, 0, nullptr, nullptr, 0); }},
      {"NewHalftoneType10", "GrafonNewHalftoneInterface", "GrafonHalftoneInterface",
       [](CTesselContainerRef& h) { h.InitNewGrafonHalftoneType10(0, 0, nullptr, nullptr, 0); }},
      {"NewHalftoneType16", "GrafonNewHalftoneInterface", "GrafonHalftoneInterface",
       [](CTesselContainerRef& h) {
         h.InitNewGrafonHalftoneType16(0, 0, 0, 0, nullptr, nullptr, 0);
       }},
      {"NewHalftoneList", "GrafonNewHalftoneListInterface", "GrafonHalftoneListInterface",
       [](CTesselContainerRef& h) { h.InitNewGrafonHalftoneList(0, 0); }},
      {"NewPatternServer", "GrafonNewPaintInterface", "GrafonPaintInterface",
       [](CTesselContainerRef& h) {
         h.InitNewGrafonPatternServer(nullptr, 0, 0, 0, nullptr, 0, 0, 0);
       }},
      {"NewSoftMaskServer", "GrafonNewPaintInterface", "GrafonPaintInterface",
       [](CTesselContainerRef& h) {
         h.InitNewGrafonSoftMaskServer(nullptr, 0, 0, 0, nullptr, 0, nullptr);
       }},
      {"NewImage", "GrafonNewImageInterface", "GrafonImageInterface",
       [](CTesselContainerRef& h) {
         // The image is made over a real colour space. Its holder ends with the lambda, so the
         // test's own holder is the only one left outside.
         CTesselContainerRef gray;
         gray.InitNewGrafonBaseColorSpace(0, false, false, false, false, false);
         const int32_t bounds[4] = {0, 0, 2, 2};
         // The bounds travel as an address in an integer word. The array lives only until the
         // lambda returns, so the address is good for this call alone.
         h.InitNewGrafonImage(gray.Get(), reinterpret_cast<intptr_t>(bounds), 8, nullptr, 2, 0, 0,
                              0, nullptr, 0);
       }},
      {"NewImageServer", "GrafonNewPaintInterface", "GrafonPaintInterface",
       [](CTesselContainerRef& h) { h.InitNewGrafonImageServer(nullptr, 0, 0); }},
      {"NewCompositeServer", "GrafonNewPaintInterface", "GrafonPaintInterface",
       [](CTesselContainerRef& h) { h.InitNewGrafonCompositeServer(nullptr, 0); }},
  };
}

// Adds nothing to the fixture; it only gives these tests a suite name of their own.
class MakerTest : public GrafonTest {};

TEST_F(MakerTest, EachMakerHoldsItsObjectOrEndsEmptyWithTheRightTrace) {
  for (const MakerCase& c : Cases()) {
    SCOPED_TRACE(c.maker);
    {
      // Made: the object and its interface table, nothing pending.
      CTesselContainerRef held;
      // The inner block matters: the holder must be gone before the live objects are counted
      // below.
      c.make(held);
      ASSERT_FALSE(held.Empty());
      EXPECT_NE(held.Procs(), nullptr);
      EXPECT_STREQ(Info(held.Get()).maker, c.maker);
      // Reading the message also takes it, so an error cannot leak into the failure check that
      // follows.
      EXPECT_EQ(TakeErrorMessage(), "");
    }
    EXPECT_EQ(GrafonAuditLiveObjects(), 0);
    {
      // The maker answers an error: an empty holder and that error pending.
      GrafonTestFailMember(c.maker);
      CTesselContainerRef held;
      c.make(held);
      EXPECT_TRUE(held.Empty());
      EXPECT_NE(TakeErrorMessage(), "");
      // Without this the failing member would stay set and spoil later cases;
      // NewDeviceNColorSpace, for one, appears in two rows.
      GrafonTestClearHooks();
    }
    EXPECT_EQ(GrafonAuditLiveObjects(), 0);
  }
}

TEST_F(MakerTest, AMissingInterfaceLeavesTheHolderEmptyAndReleasesAnyObject) {
  // The two passes fail at different points. Without the creation interface no object is made at
  // all; without the bound one the object exists but gets no table, so the maker has to release it
  // again.
  for (bool creation : {true, false}) {
    for (const MakerCase& c : Cases()) {
      SCOPED_TRACE(std::string(c.maker) + (creation ? " creation" : " bound"));
      // The binding keeps the halftone-list creation table once it has resolved it.
      if (creation && std::string(c.maker) == "NewHalftoneList") continue;
      TesselTestUnregisterInterface(creation ? c.creation : c.bound);
      CTesselContainerRef held;
      c.make(held);
      EXPECT_TRUE(held.Empty());
      EXPECT_EQ(TakeErrorMessage(), "");  // nothing noted
      // Counted while held is still in scope, so the object must have been released by the maker
      // itself and not by the holder's destructor.
      EXPECT_EQ(GrafonAuditLiveObjects(), 0);
      // The stand-in registers everything again for the next case.
      GrafonStop();
      ASSERT_EQ(GrafonStart(&TesselGetProcAddress, 0x40E2F), 1);
      // Starting again registers the interfaces anew, but the getters may still keep their earlier
      // answer; this makes them look again.
      ChangeUnregisterCount();
    }
  }
}

TEST_F(MakerTest, HalftoneListAddNotesTheListsError) {
  CTesselContainerRef list;
  list.InitNewGrafonHalftoneList(0, 0);
  CTesselContainerRef halftone;
  halftone.InitNewGrafonHalftoneType1(60, 45, nullptr, false, nullptr, 0);
  ASSERT_FALSE(list.Empty());
  ASSERT_FALSE(halftone.Empty());
  {
    // The entry pairs a halftone with the colorant it is for, and the checks below show it refers
    // to the same object and not to a copy.
    GrafonHalftoneListEntry entry(halftone, "Cyan");
    EXPECT_EQ(entry.halftone.Get(), halftone.Get());
    EXPECT_STREQ(entry.colorant.Text(), "Cyan");
    GrafonHalftoneListAdd(list, entry);
    EXPECT_EQ(TakeErrorMessage(), "");
    // The list starts empty, so one successful add gives one component.
    EXPECT_EQ(Info(list.Get()).components, 1);
    GrafonTestFailMember("AddHalftone");
    // Add returns nothing, so a refusal by the list can be seen only in the pending error.
    GrafonHalftoneListAdd(list, entry);
    EXPECT_NE(TakeErrorMessage(), "");
    GrafonTestClearHooks();
  }
  // An empty list asks nothing.
  GrafonHalftoneListAdd(CTesselContainerRef(), GrafonHalftoneListEntry(halftone, "Black"));
  // The earlier error was already taken, so the empty message speaks for this last call alone.
  EXPECT_EQ(TakeErrorMessage(), "");
}

TEST_F(MakerTest, ProfileIntentTellsWhetherThereIsOne) {
  // The stand-in's profile carries its second value word as its intent.
  CTesselContainerRef with;
  // The second argument is the one read back as the intent: 3 here, and 0 for the profile below.
  with.InitNewGrafonLabProfile(nullptr, 3, true, 0);
  CTesselContainerRef without;
  without.InitNewGrafonLabProfile(nullptr, 0, true, 0);
  bool hasIntent = false;
  EXPECT_EQ(GrafonColorProfileGetIntent(with, &hasIntent), 3);
  EXPECT_TRUE(hasIntent);
  // An intent of 0 counts as having none, so the flag turns false; it was true from the check
  // before, which proves that it is written.
  EXPECT_EQ(GrafonColorProfileGetIntent(without, &hasIntent), 0);
  EXPECT_FALSE(hasIntent);
  // Set to true by hand, since the check above left it false and an empty holder that never wrote
  // the flag would go unnoticed.
  hasIntent = true;
  EXPECT_EQ(GrafonColorProfileGetIntent(CTesselContainerRef(), &hasIntent), 0);
  EXPECT_FALSE(hasIntent);
}

}  // namespace

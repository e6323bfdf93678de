/*
 * Checks the creation functions of the graphics manager by making objects and reading back the
 * words, reals, flags and held objects they recorded. Two kinds of failure are kept apart: an
 * interface that cannot be had gives null and no error, while a member that refuses gives null and
 * leaves its error pending. Taking the error message also clears it, so each check starts afresh.
 */
#include "frame/grafon/grafon_creators.h"
#include "frame/grafon/tests/grafon_env.h"

namespace {

TEST_F(GrafonTest, AMissingInterfaceMakesNothingAndNotesNothing) {
  // The indexed space's member is removed, but the base space cannot be made either, because the
  // interface is refused as a whole.
  gAsks.missing.insert("GrafonNewColorSpaceInterface/NewIndexedColorSpace");
  ChangeUnregisterCount();
  EXPECT_EQ(GrafonNewBaseColorSpace(1, false, false, false, false, false), nullptr);
  CTesselContainerRef held;
  // The holder's way in passes the creator's null on and simply stays empty.
  held.InitNewGrafonBaseColorSpace(1, false, false, false, false, false);
  EXPECT_TRUE(held.Empty());
  EXPECT_FALSE(CoreHasPendingTesselError());
}

TEST_F(GrafonTest, AnErrorObjectBecomesThePendingErrorAndTheResultIsReturned) {
  GrafonTestFailMember("NewDictionary");
  EXPECT_EQ(GrafonNewDictionary(), nullptr);
  EXPECT_EQ(TakeErrorMessage(), "NewDictionary");
  // Raster ports report through their last argument.
  GrafonTestFailMember("NewWindowPort");
  EXPECT_EQ(GrafonNewWindowPort(1, 2), nullptr);
  EXPECT_EQ(TakeErrorMessage(), "NewWindowPort");
}

TEST_F(GrafonTest, FiveBooleansGiveFlagsOneToSixteen) {
  CTesselContainerRef profile;
  // The calibrated spaces below need a profile; without one the member refuses them.
  profile.InitNewGrafonGrayProfile(nullptr, 0, false, 0);
  ASSERT_FALSE(profile.Empty());
  // Argument i gives the bit 1 << i, so all five together give 1 + 2 + 4 + 8 + 16 = 31.
  const struct {
    bool b[5];
    int32_t flags;
  } cases[] = {{{true, false, false, false, false}, 1},  {{false, true, false, false, false}, 2},
               {{false, false, true, false, false}, 4},  {{false, false, false, true, false}, 8},
               {{false, false, false, false, true}, 16}, {{true, true, true, true, true}, 31}};
  for (const auto& c : cases) {
    CTesselContainerRef base =
        Adopt(GrafonNewBaseColorSpace(2, c.b[0], c.b[1], c.b[2], c.b[3], c.b[4]));
    CTesselContainerRef cal =
        Adopt(GrafonNewCalColorSpace(profile.Get(), c.b[0], c.b[1], c.b[2], c.b[3], c.b[4]));
    EXPECT_EQ(Info(base.Get()).flags, c.flags);
    EXPECT_EQ(Info(cal.Get()).flags, c.flags);
  }
  // The under-colour space takes 4 and 8 from its two.
  CTesselContainerRef ucr = Adopt(GrafonNewUcrBgColorSpace(0, nullptr, nullptr, true, true));
  // Both are set, and 4 + 8 = 12.
  EXPECT_EQ(Info(ucr.Get()).flags, 12);
}

TEST_F(GrafonTest, RasterPortCreatorsPassTheirArgumentsAsTheMemberWantsThem) {
  CTesselContainerRef bitmap = Adopt(GrafonNewBitmapPort(11, 22));
  // The bitmap port's member takes the two numbers in reverse, so (11, 22) arrives as 22, 11; the
  // window port below keeps the order.
  EXPECT_EQ(Info(bitmap.Get()).values[0], 22);
  EXPECT_EQ(Info(bitmap.Get()).values[1], 11);
  CTesselContainerRef window = Adopt(GrafonNewWindowPort(11, 22));
  EXPECT_EQ(Info(window.Get()).values[0], 11);
  // An image port without an image is refused by the member, and the error noted.
  EXPECT_EQ(GrafonNewImagePort(nullptr), nullptr);
  EXPECT_EQ(TakeErrorMessage(), "image port without an image");
}

TEST_F(GrafonTest, AColourSpaceOverAnEmptyProfileHolderPassesANullProfile) {
  CTesselContainerRef space;
  // The empty holder is not caught on the way: its null reaches the member, whose own error is the
  // one found pending.
  space.InitNewGrafonColorSpace(CTesselContainerRef(), true, false, false, false, false);
  EXPECT_TRUE(space.Empty());
  EXPECT_EQ(TakeErrorMessage(), "calibrated colour space without a profile");
}

TEST_F(GrafonTest, CreatorsHandTheirArgumentsThrough) {
  const float domain[] = {0, 1};
  const float range[] = {0, 1, 0, 1, 0, 1};
  CTesselContainerRef fn;
  // One input needs one pair in domain, and three outputs need three pairs, six floats, in range.
  fn.InitNewGrafonFunction(1, domain, 3, range, nullptr);
  ASSERT_FALSE(fn.Empty());
  auto getType = TesselSlot<GrafonGetIntProc>(fn.Procs(), GrafonFunctionSlot::GetType);
  auto dimOut = TesselSlot<GrafonGetIntProc>(fn.Procs(), GrafonFunctionSlot::GetDimOut);
  EXPECT_EQ(getType(fn.Get()), 1);  // exponential
  EXPECT_EQ(dimOut(fn.Get()), 3);

  TesselAtom spot = TesselStringAtomNew("Spot");
  const auto name = reinterpret_cast<intptr_t>(spot);
  CTesselContainerRef sep =
      Adopt(GrafonNewSeparationColorSpace(name, nullptr, 6, true, false, 0.5f));
  // The atom can go now, since the checks below compare only its address as a number and never
  // read its text.
  TesselStringAtomDelete(spot);
  EXPECT_EQ(Info(sep.Get()).values[0], name);
  EXPECT_EQ(Info(sep.Get()).values[1], 6);
  EXPECT_EQ(Info(sep.Get()).flags, 1);
  EXPECT_EQ(Info(sep.Get()).reals[0], 0.5f);
  CTesselContainerRef devn = Adopt(GrafonNewDeviceNColorSpace(1, sep.Get(), fn.Get(), true));
  EXPECT_EQ(Info(devn.Get()).held[0], sep.Get());
  // This form of the creator has no argument for the third held object, so it stays null.
  EXPECT_EQ(Info(devn.Get()).held[2], nullptr);
  CTesselContainerRef opi = Adopt(GrafonNewOPI(1, 2, 3, 4, true, 5, 6, 7));
  // The boolean is not counted among the words: 7 is the seventh number, so it lands at index 6.
  EXPECT_EQ(Info(opi.Get()).values[6], 7);
  CTesselContainerRef held;
  held.InitGrafonOPI(opi.Get());
  EXPECT_EQ(held.Procs(), GetGrafonOPIProcs());

  // A profile from a colour-engine profile swaps its last two arguments.
  int engineProfile = 0;
  CTesselContainerRef icc;
  icc.InitNewGrafonICCColorProfile(3, &engineProfile, 44, true);
  ASSERT_FALSE(icc.Empty());
  EXPECT_EQ(Info(icc.Get()).values[0], 3);
  EXPECT_EQ(Info(icc.Get()).values[2], 44);
  EXPECT_EQ(Info(icc.Get()).flags, 1);
  auto engine = TesselSlot<GrafonColorProfileGetICCProfileProc>(
      icc.Procs(), GrafonColorProfileSlot::GetICCProfile);
  // The profile hands back the very address it was given; the int behind it serves only as
  // something to point at.
  EXPECT_EQ(engine(icc.Get()), &engineProfile);
}

}  // namespace

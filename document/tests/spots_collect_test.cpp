// Spot colours of pages: which colourants are collected, in which order, from DeviceN spaces
// with their sampled tint transforms, through reference XObjects; and the holders they live in.
#include <cmath>

#include "document/tests/spots_env.h"
#include "frame/grafon/grafon_slots.h"

namespace {

using namespace spots_test;

// DeviceN tint over CMYK with two inputs: the first adds cyan, the second (25, 178, 0, 51).
const char kTwoInputTint[] =
    "<< /FunctionType 0 /Domain [0 1 0 1] /Range [0 1 0 1 0 1 0 1] /Size [2 2] /BitsPerSample 8 "
    "/Samples <00000000FF00000019B20033FFB20033> >>";

// The tint always has two inputs, so names should list two colourants, as in "/Cyan /Spot".
// Attributes, when given, become the optional fifth element of the array, which is where /Subtype
// /NChannel goes.
std::string DeviceN(const std::string& names, const std::string& attributes = "") {
  return "[/DeviceN [" + names + "] /DeviceCMYK " + kTwoInputTint + " " + attributes + "]";
}

// Runs one function through its procedure table and expects a null error. The output starts at -1
// in eight places, more than the four CMYK values the functions here give, so an output that was
// not written shows up as a negative number.
std::vector<float> Apply(const CTesselContainerRef& function, std::vector<float> in) {
  auto apply = TesselSlot<GrafonFunctionApplyFunctionProc>(function.Procs(),
                                                           GrafonFunctionSlot::ApplyFunction);
  std::vector<float> out(8, -1.0f);
  EXPECT_EQ(apply(function.Get(), in.data(), out.data()), nullptr);
  return out;
}

// Cyan and All must be dropped. Spot is defined twice, red over DeviceRGB on the page and black
// over DeviceCMYK in the form, and one entry must remain. Its colour tells which definition won:
// red means that the page was read before the form.
TEST_F(SpotsTest, ProcessNamesAreLeftOutAndThePageComesBeforeItsForms) {
  const PDSpotList list = Spots(
      "/Resources << /ColorSpace << /A " + Separation("Cyan", "/DeviceCMYK", "[1 0 0 0]") +
          " /B " + Separation("All", "/DeviceCMYK", "[1 1 1 1]") + " /C " +
          Separation("Spot", "/DeviceRGB", "[1 0 0]") + " >> /XObject << /F 4 0 R >> >>",
      {{4, "STREAM/Type /XObject /Subtype /Form /BBox [0 0 1 1] /Resources << /ColorSpace << "
           "/S " + Separation("Spot", "/DeviceCMYK", "[0 0 0 1]") + " >> >>"}});
  ASSERT_EQ(Names(list), std::vector<std::string>{"Spot"});
  // The page's space, over the RGB default profile: full tint is red.
  const std::vector<int> rgb = FullTintRGB(list.spaces[0]);
  EXPECT_NEAR(rgb[0], 255, 1);
  EXPECT_NEAR(rgb[1], 0, 1);
  EXPECT_NEAR(rgb[2], 0, 1);
}

// The names run from S100 to S129. The list keeps the first 27 in order, so it ends at S126 and
// the last three are dropped without a raise.
TEST_F(SpotsTest, ThirtyNamesGiveTwentySeven) {
  std::string spaces;
  for (int i = 0; i < 30; ++i) {
    const std::string n = std::to_string(100 + i);
    spaces += " /C" + n + " " + Separation("S" + n, "/DeviceGray", "[1]");
  }
  const PDSpotList list = Spots("/Resources << /ColorSpace <<" + spaces + " >> >>", {});
  EXPECT_EQ(list.count, kPDSpotListMax);
  EXPECT_EQ(Names(list).front(), "S100");
  EXPECT_EQ(Names(list).back(), "S126");
}

// The DeviceN space has two inputs, but the collected Spot space has one. Its tint must therefore
// equal the original function with the Cyan input held at zero, which is checked by evaluating
// both.
TEST_F(SpotsTest, DeviceNSpotGetsASampledTintWithTheOthersAtZero) {
  const PDSpotList list =
      Spots("/Resources << /ColorSpace << /D " + DeviceN("/Cyan /Spot") + " >> >>", {});
  ASSERT_EQ(Names(list), std::vector<std::string>{"Spot"});

  CTesselContainerRef originalTint, tint;
  list.spaces[0].ColorSpaceGetTintTransform(tint);
  ASSERT_FALSE(tint.Empty());
  const float domain[4] = {0, 1, 0, 1};
  const float range[8] = {0, 1, 0, 1, 0, 1, 0, 1};
  const int32_t size[2] = {2, 2};
  // These are the bytes of kTwoInputTint in decimal, four per grid point with the first input
  // varying fastest: (0,0), (1,0), (0,1), (1,1). Change one and the other must follow, or the
  // comparison below loses its meaning.
  const unsigned char samples[16] = {0, 0, 0, 0, 255, 0, 0, 0, 25, 178, 0, 51, 255, 178, 0, 51};
  CTesselContainerRef data;
  data.NewGrafonDataSource(samples, sizeof samples);
  originalTint.NewGrafonFunction(2, domain, 4, range, size, 8, data);
  ASSERT_FALSE(originalTint.Empty());
  // The steps of 15 visit both ends, 0 and 255. At k = 255 the original gives the grid point
  // (0,1), which is 25, 178, 0, 51 in bytes. The tolerance of one byte step leaves room for the
  // collected tint being resampled.
  for (int k = 0; k < 256; k += 15) {
    const float x = k / 255.0f;
    const std::vector<float> want = Apply(originalTint, {0.0f, x});
    const std::vector<float> got = Apply(tint, {x});
    for (int j = 0; j < 4; ++j) EXPECT_NEAR(got[j] * 255.0f, want[j] * 255.0f, 1.0f) << k << "/" << j;
  }
}

TEST_F(SpotsTest, NChannelSpacesGiveNothingAndDeviceNFollowsTheSeparations) {
  EXPECT_EQ(Spots("/Resources << /ColorSpace << /D " +
                      DeviceN("/Spot /Other", "<< /Subtype /NChannel >>") + " >> >>",
                  {})
                .count,
            0);

  // The DeviceN space has the first key, yet S1 and X1 must come ahead of it because Separations
  // are gathered first. X1 is then already known, so the DeviceN space adds only X2.
  const PDSpotList mixed =
      Spots("/Resources << /ColorSpace << /A " + DeviceN("/X1 /X2") + " /B " +
                Separation("S1", "/DeviceGray", "[1]") + " /C " +
                Separation("X1", "/DeviceGray", "[1]") + " >> >>",
            {});
  EXPECT_EQ(Names(mixed), (std::vector<std::string>{"S1", "X1", "X2"}));

  // 26 Separations leave a single free place in a list of 27. Y1 of the DeviceN space takes it and
  // Y2 is dropped, so the limit also holds partway through one space's names.
  std::string spaces;
  for (int i = 0; i < 26; ++i)
    spaces += " /C" + std::to_string(10 + i) + " " +
              Separation("S" + std::to_string(10 + i), "/DeviceGray", "[1]");
  const PDSpotList full =
      Spots("/Resources << /ColorSpace <<" + spaces + " /Z " + DeviceN("/Y1 /Y2") + " >> >>", {});
  ASSERT_EQ(full.count, kPDSpotListMax);
  EXPECT_EQ(Names(full).back(), "Y1");
}

TEST_F(SpotsTest, AnAlternateOfAnotherFamilyWithoutProfileRaises) {
  const CosObj page = OnePageDict(
      "/Resources << /ColorSpace << /L " +
          Separation("Spot", "[/Lab << /WhitePoint [0.95 1 1.09] >>]", "[50 0 0]") + " >> >>",
      {});
  // PDPageGetSpots is called directly because the Spots helper expects no raise, while this test
  // needs the raised code.
  PDSpotList list;
  EXPECT_EQ(RaisedBy([&] { PDPageGetSpots(page, 3, &list); }), kPDErrSpotAlternate);
}

TEST_F(SpotsTest, SpotsOfReferencedPagesAreCollectedAndCyclesRaise) {
  // /Page in a reference counts from zero, so /Page 1 in top.pdf means object 4 here, the page
  // that has the Far spot. The first page has no resources, so an index off by one would lose Far.
  Write("target.pdf",
        PdfText("3 0 R 4 0 R", 2,
                {{3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 9 9] >>"},
                 {4, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 9 9] /Resources << "
                     "/ColorSpace << /R " + Separation("Far", "/DeviceCMYK", "[0 1 0 0]") +
                     " >> >> >>"}}));
  PDDoc doc = Open("top.pdf",
                   OnePage("/Resources << /ColorSpace << /N " +
                               Separation("Near", "/DeviceGray", "[1]") +
                               " >> /XObject << /R1 4 0 R >> >>",
                           {{4, "STREAM/Type /XObject /Subtype /Form /BBox [0 0 1 1] /Ref << /F "
                                "(target.pdf) /Page 1 >>"}}));
  ASSERT_TRUE(doc);
  // gBasePath is moved to the top document before each collection, here and again for a.pdf below.
  gBasePath = folder_ + "top.pdf";
  PDSpotList list;
  ASSERT_EQ(RaisedBy([&] { PDPageGetSpots(PageDict(doc, 0), 3, &list); }), 0u);
  EXPECT_EQ(Names(list), (std::vector<std::string>{"Near", "Far"}));

  // The two files refer to each other: page 0 of a.pdf shows page 1 of b.pdf, whose form leads
  // back to page 0 of a.pdf. The collection must raise on the way back rather than recurse without
  // end.
  Write("b.pdf", PdfText("3 0 R 4 0 R", 2,
                         {{3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 9 9] >>"},
                          {4, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 9 9] /Resources << "
                              "/XObject << /Back 5 0 R >> >> >>"},
                          {5, "STREAM/Type /XObject /Subtype /Form /BBox [0 0 1 1] /Ref << /F "
                              "(a.pdf) /Page 0 >>"}}));
  PDDoc a = Open("a.pdf", OnePage("/Resources << /XObject << /To 4 0 R >> >>",
                                  {{4, "STREAM/Type /XObject /Subtype /Form /BBox [0 0 1 1] /Ref "
                                       "<< /F (b.pdf) /Page 1 >>"}}));
  ASSERT_TRUE(a);
  gBasePath = folder_ + "a.pdf";
  EXPECT_EQ(RaisedBy([&] { PDPageGetSpots(PageDict(a, 0), 3, &list); }), kPDErrRefXObjectCycle);
}

// ---- Holders ----

TEST_F(SpotsTest, AFailingCreatorLeavesAnEmptyHolderAndThePendingError) {
  const CTesselContainerRef alternate = CoreGetD65ColorSpace();
  // The hook makes the named creator fail, so the call below exercises the error path with
  // otherwise usable arguments.
  GrafonTestFailMember("NewSeparation2ColorSpace");
  CTesselContainerRef made;
  made.NewGrafonColorSpace("Spot", alternate, CTesselContainerRef(), true, false, 0.0f);
  EXPECT_TRUE(made.Empty());
  // The holder call returns no error itself, so the failure is read from the pending slot. Taking
  // it into a CTesselError also gives it an owner for the rest of the test.
  Tessel_NT_MT::CTesselError pending(TesselTakePendingError());
  EXPECT_FALSE(pending.Empty());
  GrafonTestClearHooks();
}

TEST_F(SpotsTest, AHolderCopyAddsOneReference) {
  CTesselContainerRef first = Adopt(GrafonNewBaseColorSpace(1, false, false, false, false, false));
  // The raw pointer is kept so that the object can still be looked up after first has let go of
  // it.
  const TesselContainer object = first.Get();
  // The baseline is taken while one holder exists. Copying and then releasing first must leave the
  // count as it was, since the copy still holds the object. Leaving the block drops the last
  // reference, and the count falls by exactly one.
  const int32_t live = GrafonAuditLiveObjects();
  {
    CTesselContainerRef copy(first);
    EXPECT_EQ(copy.Get(), object);
    EXPECT_EQ(copy.Procs(), first.Procs());
    first.Release();
    EXPECT_NE(GrafonTestObjectInfo(object), nullptr);  // the copy's reference keeps it
    EXPECT_EQ(GrafonAuditLiveObjects(), live);
  }
  EXPECT_EQ(GrafonAuditLiveObjects(), live - 1);
}

TEST_F(SpotsTest, DictionaryHoldersBindBothInterfacesAndTheGetOne) {
  const GrafonDictionaryRef options = GrafonDictionaryRef::NewEmpty();
  // Empty asks whether the holder has an object, not whether the dictionary has entries, so a new
  // dictionary without keys is not Empty.
  ASSERT_FALSE(options.Empty());
  EXPECT_NE(options.GetProcs(), nullptr);
  EXPECT_NE(options.SetProcs(), nullptr);
  CTesselContainerRef getOnly;
  // A plain container holder has room for one procedure table. Binding it to a dictionary must
  // pick the reading table, not the writing one, while the object stays the same.
  getOnly.InitGrafonDictionary(options);
  EXPECT_EQ(getOnly.Get(), options.Get());
  EXPECT_EQ(getOnly.Procs(), options.GetProcs());
  EXPECT_EQ(getOnly.DropRef(), 0);
  EXPECT_TRUE(getOnly.Empty());
}

}  // namespace

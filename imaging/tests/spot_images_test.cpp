// Separation image lists: empty bounds, the process image's decode ranges by shown plate, spot
// images (deduplicated, left out, hidden, alone in fake gray) and the reserved names.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frame/grafon/grafon_slots.h"
#include "imaging/machine/ip_separation_images.h"
#include "imaging/tests/colorspace_env.h"

namespace {

using ImageListCountProc = int32_t (*)(TesselContainer list);
using ImageListNthProc = TesselContainer (*)(TesselContainer list, int32_t index);
using ImageGetDecodeProc = const float* (*)(TesselContainer image);

// The tests fill spots_ through AddSpot, then call Make, which replaces list_ and coverage_, and
// read the result back through Images, Decode, SpaceOf and ColorantOf. Image 0 is the process
// image made in cmyk_; spot images follow it in the order in which the spots were added.
class SpotImagesTest : public ColorSpaceTest {
 protected:
  void SetUp() override {
    ColorSpaceTest::SetUp();
    cmyk_.InitNewGrafonBaseColorSpace(2, false, true, false, false, true);
    gray_.InitNewGrafonBaseColorSpace(0, false, true, false, false, true);
    const float unit[2] = {0, 1};
    const GrafonExponentialParams identity = {nullptr, nullptr, 1.0f};
    tint_.InitNewGrafonFunction(1, unit, 1, unit, &identity);
  }
  // The fixture's references are dropped before the base class tears down, so none of them
  // outlives what the base set up.
  void TearDown() override {
    spots_ = PDSpotList();
    cmyk_ = gray_ = tint_ = list_ = coverage_ = CTesselContainerRef();
    ColorSpaceTest::TearDown();
  }
  // A spot's index in spots_.spaces is the number of AddSpot calls before it, and the tests rely
  // on that: in PlatesDecideSpotImages, Gold is spaces[0] and Silver is spaces[1].
  void AddSpot(const char* name) {
    spots_.spaces[spots_.count++].NewGrafonColorSpace(name, gray_, tint_, true, false, 0.0f);
  }
  // As the expectations below use it, state 0 is a shown plate, 1 a hidden plate whose image is
  // masked, and 2 a plate left out, for which no image is made.
  static IPSeparationPlate Plate(const char* name, ASUns8 state, ASUns16 show = 1) {
    return {0, ASAtomFromString(name), show, state};
  }
  // The list's images, borrowed while the list lives.
  static std::vector<TesselContainer> Images(const CTesselContainerRef& list) {
    // The pointers belong to the list passed in, so a test that calls Make again has to fetch the
    // images again.
    std::vector<TesselContainer> images;
    if (list.Empty()) return images;
    auto count = TesselSlot<ImageListCountProc>(list.Procs(), GrafonImageListSlot::GetNumImages);
    auto nth = TesselSlot<ImageListNthProc>(list.Procs(), GrafonImageListSlot::GetNthImage);
    for (int32_t i = 0; i < count(list.Get()); ++i) images.push_back(nth(list.Get(), i));
    return images;
  }
  // An empty result means that the image has no decode array, which is how the tests recognise an
  // unmasked image. The count is two floats per component: 8 for CMYK, 2 for a spot.
  static std::vector<float> Decode(TesselContainer image, size_t count) {
    auto decode = TesselSlot<ImageGetDecodeProc>(GetGrafonImageProcs(), GrafonImageSlot::GetDecode);
    const float* pairs = decode(image);
    return pairs ? std::vector<float>(pairs, pairs + count) : std::vector<float>();
  }
  // The colour space an image was made in (borrowed).
  static TesselContainer SpaceOf(TesselContainer image) { return Info(image).held[0]; }
  static std::string ColorantOf(TesselContainer image) {
    CTesselContainerRef space;
    space.InitGrafonColorSpace(SpaceOf(image));
    const char* name = space.ColorSpaceGetColorantName(0);
    // A null name becomes an empty string, because building a std::string from null is undefined.
    // The return value is a copy, so it stays valid after space is released.
    return name ? name : "";
  }

  // Returns the raised code, or 0 if nothing was raised. The bounds are 0, 0, x1, 5, so passing 0
  // for x1 gives a rectangle without width.
  ASErrorCode Make(std::vector<IPSeparationPlate> plates, bool separations, ASInt32* single,
                   ASInt32 x1 = 10) {
    return RaisedBy([&] {
      IPMachine::MakeSeparationImageList(list_, 0, 0, x1, 5, spots_, cmyk_, separations,
                                         static_cast<ASInt32>(plates.size()), plates.data(),
                                         single, coverage_);
    });
  }

  PDSpotList spots_;
  CTesselContainerRef cmyk_, gray_, tint_, list_, coverage_;
};

TEST_F(SpotImagesTest, BoundsWithoutWidthMakeNothing) {
  AddSpot("Gold");
  // Counted after AddSpot, so the comparison at the end covers only objects that Make left behind.
  const int32_t before = GrafonAuditLiveObjects();
  ASInt32 single = 7;
  ASSERT_EQ(Make({Plate("Gold", 0)}, true, &single, 0), 0u);
  EXPECT_TRUE(list_.Empty());
  EXPECT_TRUE(coverage_.Empty());
  EXPECT_EQ(GrafonAuditLiveObjects(), before);
}

TEST_F(SpotImagesTest, OnlyMagentaShownMasksTheOtherProcessPlates) {
  ASInt32 single = 7;
  // Exactly one plate is shown, Magenta at index 1 of the array, and that index is what single
  // receives. Starting single at 7 proves that the call wrote it.
  ASSERT_EQ(Make({Plate("Cyan", 1), Plate("Magenta", 0), Plate("Yellow", 1), Plate("Black", 1)},
                 true, &single),
            0u);
  EXPECT_EQ(single, 1);
  const std::vector<TesselContainer> images = Images(list_);
  ASSERT_EQ(images.size(), 1u);
  // The eight floats are min and max pairs for C, M, Y and K. A pair of 0, 0 turns each sample
  // into no ink, while Magenta's 0, 1 keeps its samples: 255 decodes to 1.
  EXPECT_EQ(Decode(images[0], 8), (std::vector<float>{0, 0, 0, 1, 0, 0, 0, 0}));
  EXPECT_EQ(Info(images[0]).values[1], 8) << "8 bits per component";
  EXPECT_EQ(Info(images[0]).eraseCount, 1) << "the buffer is cleared";
  // The coverage image: 8-bit gray over the same bounds, cleared.
  ASSERT_FALSE(coverage_.Empty());
  EXPECT_EQ(Info(SpaceOf(coverage_.Get())).kind, 0);
  EXPECT_EQ(Info(coverage_.Get()).eraseCount, 1);

  // Without the separations flag nothing is masked.
  ASSERT_EQ(Make({Plate("Magenta", 0)}, false, &single), 0u);
  // With the flag off, single is -1 even though exactly one plate is shown.
  EXPECT_EQ(single, -1);
  EXPECT_TRUE(Decode(Images(list_)[0], 8).empty());
}

TEST_F(SpotImagesTest, SpotsAreCollectedOnceAndReservedNamesNever) {
  // Of the six names, the second Gold is a duplicate and All, None and LarkFakeGray are reserved.
  // Gold and Silver remain, which with the process image makes the three images expected below.
  for (const char* name : {"Gold", "All", "Gold", "None", "LarkFakeGray", "Silver"}) AddSpot(name);
  EXPECT_TRUE(SpotListHasColorant(ASAtomFromString("Silver"), spots_));
  EXPECT_FALSE(SpotListHasColorant(ASAtomFromString("Copper"), spots_));
  EXPECT_FALSE(SpotListHasColorant(ASAtomFromString(""), spots_));
  ASInt32 single = 7;
  ASSERT_EQ(Make({}, false, &single), 0u);
  const std::vector<TesselContainer> images = Images(list_);
  ASSERT_EQ(images.size(), 3u);
  EXPECT_EQ(ColorantOf(images[1]), "Gold");
  EXPECT_EQ(ColorantOf(images[2]), "Silver");
}

TEST_F(SpotImagesTest, PlatesDecideSpotImages) {
  AddSpot("Gold");
  AddSpot("Silver");
  AddSpot("Copper");
  // Two shown: no single plate, every shown spot in its own space; a left-out plate has no
  // image, a hidden one is masked.
  ASInt32 single = 7;
  ASSERT_EQ(Make({Plate("Gold", 0), Plate("Silver", 0), Plate("Copper", 2)}, true, &single), 0u);
  EXPECT_EQ(single, -1);
  std::vector<TesselContainer> images = Images(list_);
  ASSERT_EQ(images.size(), 3u);
  EXPECT_EQ(SpaceOf(images[1]), spots_.spaces[0].Get());
  EXPECT_EQ(SpaceOf(images[2]), spots_.spaces[1].Get());
  EXPECT_TRUE(Decode(images[1], 2).empty());

  // Hidden Gold still takes its place in the list, so Silver stays at images[2] although it is the
  // only spot shown. Silver is plate 1, hence single is 1.
  ASSERT_EQ(Make({Plate("Gold", 1), Plate("Silver", 0), Plate("Copper", 2)}, true, &single), 0u);
  EXPECT_EQ(single, 1);
  images = Images(list_);
  ASSERT_EQ(images.size(), 3u);
  EXPECT_EQ(Decode(images[1], 2), (std::vector<float>{0, 0})) << "hidden Gold";
  // Silver alone is drawn in a fake-gray space of its own name over the engine's CMYK profile.
  EXPECT_NE(SpaceOf(images[2]), spots_.spaces[1].Get());
  EXPECT_EQ(ColorantOf(images[2]), "Silver");
  EXPECT_EQ(Maker(Info(SpaceOf(images[2])).held[0]), "NewICCProfileV2");
}

TEST_F(SpotImagesTest, NoProcessImageRaisesCodeThree) {
  // Makes the named allocation member fail, so that the process image cannot be created. The call
  // then has to raise 3 and leave list_ empty.
  GrafonTestFailMember("NewAlloc");
  ASInt32 single = 0;
  EXPECT_EQ(Make({}, true, &single), 3u);
  EXPECT_TRUE(list_.Empty());
  GrafonTestClearHooks();
  // The forced failure leaves a pending error behind; taking and releasing it keeps it from
  // reaching later code.
  TesselErrorRelease(TesselTakePendingError());
}

}  // namespace

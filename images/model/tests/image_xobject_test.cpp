// Image XObject dictionaries: the rules that refuse an image, what an accepted one records, and
// the data path each kind of image takes to the graphics manager.
#include <gtest/gtest.h>

#include "images/model/tests/image_xobject_env.h"
#include "imaging/resources/ie_rendering_intent.h"

namespace {

using ImageDictTest = ImageXObjectTest;

// Builds small image dictionaries through BuildImage and checks either the error code raised or
// the fields of the object that results. Refusals come first, then what accepted masks, colour
// keys, palettes and intents record, then caching, and last the choice between a plain buffer and
// a producer. The fixture's made_ list logs each producer in the order it was made, and since
// SetUp clears it, each test can rely on exact counts and positions in it.
TEST_F(ImageDictTest, RefusedDictionariesRaiseAndLeaveNothing) {
  struct Case {
    const char* dict;
    ASErrorCode code;
  };
  // Each entry breaks one rule. An RGB colour key or /Decode needs a pair per component, six
  // numbers, so the lists of four are refused. A bad /Decode has its own code, and so does a zero
  // width.
  const Case cases[] = {
      {"/Width 2 /Height 2 /ColorSpace /DeviceGray", kIEErrBadImage},
      {"/Width 2 /Height 2 /ColorSpace /DeviceGray /BitsPerComponent 3", kIEErrBadImage},
      {"/Width 2 /Height 2 /ImageMask true /BitsPerComponent 2", kIEErrBadImage},
      {"/Width 2 /Height 2 /BitsPerComponent 8", kIEErrBadImage},
      {"/Width 2 /Height 2 /ColorSpace /Pattern /BitsPerComponent 8", kIEErrBadImage},
      {"/Width 2 /Height 2 /ImageMask true /ColorSpace /DeviceRGB", kIEErrBadImage},
      {"/Width 2 /Height 2 /ColorSpace /DeviceRGB /BitsPerComponent 8 /Mask [0 255 0 255]",
       kIEErrBadImage},
      {"/Width 2 /Height 2 /ColorSpace /DeviceRGB /BitsPerComponent 8 /SMaskInData 3",
       kIEErrBadImage},
      {"/Width 0 /Height 2 /ColorSpace /DeviceGray /BitsPerComponent 8", 0x2001000C},
      {"/Width 2 /Height 2 /ImageMask true /Decode [0.5 1]", kIEErrBadDecode},
      {"/Width 2 /Height 2 /ColorSpace /DeviceRGB /BitsPerComponent 8 /Decode [0 1 0 1]",
       kIEErrBadDecode},
      {"/Width 2 /Height 2 /ImageMask true /Mask [0 1]", kIEErrBadImage},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dict);
    // 64 bytes is more than the 12 that a 2 by 2 RGB image at 8 bits needs, so no refusal here can
    // be blamed on short data.
    EXPECT_EQ(BuildImage(Image(c.dict, 64)), c.code);
  }
  EXPECT_TRUE(made_.empty());
}

TEST_F(ImageDictTest, MaskDecodePairsAreStoredInverted) {
  struct Case {
    const char* decode;
    float first, second;
  };
  // The stored pair is 1 minus each given value: [0 1] becomes 1, 0 and [1 0] becomes 0, 1. A
  // missing /Decode acts as [0 1].
  const Case cases[] = {{"/Decode [0 1]", 1, 0}, {"", 1, 0}, {"/Decode [1 0]", 0, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.decode);
    Resource<ImageXObject> image;
    // Nine one-bit pixels round up to 2 bytes per row, so two rows take the 4 bytes given.
    ASSERT_EQ(BuildImage(Image(std::string("/Width 9 /Height 2 /ImageMask true ") + c.decode, 4),
                         &image),
              0u);
    const ImageXObject* x = ImageXObject::Of(image);
    ASSERT_NE(dynamic_cast<const ImageMaskXObject*>(x), nullptr);
    EXPECT_EQ(x->decode[0], c.first);
    EXPECT_EQ(x->decode[1], c.second);
    EXPECT_EQ(x->bytesPerRow, 2);
    EXPECT_EQ(BitsPerPixel(x), 1);
  }
  // Over DeviceGray a mask is still a mask.
  Resource<ImageXObject> gray;
  ASSERT_EQ(BuildImage(Image("/Width 8 /Height 1 /ImageMask true /ColorSpace /DeviceGray", 1),
                       &gray),
            0u);
  EXPECT_EQ(ImageXObject::Of(gray)->components, 1);
}

// Each case pairs an RGB image with a soft mask that breaks one rule, and all of them must raise
// the same code.
TEST_F(ImageDictTest, SoftMaskRulesAgainstTheImage) {
  // The size matches but /Matte has four numbers, while the parent image has three components.
  const CosObj rightSize =
      Image("/Width 2 /Height 2 /ColorSpace /DeviceGray /BitsPerComponent 8 /Matte [0 0 0 0]", 4);
  // Here /Matte has the right three numbers, so the width of 3 against the parent's 2 is what gets
  // refused.
  const CosObj otherSize =
      Image("/Width 3 /Height 2 /ColorSpace /DeviceGray /BitsPerComponent 8 /Matte [0 0 0]", 6);
  const CosObj plain = Image("/Width 2 /Height 2 /ColorSpace /DeviceGray /BitsPerComponent 8", 4);
  const CosObj coloured = Image("/Width 2 /Height 2 /ColorSpace /DeviceRGB /BitsPerComponent 8", 12);
  struct Case {
    CosObj smask;
    const char* extra;
  };
  // The plain mask is acceptable alone; it fails because the image also sets /SMaskInData. The
  // coloured one fails because a soft mask must be gray.
  const Case cases[] = {{rightSize, ""}, {otherSize, ""}, {plain, "/SMaskInData 1"},
                        {coloured, ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.extra);
    const CosObj image = Image(
        std::string("/Width 2 /Height 2 /ColorSpace /DeviceRGB /BitsPerComponent 8 ") + c.extra, 12);
    // The mask is a stream object, so it is put into the parsed dictionary rather than written in
    // its text. This must happen before the build reads the dictionary.
    CosDictPutByString(CosStreamDict(image), "SMask", c.smask);
    EXPECT_EQ(BuildImage(image), kIEErrBadImage);
  }
}

TEST_F(ImageDictTest, ColourKeysIndexedRangesAndIntents) {
  Resource<ImageXObject> keyed;
  ASSERT_EQ(BuildImage(Image("/Width 2 /Height 2 /ColorSpace /DeviceRGB /BitsPerComponent 8 "
                             "/Mask [0 10 0 10 0 10]",
                             12),
                       &keyed),
            0u);
  const auto* colour = dynamic_cast<const ColorImageXObject*>(ImageXObject::Of(keyed));
  ASSERT_NE(colour, nullptr);
  ASSERT_NE(colour->colorKey, nullptr);
  // The dictionary lists min and max in pairs, but colorKey holds the three minimums first and
  // then the three maximums: 0 0 0 10 10 10.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(colour->colorKey[i], 0);
    EXPECT_EQ(colour->colorKey[3 + i], 10);
  }
  // The graphics-manager image was given this very array, not a copy, so colorKey must not be
  // moved or freed while that image may still read it.
  EXPECT_EQ(Info(colour->grafonImage.Get()).values[8],
            reinterpret_cast<intptr_t>(colour->colorKey));

  Resource<ImageXObject> indexed;
  // A top index of 15 means 16 palette entries of 3 bytes, 48 bytes or 96 hex digits. Two 4-bit
  // pixels fill a byte, so the two rows take 2 bytes.
  ASSERT_EQ(BuildImage(Image("/Width 2 /Height 2 /BitsPerComponent 4 /ColorSpace [/Indexed "
                             "/DeviceRGB 15 <" + std::string(96, 'a') + ">]",
                             2),
                       &indexed),
            0u);
  EXPECT_EQ(ImageXObject::Of(indexed)->decode[0], 0.0f);
  // An indexed image decodes to index values, not to 0..1, so the default upper end is 2^4 - 1 =
  // 15. hasDecode stays 0 because the dictionary gave no /Decode.
  EXPECT_EQ(ImageXObject::Of(indexed)->decode[1], 15.0f);
  EXPECT_EQ(ImageXObject::Of(indexed)->hasDecode, 0);

  // An unknown name such as Foo falls back to 1, the code of RelativeColorimetric, and the image
  // still counts as having an intent.
  const std::pair<const char*, int32_t> intents[] = {{"Perceptual", 0},
                                                     {"RelativeColorimetric", 1},
                                                     {"Saturation", 2},
                                                     {"AbsoluteColorimetric", 3},
                                                     {"Foo", 1}};
  for (const auto& [name, code] : intents) {
    SCOPED_TRACE(name);
    EXPECT_EQ(RenderingIntentCode(name), code);
    Resource<ImageXObject> image;
    ASSERT_EQ(BuildImage(Image(std::string("/Width 1 /Height 1 /ColorSpace /DeviceGray "
                                           "/BitsPerComponent 8 /Intent /") + name,
                               1),
                         &image),
              0u);
    EXPECT_EQ(ImageXObject::Of(image)->hasIntent, 1);
    EXPECT_EQ(ImageXObject::Of(image)->intent, code);
  }
}

TEST_F(ImageDictTest, ImagesAreCachedUnderTheirStream) {
  const CosObj stream = Image("/Width 1 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8", 1);
  Resource<ImageXObject> first, second;
  ASSERT_EQ(BuildImage(stream, &first), 0u);
  ASSERT_EQ(BuildImage(stream, &second), 0u);
  // Equal pointers show that the second build was answered from the cache, keyed by the stream,
  // and made no new object.
  EXPECT_EQ(first.get(), second.get());
  ImageXObjectInfo info{};
  ImageXObject::Of(first)->GetInfo(&info);
  EXPECT_EQ(info.width, 1);
  EXPECT_EQ(info.totalSize, 1);
  EXPECT_TRUE(CosObjEqual(info.stream, stream));
}

TEST_F(ImageDictTest, LargeAndSixteenBitImagesGoThroughAProducer) {
  Resource<ImageXObject> small, large;
  // 4095 and 4096 pixels sit on either side of the switch: the first image is made from a buffer,
  // the second through a producer.
  ASSERT_EQ(
      BuildImage(Image("/Width 4095 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8", 4095),
                 &small),
      0u);
  EXPECT_EQ(MakerOf(ImageXObject::Of(small)), "NewImage");
  EXPECT_TRUE(made_.empty());
  // The stream is empty yet the build succeeds, so a producer image does not have its data length
  // checked at build time.
  ASSERT_EQ(
      BuildImage(Image("/Width 4096 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8", 0),
                 &large),
      0u);
  EXPECT_EQ(MakerOf(ImageXObject::Of(large)), "NewImageProducer");
  ASSERT_EQ(made_.size(), 1u);
  EXPECT_EQ(made_[0].image, ImageXObject::Of(large));
  EXPECT_EQ(made_[0].softMask, nullptr);

  Resource<ImageXObject> deep;
  // Sixteen bits force a producer even for a tiny image. The data is 2 x 2 pixels x 3 components x
  // 2 bytes = 24 bytes, and the converter delivers 8 bits per component, hence 24 bits per pixel
  // below.
  ASSERT_EQ(
      BuildImage(Image("/Width 2 /Height 2 /ColorSpace /DeviceRGB /BitsPerComponent 16", 24),
                 &deep),
      0u);
  const ImageXObject* x = ImageXObject::Of(deep);
  EXPECT_EQ(x->sourceBits, 16);
  EXPECT_EQ(x->deliveredBits, 8);
  EXPECT_NE(dynamic_cast<MetaImageConverter*>(x->converter.get()), nullptr);
  EXPECT_EQ(FamilyOf(x->colorSpace), "DeviceRGB");
  EXPECT_EQ(MakerOf(x), "NewImageProducer");
  EXPECT_EQ(Encoding(x), 0x800);
  EXPECT_EQ(BitsPerPixel(x), 24);

  // Two components have no working space to convert into.
  const CosObj function = StreamObj(
      "<< /FunctionType 4 /Domain [0 1 0 1] /Range [0 1 0 1 0 1 0 1] >>", "{ pop pop 0 0 0 0 }");
  const CosObj space = Parse("[/DeviceN [/Cyan /Magenta] /DeviceCMYK null]");
  // The tint function is a stream, so it replaces the null at index 3 after the array is parsed.
  CosArrayPut(space, 3, function);
  // 2 x 2 pixels x 2 components x 2 bytes is the full 16 bytes, so the colour space is what gets
  // refused.
  const CosObj twoComponents = Image("/Width 2 /Height 2 /BitsPerComponent 16", 16);
  CosDictPutByString(CosStreamDict(twoComponents), "ColorSpace", space);
  EXPECT_EQ(BuildImage(twoComponents), kIEErrInvalidColorSpace);
}

TEST_F(ImageDictTest, AMattedSoftMaskTravelsInsideTheImage) {
  // Three /Matte numbers match the three components of the RGB image that will use this mask.
  const CosObj matted =
      Image("/Width 2 /Height 2 /ColorSpace /DeviceGray /BitsPerComponent 8 /Matte [0 0 0]", 4);
  const CosObj unmatted =
      Image("/Width 2 /Height 2 /ColorSpace /DeviceGray /BitsPerComponent 8", 4);
  const CosObj withMatte =
      Image("/Width 2 /Height 2 /ColorSpace /DeviceRGB /BitsPerComponent 8", 12);
  CosDictPutByString(CosStreamDict(withMatte), "SMask", matted);
  const CosObj withoutMatte =
      Image("/Width 2 /Height 2 /ColorSpace /DeviceRGB /BitsPerComponent 8", 12);
  CosDictPutByString(CosStreamDict(withoutMatte), "SMask", unmatted);

  Resource<ImageXObject> a, b;
  ASSERT_EQ(BuildImage(withMatte, &a), 0u);
  const auto* premultiplied = dynamic_cast<const ColorImageXObject*>(ImageXObject::Of(a));
  ASSERT_NE(premultiplied, nullptr);
  EXPECT_EQ(MakerOf(premultiplied), "NewImageProducer");
  // Three colour components and the mask value at 8 bits each make 32 bits. The mask is now part
  // of the pixels, so softMask must be empty, or it would be applied twice.
  EXPECT_EQ(BitsPerPixel(premultiplied), 32);
  EXPECT_FALSE(premultiplied->softMask);
  // The soft mask's producer, then the image's own over it.
  ASSERT_EQ(made_.size(), 2u);
  EXPECT_EQ(made_[1].image, premultiplied);
  EXPECT_NE(made_[1].softMask, nullptr);

  ASSERT_EQ(BuildImage(withoutMatte, &b), 0u);
  const auto* kept = dynamic_cast<const ColorImageXObject*>(ImageXObject::Of(b));
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(MakerOf(kept), "NewImage");
  EXPECT_EQ(BitsPerPixel(kept), 24);
  // Without /Matte the mask stays a separate image that the colour image holds, and the pixels
  // keep their 24 bits.
  ASSERT_TRUE(kept->softMask);
  EXPECT_EQ(MakerOf(SoftMaskImage::Of(kept->softMask)), "NewImage");
}

TEST_F(ImageDictTest, ShortDataRaisesAndForgedSizesCostOnlyTheBytesRead) {
  // Nine bytes are needed and eight are given; the mask after it needs 3 rows of 2 bytes and gets
  // 5.
  EXPECT_EQ(BuildImage(Image("/Width 3 /Height 3 /ColorSpace /DeviceGray /BitsPerComponent 8", 8)),
            kIEErrBadImage);
  EXPECT_EQ(BuildImage(Image("/Width 16 /Height 3 /ImageMask true", 5)), kIEErrBadImage);
  // A mask claiming a gigabyte of rows fails on its few bytes, not on the allocation.
  EXPECT_EQ(BuildImage(Image("/Width 80000 /Height 100000 /ImageMask true", 10)), kIEErrBadImage);
  // Below 64 MB the buffer is made whole before the rows arrive: a forged size still fails on
  // its bytes.
  EXPECT_EQ(BuildImage(Image("/Width 16384 /Height 16384 /ImageMask true", 10)), kIEErrBadImage);
  // One row would be 2,000,000,000 x 4 = 8,000,000,000 bytes, more than 32 bits can hold, so the
  // size arithmetic must be wider than that to refuse it properly.
  EXPECT_EQ(
      BuildImage(Image("/Width 2000000000 /Height 1 /ColorSpace /DeviceCMYK /BitsPerComponent 8",
                       4)),
      kIEErrBadImage);
}

}  // namespace

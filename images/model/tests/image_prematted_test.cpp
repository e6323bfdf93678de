// Images with a matted soft mask: the sample readers and the producer that delivers alpha before
// the colour samples of each pixel.
#include <gtest/gtest.h>

#include "images/model/image_prematted_producer.h"
#include "images/model/tests/image_producer_env.h"

namespace {

// The expected values scale each sample to the full byte range: 1-bit samples times 255, 2-bit
// times 85, 4-bit times 17. For example, 0x1B is 00 01 10 11 in binary, which gives 0, 85, 170,
// 255. At 12 bits the low four bits are dropped, so 0xABC becomes 0xAB.
TEST(SampleReaders, WidenEachDepthMostSignificantBitsFirst) {
  struct Case {
    int32_t bits;
    std::vector<uint8_t> data;
    std::vector<uint8_t> want;
  };
  const Case cases[] = {
      {1, {0xA0}, {255, 0, 255, 0, 0, 0, 0, 0}},
      {2, {0x1B}, {0, 85, 170, 255}},
      {4, {0x3C, 0xF0}, {3 * 17, 12 * 17, 255, 0}},
      {8, {7, 200}, {7, 200}},
      // b0 b1 b2: the first sample's high byte, then (b1 & 15) * 16 + (b2 >> 4).
      {12, {0xAB, 0xCD, 0xEF, 0x12, 0x34, 0x56}, {0xAB, 0xDE, 0x12, 0x45}},
  };
  for (const Case& c : cases) {
    SmartBytePointer reader(c.bits, c.data.data());
    ASSERT_TRUE(reader.Valid()) << c.bits;
    std::vector<uint8_t> got;
    // The reader is given no length, so the count of expected values bounds the reads. Each case's
    // data must therefore hold at least that many samples.
    for (size_t i = 0; i < c.want.size(); ++i) got.push_back(reader.Next());
    EXPECT_EQ(got, c.want) << c.bits << " bits";
  }
  for (int32_t bits : {0, 3, 16}) EXPECT_FALSE(SmartBytePointer(bits, nullptr).Valid()) << bits;
}

class PremattedTest : public ImageProducerTest {
 protected:
  // A colour image of width 10 over a matted soft mask; both are built by the real makers.
  CosPremattedImageProducer* Matted(const std::string& colourDict, const std::string& colourData,
                                    const std::string& maskDict, const std::string& maskData) {
    // Matte holds one entry per colour component, so this helper suits three-component images; the
    // gray test below builds its own pair with a one-entry Matte.
    const CosObj mask = StreamObj("<< " + maskDict + " /Matte [0 0 0] >>", maskData);
    const CosObj colour = StreamObj("<< " + colourDict + " >>", colourData);
    // The mask has to be in the dictionary before BuildImage runs, because the presence of a
    // matted SMask decides which producer the image gets.
    CosDictPutByString(CosStreamDict(colour), "SMask", mask);
    Resource<ImageXObject> handle;
    EXPECT_EQ(BuildImage(colour, &handle), 0u);
    const ImageXObject* image = ImageXObject::Of(handle);
    if (!image) return nullptr;
    // Besides keeping the image alive, this makes it the one LastImage returns. Produce relies on
    // that, so it must be given the producer of the most recently built image.
    images_.push_back(handle);
    // The cast gives null when the maker chose another kind of producer, which the tests' null
    // checks then report.
    return dynamic_cast<CosPremattedImageProducer*>(ProducerOfImage(image));
  }
  // Asks for rows y0 up to but not including y1 across the full width. The 0.25 scale would permit
  // a reduced copy, yet the tests expect every sample at full size.
  Production Produce(CosPremattedImageProducer* producer, int32_t y0, int32_t y1) {
    Production p;
    p.image = LastImage();
    const int32_t region[4] = {0, y0, producer->width, y1};
    const float scale[2] = {0.25f, 0.25f};
    Tessel_NT_MT::CTesselError error;
    // The image reference is both input and output: on success it names the produced tile, and on
    // a recorded failure it stays as it was.
    producer->ProduceImage(error, p.image, 0, reinterpret_cast<intptr_t>(region),
                           reinterpret_cast<intptr_t>(scale), 0, p.iterator, 0, nullptr);
    p.error = !error.Empty();
    return p;
  }
};

TEST_F(PremattedTest, OneBitMaskOverEightBitRgbGivesAlphaFirst) {
  // Mask rows of 10 bits in two bytes each: row r has pixel r set (MSB first).
  std::string mask;
  // Ten 1-bit pixels are padded to 16 bits so that each row starts on a byte. Row 1 sets bit 14,
  // giving 0x4000, stored as the bytes 0x40 0x00.
  for (int r = 0; r < 3; ++r) {
    const int bit = 15 - r;
    mask.push_back(static_cast<char>((1 << bit) >> 8));
    mask.push_back(static_cast<char>((1 << bit) & 0xFF));
  }
  CosPremattedImageProducer* producer =
      Matted("/Width 10 /Height 3 /ColorSpace /DeviceRGB /BitsPerComponent 8", Rows(10, 3, 3),
             "/Width 10 /Height 3 /ColorSpace /DeviceGray /BitsPerComponent 1", mask);
  ASSERT_NE(producer, nullptr);
  // One alpha byte plus three colour bytes, so a row is 10 * 4 = 40 bytes.
  EXPECT_EQ(producer->components, 4);
  EXPECT_EQ(producer->bytesPerRow, 40);
  Production p = Produce(producer, 0, 3);
  ASSERT_FALSE(p.error);
  EXPECT_EQ(producer->productionError, 0u);
  const ProducedTile tile = Read(p.image);
  ASSERT_EQ(tile.bytes.size(), 120u);
  const std::string colour = Rows(10, 3, 3);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 10; ++x) {
      const size_t at = size_t(y) * 40 + size_t(x) * 4;
      EXPECT_EQ(static_cast<uint8_t>(tile.bytes[at]), x == y ? 255 : 0) << y << "," << x;
      // Colour bytes arrive exactly as stored, even where alpha is 0: the matte is still in them
      // at this stage.
      EXPECT_EQ(tile.bytes.substr(at + 1, 3), colour.substr(size_t(y) * 30 + size_t(x) * 3, 3));
    }
  EXPECT_TRUE(producer->IsFinished());
  EXPECT_TRUE(producer->IsFullResolution());
}

TEST_F(PremattedTest, NarrowColourGoesThroughTheReadersAndRowsKeepTheirBounds) {
  // 4-bit gray colour (nibbles 0..9 repeating), an 8-bit mask holding the row number.
  std::string colour, mask;
  // Each colour row packs into five bytes, 0x01 0x23 0x45 0x67 0x89, and each mask row repeats y *
  // 10, so a sample taken from the wrong row or column shows up in its value.
  for (int y = 0; y < 10; ++y) {
    for (int x = 0; x < 10; x += 2)
      colour.push_back(static_cast<char>(((x % 10) << 4) | ((x + 1) % 10)));
    mask += std::string(10, static_cast<char>(y * 10));
  }
  const CosObj maskStm = StreamObj(
      "<< /Width 10 /Height 10 /ColorSpace /DeviceGray /BitsPerComponent 8 /Matte [0] >>", mask);
  const CosObj colourStm =
      StreamObj("<< /Width 10 /Height 10 /ColorSpace /DeviceGray /BitsPerComponent 4 >>", colour);
  CosDictPutByString(CosStreamDict(colourStm), "SMask", maskStm);
  Resource<ImageXObject> handle;
  ASSERT_EQ(BuildImage(colourStm, &handle), 0u);
  images_.push_back(handle);
  auto* producer =
      dynamic_cast<CosPremattedImageProducer*>(ProducerOfImage(ImageXObject::Of(handle)));
  ASSERT_NE(producer, nullptr);
  EXPECT_EQ(producer->colourBits, 4);
  // Starting past row 0 checks that mask and colour both skip to the same row; the four rows are
  // 5, 6, 7 and 8.
  Production p = Produce(producer, 5, 9);
  ASSERT_FALSE(p.error);
  const ProducedTile tile = Read(p.image);
  EXPECT_EQ(std::vector<int32_t>(tile.bounds, tile.bounds + 4),
            (std::vector<int32_t>{0, 5, 10, 9}));
  ASSERT_EQ(tile.bytes.size(), 4u * 20);
  for (int r = 0; r < 4; ++r)
    for (int x = 0; x < 10; ++x) {
      // Tile row 0 is image row 5, so its alpha is 50; the gray nibble 9 in the last column widens
      // to 9 * 17 = 153.
      EXPECT_EQ(static_cast<uint8_t>(tile.bytes[size_t(r) * 20 + size_t(x) * 2]), (5 + r) * 10);
      EXPECT_EQ(static_cast<uint8_t>(tile.bytes[size_t(r) * 20 + size_t(x) * 2 + 1]), x * 17);
    }
  int32_t first = -1, last = -1;
  producer->GetProducedRows(&first, &last);
  EXPECT_EQ(first, 5);
  EXPECT_EQ(last, 9);
}

TEST_F(PremattedTest, ShortMaskDataIsRecordedNotReturned) {
  // The mask needs 30 bytes but has 12, so it ends two bytes into its second row, while the colour
  // data is complete.
  CosPremattedImageProducer* producer = Matted(
      "/Width 10 /Height 3 /ColorSpace /DeviceRGB /BitsPerComponent 8", Rows(10, 3, 3),
      "/Width 10 /Height 3 /ColorSpace /DeviceGray /BitsPerComponent 8", std::string(12, 'x'));
  ASSERT_NE(producer, nullptr);
  const CTesselContainerRef before = LastImage();
  Production p = Produce(producer, 0, 3);
  // The failure shows only in productionError: the caller's error stays empty, its image is
  // untouched, and the producer still counts as finished.
  EXPECT_FALSE(p.error);
  EXPECT_NE(producer->productionError, 0u);
  EXPECT_EQ(p.image.Get(), before.Get());
  EXPECT_TRUE(producer->IsFinished());
}

}  // namespace

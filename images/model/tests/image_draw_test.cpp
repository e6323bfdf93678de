// Images drawn by the content machine into a recording port: placeholders for large images,
// strips of quarter-turned images on banding ports, inline images from content, and what the
// producer recorded handed to the machine's caller or error procedure.
#include <gtest/gtest.h>

#include <cstdio>

#include "images/model/image_cache.h"
#include "images/model/image_producer.h"
#include "imaging/ip_grafon_wrappers.h"
#include "imaging/tests/paint_env.h"

namespace {

class ImageDrawTest : public PaintTest {
 protected:
  void SetUp() override {
    PaintTest::SetUp();
    ImageSetProducerMaker(nullptr);
    ImageCacheCreate(16777216);
  }
  void TearDown() override {
    image_ = Resource<ImageXObject>();
    PaintTest::TearDown();
    ImageCacheDestroy();
  }
  // A gray 8-bit image XObject of the size, unfiltered.
  ImageXObject* Gray(int32_t width, int32_t height, const std::string& extra = "") {
    const CosObj stream =
        StreamObj("<< /Width " + std::to_string(width) + " /Height " + std::to_string(height) +
                      " /ColorSpace /DeviceGray /BitsPerComponent 8 " + extra + " >>",
                  std::string(size_t(width) * height, '\x80'));
    EXPECT_EQ(RaisedBy([&] { image_ = ImageXObjectResource(stream); }), 0u);
    return ImageXObject::Of(image_);
  }
  ASErrorCode Draw(ImageXObject* image) {
    return RaisedBy([&] { machine_->DrawImage(image); });
  }
  Resource<ImageXObject> image_;
};

constexpr const char* kPlaceholder =
    "SetColorServer object none 0\nNewPath\nGSave\nSetTransfer none none none none\nRect 0 0 1 "
    "1\nFill\nGRestore\n";

TEST_F(ImageDrawTest, LargeImagesGiveWayToAGrayBoxUnlessAllowed) {
  struct Case {
    int32_t width;
    bool allowed;
    bool placeholder;
  };
  // 512 x 256 holds exactly 131,072 bytes; one more column is too many.
  const Case cases[] = {{512, false, false}, {513, false, true}, {513, true, false}};
  for (const Case& c : cases) {
    Make("");
    machine_->largeImagesAllowed = c.allowed ? 1 : 0;
    ImageXObject* image = Gray(c.width, 256);
    ASSERT_NE(image, nullptr);
    GrafonTestRecordColors(true);
    EXPECT_EQ(Draw(image), 0u) << c.width;
    const std::string calls = Calls();
    const std::vector<std::string> colors = GrafonTestTakeColors(port_.Get());
    GrafonTestRecordColors(false);
    if (c.placeholder) {
      EXPECT_NE(calls.find(kPlaceholder), std::string::npos) << calls;
      ASSERT_FALSE(colors.empty());
      EXPECT_EQ(colors.back(), "0 0.5");
    } else {
      EXPECT_EQ(calls.find("SetTransfer none none none none"), std::string::npos) << calls;
      EXPECT_NE(calls.find("SetColorServer object none 0\nNewPath\nRect 0 0 1 1\nFill\n"),
                std::string::npos)
          << calls;
    }
  }
}

TEST_F(ImageDrawTest, QuarterTurnedImageOnABandingPortIsFilledInStrips) {
  Make("", 5);
  machine_->largeImagesAllowed = 1;
  const float turn[6] = {0, 1, -1, 0, 0, 0};
  PortConcat(CGrafonPortRef(port_.Get()), turn);
  machine_->gstate->ctm = {0, 1, -1, 0, 0, 0};
  ImageXObject* image = Gray(1000, 10000);
  ASSERT_NE(image, nullptr);
  ASSERT_EQ(Draw(image), 0u);
  const std::string calls = Calls();
  std::vector<std::pair<float, float>> strips;
  for (size_t at = calls.find("Rect 0 "); at != std::string::npos;
       at = calls.find("Rect 0 ", at + 1)) {
    float x0, y0, x1, y1;
    ASSERT_EQ(std::sscanf(calls.c_str() + at, "Rect %f %f %f %f", &x0, &y0, &x1, &y1), 4);
    strips.emplace_back(y0, y1);
  }
  ASSERT_EQ(strips.size(), 26u);
  EXPECT_FLOAT_EQ(strips.front().second, 1.0f);
  EXPECT_NEAR(strips.front().first, 1.0f - 0.0393f, 1e-5);
  EXPECT_FLOAT_EQ(strips.back().first, 0.0f);
  for (size_t i = 1; i < strips.size(); ++i)
    EXPECT_NEAR(strips[i].second, strips[i - 1].first, 1e-5);
  // Not turned: one fill of the unit square.
  Make("", 5);
  machine_->largeImagesAllowed = 1;
  ASSERT_EQ(Draw(Gray(1000, 10000)), 0u);
  const std::string plain = Calls();
  EXPECT_EQ(plain.find("Rect 0 0 1 1"), plain.rfind("Rect 0 "));
}

TEST_F(ImageDrawTest, RecordedProductionErrorsReachTheCallerOrTheErrorProc) {
  struct Case {
    ASErrorCode recorded;
    bool errorProc;
    ASErrorCode raised;
    size_t reported;
  };
  const Case cases[] = {
      {0, true, 0, 0},
      {0x2007001E, true, 0, 1},
      {0x2007001E, false, 0x2007001E, 0},
      {0x400A0013, true, 0x400A0013, 0},
  };
  for (const Case& c : cases) {
    Make("");
    errors.clear();
    if (c.errorProc) {
      machine_->errorProc = &PaintTest::Record;
      machine_->errorData = &errors;
    }
    ImageXObject* image = Gray(100, 100);  // above the buffer limit: a producer serves it
    ASSERT_NE(image, nullptr);
    auto* producer = dynamic_cast<CosImageProducer*>(ProducerOfImage(image));
    ASSERT_NE(producer, nullptr);
    producer->productionError = c.recorded;
    EXPECT_EQ(Draw(image), c.raised) << std::hex << c.recorded;
    EXPECT_EQ(errors.size(), c.reported) << std::hex << c.recorded;
    EXPECT_EQ(GrafonTestPortDepth(port_.Get()), 0);
  }
}

TEST_F(ImageDrawTest, InlineImagesAndXObjectsDrawFromContent) {
  const std::string image =
      "<< /Type /XObject /Subtype /Image /Width 2 /Height 1 "
      "/ColorSpace /DeviceGray /BitsPerComponent 8 /Length 2 >>";
  const CosObj xobject = StreamObj(image, "ab");
  CosObj resources = CosNewDict(doc1_, 0);
  CosObj xobjects = CosNewDict(doc1_, 0);
  CosDictPutByString(xobjects, "Im0", xobject);
  CosDictPutByString(resources, "XObject", xobjects);
  MakeWith("q 10 0 0 10 0 0 cm BI /W 2 /H 1 /BPC 8 /CS /G ID ab EI Q q /Im0 Do Q", resources);
  ASSERT_EQ(RunFailure(), 0u);
  const std::string calls = Calls();
  size_t fills = 0;
  for (size_t at = calls.find("SetColorServer object none 0\nNewPath\nRect 0 0 1 1\nFill");
       at != std::string::npos;
       at = calls.find("SetColorServer object none 0\nNewPath\nRect 0 0 1 1\nFill", at + 1))
    ++fills;
  EXPECT_EQ(fills, 2u) << calls;
}

}  // namespace

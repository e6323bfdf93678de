// Test environment of image XObjects: the colour-space environment (graphics manager, colour
// engine, resource cache, a document), a producer maker that records what each producer was made
// over, and readers of the graphics-manager image a build made.
#pragma once

#include <string>
#include <vector>

#include "frame/binder/tessel_catalogue.h"
#include "frame/grafon/grafon_creators.h"
#include "images/model/image_xobject.h"
#include "imaging/tests/colorspace_env.h"

// What the recording maker saw, one entry per producer.
struct MadeProducer {
  ImageXObject* image;
  SoftMaskImage* softMask;
  uint8_t jpxAlpha;
  int32_t sourceBits;
};

class ImageXObjectTest : public ColorSpaceTest {
 protected:
  void SetUp() override {
    ColorSpaceTest::SetUp();
    made_.clear();
    ImageSetProducerMaker(&RecordProducer);
  }
  void TearDown() override {
    ImageSetProducerMaker(nullptr);
    ColorSpaceTest::TearDown();
  }

  // The code the image's build raised (0 when it built); a failure leaves no cache entry.
  ASErrorCode BuildImage(CosObj stream, Resource<ImageXObject>* out = nullptr) {
    Resource<ImageXObject> handle;
    const ASErrorCode code = RaisedBy([&] { handle = ImageXObjectResource(stream); });
    if (code != 0) {
      EXPECT_EQ(CachedRes::Find(CacheKey(stream, A("I"))), nullptr)
          << "a failed build left a cache entry";
    }
    if (out) *out = handle;
    return code;
  }
  // An unfiltered image stream; `bytes` zero bytes of data, or the data given.
  CosObj Image(const std::string& dict, size_t bytes) {
    return StreamObj("<< " + dict + " >>", std::string(bytes, '\0'));
  }

  static std::string MakerOf(const ImageXObject* image) {
    return image ? Maker(image->grafonImage.Get()) : "";
  }
  // Bits per pixel and encoding the graphics-manager image was made with.
  static intptr_t BitsPerPixel(const ImageXObject* image) {
    const GrafonObjectInfo& info = Info(image->grafonImage.Get());
    return MakerOf(image) == "NewImage" ? info.values[4] : info.values[1];
  }
  static intptr_t Encoding(const ImageXObject* image) {
    const GrafonObjectInfo& info = Info(image->grafonImage.Get());
    return MakerOf(image) == "NewImage" ? info.values[6] : info.values[3];
  }
  // The bytes of a buffer image.
  static std::string BufferOf(const ImageXObject* image) {
    auto get = TesselSlot<GrafonGetObjectProc>(image->grafonImage.Procs(),
                                               GrafonImageSlot::GetSharedBuffer);
    if (!get) return {};
    auto buffer = reinterpret_cast<TesselSharedBuff>(get(image->grafonImage.Get()));
    TesselProcs procs = GetTesselSharedBuffProcs();
    if (!buffer || !procs) return {};
    auto* data = static_cast<const char*>(
        TesselSlot<TesselSharedBuffGetBufferProc>(procs, TesselSharedBuffSlot::GetBuffer)(buffer));
    const size_t size =
        TesselSlot<TesselSharedBuffGetSizeProc>(procs, TesselSharedBuffSlot::GetSize)(buffer);
    return data ? std::string(data, size) : std::string();
  }

  static inline std::vector<MadeProducer> made_;

 private:
  static CTesselContainerRef RecordProducer(ImageXObject* image, SoftMaskImage* softMask) {
    made_.push_back({image, softMask, image->jpxAlpha, image->sourceBits});
    CTesselContainerRef producer;
    producer.Attach(GrafonNewDictionary(), true);
    return producer;
  }
};

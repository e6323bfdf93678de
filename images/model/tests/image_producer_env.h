// Test environment of the image producers: image XObjects built with the producers' own maker,
// a thread image cache, and the calls the graphics manager makes: ProduceImage, then the tiles of
// the iterator it got, each read back as bounds and bytes.
#pragma once

#include <string>
#include <vector>

#include "frame/binder/tessel_catalogue.h"
#include "frame/grafon_client/grafon_callbacks.h"
#include "images/model/image_producer.h"
#include "images/model/tests/image_xobject_env.h"
#include "platform/grafon/grafon_image_queries.h"

struct ProducedTile {
  int32_t bounds[4];
  std::string bytes;  // rows × byte width from the buffer's start
};

struct Production {
  CTesselContainerRef image;
  Tessel_NT_MT::CGrafonVirtualImageIterator iterator;
  int32_t produced[4] = {-1, -1, -1, -1};
  bool error = false;
};

class ImageProducerTest : public ImageXObjectTest {
 protected:
  void SetUp() override {
    ImageXObjectTest::SetUp();
    ImageSetProducerMaker(nullptr);
    ImageCacheCreate(268435456);
    ImageDataProducerTestCounters() = {};
    ImageDataProducerTestFailBuffersAbove(0);
    CosImageProducerTestWrapFullProducer(nullptr);
  }
  void TearDown() override {
    images_.clear();
    CosImageProducerTestWrapFullProducer(nullptr);
    ImageDataProducerTestFailBuffersAbove(0);
    ImageCacheDestroy();
    ImageXObjectTest::TearDown();
  }

  // The producer of a new image XObject over the stream (kept alive by the test).
  CosImageProducer* ProducerOf(CosObj stream) {
    Resource<ImageXObject> handle;
    EXPECT_EQ(BuildImage(stream, &handle), 0u);
    const ImageXObject* image = ImageXObject::Of(handle);
    if (!image) return nullptr;
    images_.push_back(handle);
    return dynamic_cast<CosImageProducer*>(ProducerOfImage(image));
  }
  // The graphics-manager image of the last image built.
  CTesselContainerRef LastImage() const {
    return images_.empty() ? CTesselContainerRef() : ImageXObject::Of(images_.back())->grafonImage;
  }
  // An unfiltered 8-bit image of the given rows and components whose row y holds bytes
  // (y * 3 + x) & 0xFF; short drops that many bytes at the end.
  static std::string Rows(int32_t width, int32_t height, int32_t components, size_t shorter = 0) {
    std::string out;
    const int32_t row = width * components;
    for (int32_t y = 0; y < height; ++y)
      for (int32_t x = 0; x < row; ++x) out.push_back(static_cast<char>((y * 3 + x) & 0xFF));
    out.resize(out.size() - shorter);
    return out;
  }
  CosObj GrayImage(int32_t width, int32_t height, size_t shorter = 0, int32_t bits = 8) {
    const std::string dict = "/Width " + std::to_string(width) + " /Height " +
                             std::to_string(height) +
                             " /ColorSpace /DeviceGray /BitsPerComponent " + std::to_string(bits);
    const int32_t rowBytes = (width * bits + 7) / 8;
    return StreamObj("<< " + dict + " >>", Rows(rowBytes, height, 1, shorter));
  }

  // One ProduceImage call as the graphics manager makes it, over the image's current image.
  Production Produce(CosImageProducer* producer, uint32_t flags, int32_t y0, int32_t y1,
                     const float* scale = nullptr) {
    Production p;
    p.image = LastImage();
    const int32_t region[4] = {0, y0, producer->width, y1};
    Tessel_NT_MT::CTesselError error;
    producer->ProduceImage(error, p.image, flags, reinterpret_cast<intptr_t>(region),
                           reinterpret_cast<intptr_t>(scale), 0, p.iterator,
                           reinterpret_cast<intptr_t>(p.produced), nullptr);
    p.error = !error.Empty();
    return p;
  }

  static ProducedTile Read(const CTesselContainerRef& image) {
    ProducedTile t{};
    TesselProcs procs = GetGrafonImageProcs();
    TesselSlot<GrafonImageGetBoundsProc>(procs, GrafonImageSlot::GetBounds)(image.Get(), t.bounds);
    const int32_t byteWidth =
        TesselSlot<GrafonImageGetIntProc>(procs, GrafonImageSlot::GetByteWidth)(image.Get());
    auto buffer = reinterpret_cast<TesselSharedBuff>(
        TesselSlot<GrafonImageGetObjectProc>(procs, GrafonImageSlot::GetSharedBuffer)(image.Get()));
    if (!buffer) return t;
    TesselProcs b = GetTesselSharedBuffProcs();
    const auto* data = static_cast<const char*>(
        TesselSlot<TesselSharedBuffGetBufferProc>(b, TesselSharedBuffSlot::GetBuffer)(buffer));
    const size_t size =
        TesselSlot<TesselSharedBuffGetSizeProc>(b, TesselSharedBuffSlot::GetSize)(buffer);
    const size_t want = static_cast<size_t>(t.bounds[3] - t.bounds[1]) * byteWidth;
    t.bytes.assign(data, std::min(size, want));
    return t;
  }
  // Up to max tiles of the iterator.
  static std::vector<ProducedTile> Tiles(Tessel_NT_MT::CGrafonVirtualImageIterator& iterator,
                                         size_t max = 100000) {
    std::vector<ProducedTile> tiles;
    while (tiles.size() < max) {
      TesselProcs tileProcs = nullptr;
      if (iterator.GetTile(&tileProcs).Empty()) break;
      tiles.push_back(Read(iterator.GetTileImage()));
    }
    return tiles;
  }
  static std::string Joined(const std::vector<ProducedTile>& tiles) {
    std::string all;
    for (const ProducedTile& t : tiles) all += t.bytes;
    return all;
  }
  // A key of the given words.
  struct Key {
    explicit Key(std::vector<ASUns32> w) : words(w.size() + 1) {
      words[0] = static_cast<ASUns32>(w.size());
      std::copy(w.begin(), w.end(), words.begin() + 1);
    }
    const ImageInstanceKey* get() const {
      return reinterpret_cast<const ImageInstanceKey*>(words.data());
    }
    std::vector<ASUns32> words;
  };

  std::vector<Resource<ImageXObject>> images_;
};

// The image producer as the graphics manager drives it: bands against qpdf's decoded data, one
// piece regions, instances with deadlines, recorded errors, the band buffer's moves, reduced
// copies, and access to the encoded data.
#include <gtest/gtest.h>

#include <filesystem>

#include "frame/jpx/jpx_glue.h"
#include "images/model/tests/image_producer_env.h"
#include "imaging/ie_res_cache.h"
#include "platform/grafon/grafon_pos.h"
#include "testing/test_support.h"

namespace {

// Wraps the full data producer: counts the rows asked for and raises a code after `raiseAfter`
// calls (never when negative).
struct WrapState {
  std::vector<std::pair<int32_t, int32_t>> asked;
  int raiseAfter = -1;
  ASErrorCode code = 0;
};
WrapState gWrap;

class WrappedProducer : public ImageDataProducer {
 public:
  explicit WrappedProducer(ImageDataProducer* inner) : inner_(inner) {}
  ~WrappedProducer() override { delete inner_; }
  void ProduceRows(int32_t a, int32_t b, int32_t* f, int32_t* l, ImageBufferHolder& out) override {
    if (gWrap.raiseAfter == 0) ASRaise(gWrap.code);
    if (gWrap.raiseAfter > 0) --gWrap.raiseAfter;
    gWrap.asked.emplace_back(a, b);
    inner_->ProduceRows(a, b, f, l, out);
  }
  void Rewind() override { inner_->Rewind(); }

 private:
  ImageDataProducer* inner_;
};
ImageDataProducer* Wrap(ImageDataProducer* made) { return new WrappedProducer(made); }

class ProducerTest : public ImageProducerTest {
 protected:
  void SetUp() override {
    ImageProducerTest::SetUp();
    gWrap = WrapState{};
  }
  // The Python-made document's folder (shared by the suite).
  static void SetUpTestSuite() {
    folder_ =
        lark_testing::MakeFixtureFolder("images/model/tests/make_producer_pdf.py", "producer");
  }
  static void TearDownTestSuite() { lark_testing::RemoveFixtureFolder(folder_); }
  CosObj FixtureImage(int number) {
    const std::string dict = lark_testing::ReadFile(folder_ + std::to_string(number) + ".dict");
    return StreamObj("<< " + dict + " >>",
                     lark_testing::ReadFile(folder_ + std::to_string(number) + ".data"));
  }
  std::string Qpdf(int number, const char* what) {
    std::string out;
    EXPECT_EQ(lark_testing::RunProcess({"qpdf", "--show-object=" + std::to_string(number), what,
                                        folder_ + "producer.pdf"},
                                       "", &out),
              0);
    return out;
  }
  static inline std::string folder_;
};

TEST_F(ProducerTest, BandsOfALargeFlateImageMatchQpdfsDecodedData) {
  if (folder_.empty() || !lark_testing::HaveProgram("qpdf")) GTEST_SKIP() << "python3 and qpdf";
  CosImageProducer* producer = ProducerOf(FixtureImage(10));
  ASSERT_NE(producer, nullptr);
  EXPECT_EQ(producer->bandBudget, kBandBudget);
  Production p = Produce(producer, 0, 0, 3000);
  ASSERT_FALSE(p.iterator.Container().Empty());
  EXPECT_EQ(producer->Current()->rowsPerBand, 1398u);
  const std::vector<ProducedTile> tiles = Tiles(p.iterator);
  ASSERT_EQ(tiles.size(), 3u);  // 1,398 + 1,398 + 204 rows
  int32_t next = 0;
  for (const ProducedTile& t : tiles) {
    EXPECT_EQ(t.bounds[0], 0);
    EXPECT_EQ(t.bounds[1], next);
    EXPECT_EQ(t.bounds[2], 2000);
    next = t.bounds[3];
  }
  EXPECT_EQ(next, 3000);
  EXPECT_TRUE(Joined(tiles) == Qpdf(10, "--filtered-stream-data"));
  EXPECT_TRUE(producer->IsFinished());
  EXPECT_EQ(producer->Current()->state, 2);
  int32_t first = -1, last = -1;
  producer->GetProducedRows(&first, &last);
  EXPECT_EQ(last, 3000);

  // The budget of a file still arriving: 8 rows of 6,000 bytes.
  producer->bandBudget = kArrivingBandBudget;
  Production small = Produce(producer, 0, 100, 200);
  EXPECT_EQ(producer->Current()->rowsPerBand, 8u);
  const std::vector<ProducedTile> bands = Tiles(small.iterator, 2);
  ASSERT_EQ(bands.size(), 2u);
  EXPECT_EQ(bands[1].bounds[1], 108);
  EXPECT_TRUE(bands[0].bytes == Qpdf(10, "--filtered-stream-data").substr(100 * 6000, 8 * 6000));
}

TEST_F(ProducerTest, SmallRegionsAndWholeRequestsComeInOnePiece) {
  if (folder_.empty() || !lark_testing::HaveProgram("qpdf")) GTEST_SKIP() << "python3 and qpdf";
  CosImageProducer* producer = ProducerOf(FixtureImage(10));
  ASSERT_NE(producer, nullptr);
  const std::string decoded = Qpdf(10, "--filtered-stream-data");
  struct Case {
    uint32_t flags;
    int32_t y0, y1;
  };
  // 80 rows are 480,000 bytes, below the one-piece limit; flag bit 0 asks for all 18 MB at once.
  for (const Case& c : {Case{0, 500, 580}, Case{kProduceWhole, 0, 3000}}) {
    SCOPED_TRACE(c.y0);
    Production p = Produce(producer, c.flags, c.y0, c.y1);
    EXPECT_TRUE(p.iterator.Container().Empty());
    ASSERT_EQ(Maker(p.image.Get()), "NewImage");
    const ProducedTile t = Read(p.image);
    EXPECT_EQ(t.bounds[1], c.y0);
    EXPECT_EQ(t.bounds[3], c.y1);
    EXPECT_TRUE(t.bytes == decoded.substr(size_t(c.y0) * 6000, size_t(c.y1 - c.y0) * 6000));
    EXPECT_TRUE(producer->IsFinished());
    EXPECT_EQ(producer->Current()->state, 2);
    int32_t first = -1, last = -1;
    producer->GetProducedRows(&first, &last);
    EXPECT_EQ(first, c.y0);
    EXPECT_EQ(last, c.y1);
  }
}

TEST_F(ProducerTest, TheGraphicsManagerReachesTheProducerThroughItsCallbacks) {
  CosImageProducer* producer = ProducerOf(GrayImage(100, 100));
  ASSERT_NE(producer, nullptr);
  GrafonVirtualImageRef virtualImage;
  auto get =
      TesselSlot<GrafonImageGetObjectProc>(GetGrafonImageProcs(), GrafonImageSlot::GetVirtualImage);
  TesselContainer container = get(LastImage().Get());
  TesselContainer image = nullptr, iterator = nullptr;
  ASSERT_EQ(GrafonTestProducerIterate(container, LastImage().Get(), &image, &iterator), nullptr);
  CTesselContainerRef held;
  held.InitGrafonImage(image);
  CTesselContainerRef creation;
  creation.Attach(image, true);
  EXPECT_EQ(iterator, nullptr);  // 10,000 bytes: one piece
  EXPECT_TRUE(Read(held).bytes == Rows(100, 100, 1));
}

TEST_F(ProducerTest, InstancesKeepTheirOwnRegionsAndResumeAfterADeadline) {
  if (folder_.empty()) GTEST_SKIP() << "python3";
  CosImageProducer* producer = ProducerOf(FixtureImage(10));
  ASSERT_NE(producer, nullptr);
  CosImageProducerTestWrapFullProducer(&Wrap);
  const Key a({1, 7}), b({2, 7});
  producer->SelectInstance(a.get());
  Production pa = Produce(producer, 0, 0, 3000);
  producer->SelectInstance(b.get());
  Production pb = Produce(producer, 0, 1000, 2500);
  ImageInstanceRec* ia = nullptr;
  producer->SelectInstance(a.get());
  ia = producer->Current();
  producer->SelectInstance(b.get());
  ASSERT_NE(ia, producer->Current());
  EXPECT_EQ(ia->source[1], 0);
  EXPECT_EQ(producer->Current()->source[1], 1000);

  // A deadline already past: no tile, the instance stays unfinished.
  producer->SelectInstance(a.get());
  producer->SetDeadline(0);
  EXPECT_TRUE(Tiles(pa.iterator).empty());
  EXPECT_FALSE(producer->IsFinished());
  producer->SetDeadline(0xFFFFFFFF);
  ASSERT_EQ(Tiles(pa.iterator, 1).size(), 1u);
  producer->SetDeadline(0);
  EXPECT_TRUE(Tiles(pa.iterator).empty());

  // The identical request with a deadline goes on at the next band.
  producer->SetDeadline(0xFFFFFFFF);
  gWrap.asked.clear();
  Production again = Produce(producer, 0, 0, 3000);
  std::vector<ProducedTile> rest = Tiles(again.iterator);
  ASSERT_EQ(rest.size(), 2u);
  EXPECT_EQ(rest[0].bounds[1], 1398);
  ASSERT_FALSE(gWrap.asked.empty());
  EXPECT_EQ(gWrap.asked.front().first, 1398);
  // After the band that reached the last row: no tile, state 1 became 2.
  EXPECT_TRUE(Tiles(again.iterator).empty());
  EXPECT_EQ(ia->state, 2);
  EXPECT_TRUE(producer->IsFinished());

  // Without a deadline the same request starts again at its first row.
  producer->SetCancelProc(nullptr, nullptr);
  gWrap.asked.clear();
  Production restart = Produce(producer, 0, 0, 3000);
  ASSERT_EQ(Tiles(restart.iterator, 1).size(), 1u);
  EXPECT_EQ(gWrap.asked.front().first, 0);

  // A cancel proc that answers non-zero stops the iteration too.
  producer->SetCancelProc([](void*) -> ASInt32 { return 1; }, nullptr);
  EXPECT_TRUE(Tiles(restart.iterator).empty());
  (void)pb;
}

TEST_F(ProducerTest, BytesNotReadyGivesAPlaceholderThatYieldsNothing) {
  CosImageProducer* producer = ProducerOf(GrayImage(1000, 1000));
  ASSERT_NE(producer, nullptr);
  CosImageProducerTestWrapFullProducer(&Wrap);
  gWrap.raiseAfter = 0;
  gWrap.code = kASErrFileBytesNotReady;
  const CTesselContainerRef before = LastImage();
  // 390,000 bytes: asked for in one piece, which raises.
  Production p = Produce(producer, 0, 10, 400);
  EXPECT_FALSE(p.error);
  EXPECT_EQ(producer->productionError, kASErrFileBytesNotReady);
  EXPECT_EQ(producer->Current()->state, 0);
  EXPECT_FALSE(producer->IsFinished());
  ASSERT_FALSE(p.iterator.Container().Empty());
  EXPECT_NE(p.image.Get(), before.Get());
  EXPECT_EQ(Maker(p.image.Get()), "NewImageProducer");
  EXPECT_EQ(p.produced[1], 10);
  EXPECT_EQ(p.produced[3], 400);
  EXPECT_TRUE(Tiles(p.iterator).empty());

  Production whole = Produce(producer, kProduceWhole, 10, 400);
  EXPECT_EQ(whole.image.Get(), before.Get());
  EXPECT_TRUE(whole.iterator.Container().Empty());
  EXPECT_EQ(producer->productionError, kASErrFileBytesNotReady);
}

TEST_F(ProducerTest, OtherErrorsAreRecordedAndNeverReachTheGraphicsManager) {
  // One row short: the one-piece region cannot be read.
  CosImageProducer* producer = ProducerOf(GrayImage(100, 100, 100));
  ASSERT_NE(producer, nullptr);
  const CTesselContainerRef before = LastImage();
  Production p = Produce(producer, 0, 0, 100);
  EXPECT_FALSE(p.error);
  EXPECT_EQ(producer->productionError, kIEErrShortImageData);
  EXPECT_EQ(p.image.Get(), before.Get());
  EXPECT_TRUE(producer->IsFinished());
  EXPECT_EQ(producer->Current()->state, 0);
  EXPECT_TRUE(producer->IsFullResolution());

  // In bands the iterator records the code and yields no tile.
  CosImageProducer* banded = ProducerOf(GrayImage(1000, 1000, 1000));
  ASSERT_NE(banded, nullptr);
  banded->bandBudget = 100000;
  Production q = Produce(banded, 0, 0, 1000);
  ASSERT_FALSE(q.iterator.Container().Empty());
  const std::vector<ProducedTile> tiles = Tiles(q.iterator);
  EXPECT_EQ(tiles.size(), 9u);  // 100 rows each; the tenth band is one row short
  EXPECT_EQ(banded->productionError, kIEErrShortImageData);
}

TEST_F(ProducerTest, TheBandBufferKeepsRowsItHoldsAndReopensToGoBack) {
  const CosObj stream = GrayImage(64, 200);
  ImageXObjectInfo info{64, 200, 8, 8, 1, 64 * 200, 64, stream};
  OneBander bander(info, 1, 15 * 64, ImageDataConverterPtr());
  ImageDataProducerCounters& n = ImageDataProducerTestCounters();
  EXPECT_EQ(n.rowsRead, 15);
  struct Case {
    int32_t a, b;
    int64_t read, skipped;
    int32_t reopens;
  };
  // 10..20 after 0..15 reads 15..19 only; 100..120 skips 20..99 and grows the buffer;
  // 5..10 after it reopens and skips 0..4.
  for (const Case& c : {Case{10, 20, 5, 0, 0}, Case{100, 120, 20, 80, 0}, Case{5, 10, 5, 5, 1}}) {
    SCOPED_TRACE(c.a);
    n = {};
    ImageBufferHolder rows;
    int32_t f = -1, l = -1;
    bander.ProduceRows(c.a, c.b, &f, &l, rows);
    EXPECT_EQ(f, c.a);
    EXPECT_EQ(l, c.b);
    EXPECT_EQ(n.rowsRead, c.read);
    EXPECT_EQ(n.rowsSkipped, c.skipped);
    EXPECT_EQ(n.reopens, c.reopens);
    EXPECT_TRUE(std::string(static_cast<const char*>(rows.data), size_t(c.b - c.a) * 64) ==
                Rows(64, 200, 1).substr(size_t(c.a) * 64, size_t(c.b - c.a) * 64));
  }
}

// The whole image in the cache: rows from the first, when they are megabytes, are the cache's own
// buffer, shared with the reader, which keeps them after the cache lets the image go; fewer rows
// and later rows are copies.
TEST_F(ProducerTest, ManyRowsFromTheFirstShareTheCachedImage) {
  constexpr int32_t kWidth = 1024, kHeight = 4200;  // 4.1 MiB
  const CosObj stream = GrayImage(kWidth, kHeight);
  ImageXObjectInfo info{kWidth, kHeight, 8, 8, 1, kWidth * kHeight, kWidth, stream};
  const std::string all = Rows(kWidth, kHeight, 1);
  ImageBufferHolder whole;
  {
    FullImageInCache full(info, 1, ImageDataConverterPtr());
    ASSERT_TRUE(full.Cached());
    const ICKey key = ImageCacheKey(stream, 1, 0);
    ICItemHolder item = ImageCacheGet()->FindScaledImage(key, kWidth, kHeight);
    ASSERT_TRUE(item);
    const void* cached = static_cast<ScaledImageDataRec*>(item->data)->buffer.data;
    struct Case {
      int32_t a, b;
      bool shared;
    };
    for (const Case& c : {Case{0, 50, false}, Case{3000, kHeight, false}, Case{0, kHeight, true}}) {
      SCOPED_TRACE(c.a);
      ImageBufferHolder rows;
      int32_t f = -1, l = -1;
      full.ProduceRows(c.a, c.b, &f, &l, rows);
      EXPECT_EQ(f, c.a);
      EXPECT_EQ(l, c.b);
      EXPECT_EQ(rows.data == cached, c.shared);
      const size_t bytes = size_t(c.b - c.a) * kWidth;
      ASSERT_GE(rows.size, bytes);
      EXPECT_TRUE(std::string(static_cast<const char*>(rows.data), bytes) ==
                  all.substr(size_t(c.a) * kWidth, bytes));
    }
    int32_t f = -1, l = -1;
    full.ProduceRows(0, kHeight, &f, &l, whole);
  }
  ImageCacheGet()->PurgeAll();
  ASSERT_GE(whole.size, all.size());
  EXPECT_TRUE(std::string(static_cast<const char*>(whole.data), all.size()) == all);
}

TEST_F(ProducerTest, BandBufferSizes) {
  const CosObj small = GrayImage(64, 3);
  ImageXObjectInfo three{64, 3, 8, 8, 1, 192, 64, small};
  OneBander bander(three, 1, kArrivingBandBudget, ImageDataConverterPtr());
  EXPECT_EQ(bander.Record()->capacity, 192u);

  // Allocations failing above 1,000 bytes: 6,400 halves to 800 (12 rows, at least 5).
  const CosObj tall = GrayImage(64, 100);
  ImageCacheCreate(268435456);
  ImageDataProducerTestFailBuffersAbove(1000);
  ImageXObjectInfo info{64, 100, 8, 8, 1, 6400, 64, tall};
  OneBander halved(info, 1, 6400, ImageDataConverterPtr());
  EXPECT_EQ(halved.Record()->capacity, 800u);
  // Failing above 300 bytes: 400 would be below five rows.
  ImageCacheCreate(268435456);
  ImageDataProducerTestFailBuffersAbove(300);
  EXPECT_EQ(RaisedBy([&] { OneBander none(info, 1, 6400, ImageDataConverterPtr()); }),
            kASErrNoMemory);
}

TEST_F(ProducerTest, ReducedCopiesAreMadeOnceAndServeLaterDrawsFirst) {
  CosImageProducer* producer = ProducerOf(GrayImage(1000, 1000));
  ASSERT_NE(producer, nullptr);
  producer->reduceAllowed = 1;
  const float half[2] = {0.5f, 0.5f};
  Production p = Produce(producer, 0, 0, 1000, half);
  // 250,000 reduced bytes are counted at full size: banded.
  ASSERT_FALSE(p.iterator.Container().Empty());
  const int32_t* prod = producer->Current()->production;
  EXPECT_EQ(prod[2], 500);
  EXPECT_EQ(prod[3], 500);
  EXPECT_EQ(p.produced[1], 0);
  EXPECT_EQ(p.produced[3], 1000);
  const ICKey key = ImageCacheKey(producer->imageStream, producer->docSerial, 0);
  ICItemHolder copy = ImageCacheGet()->FindScaledImage(key, 500, 500);
  ASSERT_TRUE(copy);
  const std::vector<ProducedTile> first = Tiles(p.iterator, 1);
  ASSERT_EQ(first.size(), 1u);
  // A box filter of 2 × 2 samples: (4y·3 + 2x... ) checked on one sample.
  const std::string source = Rows(1000, 1000, 1);
  auto mean = [&](int x, int y) {
    int sum = 0;
    for (int dy = 0; dy < 2; ++dy)
      for (int dx = 0; dx < 2; ++dx)
        sum += static_cast<uint8_t>(source[size_t(2 * y + dy) * 1000 + 2 * x + dx]);
    return (sum + 2) / 4;
  };
  EXPECT_EQ(static_cast<uint8_t>(first[0].bytes[3 * 500 + 7]), mean(7, 3));

  // A later draw at 0.25 uses the kept half-size copy first.
  const float quarter[2] = {0.25f, 0.25f};
  Production q = Produce(producer, 0, 0, 1000, quarter);
  EXPECT_EQ(producer->Current()->state, 3);
  EXPECT_FALSE(producer->IsFullResolution());
  EXPECT_EQ(producer->Current()->production[3], 500);
  (void)q;

  // Rows 0..10 of a new half-size copy fill only its rows 0..9.
  ImageCache* cache = ImageCacheGet();
  cache->PurgeAll();
  ImageXObjectInfo info{};
  ImageXObject::Of(images_.back())->GetInfo(&info);
  auto* full = new FullImageInCache(info, producer->docSerial, ImageDataConverterPtr());
  CTesselContainerRef space;
  space.Attach(TesselSlot<GrafonImageGetObjectProc>(
                   GetGrafonImageProcs(), GrafonImageSlot::GetColorSpace)(LastImage().Get()),
               false);
  ScaledFullImageInCache scaled(info, producer->docSerial, space, kBandBudget, 0.5f, 0.5f, full);
  ASSERT_TRUE(scaled.Cached());
  EXPECT_EQ(scaled.ReducedHeight(), 500);
  ImageBufferHolder rows;
  int32_t f = 0, l = 0;
  scaled.ProduceRows(0, 10, &f, &l, rows);
  ICItemHolder made = cache->FindScaledImage(key, 500, 500);
  ASSERT_TRUE(made);
  EXPECT_EQ(static_cast<ScaledImageDataRec*>(made->data)->rowsFilled, 10);
}

TEST_F(ProducerTest, SomeImagesAreAlwaysProducedAtFullResolution) {
  // A scale of 1.0 in one direction.
  CosImageProducer* producer = ProducerOf(GrayImage(1000, 1000));
  ASSERT_NE(producer, nullptr);
  producer->reduceAllowed = 1;
  const float oneWay[2] = {1.0f, 0.5f};
  Production p = Produce(producer, 0, 0, 1000, oneWay);
  EXPECT_EQ(producer->Current()->production[3], 1000);
  EXPECT_TRUE(producer->IsFullResolution());
  EXPECT_EQ(producer->Current()->effectiveScale, 1.0f);

  // Four bits per sample: rows 0..height whatever was asked.
  CosImageProducer* four = ProducerOf(GrayImage(2000, 1000, 0, 4));
  ASSERT_NE(four, nullptr);
  four->reduceAllowed = 1;
  const float half[2] = {0.5f, 0.5f};
  Production q = Produce(four, 0, 200, 300, half);
  EXPECT_EQ(four->Current()->production[1], 0);
  EXPECT_EQ(four->Current()->production[3], 1000);
  EXPECT_TRUE(four->IsFullResolution());
  (void)p;
  (void)q;
}

TEST_F(ProducerTest, CompressionParametersNameTheStoredFilters) {
  struct Case {
    const char* entries;
    const char* filter;
    const char* parms;
  };
  const Case cases[] = {
      {"/Filter [/AHx /Fl]", "[ (AHx) (Fl)]", "[ {} {}]"},
      {"", "[]", "[]"},
      {"/Filter /Fl /DecodeParms << /Predictor 1 >>", "[ (Fl)]", "[ { /Predictor:1}]"},
      {"/F (x.bin) /FFilter /Fl /FDecodeParms << /Columns 2 >> /Filter /AHx", "[ (Fl)]",
       "[ { /Columns:2}]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entries);
    const CosObj stream = StreamObj(
        std::string("<< /Width 100 /Height 50 /ColorSpace /DeviceGray /BitsPerComponent 8 ") +
            c.entries + " >>",
        Rows(100, 50, 1));
    CosImageProducer producer(ImageXObject::Of(ImageXObjectResource(stream)));
    Tessel_NT_MT::CTesselError error;
    CTesselContainerRef params;
    producer.GetExistingCompressionParameters(error, params);
    ASSERT_FALSE(params.Empty());
    // The dump without its container numbers.
    std::string dump;
    const std::string raw = GrafonTestPOSDump(params.Get());
    for (size_t i = 0; i < raw.size(); ++i) {
      if (raw[i] == '#') {
        while (i + 1 < raw.size() && std::isdigit(static_cast<unsigned char>(raw[i + 1]))) ++i;
        continue;
      }
      dump += raw[i];
    }
    EXPECT_NE(dump.find("/Bounds:{ /xMax:100 /xMin:0 /yMax:50 /yMin:0}"), std::string::npos)
        << dump;
    EXPECT_NE(dump.find(std::string(" /Filter:") + c.filter), std::string::npos) << dump;
    EXPECT_NE(dump.find(std::string(" /DecodeParms:") + c.parms), std::string::npos) << dump;
  }
}

TEST_F(ProducerTest, TheCompressedStreamGivesTheStoredBytes) {
  if (folder_.empty() || !lark_testing::HaveProgram("qpdf")) GTEST_SKIP() << "python3 and qpdf";
  CosImageProducer* producer = ProducerOf(FixtureImage(10));
  ASSERT_NE(producer, nullptr);
  Tessel_NT_MT::CTesselError error;
  CTesselContainerRef stream;
  producer->GetExistingCompressionStream(error, stream);
  ASSERT_TRUE(error.Empty());
  ASSERT_FALSE(stream.Empty());
  CompressedDataStream direct(producer->imageStream);
  std::string bytes;
  char buffer[4096];
  for (;;) {
    int32_t got = 0;
    ASSERT_TRUE(direct.Read(&got, buffer, sizeof buffer).Empty());
    if (got == 0) break;
    bytes.append(buffer, static_cast<size_t>(got));
  }
  EXPECT_TRUE(bytes == Qpdf(10, "--raw-stream-data"));
  // A stream that cannot be opened: every read answers the binder's core error 3.
  CompressedDataStream closed(CosNewNull());
  ASSERT_FALSE(closed.IsOpen());
  int32_t got = -1;
  Tessel_NT_MT::CTesselError refused = closed.Read(&got, buffer, sizeof buffer);
  EXPECT_FALSE(refused.Empty());
  EXPECT_EQ(got, 0);
}

// A later producer of the image removes what an earlier one decoded before it starts, so that
// data is of no use past its producer: it leaves the cache with it, and what other images decoded
// stays.
TEST_F(ProducerTest, WhatAProducerDecodedLeavesTheCacheWithIt) {
  CosImageProducer* kept = ProducerOf(GrayImage(300, 100));
  ASSERT_NE(kept, nullptr);
  EXPECT_FALSE(Produce(kept, kProduceWhole, 0, 100).error);
  ImageCache* cache = ImageCacheGet();
  const uint64_t first = cache->BytesInUse();
  EXPECT_EQ(first, 30000u);
  {
    // The page's images leave the resource cache at its end; this one is the page's.
    CosImageProducer* dropped =
        ProducerOf(StreamObj("<< /Subtype /Image /Width 1000 /Height 1000 /ColorSpace /DeviceGray "
                             "/BitsPerComponent 8 >>",
                             Rows(1000, 1000, 1)));
    ASSERT_NE(dropped, nullptr);
    EXPECT_FALSE(Produce(dropped, kProduceWhole, 0, 1000).error);
    EXPECT_EQ(cache->BytesInUse(), first + 1000000u);
    images_.pop_back();
    IEResCachePurgeImages();
  }
  EXPECT_EQ(cache->BytesInUse(), first);
  EXPECT_FALSE(Produce(kept, kProduceWhole, 0, 100).error);
  EXPECT_EQ(cache->BytesInUse(), first);
}

// A reader that keeps its own copy of what it reads (a flattened page's shared picture) leaves
// nothing decoded in the cache, whole or in bands, and gets the same rows; what it was lent stays
// valid after the cache let it go. A later draw decodes again; other readers keep the cache's.
TEST_F(ProducerTest, AReaderThatKeepsItsCopyLeavesNothingDecodedInTheCache) {
  ImageCache* cache = ImageCacheGet();
  const uint64_t before = cache->BytesInUse();
  const std::string rows = Rows(1000, 1000, 1);
  CosImageProducer* producer = ProducerOf(StreamObj(
      "<< /Subtype /Image /Width 1000 /Height 1000 /ColorSpace /DeviceGray /BitsPerComponent 8 >>",
      rows));
  ASSERT_NE(producer, nullptr);
  for (const uint32_t whole : {0u, uint32_t{kProduceWhole}}) {
    SCOPED_TRACE(whole);
    Production p = Produce(producer, whole | kProduceReadOnce, 0, 1000);
    ASSERT_FALSE(p.error);
    const std::string got = whole ? Read(p.image).bytes : Joined(Tiles(p.iterator));
    EXPECT_EQ(cache->BytesInUse(), before);
    EXPECT_EQ(got, rows);
  }
  EXPECT_FALSE(Produce(producer, kProduceWhole, 0, 1000).error);
  EXPECT_EQ(cache->BytesInUse(), before + 1000000u);
}

TEST_F(ProducerTest, CachedItemsAProducerHoldsOutliveAPurge) {
  CosImageProducer* producer = ProducerOf(GrayImage(1000, 1000));
  ASSERT_NE(producer, nullptr);
  producer->bandBudget = 100000;
  Production p = Produce(producer, 0, 0, 1000);
  ImageCacheGet()->PurgeAll();
  const std::vector<ProducedTile> tiles = Tiles(p.iterator);
  ASSERT_EQ(tiles.size(), 10u);
  EXPECT_TRUE(Joined(tiles) == Rows(1000, 1000, 1));
}

}  // namespace

namespace {

// A 64 × 48 RGB JPEG 2000 image of three levels and 16 × 16 tiles made by OpenJPEG, and its
// levels decoded by OpenJPEG.
class JP2KProducerTest : public ImageProducerTest {
 protected:
  void SetUp() override {
    ImageProducerTest::SetUp();
    if (!lark_testing::HaveProgram("opj_compress") || !lark_testing::HaveProgram("opj_decompress"))
      GTEST_SKIP() << "OpenJPEG's tools are the checkers";
    KodrixStart();
    JPXRegisterBuiltInProcs();
    JPXSetMemoryLimit(0);
    started_ = true;
    std::string ppm = "P6\n64 48\n255\n";
    for (int y = 0; y < 48; ++y)
      for (int x = 0; x < 64; ++x)
        for (int c = 0; c < 3; ++c)
          ppm.push_back(static_cast<char>((x * 4 + y * 5 * c + c * 40) & 0xFF));
    lark_testing::WriteFile(dir_ / "in.ppm", ppm);
    std::string out;
    ASSERT_EQ(lark_testing::RunProcess({"opj_compress", "-i", (dir_ / "in.ppm").string(), "-o",
                                        (dir_ / "in.jp2").string(), "-n", "3", "-t", "16,16"},
                                       "", &out),
              0);
    jp2_ = lark_testing::ReadFile(dir_ / "in.jp2");
  }
  // OpenJPEG's decoding with the given reduction: the pixels after the PPM header.
  std::string Reduced(int reduce) {
    const std::string name = "r" + std::to_string(reduce) + ".ppm";
    std::string out;
    EXPECT_EQ(lark_testing::RunProcess({"opj_decompress", "-i", (dir_ / "in.jp2").string(), "-o",
                                        (dir_ / name).string(), "-r", std::to_string(reduce)},
                                       "", &out),
              0);
    const std::string ppm = lark_testing::ReadFile(dir_ / name);
    const size_t pixels = size_t(64 >> reduce) * size_t(48 >> reduce) * 3;
    return ppm.size() >= pixels ? ppm.substr(ppm.size() - pixels) : std::string();
  }
  CosImageProducer* Jp2Producer() {
    return ProducerOf(StreamObj("<< /Width 64 /Height 48 /Filter /JPXDecode >>", jp2_));
  }
  // The tiles placed by their bounds into an image of the given size (3 bytes a pixel).
  static std::string Assemble(const std::vector<ProducedTile>& tiles, int w, int h) {
    std::string image(size_t(w) * h * 3, '\0');
    for (const ProducedTile& t : tiles) {
      const int tw = t.bounds[2] - t.bounds[0];
      for (int y = t.bounds[1]; y < t.bounds[3]; ++y)
        for (int i = 0; i < tw * 3; ++i) {
          const size_t from = size_t(y - t.bounds[1]) * tw * 3 + i;
          if (from < t.bytes.size() && y < h)
            image[(size_t(y) * w + t.bounds[0]) * 3 + i] = t.bytes[from];
        }
    }
    return image;
  }
  void TearDown() override {
    ImageProducerTest::TearDown();
    if (started_) KodrixStop();
  }
  lark_testing::TempDir dir_;
  std::string jp2_;
  bool started_ = false;
};

TEST_F(JP2KProducerTest, LevelsAreChosenByScaleAndTheirTilesMatchOpenJpeg) {
  CosImageProducer* producer = Jp2Producer();
  ASSERT_NE(producer, nullptr);
  ASSERT_EQ(producer->hasLevels, 1);
  EXPECT_EQ(producer->levelWidth, (std::vector<int32_t>{16, 32, 64}));
  EXPECT_EQ(producer->levelHeight, (std::vector<int32_t>{12, 24, 48}));
  producer->reduceAllowed = 1;
  struct Case {
    float scale;
    int32_t level;
    int reduce;
  };
  for (const Case& c : {Case{0.3f, 1, 1}, Case{0.2f, 0, 2}, Case{1.0f, 2, 0}}) {
    SCOPED_TRACE(c.level);
    const float scale[2] = {c.scale, c.scale};
    Production p = Produce(producer, 0, 0, 48, scale);
    ASSERT_FALSE(p.iterator.Container().Empty());
    EXPECT_EQ(producer->Current()->level, c.level);
    const std::vector<ProducedTile> tiles = Tiles(p.iterator);
    const int w = producer->levelWidth[c.level], h = producer->levelHeight[c.level];
    EXPECT_TRUE(Assemble(tiles, w, h) == Reduced(c.reduce));
    EXPECT_TRUE(producer->IsFinished());
    EXPECT_EQ(producer->productionError, 0u);
  }
  // Flag bit 1 asks for tiles in an order the iterator cannot serve: no tile.
  const float third[2] = {0.3f, 0.3f};
  Production ordered = Produce(producer, kProduceOrderedTiles, 0, 48, third);
  EXPECT_TRUE(Tiles(ordered.iterator).empty());
}

TEST_F(JP2KProducerTest, ALevelAskedForAgainRestartsDecodingAndSkipsToTheCursor) {
  CosImageProducer* producer = Jp2Producer();
  ASSERT_NE(producer, nullptr);
  JP2KTilesInCache tiles(producer->imageStream, producer->docSerial, 1, 24, 3, 64 * 48,
                         ImageDataConverterPtr());
  std::vector<std::string> decoded;
  for (int32_t i = 0; i < 12; ++i) {
    ImageBufferHolder buffer;
    int32_t index = i, byteWidth = 0, rect[4] = {};
    tiles.GetTile(&index, 0, 0, buffer, &byteWidth, rect);
    EXPECT_EQ(byteWidth, 24);
    decoded.emplace_back(static_cast<const char*>(buffer.data), buffer.size);
  }
  // The level is done and tile 12 is not kept: decoding starts again and goes on to the first
  // tile past the cursor (8, 8), tile 1.
  ImageBufferHolder buffer;
  int32_t index = 12, byteWidth = 0, rect[4] = {};
  tiles.GetTile(&index, 8, 8, buffer, &byteWidth, rect);
  EXPECT_EQ(index, 1);
  EXPECT_EQ(rect[0], 8);
  EXPECT_EQ(rect[2], 16);
  EXPECT_TRUE(std::string(static_cast<const char*>(buffer.data), buffer.size) == decoded[1]);
}

// Tiles of the real producer, but tile 1 comes out empty.
class OneEmptyTile : public JP2KTilesInCache {
 public:
  using JP2KTilesInCache::JP2KTilesInCache;
  void GetTile(int32_t* index, int32_t x, int32_t y, ImageBufferHolder& out, int32_t* byteWidth,
               int32_t rect[4]) override {
    JP2KTilesInCache::GetTile(index, x, y, out, byteWidth, rect);
    if (*index == 1) out.Reset();
  }
};

TEST_F(JP2KProducerTest, AnEmptyTileIsSkipped) {
  CosImageProducer* producer = Jp2Producer();
  ASSERT_NE(producer, nullptr);
  producer->reduceAllowed = 1;
  const float scale[2] = {0.3f, 0.3f};
  Production p = Produce(producer, 0, 0, 48, scale);
  producer->SetDataProducer(new OneEmptyTile(producer->imageStream, producer->docSerial, 1, 24, 3,
                                             64 * 48, ImageDataConverterPtr()));
  const std::vector<ProducedTile> tiles = Tiles(p.iterator);
  ASSERT_EQ(tiles.size(), 11u);
  EXPECT_EQ(tiles[0].bounds[0], 0);
  EXPECT_EQ(tiles[1].bounds[0], 16);  // tile 1 (8..16) left out
  EXPECT_TRUE(producer->IsFinished());
}

TEST_F(JP2KProducerTest, WhileTheFileArrivesEachDrawRefinesOneLevel) {
  CosImageProducer* producer = Jp2Producer();
  ASSERT_NE(producer, nullptr);
  producer->reduceAllowed = 1;
  producer->fileArriving = 1;
  const float full[2] = {1.0f, 1.0f};
  Production p = Produce(producer, 0, 0, 48, full);
  EXPECT_EQ(producer->Current()->level, 1);
  EXPECT_FALSE(producer->IsFullResolution());
  Tiles(p.iterator);
  Production q = Produce(producer, 0, 0, 48, full);
  EXPECT_EQ(producer->Current()->level, 2);
  EXPECT_TRUE(Assemble(Tiles(q.iterator), 64, 48) == Reduced(0));
}

}  // namespace

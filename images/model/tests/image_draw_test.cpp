// Images drawn by the content machine into a recording port: placeholders for large images,
// strips of quarter-turned images on banding ports, inline images from content, and what the
// producer recorded handed to the machine's caller or error procedure.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>

#include "frame/binder/pos_interfaces.h"
#include "frame/core/core_globals.h"
#include "images/model/image_cache.h"
#include "images/model/image_producer.h"
#include "images/model/opi_dict.h"
#include "imaging/ip_grafon_wrappers.h"
#include "imaging/machine/ip_drawing_context.h"
#include "imaging/resources/ie_opi.h"
#include "imaging/tests/paint_env.h"
#include "platform/grafon/grafon_display_list.h"
#include "platform/grafon/grafon_record_image.h"

namespace {

class ImageDrawTest : public PaintTest {
 protected:
  void SetUp() override {
    PaintTest::SetUp();
    ImageSetProducerMaker(nullptr);
    ImageCacheCreate(16777216);
    SetEveryImage(1);  // as the core start leaves it
  }
  void TearDown() override {
    GrafonTestObserveImageFills(nullptr, nullptr);
    PDPSPrintPortSetTableGetter(nullptr);
    image_ = Resource<ImageXObject>();
    PaintTest::TearDown();
    ImageCacheDestroy();
  }
  // A gray 8-bit image XObject of the size, unfiltered, its sample at (x, y) x + 3y modulo 251;
  // short drops that many bytes from the end.
  ImageXObject* Gray(int32_t width, int32_t height, const std::string& extra = "",
                     size_t short_ = 0) {
    stream_ =
        StreamObj("<< /Width " + std::to_string(width) + " /Height " + std::to_string(height) +
                      " /ColorSpace /DeviceGray /BitsPerComponent 8 " + extra + " >>",
                  Samples(width, height, short_));
    EXPECT_EQ(RaisedBy([&] { image_ = ImageXObjectResource(stream_); }), 0u);
    return ImageXObject::Of(image_);
  }
  static std::string Samples(int32_t width, int32_t height, size_t short_ = 0) {
    std::string bytes(size_t(width) * height, '\0');
    for (int32_t y = 0; y < height; ++y)
      for (int32_t x = 0; x < width; ++x)
        bytes[size_t(y) * width + x] = static_cast<char>((x + 3 * y) % 251);
    bytes.resize(bytes.size() - short_);
    return bytes;
  }
  // The front-end setting that has every image drawn (on after the core start).
  static void SetEveryImage(ASUns16 on) {
    if (CoreThreadGlobals* globals = CoreGetThreadGlobals()) globals->imageFlag = on;
  }
  // A machine over the parser's content drawing into a new recording port, without a client.
  bool MakeOver(const SmartPointer<IPParser>& parser) {
    port_ = TestPort(1);
    drawing_ = Drawing(port_);
    return RaisedBy([&] {
             machine_.reset(new IPMachine(parser, drawing_, Indirect({{"Resources", "<< >>"}}),
                                          CosNewNull(), {}, nullptr, 0, 0));
           }) == 0;
  }
  // Draws the image XObject made last as Do does.
  ASErrorCode DrawXObject() {
    IPXObjectRecord record{};
    record.object = stream_;
    return RaisedBy([&] { machine_->DrawImageXObject(record); });
  }
  CosObj stream_{};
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
    SetEveryImage(0);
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
  // The port pulls nothing, so what the producer recorded stands.
  portFlags_ = kGrafonPortRecording | kGrafonPortNoImagePull;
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
  portFlags_ = kGrafonPortRecording;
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

// A single pass frees each inline image once drawn; the next run parses the content again and
// draws them all.
TEST_F(ImageDrawTest, ASinglePassFreesInlineImagesAndTheNextRunParsesAgain) {
  const char* kFill = "\nImageFill ";
  auto fills = [&] {
    const std::string calls = Calls();
    size_t n = 0;
    for (size_t at = calls.find(kFill); at != std::string::npos; at = calls.find(kFill, at + 1))
      ++n;
    return n;
  };
  const SmartPointer<IPParser> parser = Parser(
      "q 10 0 0 10 0 0 cm BI /W 2 /H 1 /BPC 8 /CS /G ID ab EI Q "
      "q 10 0 0 10 20 0 cm BI /IM true /W 8 /H 1 ID \xF0 EI Q");
  for (bool once : {true, false}) {
    ASSERT_TRUE(MakeOver(parser));
    parser->SetSinglePass(once);
    ASSERT_EQ(RunFailure(), 0u);
    EXPECT_EQ(fills(), 2u) << once << "\n" << Calls();
    EXPECT_EQ(parser->Consumed(), once);
    for (ASInt32 index : {0, 1}) EXPECT_EQ(parser->GetInlineImage(index) == nullptr, once) << index;
    EXPECT_EQ(parser->ObjectCount() > 0 && CosObjGetType(parser->GetObject(0)) == CosNull, once);
  }
}

// An inline image inside a text object stays through a single pass: the machine runs the text
// object again once it has measured it.
TEST_F(ImageDrawTest, ASinglePassKeepsAnInlineImageInsideATextObject) {
  const SmartPointer<IPParser> parser =
      Parser("BT 1 0 0 1 5 5 Tm BI /W 2 /H 1 /BPC 8 /CS /G ID ab EI ET");
  ASSERT_TRUE(MakeOver(parser));
  parser->SetSinglePass(true);
  // The parser reports the image as out of place in text, and compiles it all the same.
  RunFailure();
  EXPECT_EQ(std::count(errors.begin(), errors.end(), kIEErrBadImage), 0);
  EXPECT_NE(Calls().find("ImageFill"), std::string::npos);
  EXPECT_NE(parser->GetInlineImage(0), nullptr);
}

// The front-end setting alone lets a large image through; with it off the gray box stands in.
TEST_F(ImageDrawTest, TheEveryImageSettingDrawsLargeImages) {
  for (ASUns16 on : {1, 0}) {
    Make("");
    SetEveryImage(on);
    ASSERT_EQ(Draw(Gray(513, 256)), 0u);
    EXPECT_EQ(Calls().find("SetTransfer none none none none") == std::string::npos, on == 1)
        << Calls();
  }
}

struct PulledFills {
  std::vector<GrafonImageFill> fills;
  static void Take(TesselContainer, const GrafonImageFill& fill, void* data) {
    static_cast<PulledFills*>(data)->fills.push_back(fill);
  }
};

// The recording port pulls what the image server serves: a small image from its buffer, a large
// one through its producer band by band, a stencil mask as the alpha of the same fill; pull off,
// the fill alone.
TEST_F(ImageDrawTest, FillsPullTheImageBehindTheServer) {
  struct Case {
    int32_t width, height;
    const char* extra;
    int32_t flags;
    size_t pulled;
  };
  const Case cases[] = {
      {4, 2, "", kGrafonPortRecording, 1},       // over a buffer
      {100, 100, "", kGrafonPortRecording, 1},   // one piece from the producer
      {1000, 600, "", kGrafonPortRecording, 1},  // bands through the iterator
      {1000, 600, "", kGrafonPortRecording | kGrafonPortNoImagePull, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    portFlags_ = c.flags;
    Make("");
    PulledFills pulled;
    GrafonTestObserveImageFills(&PulledFills::Take, &pulled);
    ImageXObject* image = Gray(c.width, c.height, c.extra);
    ASSERT_NE(image, nullptr);
    ASSERT_EQ(Draw(image), 0u);
    ASSERT_EQ(pulled.fills.size(), c.pulled) << Calls();
    if (!c.pulled) {
      EXPECT_EQ(Calls().find("ImageFill"), std::string::npos);
      continue;
    }
    const GrafonImageFill& fill = pulled.fills[0];
    EXPECT_FALSE(fill.alpha);
    EXPECT_EQ(fill.width, c.width);
    EXPECT_EQ(fill.height, c.height);
    EXPECT_EQ(fill.bitsPerPixel, 8);
    EXPECT_EQ(fill.family, 0);
    EXPECT_EQ(fill.components, 1);
    EXPECT_EQ(fill.rowsDelivered, c.height);
    EXPECT_TRUE(fill.bytes == Samples(c.width, c.height));
    const std::string line =
        "ImageFill colour " + std::to_string(c.width) + " " + std::to_string(c.height) + " 8 0 1";
    EXPECT_NE(Calls().find("Fill\n" + line), std::string::npos) << Calls();
  }
  portFlags_ = kGrafonPortRecording;

  // A stencil mask: the colour image and its mask come in one fill, the mask as alpha.
  Make("");
  PulledFills pulled;
  GrafonTestObserveImageFills(&PulledFills::Take, &pulled);
  const CosObj mask = StreamObj("<< /Width 8 /Height 2 /ImageMask true /Decode [1 0] >>",
                                std::string("\xF0\x0F", 2));
  ImageXObject* image = nullptr;
  {
    stream_ = StreamObj("<< /Width 8 /Height 2 /ColorSpace /DeviceGray /BitsPerComponent 8 >>",
                        Samples(8, 2));
    CosDictPutByString(CosStreamDict(stream_), "Mask", mask);
    ASSERT_EQ(RaisedBy([&] { image_ = ImageXObjectResource(stream_); }), 0u);
    image = ImageXObject::Of(image_);
  }
  ASSERT_NE(image, nullptr);
  ASSERT_EQ(Draw(image), 0u);
  ASSERT_EQ(pulled.fills.size(), 2u) << Calls();
  EXPECT_FALSE(pulled.fills[0].alpha);
  EXPECT_TRUE(pulled.fills[1].alpha);
  EXPECT_EQ(pulled.fills[1].width, 8);
  EXPECT_EQ(pulled.fills[1].height, 2);
  EXPECT_NE(Calls().find("ImageFill alpha 8 2 "), std::string::npos) << Calls();
}

// A run-out deadline: no band comes, the unproduced rows are painted in the background colour
// and the image stays pending; the flush hands its producer the machine's cancel proc again.
ASInt32 NeverCancel(void*) { return 0; }

TEST_F(ImageDrawTest, ARunOutDeadlinePaintsTheBackgroundAndTheFlushRearmsTheCancelProc) {
  Make("");
  ImageXObject* image = Gray(1000, 600);
  ASSERT_NE(image, nullptr);
  auto* producer = dynamic_cast<CosImageProducer*>(ProducerOfImage(image));
  ASSERT_NE(producer, nullptr);
  machine_->deadline = 1;  // long past
  machine_->imageCancelProc = &NeverCancel;
  machine_->eraseState = kIPEraseCovered;
  ASSERT_EQ(DrawXObject(), 0u);
  const std::string calls = Calls();
  const size_t fill = calls.find("ImageFill colour 1000 600 0 ");
  ASSERT_NE(fill, std::string::npos) << calls;
  EXPECT_NE(calls.find("rows 0 ", fill), std::string::npos) << calls;
  // The background paint follows the image's fill.
  EXPECT_NE(calls.find("RemoveAlphaServer", fill), std::string::npos) << calls;
  EXPECT_EQ(machine_->eraseState, kIPEraseDone);
  EXPECT_EQ(machine_->current->imageInProgress, 1);
  EXPECT_FALSE(producer->IsFinished());
  EXPECT_EQ(producer->deadlineSet, 1);
  EXPECT_EQ(producer->cancelProc, nullptr);

  machine_->AbandonXObject();
  EXPECT_EQ(machine_->current->imageInProgress, 0);
  EXPECT_EQ(producer->deadlineSet, 0);
  EXPECT_EQ(producer->cancelProc, &NeverCancel);
}

// A large image one row short: the band that cannot be read is a production error, which the
// error procedure gets while drawing goes on, and which is raised without one. A port that
// reports an error after the fill raises 0x40090003.
TEST_F(ImageDrawTest, AShortLargeImageAndAFailingPortAfterTheFill) {
  struct Case {
    bool errorProc;
    int32_t flags;
    size_t missing;
    ASErrorCode raised;
    size_t reported;
  };
  const Case cases[] = {
      {true, kGrafonPortRecording, 1000, 0, 1},
      {false, kGrafonPortRecording, 1000, 0x2007001E, 0},
      {true, kGrafonPortRecording | kGrafonPortFailFill, 0, 0x40090003, 0},
  };
  for (const Case& c : cases) {
    portFlags_ = c.flags;
    Make("");
    errors.clear();
    if (c.errorProc) {
      machine_->errorProc = &PaintTest::Record;
      machine_->errorData = &errors;
    }
    ImageXObject* image = Gray(1000, 600, "", c.missing);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(Draw(image), c.raised) << std::hex << c.raised;
    ASSERT_EQ(errors.size(), c.reported);
    if (c.reported) {
      EXPECT_EQ(errors[0], 0x2007001Eu);
    }
    EXPECT_EQ(GrafonTestPortDepth(port_.Get()), 0);
  }
  portFlags_ = kGrafonPortRecording;
}

// The print-port extension of the recording port, as the library binds it.
std::atomic<void*> gPrintTable[PDPSPrintPortSlot::kCount];
TesselProcs PrintTable() { return gPrintTable; }

// The OPI holders StartOPI and EndOPI received, read as the print port reads them.
std::vector<const OPIRec*> gOPIHeld;
const OPIRec* HeldRecord(intptr_t holder) {
  const auto* opi = dynamic_cast<const OPI*>(reinterpret_cast<const CachedRes*>(holder));
  return opi ? opi->record : nullptr;
}
TesselErr StartOPIHolding(TesselContainer port, intptr_t opi, intptr_t data) {
  gOPIHeld.push_back(HeldRecord(opi));
  return GrafonTestPortStartOPI(port, opi, data);
}
TesselErr EndOPIHolding(TesselContainer port, intptr_t opi) {
  gOPIHeld.push_back(HeldRecord(opi));
  return GrafonTestPortEndOPI(port, opi);
}

// The recording port's print-port extension bound as the library binds it, and the image model's
// OPI readers. The readers stay: a cached OPI resource frees its record through them when it goes.
void InstallPrintExtension() {
  gPrintTable[PDPSPrintPortSlot::IsPDPSPrintPort] =
      reinterpret_cast<void*>(&GrafonTestPortOffersPrintExt);
  gPrintTable[PDPSPrintPortSlot::StartOPI] = reinterpret_cast<void*>(&StartOPIHolding);
  gPrintTable[PDPSPrintPortSlot::EndOPI] = reinterpret_cast<void*>(&EndOPIHolding);
  PDPSPrintPortSetTableGetter(&PrintTable);
  static const IEOPIProcs kReaders = {OPIDictRead, OPIDictFree, GrafonOPIFromDict};
  IESetOPIProcs(&kReaders);
}

// The option word of the port at each image fill.
struct WordsAtFills {
  std::vector<int32_t> words;
  static void Take(TesselContainer port, const GrafonImageFill&, void* data) {
    static_cast<WordsAtFills*>(data)->words.push_back(GrafonTestPortOptionWord(port));
  }
};

// OPI images with large images allowed are bracketed by StartOPI and EndOPI on a port that
// offers the extension (no EndOPI when StartOPI refuses), both given the image's OPI resource,
// with the port's options untouched; on a port without the extension the fill alone.
TEST_F(ImageDrawTest, OPIImagesAreBracketedOnPortsWithTheExtension) {
  InstallPrintExtension();
  struct Case {
    int32_t flags;
    bool started, ended;
  };
  const Case cases[] = {
      {kGrafonPortPrintExt, true, true},
      {kGrafonPortPrintExt | kGrafonPortRefuseOPI, true, false},
      {0, false, false},
  };
  const std::string opi =
      "/OPI << /1.3 << /Type /OPI /Version 1.3 /F (proxy.tif) /Size [10 10] "
      "/CropRect [0 0 10 10] /Position [0 0 10 0 10 10 0 10] >> >>";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    portFlags_ = kGrafonPortRecording | c.flags;
    Make("");
    machine_->largeImagesAllowed = 1;
    machine_->current->flags |= kIPExecDraw;
    GrafonPortOptions(CGrafonPortRef(port_.Get()), kGrafonPortOptionsReplace, 6);
    WordsAtFills words;
    GrafonTestObserveImageFills(&WordsAtFills::Take, &words);
    gOPIHeld.clear();
    ASSERT_NE(Gray(10, 10, opi), nullptr);
    ASSERT_EQ(DrawXObject(), 0u);
    const std::string calls = Calls();
    const size_t start = calls.find("StartOPI held");
    const size_t fill = calls.find("ImageFill colour 10 10");
    const size_t end = calls.find("EndOPI held");
    ASSERT_NE(fill, std::string::npos) << calls;
    EXPECT_EQ(start != std::string::npos, c.started) << calls;
    EXPECT_EQ(end != std::string::npos, c.ended) << calls;
    if (c.started) {
      EXPECT_LT(start, fill);
    }
    if (c.ended) {
      EXPECT_GT(end, fill);
    }
    ASSERT_EQ(gOPIHeld.size(), size_t{c.started} + size_t{c.ended});
    for (const OPIRec* held : gOPIHeld) {
      ASSERT_NE(held, nullptr);
      EXPECT_EQ(held->kind, kOPIVersion13);
      EXPECT_EQ(held, gOPIHeld[0]);  // the one cached resource
    }
    EXPECT_EQ(words.words, std::vector<int32_t>{6});
  }
  portFlags_ = kGrafonPortRecording;
}

// Drawn into a display list made over a print port (as a job draws its pages), the bracket is
// kept in the list and opened on the port when the list is replayed; a refusal then leaves the
// closing out.
TEST_F(ImageDrawTest, OPIBracketsInADisplayListOpenOnReplay) {
  InstallPrintExtension();
  for (const bool refuse : {false, true}) {
    SCOPED_TRACE(refuse);
    portFlags_ = kGrafonPortRecording | kGrafonPortPrintExt | (refuse ? kGrafonPortRefuseOPI : 0);
    Make("");
    CTesselContainerRef list;
    TesselContainer made = nullptr;
    ASSERT_EQ(GrafonDisplayListNew(port_.Get(), 0, &made), nullptr);
    list.Attach(made, true);
    drawing_->port = list;
    machine_->largeImagesAllowed = 1;
    machine_->current->flags |= kIPExecDraw;
    gOPIHeld.clear();
    ASSERT_NE(Gray(10, 10, "/OPI << /2.0 << /Type /OPI /Version 2.0 /F (hires.tif) >> >>"),
              nullptr);
    ASSERT_EQ(DrawXObject(), 0u);
    EXPECT_TRUE(gOPIHeld.empty());  // nothing reaches the port before the replay
    const std::string kept = GrafonTestDisplayListTrace(list.Get());
    EXPECT_LT(kept.find("StartOPI\n"), kept.find("Fill\n")) << kept;
    EXPECT_GT(kept.find("EndOPI\n"), kept.find("Fill\n")) << kept;
    image_ = Resource<ImageXObject>();  // the list alone keeps what the replay needs
    ASSERT_EQ(GrafonDisplayListReplay(list.Get(), port_.Get(), false), nullptr);
    const std::string calls = Calls();
    const size_t start = calls.find("StartOPI held");
    const size_t fill = calls.find("ImageFill colour 10 10");
    ASSERT_NE(start, std::string::npos) << calls;
    ASSERT_NE(fill, std::string::npos) << calls;
    EXPECT_LT(start, fill);
    EXPECT_EQ(calls.find("EndOPI held") != std::string::npos, !refuse) << calls;
    ASSERT_EQ(gOPIHeld.size(), refuse ? 1u : 2u);
    ASSERT_NE(gOPIHeld[0], nullptr);
    EXPECT_EQ(gOPIHeld[0]->kind, kOPIVersion20);
  }
  portFlags_ = kGrafonPortRecording;
}

// Option bit 2 is clear only while an image is filled, bit 4 too for an image whose SMask
// dictionary has Matte; both come back also when the drawing raises, and only the bits that
// were set are touched.
TEST_F(ImageDrawTest, PortOptionBitsAreOffOnlyDuringTheFill) {
  struct Case {
    const char* extra;
    int32_t flags;
    int32_t before, during;
    ASErrorCode raised;
  };
  const Case cases[] = {
      {"", kGrafonPortRecording, 0x16, 0x14, 0},
      {"", kGrafonPortRecording, 0x10, 0x10, 0},
      {"/SMask << /Matte [0] >>", kGrafonPortRecording, 0x16, 0x10, 0},
      {"/SMask << /Foo 1 >>", kGrafonPortRecording, 0x16, 0x14, 0},
      {"/SMask << /Matte [0] >>", kGrafonPortRecording | kGrafonPortFailFill, 0x16, 0x10,
       0x40090003},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.extra) + " " + std::to_string(c.before));
    portFlags_ = c.flags;
    Make("");
    const CGrafonPortRef port(port_.Get());
    GrafonPortOptions(port, kGrafonPortOptionsReplace, c.before);
    EXPECT_EQ(GrafonPortOptions(port, kGrafonPortOptionsRead, 0), c.before);
    WordsAtFills words;
    GrafonTestObserveImageFills(&WordsAtFills::Take, &words);
    ASSERT_NE(Gray(100, 100, c.extra), nullptr);  // drawn through its producer
    EXPECT_EQ(DrawXObject(), c.raised);
    EXPECT_EQ(words.words, std::vector<int32_t>{c.during});
    EXPECT_EQ(GrafonTestPortOptionWord(port_.Get()), c.before);
  }
  portFlags_ = kGrafonPortRecording;
}

// With the drawing context's no-marking word set every image stands in as a black box, however
// small, and still counts in the marked bounds.
TEST_F(ImageDrawTest, TheNoMarkingWordPaintsBlackBoxes) {
  Make("");
  drawing_->noMarking = 1;
  ImageXObject* image = Gray(4, 2);
  ASSERT_NE(image, nullptr);
  GrafonTestRecordColors(true);
  ASSERT_EQ(Draw(image), 0u);
  const std::vector<std::string> colors = GrafonTestTakeColors(port_.Get());
  GrafonTestRecordColors(false);
  EXPECT_NE(Calls().find(kPlaceholder), std::string::npos) << Calls();
  EXPECT_EQ(Calls().find("ImageFill"), std::string::npos) << Calls();
  ASSERT_FALSE(colors.empty());
  EXPECT_EQ(colors.back(), "0 0");
  // Drawing contexts made for nested content keep the word.
  EXPECT_EQ(DrawingContext(*drawing_.get(), port_).noMarking, 1u);
}

}  // namespace

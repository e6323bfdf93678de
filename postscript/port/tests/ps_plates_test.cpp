// Host separation plates: the decision table, the states a colour space sets, fills and images
// written plate by plate, each plate's start of page and default screen, and the plate streams
// of a job page.
#include "postscript/port/ps_plates.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "frame/binder/tessel_binding.h"
#include "frame/grafon/ip_grafon_makers.h"
#include "frame/hueko/hueko_binding.h"
#include "imaging/ie_res_cache.h"
#include "imaging/resources/ie_colorspace.h"
#include "imaging/resources/ie_gstate.h"
#include "platform/grafon/grafon_separation.h"
#include "platform/hueko/hueko.h"
#include "platform/kernova/kernova.h"
#include "platform/kernova/testing/kernova_test_store.h"
#include "postscript/job/pd_print_controller.h"
#include "postscript/port/ps_color_space.h"
#include "postscript/port/ps_glyph_run.h"
#include "postscript/port/ps_page_body.h"
#include "postscript/port/ps_paint_server.h"
#include "postscript/port/ps_pattern_paint.h"
#include "postscript/port/ps_plate_setup.h"
#include "postscript/port/ps_print_color.h"
#include "postscript/port/ps_text_slots.h"
#include "postscript/port/tests/port_env.h"
#include "support/streams/as_stm_formatter.h"
#include "testing/string_sink.h"
#include "testing/test_support.h"

int32_t PlateDecision(PSPlateEntry* plate, int32_t index, PDPSPrintPortImpl* port);

namespace {

class PlatesTest : public PortTest {
 protected:
  void SetUp() override {
    PortTest::SetUp();
    MakePort(2);
    const char* names[5] = {"Cyan", "Magenta", "Yellow", "Black", "Orange"};
    for (int i = 0; i < 5; ++i)
      entries_[i] = {ASAtomFromString(names[i]), static_cast<int8_t>(i < 4 ? i : -1), 0,
                     lark_testing::OpenStringSink(&text_[i])};
    plates_ = {5, entries_};
    port_->plates = &plates_;
  }
  void TearDown() override {
    if (port_) port_->plates = nullptr;
    for (PSPlateEntry& e : entries_)
      if (e.stream) ASStmClose(e.stream);
    PortTest::TearDown();
  }
  // What each plate received since the last call.
  std::vector<std::string> Plates() {
    std::vector<std::string> out;
    for (int i = 0; i < 5; ++i) {
      if (entries_[i].stream) ASStmFlush(entries_[i].stream);
      out.push_back(text_[i]);
      text_[i].clear();
    }
    return out;
  }

  PSPlateEntry entries_[5];
  std::string text_[5];
  PSPlateList plates_{};
};

TEST_F(PlatesTest, DecisionsFollowOverprintModeStateAndStatus) {
  struct Case {
    int32_t overprint, mode, state;
    uint8_t status;
    bool stream;
    int32_t decision;
  };
  const Case cases[] = {
      {0, 0, 0, 0, true, 2}, {0, 0, 1, 0, true, 1}, {0, 1, 2, 0, true, 1}, {1, 1, 1, 0, true, 1},
      {1, 1, 2, 0, true, 3}, {1, 1, 0, 0, true, 3}, {1, 0, 1, 0, true, 1}, {1, 0, 2, 0, true, 1},
      {1, 0, 0, 0, true, 3}, {0, 0, 1, 1, true, 0}, {0, 0, 1, 2, true, 0}, {1, 0, 1, 0, false, 0},
  };
  for (const Case& c : cases) {
    port_->gstate->overprint = c.overprint;
    port_->gstate->overprintMode = c.mode;
    port_->gstate->plates[2] = c.state;
    PSPlateEntry plate = entries_[2];
    plate.status = c.status;
    if (!c.stream) plate.stream = nullptr;
    int32_t got = -1;
    EXPECT_EQ(RaisedBy([&] { got = PlateDecision(&plate, 2, port_); }), 0u);
    EXPECT_EQ(got, c.decision) << c.overprint << c.mode << c.state << int(c.status) << c.stream;
  }
  for (int32_t index : {-1, kPSMaxPlates})
    EXPECT_EQ(RaisedBy([&] { PlateDecision(&entries_[0], index, port_); }), 0x20070014u);
}

TEST_F(PlatesTest, FillsGoToThePlatesTheirColourMarks) {
  auto fill = [&](const CTesselContainerRef& space, std::vector<float> values) {
    CTesselContainerRef server;
    server.InitWithTable(
        GrafonNewConstantServer(space.Get(), reinterpret_cast<intptr_t>(values.data())), true,
        GetGrafonPaintProcs());
    EXPECT_EQ(port_->SetColorServer(server, nullptr, 0), nullptr);
    EXPECT_EQ(port_->Fill(), nullptr);
    EXPECT_EQ(port_->errorWord, 0);
    return Plates();
  };
  const CTesselContainerRef orange = SeparationSpace("Orange", BaseSpace(2));
  // Overprint off: a CMYK fill paints every process plate and knocks out the spot plate.
  EXPECT_EQ(fill(BaseSpace(2), {0.2f, 0, 0, 0.5f}),
            (std::vector<std::string>{"0.8 sg\nf\n", "1.0 sg\nf\n", "1.0 sg\nf\n", "0.5 sg\nf\n",
                                      "1 sg\nf\n"}));
  // RGB goes into the process inks like any other space: black reaches the black plate.
  EXPECT_EQ(fill(BaseSpace(kPSFamilyRGB), {0, 0, 0})[3], "0.0 sg\nf\n");
  // A locked colour is never changed to white.
  port_->gstate->colorLocked = 1;
  EXPECT_EQ(fill(BaseSpace(2), {0.3f, 0, 0, 0})[4], "f\n");
  port_->gstate->colorLocked = 0;
  // The registration colorant inks every plate.
  EXPECT_EQ(fill(SeparationSpace("All", BaseSpace(2)), {0.5f}),
            std::vector<std::string>(5, "0.5 sg\nf\n"));
  // A plate not printed receives nothing.
  entries_[1].status = kPSPlateNotPrinted;
  EXPECT_EQ(fill(BaseSpace(2), {0.4f, 0, 0, 0})[1], "");
  // Overprint on, mode 0: a spot fill leaves the process plates.
  port_->gstate->overprint = 1;
  EXPECT_EQ(fill(orange, {0.7f}),
            (std::vector<std::string>{"n\n", "", "n\n", "n\n", "0.3 sg\nf\n"}));
}

TEST_F(PlatesTest, ColourSpacesSetTheirPlatesStates) {
  int32_t decisions[kPSMaxPlates] = {};
  auto states = [&](const CTesselContainerRef& space) {
    std::fill(decisions, decisions + kPSMaxPlates, -1);
    SetPlateStates(space, port_, decisions);
    return std::vector<int32_t>(decisions, decisions + 5);
  };
  const CTesselContainerRef orange = SeparationSpace("Orange", BaseSpace(2));
  using V = std::vector<int32_t>;
  // Overprint off: plates the colour leaves are knocked out; gray without a profile knocks out
  // every process plate but black.
  EXPECT_EQ(states(BaseSpace(0)), (V{2, 2, 2, 1, 2}));
  EXPECT_EQ(states(BaseSpace(1)), (V{1, 1, 1, 1, 2}));
  EXPECT_EQ(states(orange), (V{2, 2, 2, 2, 1}));
  EXPECT_EQ(states(SeparationSpace("All", BaseSpace(2))), (V{1, 1, 1, 1, 1}));
  // Overprint on: what the colour does not mark is left.
  port_->gstate->overprint = 1;
  EXPECT_EQ(states(orange), (V{3, 3, 3, 3, 1}));
  EXPECT_EQ(port_->gstate->plates[4], 1);
  EXPECT_EQ(port_->gstate->plates[0], 0);
  // A converted colorant marks every printed process plate; a plate not printed is left.
  entries_[1].status = kPSPlateNotPrinted;
  entries_[4].status = kPSPlateConverted;
  EXPECT_EQ(states(orange), (V{1, 3, 1, 1, 3}));
}

TEST_F(PlatesTest, ImagesKnockOutAndPutEverythingBack) {
  const int32_t bounds[4] = {0, 0, 100, 50};
  params_.hostColorConversion = 1;
  // The image slot's matrix maps user space to image space.
  const float matrix[6] = {0.01f, 0, 0, 0.02f, -0.1f, -0.4f};
  // A spot image of a colorant without a plate: every printed plate knocks it out; none draws.
  CTesselContainerRef image;
  image.InitWithTable(
      GrafonNewImage(SeparationSpace("Lime", BaseSpace(2)).Get(),
                     reinterpret_cast<intptr_t>(bounds), 8, nullptr, 100, 0, 0, 0, nullptr, 0),
      true, GetGrafonImageProcs());
  ASSERT_EQ(RaisedBy([&] { WriteSeparatedImage(image.Get(), matrix, 0, false, true, port_); }), 0u);
  const std::string knockout =
      "q 1 sg\n[100.0 0.0 0.0 50.0 10.0 20.0] concat 0 0 100 50 rectfill Q\n";
  EXPECT_EQ(Plates(), std::vector<std::string>(5, knockout));
  EXPECT_EQ(port_->plates, &plates_);
  EXPECT_EQ(port_->imageInProgress, 0);
  EXPECT_EQ(params_.hostColorConversion, 1);

  // A gray image without samples to read fails; the port's plates, image flag and host
  // conversion come back all the same.
  CTesselContainerRef gray;
  gray.InitWithTable(GrafonNewImage(BaseSpace(0).Get(), reinterpret_cast<intptr_t>(bounds), 8,
                                    nullptr, 100, 0, 0, 0, nullptr, 0),
                     true, GetGrafonImageProcs());
  EXPECT_NE(RaisedBy([&] { WriteSeparatedImage(gray.Get(), nullptr, 0, false, true, port_); }), 0u);
  EXPECT_EQ(Plates()[0], "q 1 sg\n0 0 100 50 rectfill Q\n");
  EXPECT_EQ(port_->plates, &plates_);
  EXPECT_EQ(port_->imageInProgress, 0);
  EXPECT_EQ(params_.hostColorConversion, 1);
}

TEST_F(PlatesTest, PlateSetupAndScreens) {
  ASSERT_EQ(RaisedBy([&] { PSWritePlateSetup(&plates_, stream_, nullptr, 0); }), 0u);
  std::vector<std::string> got = Plates();
  EXPECT_EQ(got[0],
            "%%PlateColor: Cyan\nPDF begin [/Label () /PlateColor (Cyan) /PAGELABEL PDFMark5 "
            "end\nLARK6_SEP_DICT begin\n /Cyan [ /Cyan /Magenta /Yellow /Black /Orange  ] "
            "SetPlate\nend\n");
  // Names that are no plain PostScript names become strings; a DSC value only when it must.
  entries_[4].colorant = ASAtomFromString("Deep Orange");
  entries_[3].colorant = ASAtomFromString("Bad\nInk");
  ASSERT_EQ(RaisedBy([&] { PSWritePlateSetup(&plates_, stream_, nullptr, 0); }), 0u);
  got = Plates();
  EXPECT_EQ(got[4].rfind("%%PlateColor: Deep Orange\n", 0), 0u) << got[4];
  EXPECT_NE(got[4].find("\n (Deep Orange) cvn cvlit [ "), std::string::npos) << got[4];
  EXPECT_EQ(got[3].rfind("%%PlateColor: (Bad\\nInk)\n", 0), 0u) << got[3];

  entries_[0].frequency = 60;
  entries_[0].angle = 45;
  entries_[1].status = kPSPlateNotPrinted;
  for (int32_t level : {1, 2}) {
    port_->level = level;
    ASSERT_EQ(RaisedBy([&] { WritePlateHalftones(port_, &plates_); }), 0u);
    got = Plates();
    EXPECT_EQ(got[1], "");
    EXPECT_EQ(got[2], "% Plate 2 using built-in halftone\n");
    EXPECT_EQ(got[0], level == 1 ? "% Plate 0 Default Halftone\n60.0 45.0 /Round /Function "
                                   "findRes setscreen\n"
                                 : "% Plate 0 Default Halftone\n4 dict dup begin\n/HalftoneType "
                                   "1 def /Frequency 60.0 def /Angle 45.0 def /SpotFunction "
                                   "/Round /Function findRes def end sethalftone\n");
  }
  // No printed plate: no set-up at all.
  for (PSPlateEntry& e : entries_) e.status = kPSPlateNotPrinted;
  ASSERT_EQ(RaisedBy([&] { PSWritePlateSetup(&plates_, stream_, nullptr, 0); }), 0u);
  EXPECT_EQ(Plates(), std::vector<std::string>(5, ""));
}

TEST_F(PlatesTest, PreparePlatesDropsPlatesWithoutStreams) {
  ASStmClose(entries_[2].stream);
  entries_[2].stream = nullptr;
  plates_.anyConverted = 1;
  PreparePlates(&plates_);
  EXPECT_EQ(entries_[2].status, kPSPlateNotPrinted);
  EXPECT_EQ(entries_[0].status, kPSPlatePrinted);
  EXPECT_EQ(plates_.anyConverted, 0);
  entries_[4].status = kPSPlateConverted;
  plates_.anyConverted = 1;
  PreparePlates(&plates_);
  EXPECT_EQ(plates_.anyConverted, 1);
}

TEST_F(PlatesTest, JobPlatePagesFollowTheMainOutputInListOrder) {
  EXPECT_EQ(PSNewJobPlates(nullptr), nullptr);
  EXPECT_EQ(PSNewJobPlates(",,"), nullptr);
  PSPlateList* plates = PSNewJobPlates("Cyan,Deep Orange,,Black");
  ASSERT_NE(plates, nullptr);
  ASSERT_EQ(plates->count, 3);
  EXPECT_EQ(plates->entries[1].kind, -1);
  EXPECT_EQ(plates->entries[2].kind, 3);
  EXPECT_EQ(plates->entries[0].frequency, -1);
  EXPECT_EQ(PSPlatePagesPerPage(plates), 3);
  EXPECT_EQ(PSPlatePagesPerPage(nullptr), 1);

  std::string job;
  _t_PDPrintController controller;
  controller.stream = lark_testing::OpenStringSink(&job);
  ASStm real = controller.stream;
  ASSERT_TRUE(PSBeginPlatePage(&controller, plates));
  ASStmPutString(controller.stream, "setup\n");
  ASStmFlush(controller.stream);
  for (int32_t i = 0; i < plates->count; ++i)
    ASStmPrintf(plates->entries[i].stream, "plate %d\n", i);
  ASStmPutString(controller.stream, "trailer\n");
  ASSERT_EQ(RaisedBy([&] { PSEndPlatePage(&controller, plates, true); }), 0u);
  EXPECT_EQ(controller.stream, real);
  ASStmFlush(real);
  EXPECT_EQ(job, "setup\nplate 0\ntrailer\nsetup\nplate 1\ntrailer\nsetup\nplate 2\ntrailer\n");
  EXPECT_EQ(plates->entries[0].stream, nullptr);
  controller.stream = nullptr;
  ASStmClose(real);
  PSFreeJobPlates(plates);
}

// A text object that carries no source text, only the glyph run it was made of: glyphs 36 and
// 37 of the font at (100, 200) and (110, 200), in a 12-point glyph space.
KVObject gRunFont = nullptr;
TesselErr RunTextFont(TesselContainer, KVObject* font) {
  *font = gRunFont;
  return nullptr;
}
TesselErr RunTextMatrix(TesselContainer, float* matrix) {
  const float m[6] = {12, 0, 0, -12, 0, 0};
  std::copy(m, m + 6, matrix);
  return nullptr;
}
TesselErr RunTextGlyphs(TesselContainer, TesselSharedBuff* glyphs, int32_t* count) {
  auto* records = static_cast<IEGlyphRecord*>(std::calloc(2, sizeof(IEGlyphRecord)));
  records[0] = {36, 100, 200};
  records[1] = {37, 110, 200};
  *glyphs = TesselSharedBuffNew(2 * sizeof(IEGlyphRecord), records, &std::free, 0);
  *count = 5;  // more than the buffer holds: the buffer's two are shown
  return nullptr;
}
TesselErr RunTextEncoding(TesselContainer, KVObject* encoding) {
  *encoding = nullptr;
  return nullptr;
}

class SeparatedShowTest : public PlatesTest {
 protected:
  void SetUp() override {
    PlatesTest::SetUp();
    ASSERT_TRUE(KernovaStart(&TesselGetProcAddress, 240, 0, 0));
    // A small TrueType font: the font download fuzzer's input after its two option bytes.
    const std::string program = lark_testing::ReadFile(std::string(LARK_SOURCE_DIR) +
                                                       "/fuzz/corpus/font_download/dejavu_ab.ttf");
    ASSERT_GT(program.size(), 2u);
    TesselContainer store =
        kernova_store::NewStore(std::vector<uint8_t>(program.begin() + 2, program.end()));
    font_ = CKVObjectRef(KVFontDictNewFont(store, nullptr, nullptr, 0), true);
    kernova_store::ReleaseStore(store);
    ASSERT_TRUE(font_.IsSet());
    const TesselServedProc methods[] = {
        {"GetFont", "KVTextGetFont", reinterpret_cast<void*>(&RunTextFont)},
        {"GetCharMatrix", "KVTextGetCharMatrix", reinterpret_cast<void*>(&RunTextMatrix)},
        {"GetGlyphs", "KVTextGetGlyphsV2", reinterpret_cast<void*>(&RunTextGlyphs)},
        {"GetEncoding", "KVTextGetEncoding", reinterpret_cast<void*>(&RunTextEncoding)},
    };
    ASSERT_TRUE(TesselRegisterServedProcs(methods, 4, "TestRunText"));
    gRunFont = font_.Get();
    auto make = reinterpret_cast<TesselNewFullContainerV5Proc>(TesselGetProcAddress(
        "TesselContainerInterface", "NewFullContainer", "TesselNewFullContainerV5Proc"));
    TesselAtom name = TesselStringAtomNew("TestRunText");
    TesselContainer made = nullptr;
    EXPECT_EQ(make(&made, &gRunFont, name, nullptr, name, 0, 0, 0), nullptr);
    TesselStringAtomDelete(name);
    text_.Attach(made, true);
    state_ = PSFontDownloadStateNew(&client_);
    client_.fontState = state_;
  }
  void TearDown() override {
    text_.Release();
    PSFontDownloadStateFree(state_);
    client_.fontState = nullptr;
    font_.Reset();
    gRunFont = nullptr;
    TesselUnregisterInterface("TestRunText");
    KernovaStop();
    PlatesTest::TearDown();
  }
  void SetColor(const CTesselContainerRef& space, std::vector<float> values) {
    EXPECT_EQ(port_->SetColorServer(Constant(space, values), nullptr, 0), nullptr);
    Plates();
  }

  CKVObjectRef font_;
  CTesselContainerRef text_;
  PSFontDownloadState* state_ = nullptr;
};

TEST_F(SeparatedShowTest, TextsWithoutSourceTextGoPlateByPlateThroughTheFontLayer) {
  const std::string show =
      "/DejaVuSans-Identity-H 12.0 selectfont\n100.0 200.0 moveto <0024> show\n110.0 200.0 "
      "moveto <0025> show\n";
  const CTesselContainerRef orange = SeparationSpace("Orange", BaseSpace(2));
  // Overprint off: the spot plate shows the text, the process plates knock it out in white and
  // take their gray back; the font went out once, on the main stream.
  SetColor(orange, {0.7f});
  int32_t count = 0;
  ASSERT_EQ(RaisedBy([&] { count = WriteSeparatedShow(port_, text_.Get(), kPSRenderFill); }), 0u);
  EXPECT_EQ(count, 2);
  const std::string knockout = "currentgray\n1 sg\n" + show + "sg\n";
  EXPECT_EQ(Plates(), (std::vector<std::string>{knockout, knockout, knockout, knockout, show}));
  const std::string main = Take();
  EXPECT_NE(main.find("DejaVuSans"), std::string::npos) << main;
  EXPECT_EQ(main.find(" show\n"), std::string::npos) << main;

  // A locked colour keeps its gray; a plate not printed receives nothing; with overprint on
  // (mode 0) the process plates are left alone.
  port_->gstate->colorLocked = 1;
  entries_[1].status = kPSPlateNotPrinted;
  ASSERT_EQ(RaisedBy([&] { WriteSeparatedShow(port_, text_.Get(), kPSRenderFill); }), 0u);
  EXPECT_EQ(Plates(), (std::vector<std::string>{show, "", show, show, show}));
  port_->gstate->colorLocked = 0;
  port_->gstate->overprint = 1;
  ASSERT_EQ(RaisedBy([&] { WriteSeparatedShow(port_, text_.Get(), kPSRenderFill); }), 0u);
  EXPECT_EQ(Plates(), (std::vector<std::string>{"", "", "", "", show}));

  // A clip holds on every printed plate, as the glyphs' outlines; strokes stroke them.
  const std::string clip = "1 dict begin /show {true charpath} bind def\n" + show + "end\n";
  ASSERT_EQ(RaisedBy([&] { WriteSeparatedShow(port_, text_.Get(), kPSRenderClip); }), 0u);
  EXPECT_EQ(Plates(), (std::vector<std::string>{clip, "", clip, clip, clip}));
  ASSERT_EQ(RaisedBy([&] { WriteSeparatedShow(port_, text_.Get(), kPSRenderStroke); }), 0u);
  EXPECT_EQ(Plates()[4], "1 dict begin /show {false charpath stroke} bind def\n" + show + "end\n");

  // Without plates the text is shown on the main stream; through the show slot the text, which
  // is no text list, counts as one.
  port_->plates = nullptr;
  Take();
  const int32_t before = port_->textCount;
  EXPECT_EQ(port_->Show(text_.Get(), kPSShowFill, nullptr), nullptr);
  EXPECT_EQ(port_->errorWord, 0);
  EXPECT_NE(Take().find(show), std::string::npos);
  EXPECT_EQ(port_->textCount, before + 2);
  EXPECT_EQ(Plates(), std::vector<std::string>(5, ""));

  // A text object that answers none of the run's methods is no text.
  EXPECT_EQ(RaisedBy([&] { WriteSeparatedShow(port_, Constant(orange, {1}).Get(), 4); }),
            0x40080008u);
}

}  // namespace

namespace {

class PrintColorTest : public PortTest {
 protected:
  void SetUp() override {
    PortTest::SetUp();
    // Resources are found by their graphics-manager objects while a job prints.
    IEResCacheSetBinding(true);
  }
  void TearDown() override {
    PSReleasePrintWorkingSpaces();
    IEResCacheSetBinding(false);
    // Working spaces started the thread's resource cache.
    IEResCacheTerminate();
    PortTest::TearDown();
  }
  static const GrafonObjectInfo& Info(const CTesselContainerRef& held) {
    return *GrafonTestObjectInfo(held.Get());
  }
  Resource<ColorSpace> Named(const char* name) {
    return Resource<ColorSpace>(CosNewName(doc_, 0, ASAtomFromString(name)));
  }
};

TEST_F(PrintColorTest, DeviceAndWorkingSpacesAreMadeAgain) {
  // A device space without a profile: a new base space of its family.
  const CTesselContainerRef cmyk = BaseSpace(2);
  const CTesselContainerRef fresh = PSPrintColorSpace(cmyk, 2);
  ASSERT_FALSE(fresh.Empty());
  EXPECT_NE(fresh.Get(), cmyk.Get());
  EXPECT_STREQ(Info(fresh).maker, "NewBaseColorSpace");
  EXPECT_EQ(Info(fresh).kind, 2);
  EXPECT_EQ(Info(fresh).flags, 2);

  // An ICC-based working space: a new profile over the same engine profile, registered again as
  // the working space.
  const Resource<ColorSpace> working = Named("__WorkingRGB");
  ASSERT_NE(ColorSpace::Of(working), nullptr);
  const CTesselContainerRef rgb = ColorSpace::Of(working)->grafonSpace;
  const CTesselContainerRef made = PSPrintColorSpace(rgb, 0);
  ASSERT_FALSE(made.Empty());
  EXPECT_EQ(Info(made).kind, 1);
  const GrafonObjectInfo& oldProfile = *GrafonTestObjectInfo(Info(rgb).held[0]);
  const GrafonObjectInfo& newProfile = *GrafonTestObjectInfo(Info(made).held[0]);
  EXPECT_NE(Info(made).held[0], Info(rgb).held[0]);
  EXPECT_EQ(newProfile.values[1], oldProfile.values[1]);
  // Its header names no intent: the thread's.
  EXPECT_EQ(newProfile.values[0], IEDefaultRenderingIntent());
  const Resource<ColorSpace> again = Resource<ColorSpace>::FromContainer(made.Get());
  ASSERT_NE(ColorSpace::Of(again), nullptr);
  EXPECT_EQ(ColorSpace::Of(again)->working, 1);
  EXPECT_TRUE(CosObjEqual(again.get()->key.obj, working.get()->key.obj));

  // A document's own space is not registered for the new one.
  const Resource<ColorSpace> device = Named("DeviceCMYK");
  ASSERT_NE(ColorSpace::Of(device), nullptr);
  const CTesselContainerRef plain = PSPrintColorSpace(ColorSpace::Of(device)->grafonSpace, 0);
  ASSERT_FALSE(plain.Empty());
  EXPECT_FALSE(Resource<ColorSpace>::FromContainer(plain.Get()));
}

// A profiled space is made again with the intent its profile reports (that of its ICC header,
// when the header names one), else with the thread's.
TEST_F(PrintColorTest, NewProfilesTakeTheProfilesIntentElseTheThreads) {
  ASSERT_EQ(IEDefaultRenderingIntent(), 1);
  auto make = reinterpret_cast<Hueko_MakeBufferProfileProc2>(
      TesselGetProcAddress("HuekoInterface2", "MakeBufferProfile", "Hueko_MakeBufferProfileProc2"));
  auto release = reinterpret_cast<Hueko_UnReferenceProfileProc2>(TesselGetProcAddress(
      "HuekoInterface2", "UnReferenceProfile", "Hueko_UnReferenceProfileProc2"));
  ASSERT_TRUE(make && release);
  const auto* builtin = static_cast<const uint8_t*>(HuekoBuiltinSRGBData());
  std::vector<uint8_t> bytes(builtin, builtin + HuekoProfileDataSize(builtin));
  struct Case {
    int32_t headerIntent;  // -1: a profile the engine does not know
    int32_t intent;
  };
  for (const Case c : {Case{2, 2}, Case{3, 3}, Case{0, 1}, Case{7, 1}, Case{-1, 1}}) {
    SCOPED_TRACE(c.headerIntent);
    HuekoProfileRef engine = 0x7FFF0000;
    if (c.headerIntent >= 0) {
      bytes[67] = static_cast<uint8_t>(c.headerIntent);  // the header's intent, big-endian
      ASSERT_EQ(make(&engine, bytes.data(), static_cast<uint32_t>(bytes.size())), 0);
    }
    CTesselContainerRef profile, space;
    profile.InitNewGrafonICCColorProfile(0, HuekoProfileAsPointer(engine), 0, false);
    ASSERT_FALSE(profile.Empty());
    space.InitNewGrafonColorSpace(profile, false, false, false, false, false);
    ASSERT_FALSE(space.Empty());
    bool has = false;
    const int32_t reported = GrafonColorProfileGetIntent(profile, &has);
    EXPECT_EQ(has, c.headerIntent >= 1 && c.headerIntent <= 3);
    const CTesselContainerRef made = PSPrintColorSpace(space, 0);
    ASSERT_FALSE(made.Empty());
    const GrafonObjectInfo& fresh = *GrafonTestObjectInfo(Info(made).held[0]);
    EXPECT_EQ(fresh.values[0], c.intent);
    EXPECT_EQ(fresh.values[1], static_cast<intptr_t>(engine));
    if (has) {
      EXPECT_EQ(reported, c.intent);
    }
    if (c.headerIntent >= 0) release(engine);
  }
}

// The flattener blends in a space of its own made from the job's output space, and the working
// space that output space was stands for the new one from then on; each way of flattening.
TEST_F(PrintColorTest, TheFlattenerBlendsInAFreshOutputSpace) {
  static const PSPageBodyHooks kTransparentPage = {
      [](PDPage, ASUns32) { return true; },
      [](PDPage, ASUns32) { return false; },
      [](PDPage, ASUns32, PDSpotList* out) { out->count = 0; },
      [](PDPage, ASFixedRect* box) {
        *box = ASFixedRect{0, 200 << 16, 200 << 16, 0};
      },
      [](_t_PDPrintController*) -> PDOCContext { return nullptr; },
      [](PDPage, ASStm, PDDrawRec*, PDPrintClient*, const CTesselContainerRef&, PDOCContext, bool,
         const ASRealMatrix*) {},
  };
  PSFlattenerParams flattener{};
  PSFlattenerParamsInit(&flattener);
  flattener.tileSize = 100;
  params_.flattener = &flattener;
  controller_.port.client = &client_;
  controller_.port.stream = stream_;
  auto* controller = reinterpret_cast<_t_PDPrintController*>(&controller_);
  ASSERT_NE(PSGetPrintPort(controller), nullptr);
  PSSetPageBodyHooks(&kTransparentPage);
  for (ASInt32 mode : {0, 1}) {
    SCOPED_TRACE(mode);
    flattener.mode = mode;
    const Resource<ColorSpace> before = Named("__WorkingRGB");
    ASSERT_NE(ColorSpace::Of(before), nullptr);
    controller_.outputSpace = ColorSpace::Of(before)->grafonSpace;
    EXPECT_EQ(RaisedBy([&] {
                PSEmitPageBody(nullptr, stream_, nullptr, nullptr, &client_, nullptr, controller,
                               nullptr);
              }),
              0u);
    const Resource<ColorSpace> after = Named("__WorkingRGB");
    ASSERT_NE(ColorSpace::Of(after), nullptr);
    const CTesselContainerRef& fresh = ColorSpace::Of(after)->grafonSpace;
    EXPECT_NE(fresh.Get(), controller_.outputSpace.Get());
    EXPECT_EQ(ColorSpace::Of(after)->working, 1);
    EXPECT_EQ(GrafonTestObjectInfo(Info(fresh).held[0])->values[1],
              GrafonTestObjectInfo(Info(controller_.outputSpace).held[0])->values[1]);
  }
  // Without an output space the flattener blends in the process space the port would make; the
  // port itself is left without one (its writers convert differently once it has one).
  controller_.outputSpace.Release();
  PDPSPrintPortImpl* port = PSGetPrintPort(controller);
  port->processSpace.Release();
  EXPECT_EQ(RaisedBy([&] {
              PSEmitPageBody(nullptr, stream_, nullptr, nullptr, &client_, nullptr, controller,
                             nullptr);
            }),
            0u);
  EXPECT_TRUE(port->processSpace.Empty());
  PSSetPageBodyHooks(nullptr);
}

TEST_F(PrintColorTest, SeparationsAreRebuiltOverANewBase) {
  // Without alternate colours: the tint transform over a rebuilt base.
  const CTesselContainerRef cmyk = BaseSpace(2);
  const CTesselContainerRef orange = SeparationSpace("Orange", cmyk);
  const CTesselContainerRef fresh = PSPrintColorSpace(orange, 0);
  ASSERT_FALSE(fresh.Empty());
  EXPECT_STREQ(Info(fresh).maker, "NewSeparation2ColorSpace");
  EXPECT_STREQ(PSColorSpaceColorant(fresh, 0), "Orange");
  ASSERT_NE(Info(fresh).held[0], nullptr);
  EXPECT_NE(Info(fresh).held[0], cmyk.Get());
  EXPECT_EQ(GrafonTestObjectInfo(Info(fresh).held[0])->kind, 2);

  // With alternate colours: a Separation of the same colours, flags and name.
  const float colours[4] = {0, 0.5f, 1, 0};
  const CTesselContainerRef deep =
      PSNewSeparationColorSpace("Deep Orange", cmyk, colours, true, true, 0.0f);
  ASSERT_FALSE(deep.Empty());
  EXPECT_TRUE(PSColorSpaceHasAlpha(deep));
  EXPECT_TRUE(PSColorSpaceIsSpot(deep));
  EXPECT_FALSE(PSColorSpaceIsSpot(orange));
  const CTesselContainerRef made = PSPrintColorSpace(deep, 0);
  ASSERT_FALSE(made.Empty());
  EXPECT_STREQ(Info(made).maker, "NewSeparationColorSpace");
  EXPECT_STREQ(PSColorSpaceColorant(made, 0), "Deep Orange");
  EXPECT_TRUE(PSColorSpaceHasAlpha(made));
  EXPECT_TRUE(PSColorSpaceIsSpot(made));
  auto alt = TesselSlot<GrafonColorSpaceGetAltColorsProc>(made.Procs(),
                                                          GrafonColorSpaceSlot::GetAltColors);
  ASSERT_NE(alt, nullptr);
  ASSERT_NE(alt(made.Get()), nullptr);
  EXPECT_EQ(std::vector<float>(alt(made.Get()), alt(made.Get()) + 4),
            std::vector<float>(colours, colours + 4));
  EXPECT_NE(Info(made).held[0], cmyk.Get());
}

}  // namespace

namespace {

std::string Shell(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen((command + " 2>&1").c_str(), "r")) {
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    const int status = pclose(pipe);
    if (status != 0) out += "\nexit status " + std::to_string(status);
  }
  return out;
}

// The gray value at PDF point (x, y) of a 200 x 200 binary PGM rendered at 72 dpi (its samples
// are the file's last 40000 bytes, after a header with comments).
int PixelAt(const std::string& pgm, int x, int y) {
  if (pgm.compare(0, 2, "P5") != 0 || pgm.size() < 40010) return -1;
  return static_cast<unsigned char>(pgm[pgm.size() - 40000 + (199 - y) * 200 + x]);
}

std::string Slurp(const std::string& path) {
  std::string out;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) out.append(buffer, n);
    std::fclose(f);
  }
  return out;
}

// The PDF that the fixture command writes to in.pdf, converted with five host plates (Cyan,
// Magenta, Yellow, Black, "Deep Orange"); the job passes the DSC checker with five pages, and each
// plate page rendered by Ghostscript matches Ghostscript's own separation of the PDF. The folder
// of the plate pages plate-1.pgm to plate-5.pgm (empty on a failure already reported).
std::string ConvertAndCompareWithSeparations(const std::string& fixtureCommand) {
  char dirTemplate[] = "/tmp/lark_plates_XXXXXX";
  if (!mkdtemp(dirTemplate)) {
    ADD_FAILURE() << "no temporary folder";
    return "";
  }
  const std::string dir = dirTemplate;
  const std::string source = LARK_SOURCE_DIR;
  EXPECT_EQ(Shell("cd " + dir + " && " + fixtureCommand), "");
  EXPECT_EQ(
      Shell(std::string(SORVEX_CONVERT) + " --plates 'Cyan,Magenta,Yellow,Black,Deep Orange' " +
            dir + "/in.pdf " + dir + "/job.ps"),
      "");
  EXPECT_EQ(Shell("python3 " + source + "/tools/dsccheck.py " + dir + "/job.ps"), "");
  EXPECT_EQ(Shell("cd " + dir +
                  " && gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pgmraw -r72 -dFIXEDMEDIA "
                  "-dDEVICEWIDTHPOINTS=200 -dDEVICEHEIGHTPOINTS=200 -o plate-%d.pgm job.ps"),
            "");
  EXPECT_EQ(Shell("cd " + dir +
                  " && gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=tiffsep -sCompression=none -r72 "
                  "-o sep.tif in.pdf"),
            "");
  EXPECT_EQ(Slurp(dir + "/plate-6.pgm"), "");
  EXPECT_EQ(
      Shell("python3 " + source + "/postscript/port/tests/ps_plates_compare.py " + dir +
            " Cyan=" + dir + "/plate-1.pgm Magenta=" + dir + "/plate-2.pgm Yellow=" + dir +
            "/plate-3.pgm Black=" + dir + "/plate-4.pgm 'Deep Orange=" + dir + "/plate-5.pgm'"),
      "");
  return dir;
}

// A page in DeviceCMYK, DeviceGray and a "Deep Orange" Separation: fills with and without
// overprint, text, DeviceN and /All fills, and images.
TEST(PlatesRoadTest, PlatePagesMatchTheSeparationsOfThePDF) {
  const std::string dir = ConvertAndCompareWithSeparations(
      "python3 -c \"import sys; sys.path.insert(0, '" + std::string(LARK_SOURCE_DIR) +
      "/testing'); import pdfgen; open('in.pdf', 'wb').write(pdfgen.plates_document())\"");
  ASSERT_FALSE(dir.empty());
  const std::string cyan = Slurp(dir + "/plate-1.pgm"), black = Slurp(dir + "/plate-4.pgm"),
                    orange = Slurp(dir + "/plate-5.pgm");
  EXPECT_EQ(PixelAt(cyan, 30, 30), 204);   // cyan 0.2
  EXPECT_EQ(PixelAt(cyan, 70, 55), 255);   // knocked out under the spot
  EXPECT_EQ(PixelAt(orange, 70, 55), 76);  // tint 0.7
  EXPECT_EQ(PixelAt(cyan, 70, 125), 204);  // overprinted by the spot
  EXPECT_EQ(PixelAt(orange, 70, 125), 76);
  EXPECT_EQ(PixelAt(black, 150, 25), 102);  // gray 0.4
  EXPECT_EQ(PixelAt(cyan, 150, 25), 255);
  EXPECT_EQ(PixelAt(orange, 150, 25), 255);
  EXPECT_EQ(PixelAt(cyan, 120, 75), 178);        // DeviceN cyan 0.3
  EXPECT_EQ(PixelAt(orange, 120, 75), 102);      // and spot 0.6
  EXPECT_NEAR(PixelAt(black, 170, 75), 128, 1);  // All 0.5
  EXPECT_NEAR(PixelAt(orange, 170, 75), 128, 1);
  Shell("rm -rf " + dir);
}

// "Deep Orange" as an axial shading and as the colour of an uncoloured tiling pattern, over cyan.
TEST(PlatesRoadTest, SpotShadingsAndUncolouredPatternsReachTheirPlate) {
  const std::string dir = ConvertAndCompareWithSeparations(
      "python3 " + std::string(LARK_SOURCE_DIR) +
      "/testing/pdfgen_plates102.py plates_spot_paint_document > in.pdf");
  ASSERT_FALSE(dir.empty());
  const std::string cyan = Slurp(dir + "/plate-1.pgm"), orange = Slurp(dir + "/plate-5.pgm");
  struct Point {
    int x, y, cyan, orange;
  };
  const Point points[] = {
      {100, 140, 255, 128},  // the shading half way, knocking out the cyan
      {30, 140, 255, 239},   // near its start
      {25, 25, 255, 51},     // a painted cell of the pattern, tint 0.8
      {35, 25, 204, 255},    // a cell it leaves: the cyan under it stays
      {5, 5, 204, 255},      // cyan alone
  };
  for (const Point& p : points) {
    EXPECT_NEAR(PixelAt(cyan, p.x, p.y), p.cyan, 2) << p.x << " " << p.y;
    EXPECT_NEAR(PixelAt(orange, p.x, p.y), p.orange, 2) << p.x << " " << p.y;
  }
  Shell("rm -rf " + dir);
}

// CMYK images with soft masks over cyan, one premultiplied with a matte: each plate shows the
// images where they are opaque and keeps the cyan where they are clear.
TEST(PlatesRoadTest, ImagesWithAlphaAreMaskedOnEveryPlate) {
  const std::string dir = ConvertAndCompareWithSeparations(
      "python3 " + std::string(LARK_SOURCE_DIR) +
      "/testing/pdfgen_platealpha.py plates_alpha_document > in.pdf");
  ASSERT_FALSE(dir.empty());
  const std::string cyan = Slurp(dir + "/plate-1.pgm"), yellow = Slurp(dir + "/plate-3.pgm");
  for (const int left : {20, 100}) {
    EXPECT_NEAR(PixelAt(cyan, left + 40, 100), 178, 2) << left;    // the clear band: cyan 0.3 stays
    EXPECT_NEAR(PixelAt(yellow, left + 40, 100), 255, 2) << left;  // and no matte colour
    EXPECT_NEAR(PixelAt(cyan, left + 10, 165), 178, 2) << left;    // a clear square of the checker
  }
  Shell("rm -rf " + dir);
}

// Images of 4096 bytes and more, which the graphics manager holds as virtual images without
// memory of their own: a CMYK image's process channels, a gray image's black plate and a spot
// image's own plate.
TEST(PlatesRoadTest, LargeImagesReachTheirPlates) {
  const std::string dir = ConvertAndCompareWithSeparations(
      "python3 " + std::string(LARK_SOURCE_DIR) +
      "/testing/pdfgen_survey.py plates_large_images_document > in.pdf");
  ASSERT_FALSE(dir.empty());
  const std::string plates[] = {Slurp(dir + "/plate-1.pgm"), Slurp(dir + "/plate-2.pgm"),
                                Slurp(dir + "/plate-3.pgm"), Slurp(dir + "/plate-4.pgm"),
                                Slurp(dir + "/plate-5.pgm")};
  struct Point {
    int x, y, gray[5];
  };
  const Point points[] = {
      {32, 77, {51, 255, 255, 255, 255}},     // cyan 0.8
      {77, 77, {255, 102, 255, 255, 255}},    // magenta 0.6
      {32, 32, {255, 255, 153, 255, 255}},    // yellow 0.4
      {77, 32, {204, 204, 204, 204, 255}},    // every ink 0.2
      {120, 150, {255, 255, 255, 0, 255}},    // gray 0
      {160, 150, {255, 255, 255, 170, 255}},  // gray 170
      {130, 50, {255, 255, 255, 255, 127}},   // "Deep Orange" 0.5
      {170, 50, {255, 255, 255, 255, 0}}      // and 1
  };
  for (const Point& p : points)
    for (int k = 0; k < 5; ++k)
      EXPECT_NEAR(PixelAt(plates[k], p.x, p.y), p.gray[k], 2) << p.x << " " << p.y << " " << k;
  Shell("rm -rf " + dir);
}

}  // namespace

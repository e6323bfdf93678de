// Paint servers at the print port beyond plain colours: a pattern that delegates to another
// prototype's server, paint lists merged for a printer that is not to overprint, lists on host
// plates, and lists that carry trapping hints.
#include "postscript/port/ps_paint_server.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frame/binder/tessel_catalogue.h"
#include "frame/binder/tessel_string_atom.h"
#include "frame/core/core_globals.h"
#include "frame/grafon/grafon_creators.h"
#include "imaging/ie_res_cache.h"
#include "imaging/resources/ie_pattern.h"
#include "postscript/port/ps_emit_routines.h"
#include "postscript/port/ps_image_ops.h"
#include "postscript/port/ps_image_slot.h"
#include "postscript/port/tests/port_env.h"
#include "testing/string_sink.h"

// Stand-ins for the emitters a list fill calls; each falls through to the real one unless a test
// asked for the fake.
namespace {
bool gFakeEmitters = false;
struct SeparatedCall {
  std::string text;
  int32_t overprint;
};
std::vector<SeparatedCall> gSeparated;
std::vector<TesselContainer> gHintBlocks;
}  // namespace

extern "C" {
void __real__Z23WriteSeparatedOperationP17PDPSPrintPortImplPKcS2_(PDPSPrintPortImpl*, const char*,
                                                                  const char*);
void __real__Z19PSWriteXPHintsBlockP17PDPSPrintPortImplPv(PDPSPrintPortImpl*, TesselContainer);
void __real__Z18PSPaintImageServerP17PDPSPrintPortImplR9MarkingOpb(PDPSPrintPortImpl*, MarkingOp&,
                                                                   bool);

void __wrap__Z23WriteSeparatedOperationP17PDPSPrintPortImplPKcS2_(PDPSPrintPortImpl* port,
                                                                  const char* text,
                                                                  const char* left) {
  if (!gFakeEmitters)
    return __real__Z23WriteSeparatedOperationP17PDPSPrintPortImplPKcS2_(port, text, left);
  gSeparated.push_back({text, port->gstate->overprint});
}
void __wrap__Z19PSWriteXPHintsBlockP17PDPSPrintPortImplPv(PDPSPrintPortImpl* port,
                                                          TesselContainer hints) {
  if (!gFakeEmitters) return __real__Z19PSWriteXPHintsBlockP17PDPSPrintPortImplPv(port, hints);
  gHintBlocks.push_back(hints);
  port->printf(port->stream, "%%hints\n");
}
void __wrap__Z18PSPaintImageServerP17PDPSPrintPortImplR9MarkingOpb(PDPSPrintPortImpl* port,
                                                                   MarkingOp& op, bool masked) {
  if (!gFakeEmitters)
    return __real__Z18PSPaintImageServerP17PDPSPrintPortImplR9MarkingOpb(port, op, masked);
  port->printf(port->stream, "%%image\n");
}
}

namespace {

CTesselContainerRef List(std::initializer_list<CTesselContainerRef> members) {
  std::vector<TesselContainer> held;
  for (const CTesselContainerRef& m : members) held.push_back(m.Get());
  return Paint(GrafonTestNewPaintList(held.data(), static_cast<int32_t>(held.size())));
}
void HangHints(const CTesselContainerRef& server, TesselContainer hints) {
  const Tessel_NT_MT::CTesselStringAtom atom("ZORTransparencyTrappingData");
  ASSERT_EQ(TesselSlot<TesselRegisterInstanceV2Proc>(GetTesselContainerProcs(),
                                                     TesselContainerSlot::RegisterInstance)(
                server.Get(), atom.Atom(), hints),
            nullptr);
}

// A prototype whose own server is a given one, as a prototype that delegates gives it.
class DelegatePrototype : public TilingPatternPrototype {
 public:
  DelegatePrototype(CosDoc doc, const CTesselContainerRef& own)
      : TilingPatternPrototype(CacheKey(CosNewDict(doc, 1), ASAtomFromString("Pattern")),
                               CTesselContainerRef(), kUnit, kBox, kSteps, kIETilingConstant,
                               kIEPatternColored, 1),
        own(own) {}
  void MakePaintServer(CTesselContainerRef& out) override { out = own; }
  CTesselContainerRef own;
  static constexpr float kUnit[6] = {1, 0, 0, 1, 0, 0};
  static constexpr float kBox[4] = {0, 0, 1, 1};
  static constexpr float kSteps[2] = {1, 1};
};

class PaintServerTest : public PortTest {
 protected:
  void SetUp() override {
    PortTest::SetUp();
    gFakeEmitters = true;
    gSeparated.clear();
    gHintBlocks.clear();
  }
  void TearDown() override {
    gFakeEmitters = false;
    CoreSetPrefPrintFlag(0);
    PortTest::TearDown();
  }
};

TEST_F(PaintServerTest, APatternPaintsWithTheServerItsPrototypeDelegatesTo) {
  MakePort(2);
  port_->SetRenderIntent(1);
  Take();
  const CTesselContainerRef pattern = Paint(GrafonTestNewPaint(kPSPaintPattern));
  const CTesselContainerRef inner = Constant(BaseSpace(2), {0, 1, 0, 0});
  auto* outer = new TilingPatternPrototype(
      CacheKey(CosNewDict(doc_, 1), ASAtomFromString("Pattern")), CTesselContainerRef(),
      DelegatePrototype::kUnit, DelegatePrototype::kBox, DelegatePrototype::kSteps,
      kIETilingConstant, kIEPatternColored, 2);
  auto* delegate = new DelegatePrototype(doc_, inner);
  outer->inner = Resource<TilingPatternPrototype>(delegate);
  delegate->Release();
  outer->BindContainer(pattern.Get());
  ASSERT_TRUE(Resource<TilingPatternPrototype>::FromContainer(pattern.Get()));

  port_->SetColorServer(pattern, nullptr, 0);
  EXPECT_EQ(Take(), "[/DeviceCMYK] cs 0.0 1.0 0.0 0.0 sc\n");
  EXPECT_EQ(port_->gstate->paint.server.Get(), inner.Get());
  // As the alpha server it is taken over the same way, and written nowhere.
  port_->SetAlphaServer(pattern, nullptr, 0);
  EXPECT_EQ(port_->gstate->firstPaint.server.Get(), inner.Get());
  EXPECT_EQ(Take(), "");
  EXPECT_EQ(port_->errorWord, 0);
  outer->UnbindContainer();
  outer->Release();
  IEResCacheTerminate();
}

TEST_F(PaintServerTest, UnderThePrintPreferenceAListIsMergedIntoOneColour) {
  MakePort(2);
  port_->SetRenderIntent(1);
  Take();
  CoreSetPrefPrintFlag(1);
  // Inks laid one over another: cyan over half magenta and 0.2 black over 0.5 black.
  const CTesselContainerRef list =
      List({Constant(BaseSpace(2), {1, 0, 0, 0.2f}), Constant(BaseSpace(2), {0, 0.5f, 0, 0.5f})});
  CTesselContainerRef hints;
  hints.Attach(GrafonNewDictionary(), true);
  HangHints(list, hints.Get());
  port_->SetColorServer(list, nullptr, 0);
  EXPECT_EQ(Take(), "[/DeviceCMYK] cs 1.0 0.5 0.0 0.6 sc\n");
  // The record holds one colour with the list's hints; a fill is a plain fill.
  EXPECT_EQ(PSPaintType(port_->gstate->paint.server), kPSPaintConstant);
  EXPECT_EQ(PSPaintXPHints(port_->gstate->paint.server), hints.Get());
  port_->Fill();
  EXPECT_EQ(Take(), "f\n");
  EXPECT_EQ(port_->errorWord, 0);

  // A merge the graphics manager refuses fails the slot; without the preference the list stays.
  GrafonTestFailMember("ConvertCompositeToProcess");
  port_->SetColorServer(list, nullptr, 0);
  EXPECT_EQ(port_->errorWord, static_cast<int32_t>(kASErrNoMemory));
  GrafonTestClearHooks();
  port_->errorWord = 0;
  CoreSetPrefPrintFlag(0);
  port_->SetColorServer(list, nullptr, 0);
  EXPECT_EQ(port_->gstate->paint.server.Get(), list.Get());
  EXPECT_EQ(port_->errorWord, 0);
}

TEST_F(PaintServerTest, OnHostPlatesAListIsKeptOrDroppedByTheConversionFlag) {
  MakePort(2);
  std::string text[2];
  PSPlateEntry entries[2] = {
      {ASAtomFromString("Cyan"), 0, 0, lark_testing::OpenStringSink(&text[0])},
      {ASAtomFromString("Black"), 3, 0, lark_testing::OpenStringSink(&text[1])}};
  PSPlateList plates{2, entries};
  port_->plates = &plates;
  CoreSetPrefPrintFlag(1);  // plates come first: no merge
  const CTesselContainerRef list =
      List({Constant(BaseSpace(2), {1, 0, 0, 0}), Constant(BaseSpace(2), {0, 0, 0, 1})});
  port_->SetColorServer(list, nullptr, 0);
  EXPECT_EQ(port_->gstate->paint.server.Get(), list.Get());
  // Each member is painted plate by plate, the later ones with overprint on; the main stream
  // gets no overprint operators.
  port_->Fill();
  ASSERT_EQ(gSeparated.size(), 2u);
  EXPECT_EQ(gSeparated[0].text, "f");
  EXPECT_EQ(gSeparated[0].overprint, 0);
  EXPECT_EQ(gSeparated[1].overprint, 1);
  EXPECT_EQ(port_->gstate->overprint, 0);
  EXPECT_EQ(Take().find("setoverprint"), std::string::npos);

  // Once some colorant goes to the process plates the list is not kept as the paint.
  plates.anyConverted = 1;
  port_->SetColorServer(list, nullptr, 0);
  EXPECT_TRUE(port_->gstate->paint.server.Empty());
  port_->plates = nullptr;
  for (PSPlateEntry& e : entries) ASStmClose(e.stream);
  EXPECT_EQ(port_->errorWord, 0);
}

TEST_F(PaintServerTest, AListWithHintsIsWrappedInTheHintBlock) {
  MakePort(3);
  port_->SetRenderIntent(1);
  const int32_t bounds[4] = {0, 0, 10, 20};
  CTesselContainerRef image;
  image.InitWithTable(GrafonNewImage(BaseSpace(0).Get(), reinterpret_cast<intptr_t>(bounds), 8,
                                     nullptr, 10, 0, 0, 0, nullptr, 0),
                      true, GetGrafonImageProcs());
  ASSERT_FALSE(image.Empty());
  const float imageMatrix[6] = {2, 0, 0, 3, 5, 7};
  const CTesselContainerRef imageServer =
      Paint(GrafonNewImageServer(image.Get(), reinterpret_cast<intptr_t>(imageMatrix), 0));
  const CTesselContainerRef list = List({Constant(BaseSpace(0), {0.5f}), imageServer});
  CTesselContainerRef hints;
  hints.Attach(GrafonNewDictionary(), true);
  HangHints(list, hints.Get());
  const float listMatrix[6] = {1, 0, 0, -1, 100, 50};
  port_->SetColorServer(list, listMatrix, 0);
  port_->MoveTo(0, 0);
  port_->LineTo(1, 1);
  Take();
  port_->Fill();
  const std::string out = Take();
  ASSERT_EQ(gHintBlocks.size(), 1u);
  EXPECT_EQ(gHintBlocks[0], hints.Get());
  // Clipped to the path inside a save, then the overprinted list, then the block's end.
  EXPECT_EQ(out.rfind("q\nW\n%hints\nQ\ncurrentoverprint\nfalse setoverprint\n", 0), 0u) << out;
  const std::string tail = "%image\nQ\nsetoverprint\nZOREndXPImage\n%%End   XP Image\nn\n";
  ASSERT_GE(out.size(), tail.size());
  EXPECT_EQ(out.substr(out.size() - tail.size()), tail) << out;
  // The image's 10 x 20 bounds under both matrices.
  EXPECT_FLOAT_EQ(port_->xpImageBox[0], 105);
  EXPECT_FLOAT_EQ(port_->xpImageBox[1], 50 - 67);
  EXPECT_FLOAT_EQ(port_->xpImageBox[2], 125);
  EXPECT_FLOAT_EQ(port_->xpImageBox[3], 50 - 7);
  EXPECT_EQ(port_->errorWord, 0);

  // Without hints nothing of the block is written.
  port_->SetColorServer(List({Constant(BaseSpace(0), {0.25f})}), nullptr, 0);
  Take();
  port_->Fill();
  EXPECT_EQ(Take().find("XP"), std::string::npos);
  EXPECT_EQ(gHintBlocks.size(), 1u);
}

// An image server hands on the interpolation it was made with (an /Interpolate image), and
// nothing else of its options: whether the image is a mask is for the caller to say.
TEST_F(PaintServerTest, AnImageServerHandsOnItsInterpolation) {
  MakePort(3);
  const int32_t bounds[4] = {0, 0, 4, 4};
  CTesselContainerRef image;
  image.InitWithTable(GrafonNewImage(BaseSpace(0).Get(), reinterpret_cast<intptr_t>(bounds), 8,
                                     nullptr, 4, 0, 0, 0, nullptr, 0),
                      true, GetGrafonImageProcs());
  ASSERT_FALSE(image.Empty());
  const float matrix[6] = {2, 0, 0, 3, 5, 7};
  for (const auto& [options, expected] : {std::pair{0, 0}, {4, kPSImageInterpolate}, {5, 4}}) {
    const CTesselContainerRef server =
        Paint(GrafonNewImageServer(image.Get(), reinterpret_cast<intptr_t>(matrix), options));
    CTesselContainerRef out;
    float m[6];
    int32_t flags = -1;
    ASSERT_TRUE(PSImageServerParameters(server, out, m, &flags));
    EXPECT_EQ(flags, expected) << "options " << options;
    EXPECT_EQ(out.Get(), image.Get());
    EXPECT_FLOAT_EQ(m[4], 5);
  }
}

}  // namespace

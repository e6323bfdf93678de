// The Do operator and forms: the XObject limit, form execution on the recording port (matrix,
// clip, transparency group, reference scale), forms a run does not need, the print port's own
// forms, recursion, the background erase under images, culling, OPI groups and XObject bounds
// (checked against Ghostscript's bbox device).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "frame/binder/pos_interfaces.h"
#include "images/model/opi_dict.h"
#include "imaging/ip_grafon_wrappers.h"
#include "imaging/machine/ip_forms.h"
#include "imaging/machine/ip_run_loop_private.h"
#include "imaging/machine/ip_xobject_paint.h"
#include "imaging/resources/ie_form.h"
#include "imaging/tests/xobject_env.h"
#include "test_support.h"

namespace {

const std::string kImage = StreamText(
    "/Type /XObject /Subtype /Image /Width 1 /Height 1 /BitsPerComponent 8 /ColorSpace "
    "/DeviceGray",
    "\x80");

std::string FormText(const std::string& extra, const std::string& content,
                     const std::string& resources = "<< >>") {
  return StreamText(
      "/Type /XObject /Subtype /Form /BBox [0 0 10 10] /Resources " + resources + " " + extra,
      content);
}

// Positions of the markers in the text, in order; npos for a missing one.
bool InOrder(const std::string& text, const std::vector<std::string>& markers) {
  size_t from = 0;
  for (const std::string& m : markers) {
    const size_t at = text.find(m, from);
    if (at == std::string::npos) return false;
    from = at + m.size();
  }
  return true;
}

int gFormEnds = 0;
void CountingEndForm(IPMachine* m) {
  ++gFormEnds;
  m->EndForm();
}

// The print port's fake: every port is one; DoFormXObject answers as told.
uint8_t gTakesForms = 0;
void* gPrintTable[PDPSPrintPortSlot::kCount];
int32_t IsPrintPort(TesselContainer) { return 1; }
TesselErr DoForm(TesselContainer, intptr_t, intptr_t handled) {
  *reinterpret_cast<uint8_t*>(handled) = gTakesForms;
  return nullptr;
}
TesselProcs PrintTable() { return reinterpret_cast<TesselProcs>(gPrintTable); }

class XObjectPaintTest : public XObjectTest {
 protected:
  void SetUp() override {
    XObjectTest::SetUp();
    gFormEnds = 0;
    IPRunLoopStepsInUse() = {&CountingEndForm, IPRunLoopDefaultSteps().abandonXObject};
  }
  void TearDown() override {
    IPRunLoopStepsInUse() = IPRunLoopDefaultSteps();
    PDPSPrintPortSetTableGetter(nullptr);
    XObjectTest::TearDown();
  }
};

TEST_F(XObjectPaintTest, LimitCountsBeforeTheTestAndMarksTheLimitXObject) {
  OpenPage("/Im Do /Im Do /Im Do /Im Do /Im Do /Im Do", "<< /XObject << /Im 10 0 R >> >>",
           {kImage});
  MakePage();
  machine_->SetXObjectLimit(3);
  ASSERT_EQ(Run(), 0u);
  // The 3rd reaches the limit, the 4th is still painted, none from the 5th on.
  EXPECT_EQ(TheImagePainter().calls.size(), 4u);
  EXPECT_EQ(machine_->current->xobjectLimitReached, 1);
  EXPECT_EQ(machine_->current->xobjectLimitPainted, 1);
}

TEST_F(XObjectPaintTest, FormRunsBetweenSaveAndRestoreInsideItsGroupAndClip) {
  for (const char* cs : {"", "/CS /DeviceRGB"}) {
    SCOPED_TRACE(cs);
    gFormEnds = 0;
    OpenPage("/Fm0 Do 0 0 7 7 re f", "<< /XObject << /Fm0 10 0 R >> >>",
             {FormText("/Matrix [2 0 0 2 5 5] /Group << /S /Transparency /I true " +
                           std::string(cs) + " >>",
                       "0 0 1 1 re f")});
    MakePage();
    ASSERT_EQ(Run(), 0u);
    // Without CS the group blends in the context's space, which the page's colour set-up made.
    EXPECT_TRUE(InOrder(Calls(), {"GSave\n", "StartTransparencyGroup 5 5 25 25 object 1 0\n",
                                  "Concat 2 0 0 2 5 5\n", "Rect 0 0 10 10\n", "Clip\n", "NewPath\n",
                                  "Stroke\n", "EndTransparencyGroup\n", "GRestore\n", "Fill\n"}))
        << Calls();
    EXPECT_EQ(gFormEnds, 1);
    // The caller's state comes back: the last fill is outside any form.
    EXPECT_EQ(machine_->depth, 0);
    EXPECT_EQ(GrafonTestPortDepth(port_.Get()), 0);
    machine_.reset();
    EXPECT_EQ(RaisedBy([&] { PDDocClose(doc_); }), 0u);
    doc_ = nullptr;
  }
}

// A form's content restores only what it saved, and what it leaves saved ends with it: the port's
// saves balance inside the form's group, and the caller goes on in its own state. A save too many
// (as an office suite writes knockout groups) closed the group inside it, and every mark of the
// page after it was lost; a restore too many took the caller's state, and the page's own restore
// then failed.
TEST_F(XObjectPaintTest, AFormsUnbalancedSavesAndRestoresStayInsideIt) {
  for (const char* content : {"q q 0 0 1 1 re f Q", "q 0 0 1 1 re f", "Q Q 0 0 1 1 re f"}) {
    SCOPED_TRACE(content);
    OpenPage("q /Fm0 Do 0 0 7 7 re f Q 0 0 8 8 re f", "<< /XObject << /Fm0 10 0 R >> >>",
             {FormText("/Group << /S /Transparency >>", content)});
    MakePage();
    ASSERT_EQ(Run(), 0u);
    const std::string calls = Calls();
    const size_t start = calls.find("StartTransparencyGroup");
    const size_t end = calls.find("EndTransparencyGroup");
    ASSERT_LT(start, end) << calls;
    const std::string inside = calls.substr(start, end - start);
    EXPECT_EQ(lark_testing::Occurrences(inside, "GSave\n"),
              lark_testing::Occurrences(inside, "GRestore\n"))
        << calls;
    EXPECT_EQ(lark_testing::Occurrences(calls, "GSave\n"),
              lark_testing::Occurrences(calls, "GRestore\n"))
        << calls;
    EXPECT_TRUE(InOrder(calls.substr(end), {"GRestore\n", "Fill\n", "GRestore\n", "Fill\n"}))
        << calls;
    EXPECT_EQ(machine_->depth, 0);
    machine_.reset();
    EXPECT_EQ(RaisedBy([&] { PDDocClose(doc_); }), 0u);
    doc_ = nullptr;
  }
}

// The port hears the fill alpha only when a colour is installed: a group form drawn under a
// constant alpha set since the last fill is composed with that alpha, not the last fill's.
TEST_F(XObjectPaintTest, GroupFormIsComposedWithTheFillAlphaInForce) {
  OpenPage("0 0 1 1 re f /Half gs /Fm0 Do",
           "<< /XObject << /Fm0 10 0 R >> /ExtGState << /Half << /ca 0.4 >> >> >>",
           {FormText("/Group << /S /Transparency >>", "0 0 1 1 re f")});
  MakePage();
  ASSERT_EQ(Run(), 0u);
  EXPECT_TRUE(InOrder(Calls(), {"SetAlpha 1 0\n", "SetAlpha 0.4 0\n", "StartTransparencyGroup"}))
      << Calls();
}

// A page of many forms lets those drawn longest ago go (one held elsewhere gives back its compiled
// content only): drawn again, each is built or parsed anew and draws as it did, as when every
// form stays.
TEST_F(XObjectPaintTest, FormsDrawnAgainAfterGivingBackTheirContentDrawAlike) {
  constexpr int kForms = 12;
  std::string resources, once;
  std::vector<std::string> bodies;
  for (int i = 0; i < kForms; ++i) {
    std::string marks;
    for (int k = 0; k < 20; ++k)
      marks += std::to_string(k) + " " + std::to_string(i) + " 1 1 re f\n";
    bodies.push_back(FormText("", marks));
    resources += "/F" + std::to_string(i) + " " + std::to_string(10 + i) + " 0 R ";
    once += "/F" + std::to_string(i) + " Do ";
  }
  std::string kept;
  for (const size_t budget : {size_t{1} << 30, size_t{1}}) {
    SCOPED_TRACE(budget);
    OpenPage(once + "0 0 2 2 re S " + once, "<< /XObject << " + resources + ">> >>", bodies);
    const size_t was = IEFormSetIdleBudget(budget);
    gFormEnds = 0;
    MakePage();
    const Resource<Form> held(Obj(10), machine_.get());
    const ASErrorCode code = Run();
    IEFormSetIdleBudget(was);
    ASSERT_EQ(code, 0u);
    EXPECT_EQ(gFormEnds, 2 * kForms);
    // With the least budget every form but the last drawn went, or gave its content back.
    int released = 0;
    for (int i = 0; i < kForms; ++i) {
      const Resource<Form> form(Obj(10 + i), machine_.get());
      if (Form::Of(form)->parser->State() == kIPStateNotBegun) ++released;
      if (i == 0) EXPECT_EQ(Form::Of(form), Form::Of(held));
    }
    EXPECT_EQ(released, budget == 1 ? kForms - 1 : 0);
    if (kept.empty())
      kept = Calls();
    else
      EXPECT_EQ(Calls(), kept);
    machine_.reset();
    EXPECT_EQ(RaisedBy([&] { PDDocClose(doc_); }), 0u);
    doc_ = nullptr;
  }
}

// A form with a text object keeps its content however small the budget: its text records keep
// what its first drawing measured.
TEST_F(XObjectPaintTest, FormsWithTextKeepTheirContent) {
  OpenPage("/T Do /A Do /B Do", "<< /XObject << /T 10 0 R /A 11 0 R /B 12 0 R >> >>",
           {FormText("", "BT 1 0 0 1 5 5 Tm ET 0 0 1 1 re f"), FormText("", "0 0 2 2 re f"),
            FormText("", "0 0 3 3 re f")});
  const size_t was = IEFormSetIdleBudget(1);
  MakePage();
  const ASErrorCode code = Run();
  IEFormSetIdleBudget(was);
  ASSERT_EQ(code, 0u);
  const Resource<Form> text(Obj(10), machine_.get()), plain(Obj(11), machine_.get());
  EXPECT_EQ(Form::Of(text)->parser->State(), kIPStateFinished);
  EXPECT_EQ(Form::Of(plain)->parser->State(), kIPStateNotBegun);
}

TEST_F(XObjectPaintTest, FormContentRunsOnlyWhenSomethingUsesIt) {
  OpenPage("/Fm0 Do", "<< /XObject << /Fm0 10 0 R >> >>", {FormText("", "0 0 1 1 re f")});
  // A null port without callback: nothing would use the form.
  MakePage(4);
  ASSERT_EQ(Run(), 0u);
  EXPECT_EQ(gFormEnds, 0);
  // With a callback the form runs and its path is told.
  MakePage(4);
  WithCallback();
  ASSERT_EQ(Run(), 0u);
  EXPECT_EQ(gFormEnds, 1);
  EXPECT_EQ(kinds, "5 3 ");
  EXPECT_TRUE(CosObjEqual(properties[0], Obj(10)));
}

TEST_F(XObjectPaintTest, PrintPortThatEmitsTheFormItselfGetsNoContent) {
  OpenPage("/Fm0 Do", "<< /XObject << /Fm0 10 0 R >> >>", {FormText("", "0 0 1 1 re f")});
  gPrintTable[PDPSPrintPortSlot::IsPDPSPrintPort] = reinterpret_cast<void*>(&IsPrintPort);
  gPrintTable[PDPSPrintPortSlot::DoFormXObject] = reinterpret_cast<void*>(&DoForm);
  PDPSPrintPortSetTableGetter(&PrintTable);
  for (uint8_t takes : {1, 0}) {
    SCOPED_TRACE(takes);
    gTakesForms = takes;
    gFormEnds = 0;
    MakePage(1);
    machine_->printMode = 1;
    ASSERT_EQ(Run(), 0u);
    EXPECT_EQ(Paints(), takes ? 0 : 1) << Calls();
    EXPECT_EQ(gFormEnds, takes ? 0 : 1);
  }
}

TEST_F(XObjectPaintTest, ReferencedPageIsScaledByItsUserUnit) {
  PdfWriter w;
  w.Object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  w.Object(2, "<< /Type /Pages /Kids [3 0 R 5 0 R] /Count 2 >>");
  w.Object(3,
           "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Contents 4 0 R "
           "/Resources << /XObject << /Fm0 10 0 R >> >> >>");
  w.Object(4, StreamText("", "/Fm0 Do"));
  w.Object(5,
           "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 50 50] /UserUnit 2 /Resources << >> "
           ">>");
  w.Object(10, FormText("", "0 0 1 1 re f"));
  w.Finish();
  OpenText(w.text);
  PDPage target = Page(1);
  MakePage();
  Resource<Form> form;
  ASSERT_EQ(RaisedBy([&] { form = Resource<Form>(Obj(10), machine_.get()); }), 0u);
  Form::Of(form)->referencedPage = target;
  ASSERT_EQ(Run(), 0u);
  EXPECT_TRUE(InOrder(Calls(), {"GSave\n", "Concat 1 0 0 1 0 0\n", "Scale 2 2\n", "Rect 0 0 5 5\n",
                                "Clip\n", "Stroke\n", "GRestore\n"}))
      << Calls();
}

TEST_F(XObjectPaintTest, FormThatPaintsItselfIsReportedAndDrawingGoesOn) {
  // Fm0 paints itself; A paints B, which paints A.
  OpenPage("/Fm0 Do /A Do 0 0 3 3 re f", "<< /XObject << /Fm0 10 0 R /A 11 0 R >> >>",
           {FormText("", "/Fm0 Do 0 0 1 1 re f", "<< /XObject << /Fm0 10 0 R >> >>"),
            FormText("", "/B Do", "<< /XObject << /B 12 0 R >> >>"),
            FormText("", "/A Do 0 0 2 2 re f", "<< /XObject << /A 11 0 R >> >>")});
  MakePage();
  ASSERT_EQ(Run(), kIPErrRecursiveForm);
  EXPECT_EQ(errors.size(), 2u);
  EXPECT_EQ(gFormEnds, 3);
  EXPECT_EQ(Paints(), 3) << Calls();
  EXPECT_EQ(Count("GSave"), Count("GRestore"));
  EXPECT_EQ(machine_->depth, 0);
}

// The forms a page draws outgrow the object layer's cache, whose purges would send the page (read
// from the file, never changed) back to the file and free its direct Resources, which the run
// holds: the forms after the purges and the font the page uses last must still be found.
TEST_F(XObjectPaintTest, ResourcesStayFoundWhileManyLargeFormsOutgrowTheObjectCache) {
  constexpr int kForms = 300;
  std::string names, content, filler;
  for (int i = 0; i < 3000; ++i) filler += i % 40 ? "0 " : "0\n";
  std::vector<std::string> bodies{"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"};
  for (int i = 0; i < kForms; ++i) {
    names += " /X" + std::to_string(i) + " " + std::to_string(11 + i) + " 0 R";
    content += "/X" + std::to_string(i) + " Do\n";
    bodies.push_back(StreamText(
        "/Type /XObject /Subtype /Form /BBox [0 0 1 1] /Filler [" + filler + "]", "0 0 1 1 re f"));
  }
  OpenPage(content + "BT /F1 12 Tf ET", "<< /XObject <<" + names + " >> /Font << /F1 10 0 R >> >>",
           bodies);
  ASSERT_NE(MakePage(), nullptr);
  EXPECT_EQ(Run(), 0u);
  EXPECT_EQ(errors, std::vector<ASErrorCode>{});
  EXPECT_EQ(Paints(), kForms);
}

TEST_F(XObjectPaintTest, OpaqueImageCoveringTheAreaFirstDropsTheBackgroundErase) {
  const std::string masked = StreamText(
      "/Type /XObject /Subtype /Image /Width 1 /Height 1 /BitsPerComponent 8 /ColorSpace "
      "/DeviceGray /SMask 10 0 R",
      "\x80");
  struct Case {
    const char* name;
    bool erased;
  } const cases[] = {{"Im", false}, {"Masked", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OpenPage(std::string("q 100 0 0 100 0 0 cm /") + c.name + " Do Q",
             "<< /XObject << /Im 10 0 R /Masked 11 0 R >> >>", {kImage, masked});
    MakePage(1, kGrafonPortRecording | kGrafonPortRaster);
    const ASRealRect area{0, 0, 100, 100};
    drawing_ = SmartPointer<DrawingContext>(
        new DrawingContext(port_, nullptr, &area, &area, 0, 0, 0, 0, 0.0f, 0));
    machine_->drawing = drawing_;
    machine_->eraseRequest = 1;
    TheImagePainter() = ImagePainterFake{};
    ASSERT_EQ(Run(), 0u);
    ASSERT_EQ(TheImagePainter().calls.size(), 1u);
    const std::string before = Calls().substr(0, TheImagePainter().calls[0]);
    EXPECT_EQ(before.find("Fill") != std::string::npos, c.erased) << before;
    // Nothing is erased after the image either when it covered the page.
    if (!c.erased) {
      EXPECT_EQ(Count("Fill"), 0) << Calls();
    }
    machine_.reset();
    EXPECT_EQ(RaisedBy([&] { PDDocClose(doc_); }), 0u);
    doc_ = nullptr;
  }
}

TEST_F(XObjectPaintTest, ImageOutsideTheVisibleAreaIsNeitherPaintedNorScoped) {
  OpenPage("q 10 0 0 10 5000 5000 cm /Im Do Q q 10 0 0 10 5 5 cm /Im Do Q",
           "<< /XObject << /Im 10 0 R >> >>", {kImage});
  MakePage();
  const ASRealRect area{0, 0, 100, 100};
  drawing_ = SmartPointer<DrawingContext>(
      new DrawingContext(port_, nullptr, &area, &area, 0, 0, 0, 0, 0.0f, 0));
  machine_->drawing = drawing_;
  TheOCFake().on = true;
  ASSERT_EQ(Run(), 0u);
  EXPECT_EQ(TheImagePainter().calls.size(), 1u);
  EXPECT_EQ(TheOCFake().memberships, "-");
}

TEST_F(XObjectPaintTest, ImageGroupsCarryTheirKindAndOPI) {
  const std::string opi = StreamText(
      "/Type /XObject /Subtype /Image /Width 1 /Height 1 /BitsPerComponent 8 /ColorSpace "
      "/DeviceGray /OPI << /1.3 << /Type /OPI /Version 1.3 /F (a.tif) /Size [10 10] "
      "/CropRect [0 0 10 10] /Position [0 0 0 10 10 10 10 0] >> >>",
      "\x80");
  OpenPage("/Im Do", "<< /XObject << /Im 10 0 R >> >>", {opi});
  MakePage();
  machine_->groupFlags[1] = 1;
  machine_->groupFlags[2] = 1;
  // The image model's OPI readers, as the library's start installs them.
  static const IEOPIProcs readers = {OPIDictRead, OPIDictFree, GrafonOPIFromDict};
  IESetOPIProcs(&readers);
  ASSERT_EQ(Run(), 0u);
  const std::string calls = Calls();
  EXPECT_TRUE(
      InOrder(calls, {"/GroupType:(Image)}", "/GroupType:(OPI) /OPI_13:{", "EndGroup", "EndGroup"}))
      << calls;
  ASSERT_EQ(TheImagePainter().calls.size(), 1u);
  // Both groups are open while the image paints.
  EXPECT_NE(calls.substr(0, TheImagePainter().calls[0]).find("OPI_13"), std::string::npos);

  // An OPI dictionary of neither version.
  const char* key = nullptr;
  const CosObj empty = CosNewDict(PDDocGetCosDoc(doc_), 0);
  EXPECT_EQ(RaisedBy([&] { IPOPIGroupValue(empty, &key); }), kIPErrBadOPI);
  // The OPI records go with the cache, through the readers that made them.
  machine_.reset();
  EXPECT_EQ(RaisedBy([] { IEResCacheTerminate(); }), 0u);
  IESetOPIProcs(nullptr);
}

TEST_F(XObjectPaintTest, ImagePainterErrorsReachTheRunWithGroupsClosed) {
  OpenPage("/Im Do", "<< /XObject << /Im 10 0 R >> >>", {kImage});
  MakePage();
  machine_->groupFlags[1] = 1;
  TheOCFake().on = true;
  TheImagePainter().raise = 0x20070003;
  EXPECT_EQ(Run(), 0x20070003u);
  EXPECT_EQ(TheOCFake().depths, "1 0 ");
  EXPECT_EQ(Count("BeginGroup"), Count("EndGroup")) << Calls();
}

TEST_F(XObjectPaintTest, FormBoundsAddUpAsGhostscriptMeasuresThePage) {
  OpenPage("q 1 0 0 1 100 100 cm /Fm0 Do Q q 2 0 0 2 300 200 cm /Fm0 Do Q",
           "<< /XObject << /Fm0 10 0 R >> >>",
           {StreamText("/Type /XObject /Subtype /Form /BBox [0 0 50 50] /Resources << >>",
                       "0 0 50 50 re f")});
  MakePage();
  ASSERT_EQ(Run(), 0u);
  const ASRealRect& b = machine_->contentBounds;
  EXPECT_TRUE(Near(b, 100, 100, 400, 300)) << b.x0 << " " << b.y0 << " " << b.x1 << " " << b.y1;
  if (!lark_testing::HaveProgram("gs")) GTEST_SKIP() << "Ghostscript is not installed";
  std::string printed;
  ASSERT_EQ(lark_testing::RunProcess(
                {"sh", "-c",
                 "gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=bbox -c '100 100 50 50 rectfill "
                 "300 200 100 100 rectfill showpage' 2>&1"},
                "", &printed),
            0);
  const size_t at = printed.find("%%HiResBoundingBox:");
  ASSERT_NE(at, std::string::npos) << printed;
  float gs[4] = {};
  ASSERT_EQ(std::sscanf(printed.c_str() + at, "%%%%HiResBoundingBox: %f %f %f %f", &gs[0], &gs[1],
                        &gs[2], &gs[3]),
            4);
  EXPECT_NEAR(b.x0, gs[0], 0.05);
  EXPECT_NEAR(b.y0, gs[1], 0.05);
  EXPECT_NEAR(b.x1, gs[2], 0.05);
  EXPECT_NEAR(b.y1, gs[3], 0.05);
}

}  // namespace

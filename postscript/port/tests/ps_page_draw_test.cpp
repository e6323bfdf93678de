// Page drawing into a recording port of the graphics-manager stand-in, over documents of the
// fixture writer: the page clip with UserUnit scaling, the sheet handed to the content drawing,
// and the annotation pass with the annotation layer's answers given by fakes.
#include "postscript/port/ps_page_draw.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "cos/tests/cos_test_env.h"
#include "document/pd_doc.h"
#include "document/pd_page.h"
#include "document/pd_security.h"
#include "frame/colour/tests/colour_env.h"
#include "platform/grafon/grafon_ports.h"
#include "postscript/job/pd_print_params.h"
#include "postscript/port/ps_annot_print.h"
#include "security/standard/std_security.h"
#include "support/notify/as_notify.h"
#include "testing/test_support.h"

namespace {

// Run with two arguments, the directory holding pdfgen and the output directory. The pages of
// annots.pdf name their annotations by object number, 3 0 R to 6 0 R in list order, so adding,
// removing or moving an entry means renumbering the /Annots arrays. In /F, 4 is the Print bit and
// 2 the Hidden bit, so the third annotation, with 6, is a hidden widget.
const char* kScript = R"PY(
import sys
sys.path.insert(0, sys.argv[1])
import pdfgen
out = sys.argv[2]
plain = {"width": 612, "height": 792, "content": b"0 0 10 10 re f"}
open(out + "/unit.pdf", "wb").write(pdfgen.build_shared_pdf(
    [], [plain, dict(plain, fields=b"/UserUnit 2")]))
annots = [
    b"<< /Type /Annot /Subtype /Widget /Rect [10 10 60 40] /F 4 >>",
    b"<< /Type /Annot /Subtype /Square /Rect [100 100 150 140] /F 4 >>",
    b"<< /Type /Annot /Subtype /Widget /Rect [10 50 60 80] /F 6 >>",
    b"<< /Type /Annot /Subtype /Text /Rect [200 200 220 220] /F 4 >>",
]
pages = [dict(plain, fields=b"/Annots [3 0 R 4 0 R 5 0 R]"),
         dict(plain, fields=b"/Annots [6 0 R]")]
open(out + "/annots.pdf", "wb").write(pdfgen.build_shared_pdf(annots, pages))
)PY";

struct Drawn {
  ASUns32 flags;
  ASInt32 width, height;
};
// The fakes are plain functions without access to the fixture, so they write through these
// pointers. SetUp aims them at the current test's vectors and TearDown clears them.
std::vector<Drawn>* gDrawn = nullptr;
std::vector<std::string>* gEvents = nullptr;

// Stands in for the content drawing: it keeps the arguments and paints no page content, so a
// rectangle and clip found in the trace come from the page code around it.
void RecordDraw(PDDrawRec*, const CTesselContainerRef& port, ASUns32 flags, const ASRealRect*,
                PDOCContext, ASInt32 width, ASInt32 height) {
  gDrawn->push_back({flags, width, height});
  PSPortNewPath(port);
}

std::string Subtype(PDAnnot annot) { return ASAtomGetString(PDAnnotGetSubtypeAtom(annot)); }

// Every annotation has an appearance; drawing one marks the document changed, as an appearance
// built on demand would.
PSAnnotServices FakeServices() {
  // Starts from the services in use, so those not replaced below keep their current behaviour.
  PSAnnotServices s = PSAnnotServicesInUse();
  // Returns 1 with a null object as the form, which is enough because the drawForm fake never
  // looks at its form.
  s.drawAppearance = [](PDAnnot, ASInt32, CosObj* form) -> ASBool {
    *form = CosNewNull();
    return 1;
  };
  s.drawForm = [](const CTesselContainerRef&, const ASRealRect&, const ASRealMatrix&, CosObj,
                  PDDoc doc, PDOCContext) -> ASErrorCode {
    gEvents->push_back("drawn");
    // Sets the flag that the tests later expect to be clear, so they pass only if the annotation
    // pass puts the document's state back.
    PDDocSetFlags(doc, kPDDocModified);
    return 0;
  };
  return s;
}

void WillPrint(CosObj annot, ASInt32, void*) { gEvents->push_back("will " + Subtype(annot)); }
void DidPrint(CosObj annot, ASInt32, ASInt32 outcome, void*) {
  // The outcome ends the event text: 1 for an annotation that was printed, 0 for one that was not.
  gEvents->push_back("did " + Subtype(annot) + " " + std::to_string(outcome));
}

class PageDrawTest : public ColourStateTest {
 protected:
  // The fixtures are written once for the whole suite. A non-zero exit of the script leaves ok_
  // false, and each test is then skipped instead of failed.
  static void SetUpTestSuite() {
    dir_ = std::make_unique<lark_testing::TempDir>();
    std::string out;
    ok_ = lark_testing::RunProcess(
              {"python3", "-c", kScript, LARK_SOURCE_DIR "/testing", dir_->path().string()}, "",
              &out) == 0;
  }
  static void TearDownTestSuite() { dir_.reset(); }

  void SetUp() override {
    ColourStateTest::SetUp();
    // GoogleTest still runs TearDown after a skip here, so TearDown checks ok_ before undoing the
    // steps below. The base SetUp has already run, and its TearDown is therefore called in either
    // case.
    if (!ok_) GTEST_SKIP() << "fixtures not made (python3 needed)";
    ASSERT_EQ(RaisedBy([] {
                CosInitThread(TestTempFileProc, nullptr, nullptr, 0x200000);
                Notify_Init();
                CoreGetThreadGlobals()->securityRegistryA = PDSecurityRegistryNewA();
                PDSetStandardSecurityHandlerProcs(PDSecurityHandlerRecNew,
                                                  PDSecurityHandlerRecFree);
                PDSecurityHandlerRegistryInit();
              }),
              0u);
    PDPrintParamsInit(&params_);
    client_.size = sizeof client_;
    client_.params = &params_;
    gDrawn = &drawn_;
    gEvents = &events_;
    PSSetContentDrawProc(RecordDraw);
    target_.Attach(GrafonNewTestPort(1, kGrafonPortRecording), true);
    port_ = PSBindPort(target_.Get());
  }
  void TearDown() override {
    if (ok_) {
      port_.Release();
      target_.Release();
      PSSetContentDrawProc(nullptr);
      PSSetAnnotServices(nullptr);
      // Documents are closed while the notification, security and Cos layers are still up; these
      // are shut down next, with Cos, started first, going last.
      for (PDDoc doc : open_) RaisedBy([&] { PDDocClose(doc); });
      EXPECT_EQ(RaisedBy([] {
                  Notify_UnregisterClient(nullptr);
                  PDSecurityHandlerRegistryTerm();
                  PDSecurityThreadTerminate();
                  PDSecurityRegistryFreeA();
                  Notify_Terminate();
                  CosTermThread();
                }),
                0u);
    }
    gDrawn = nullptr;
    gEvents = nullptr;
    ColourStateTest::TearDown();
  }

  // Returns null after a recorded failure if opening raises, so callers assert on the result. An
  // opened document goes into open_ and is closed by TearDown, not by the test.
  PDDoc Open(const char* name) {
    const std::string full = dir_->path().string() + "/" + name;
    ASPathName path =
        ASFileSysCreatePathName(nullptr, ASAtomFromString("Cstring"), full.c_str(), nullptr);
    PDDoc doc = nullptr;
    EXPECT_EQ(RaisedBy([&] { doc = PDDocOpen(path, nullptr, nullptr, nullptr, 0); }), 0u);
    ASFileSysReleasePathName(nullptr, path);
    if (doc) open_.push_back(doc);
    return doc;
  }
  // Returns the raised code, 0 for success. The page reference lives inside the lambda, so it is
  // gone before the document can be closed. A null matrix leaves the placement to the page code.
  ASErrorCode Draw(PDDoc doc, ASInt32 index, const ASRealMatrix* matrix = nullptr) {
    return RaisedBy([&] {
      PDPageRef page(doc, index);
      PSDrawPageToPort(page.Get(), nullptr, nullptr, &client_, port_, nullptr, false, matrix);
    });
  }
  std::string Trace() const { return GrafonTestPortTrace(target_.Get()); }

  inline static std::unique_ptr<lark_testing::TempDir> dir_;
  inline static bool ok_ = false;
  std::vector<PDDoc> open_;
  PDPrintParams params_;
  PDPrintClient client_{};
  std::vector<Drawn> drawn_;
  std::vector<std::string> events_;
  CTesselContainerRef target_;
  CTesselContainerRef port_;
};

TEST_F(PageDrawTest, UserUnitScalesThePageClipAndTheSheetReachesTheDrawing) {
  PDDoc doc = Open("unit.pdf");
  ASSERT_NE(doc, nullptr);
  ASSERT_EQ(Draw(doc, 0), 0u);
  std::string trace = Trace();
  EXPECT_EQ(trace.find("Scale"), std::string::npos) << trace;
  EXPECT_NE(trace.find("Rect 0 0 612 792\nClip"), std::string::npos) << trace;
  ASSERT_EQ(drawn_.size(), 1u);
  EXPECT_EQ(drawn_[0].flags, kPSPageDrawFlags);
  EXPECT_EQ(drawn_[0].width, 612);
  EXPECT_EQ(drawn_[0].height, 792);

  ASSERT_EQ(Draw(doc, 1), 0u);
  trace = Trace();
  const size_t scale = trace.find("Scale 2 2\n");
  ASSERT_NE(scale, std::string::npos) << trace;
  // Searching from the Scale line proves the order: the clip is still 612 by 792 in page units,
  // set after the scale of 2 takes effect.
  EXPECT_NE(trace.find("Rect 0 0 612 792\nClip", scale), std::string::npos) << trace;

  // A caller's matrix: no placement is computed, the drawing gets no sheet.
  const ASRealMatrix identity{1, 0, 0, 1, 0, 0};
  ASSERT_EQ(Draw(doc, 0, &identity), 0u);
  // drawn_ is not cleared between draws, so the third call is at index 2.
  ASSERT_EQ(drawn_.size(), 3u);
  EXPECT_EQ(drawn_[2].width, 0);
  EXPECT_EQ(drawn_[2].height, 0);
}

TEST_F(PageDrawTest, WithoutAnnotationModeOnlyWidgetsPrintAndTheDocumentStaysClean) {
  PDDoc doc = Open("annots.pdf");
  ASSERT_NE(doc, nullptr);
  const PSAnnotServices fakes = FakeServices();
  PSSetAnnotServices(&fakes);
  // Both procs are registered with the fixture as client, so the single unregister call at the end
  // removes them together.
  Notify_RegisterProc(97, this, NotifyProcOf(&WillPrint), nullptr);
  Notify_RegisterProc(98, this, NotifyProcOf(&DidPrint), nullptr);
  params_.annotMode = 0;
  params_.annotSubMode = 1;
  // The document must start unmodified, or the checks after drawing would say nothing about the
  // drawing.
  ASSERT_EQ(PDDocGetFlags(doc) & kPDDocModified, 0u);

  ASSERT_EQ(Draw(doc, 0), 0u);
  // The printing widget, the Square told it did not print, the hidden widget skipped.
  const std::vector<std::string> want = {"will Widget", "drawn",        "did Widget 1",
                                         "will Square", "did Square 0", "will Widget",
                                         "did Widget 0"};
  EXPECT_EQ(events_, want);
  EXPECT_EQ(PDDocGetFlags(doc) & kPDDocModified, 0u);
  ASSERT_EQ(drawn_.size(), 1u);
  EXPECT_EQ(drawn_[0].flags & kPSPageDrawAnnotations, 0u);

  // A page whose only annotation is a Text note has nothing to print in this mode.
  events_.clear();
  ASSERT_EQ(Draw(doc, 1), 0u);
  // Not even a will-print notice is sent for the Text note.
  EXPECT_TRUE(events_.empty());

  // With every annotation asked for, the Square prints too.
  params_.annotMode = 1;
  events_.clear();
  ASSERT_EQ(Draw(doc, 0), 0u);
  // Only the outcome is looked up here, not the full order of events as in the first draw.
  EXPECT_NE(std::find(events_.begin(), events_.end(), "did Square 1"), events_.end());
  EXPECT_EQ(PDDocGetFlags(doc) & kPDDocModified, 0u);
  Notify_UnregisterClient(this);
}

}  // namespace

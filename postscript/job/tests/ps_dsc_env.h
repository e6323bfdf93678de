// Documents written by the fixture writer, opened on a thread with the object, document and
// security layers started, a print client writing into a string, and a controller for calling
// the job's writers one by one.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cos/cos.h"
#include "cos/tests/cos_test_env.h"
#include "document/pd_doc.h"
#include "document/pd_page.h"
#include "document/pd_security.h"
#include "frame/colour/tests/colour_env.h"
#include "frame/core/core_globals.h"
#include "imaging/draw/pd_draw.h"
#include "imaging/ie_res_cache.h"
#include "imaging/ip_machine.h"
#include "postscript/job/pd_print_controller.h"
#include "postscript/job/tests/fake_dsc_stages.h"
#include "security/standard/std_security.h"
#include "support/notify/as_notify.h"
#include "testing/string_sink.h"
#include "testing/test_support.h"

namespace dsc_testing {

// Objects 3 onwards of the shared fixture, by number.
constexpr ASInt32 kFont = 3;
// The numbers follow the order of the shared list in the script below, whose first entry becomes
// object 3. An entry inserted there shifts the numbers after it, and these constants must move
// along with the references inside the script.
constexpr ASInt32 kOrange = 4;  // Separation Orange over CMYK
constexpr ASInt32 kImage = 6;   // image in Orange with a soft mask
constexpr ASInt32 kSoftMask = 7;
constexpr ASInt32 kFormA = 8;      // draws itself and B
constexpr ASInt32 kFormB = 9;      // draws A
constexpr ASInt32 kPatternP = 10;  // tiling patterns naming each other
constexpr ASInt32 kPatternQ = 11;
constexpr ASInt32 kGState = 12;  // graphics state with transfer function 13
constexpr ASInt32 kTransfer = 13;
// Objects of colours.pdf.
namespace colours {
// These follow the colours list in the same way, with object 3 first. The image (10) is in Plum
// (15) and its alternate for printing (11) is in Teal (12), so the two can be told apart by
// colorant name.
constexpr ASInt32 kOrange = 3, kDeviceN = 5, kFormS = 7, kFormT = 8, kHelvetica = 9, kImage = 10,
                  kAlternate = 11, kTeal = 12, kPlum = 15;
}  // namespace colours

// The fixture writer's script: every document the tests open, into the folder argv[2].
inline const char* kFixtureScript = R"PY(
import sys
sys.path.insert(0, sys.argv[1])
import pdfgen
out = sys.argv[2]
S = pdfgen.stream_object
form = b"/Type /XObject /Subtype /Form /BBox [0 0 10 10] "
tile = b"/PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 10 10] /XStep 10 /YStep 10 "
shared = [
    b"<< /Type /Font /Subtype /Type1 /BaseFont /Fixture-Roman >>",
    b"[/Separation /Orange /DeviceCMYK 5 0 R]",
    b"<< /FunctionType 2 /Domain [0 1] /C0 [0 0 0 0] /C1 [0 0.5 1 0] /N 1 >>",
    S(b"/Type /XObject /Subtype /Image /Width 1 /Height 1 /BitsPerComponent 8 "
      b"/ColorSpace 4 0 R /SMask 7 0 R", b"\x80"),
    S(b"/Type /XObject /Subtype /Image /Width 1 /Height 1 /BitsPerComponent 8 "
      b"/ColorSpace /DeviceGray", b"\xff"),
    S(form + b"/Resources << /XObject << /A 8 0 R /B 9 0 R >> >>", b"/A Do /B Do"),
    S(form + b"/Resources << /XObject << /A 8 0 R >> >>", b"/A Do"),
    S(tile + b"/Resources << /Pattern << /Q 11 0 R >> >>", b"0 0 5 5 re f"),
    S(tile + b"/Resources << /Pattern << /P 10 0 R >> >>", b"0 0 5 5 re f"),
    b"<< /Type /ExtGState /TR 13 0 R >>",
    b"<< /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [1] /N 1 >>",
]
pages = [
    {"content": b"/G gs /CS0 cs 1 scn 0 0 10 10 re f /Im Do",
     "resources": b"<< /Font << /F1 3 0 R >> /ColorSpace << /CS0 4 0 R >> "
                  b"/XObject << /Im 6 0 R >> /ExtGState << /G 12 0 R >> >>"},
    {"content": b"/Fm Do", "resources": b"<< /XObject << /Fm 8 0 R >> /Pattern << /P 10 0 R >> >>"},
    {"content": b"/G gs 0 0 10 10 re f",
     "resources": b"<< /Font << /F1 3 0 R >> /ExtGState << /G 12 0 R >> >>"},
]
open(out + "/tree.pdf", "wb").write(pdfgen.build_shared_pdf(shared, pages))

labels = b"/PageLabels << /Nums [0 << /S /r >> 3 << /P (A-) /S /D >> 4 << >>] >>"
plain = {"width": 612, "height": 792, "content": b"0 0 10 10 re f"}
turned = dict(plain, rotate=90)
pages = [plain, plain, plain, dict(turned, fields=b"/TrimBox [10 20 300 400]"), plain,
         dict(plain, fields=b"/SeparationInfo << /Pages [] /DeviceColorant (Sep:Cyan) >>")]
open(out + "/labels.pdf", "wb").write(pdfgen.build_shared_pdf([], pages, labels))
open(out + "/nolabels.pdf", "wb").write(pdfgen.build_shared_pdf([], [plain]))
open(out + "/rotated.pdf", "wb").write(pdfgen.build_shared_pdf([], [turned]))
odd = [dict(plain, fields=b"/SeparationInfo << /Pages [] /DeviceColorant (Sep:a\\nshowpage) >> "
                        b"/PlateColor (Black\\nshowpage)"),
       dict(plain, fields=b"/PlateColor /Cyan")]
open(out + "/plates.pdf", "wb").write(pdfgen.build_shared_pdf([], odd))
offset = [{"content": b"0 0 10 10 re f", "mediabox": (-10, -20, 600, 770)}]
open(out + "/offset.pdf", "wb").write(pdfgen.build_shared_pdf(
    [], offset, info={"Title": "T" * 300, "Author": "Fixture (author)"}))
open(out + "/parens.pdf", "wb").write(pdfgen.build_shared_pdf(
    [], offset, info={"Title": "(" * 200}))

# Custom colours (a Separation, a DeviceN over RGB, the space of a printing alternate), a resident
# font, forms invoked from content that hides "Do" in a string, inline image data and a comment,
# and an annotation with an appearance.
img = b"/Type /XObject /Subtype /Image /Width 1 /Height 1 /BitsPerComponent 8 "
colours = [
    b"[/Separation /Orange /DeviceCMYK 4 0 R]",
    b"<< /FunctionType 2 /Domain [0 1] /C0 [0 0 0 0] /C1 [0 0.5 1 0] /N 1 >>",
    b"[/DeviceN [/Cyan /Green] /DeviceRGB 6 0 R]",
    S(b"/FunctionType 4 /Domain [0 1 0 1] /Range [0 1 0 1 0 1]",
      b"{exch pop 1 exch sub dup 1 exch}"),
    S(form + b"/Resources << /XObject << /T 8 0 R >> >>", b"/T Do /T Do"),
    S(form, b"0 0 1 1 re f"),
    b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
    S(img + b"/ColorSpace 15 0 R /Alternates [<< /Image 11 0 R /DefaultForPrinting true >>]",
      b"\x00"),
    S(img + b"/ColorSpace 12 0 R", b"\x00"),
    b"[/Separation /Teal /DeviceCMYK 4 0 R]",
    S(form + b"/Resources << >>", b""),
    b"<< /Type /Annot /Subtype /Stamp /Rect [0 0 10 10] /F 4 /AP << /N 13 0 R >> >>",
    b"[/Separation /Plum /DeviceCMYK 4 0 R]",
]
content = (b"(/S Do) Tj BI /W 1 /H 1 /BPC 8 /CS /G ID \x00/S Do EI /S Do % /S Do\n"
           b"/CS0 cs /CS1 cs /Im Do")
page = {"content": content, "fields": b"/Annots [14 0 R]",
        "resources": b"<< /ColorSpace << /CS0 3 0 R /CS1 5 0 R >> /Font << /F1 9 0 R >> "
                     b"/XObject << /S 7 0 R /Im 10 0 R >> >>"}
open(out + "/colours.pdf", "wb").write(pdfgen.build_shared_pdf(colours, [page]))

# Reference forms: one to page 3 of tree.pdf beside it, used under two names, and one to a
# missing file.
refs = [
    S(form + b"/Ref << /F (tree.pdf) /Page 2 >>", b""),
    S(form + b"/Ref << /F (missing.pdf) /Page 0 >> /Resources << /Font << /F1 5 0 R >> >>", b""),
    b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
]
page = {"content": b"/R Do /R2 Do /M Do",
        "resources": b"<< /XObject << /R 3 0 R /R2 3 0 R /M 4 0 R >> >>"}
open(out + "/refs.pdf", "wb").write(pdfgen.build_shared_pdf(refs, [page]))
# A reference form whose target is the page that draws it.
loop = [S(form + b"/Ref << /F (selfref.pdf) /Page 0 >> /Resources << /Font << /F1 4 0 R >> >>",
          b""),
        b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"]
page = {"content": b"/R Do", "resources": b"<< /XObject << /R 3 0 R >> >>"}
open(out + "/selfref.pdf", "wb").write(pdfgen.build_shared_pdf(loop, [page]))

# One axial shading on two pages, its function a direct dictionary inside it.
shading = [b"<< /ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 10 0] /Function "
           b"<< /FunctionType 2 /Domain [0 1] /C0 [1 0 0] /C1 [0 0 1] /N 1 >> >>"]
page = {"content": b"/Sh sh", "resources": b"<< /Shading << /Sh 3 0 R >> >>"}
open(out + "/shading.pdf", "wb").write(pdfgen.build_shared_pdf(shading, [page, page]))
)PY";

// The PDF files are written once per suite, while the thread's layers, the parameters and the
// client are set up anew for each test. A test works in one of two ways: it calls Controller, runs
// single writers and reads Text, or it calls RunJob and reads out_. The two paths fill separate
// strings, text_ through the controller's stream and out_ through the client's writeProc.
class DscTest : public ColourStateTest {
 protected:
  static void SetUpTestSuite() {
    fixtures_ = std::make_unique<lark_testing::TempDir>();
    std::string out;
    // With python3 -c, sys.argv[0] is "-c", so the testing folder arrives as argv[1] and the
    // output folder as argv[2]. A nonzero exit is only remembered in ok_, which SetUp turns into a
    // skip.
    ok_ = lark_testing::RunProcess({"python3", "-c", kFixtureScript, LARK_SOURCE_DIR "/testing",
                                    fixtures_->path().string()},
                                   "", &out) == 0;
  }
  static void TearDownTestSuite() { fixtures_.reset(); }

  void SetUp() override {
    ColourStateTest::SetUp();
    // The skip returns before the layers below are started. TearDown still runs after a skipped
    // SetUp, so it tests ok_ too and does not end layers that never began.
    if (!ok_) GTEST_SKIP() << "fixtures not made (python3 needed)";
    // The layers start from the bottom: objects first, then notifications, then security. TearDown
    // finishes with Notify_Terminate and CosTermThread, the reverse of the first two calls here.
    ASSERT_EQ(RaisedBy([] {
                CosInitThread(TestTempFileProc, nullptr, nullptr, 0x200000);
                Notify_Init();
                CoreGetThreadGlobals()->securityRegistryA = PDSecurityRegistryNewA();
                PDSetStandardSecurityHandlerProcs(PDSecurityHandlerRecNew,
                                                  PDSecurityHandlerRecFree);
                PDSecurityHandlerRegistryInit();
                // Pages keep drawing records with content machines, as the core start sets up.
                PDPageDrawInstall();
                IPMachineThreadStart();
              }),
              0u);
    // The scope stays open for the whole test body, longer than a local variable here could. Being
    // optional, it can be opened after the layers are up and closed at a chosen point in TearDown.
    scope_.emplace();
    CoreGetThreadGlobals()->pageLabelFlag = 1;
    fake_dsc::Reset();
    PDPrintParamsInit(&params_);
    // Clearing the record leaves hooks such as pagePlacement, writeProcset and drawPage null. A
    // test that needs one sets it, and puts it back to null itself if later steps must run without
    // it.
    memset(&client_, 0, sizeof client_);
    client_.size = sizeof client_;
    // The client points at params_ itself, so a test can change a field right up to the call that
    // reads it.
    client_.params = &params_;
    client_.clientData = &out_;
    // The lambda captures nothing, so that it converts to a plain function pointer; the target
    // string reaches it through clientData. It returns the full count because appending to the
    // string takes all the bytes.
    client_.writeProc = [](const void* bytes, ASInt32 count, PDPrintClient* client) {
      static_cast<std::string*>(client->clientData)
          ->append(static_cast<const char*>(bytes), static_cast<size_t>(count));
      return count;
    };
    // The three font hooks are stubs that write nothing, so they add no text of their own to the
    // output a test compares.
    client_.downloadFont = [](ASStm, PDFontRec*, PDPrintClient*, ASUns8) -> ASBool { return 1; };
    client_.mapShowString = [](ASStm, PDFontRec*, const PSShowStringIn*, const PSShowStringOut*,
                               ASInt32*, ASInt32*, ASInt32*, ASInt32*,
                               PDPrintClient*) -> ASBool { return 0; };
    client_.cjkFontResource = [](PDFontRec*, PSCJKFontResource*, PDPrintClient*) {};
  }
  void TearDown() override {
    if (ok_) {
      // The controller goes first, while the client, the stream and the documents it was working
      // with still exist.
      controller_.reset();
      // The raised code is dropped on purpose: a document that fails to close must not keep the
      // others from being closed.
      for (PDDoc doc : open_) RaisedBy([&] { PDDocClose(doc); });
      open_.clear();
      // Functions, device spaces and drawing records the job built live in the thread's cache.
      EXPECT_EQ(RaisedBy([] {
                  IPMachineThreadEnd();
                  IEResCacheTerminate();
                }),
                0u);
      // The scope ends only after the documents and the cached records are gone, and before the
      // layers beneath it are shut down.
      scope_.reset();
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
    ColourStateTest::TearDown();
  }

  PDDoc Open(const std::string& name) { return OpenPath(fixtures_->path().string() + "/" + name); }
  PDDoc OpenPath(const std::string& full) {
    ASPathName path =
        ASFileSysCreatePathName(nullptr, ASAtomFromString("Cstring"), full.c_str(), nullptr);
    PDDoc doc = nullptr;
    // If opening raises, the failure is recorded without stopping the test, doc stays null, and
    // null is what the caller gets.
    EXPECT_EQ(RaisedBy([&] { doc = PDDocOpen(path, nullptr, nullptr, nullptr, 0); }), 0u);
    ASFileSysReleasePathName(nullptr, path);
    // TearDown closes the listed documents, so a test must not close one itself.
    if (doc) open_.push_back(doc);
    return doc;
  }
  CosObj Obj(PDDoc doc, ASInt32 number) {
    return CosDocGetObjByFileNumber(PDDocGetCosDoc(doc), static_cast<ASUns32>(number));
  }
  // A controller over client_ writing into text_, for calling one writer at a time.
  PDPrintController Controller(PDDoc doc) {
    client_.doc = doc;
    // Page comments number themselves from this counter, so with zero here the first one written
    // through the new controller has ordinal 1.
    client_.pageOrdinal = 0;
    // One controller exists at a time. This assignment destroys the one from an earlier call, so a
    // pointer returned before is dead once Controller is called again.
    controller_ = std::make_unique<_t_PDPrintController>();
    controller_->client = &client_;
    text_.clear();
    stream_ = lark_testing::OpenStringSink(&text_);
    // Both outputs lead to the same string by default, so text meant for either appears in order
    // of writing. A test of split output replaces stream2 and puts it back before closing its own
    // stream.
    controller_->stream = stream_;
    controller_->stream2 = stream_;
    return controller_.get();
  }
  // What the controller's stream holds so far.
  const std::string& Text() {
    // The stream may still be holding bytes, so it is flushed before the string is read. The
    // result refers to text_, which the next Controller call clears; keep a copy if it is needed
    // after that.
    ASStmFlush(stream_);
    return text_;
  }
  // A whole job of client_ into out_; its raised code.
  ASErrorCode RunJob(PDDoc doc) {
    client_.doc = doc;
    // Only the text is cleared here. The client's pageOrdinal is left alone, so a test that runs
    // several jobs sets it back to zero between them.
    out_.clear();
    return RaisedBy([&] { PDPrintJobStart(&client_); });
  }

  // The folder and the flag are static because SetUpTestSuite has no test object to store them in.
  // Derived suites share them and each fills them again before its first test.
  inline static std::unique_ptr<lark_testing::TempDir> fixtures_;
  inline static bool ok_ = false;
  std::optional<ASExceptionScope> scope_;
  std::vector<PDDoc> open_;
  PDPrintParams params_;
  PDPrintClient client_;
  std::string out_;
  std::unique_ptr<_t_PDPrintController> controller_;
  ASStm stream_ = nullptr;
  std::string text_;
};

}  // namespace dsc_testing

// Test environment of marked content, XObjects and forms: a document written as PDF text, a
// machine over one of its pages drawing into a recording port, a client callback that keeps the
// kinds it was told with their tags and properties, a counting image painter, and a fake of the
// optional-content scope calls (linked in place of the real ones) that hides one membership.
#pragma once

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "cos/tests/cos_open_env.h"
#include "document/pd_doc.h"
#include "fonts/model/pd_font.h"
#include "images/xmp_toolkit/xmp_toolkit.h"
#include "imaging/content/ip_parser.h"
#include "imaging/tests/machine_env.h"
#include "postscript/port/doc_resources.h"
#include "support/notify/as_notify.h"

// The optional-content fake: while on, pushing the hidden membership (and anything inside it)
// clears the context's visibility until its pop; every push and pop logs the new depth.
struct OCFake {
  bool on = false;
  CosObj hidden = CosNewNull();
  std::string depths;       // "1 2 1 0 "
  std::string memberships;  // per push: "m" for a membership, "-" for an empty entry
  std::map<_t_PDOCContext*, std::vector<ASUns16>> scopes;  // visibility per pushed entry
};
OCFake& TheOCFake();

// The counting image painter: each call is logged with the trace length of the port at that time;
// a code set here is raised by the next call.
struct ImagePainterFake {
  std::vector<size_t> calls;
  ASErrorCode raise = 0;
};
ImagePainterFake& TheImagePainter();

// A stream object's text with its Length.
inline std::string StreamText(const std::string& dict, const std::string& data) {
  return "<< " + dict + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data +
         "\nendstream";
}

class XObjectTest : public MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    ASSERT_EQ(RaisedBy([] { Notify_Init(); }), 0u);
    TheOCFake() = OCFake{};
    TheImagePainter() = ImagePainterFake{};
  }
  void TearDown() override {
    TheOCFake() = OCFake{};
    machine_.reset();
    // The metadata toolkit stays bound to the binder of the test that started it.
    PDMetadataToolkitTerminate();
    drawing_ = SmartPointer<DrawingContext>();
    port_ = CTesselContainerRef();
    for (PDPage page : pages_) EXPECT_EQ(RaisedBy([&] { PDPageRelease(page); }), 0u);
    pages_.clear();
    if (doc_) {
      EXPECT_EQ(RaisedBy([&] { PDDocClose(doc_); }), 0u);
    }
    doc_ = nullptr;
    files_.clear();
    RaisedBy([] { Notify_Terminate(); });
    MachineTest::TearDown();
  }

  // A document of one page (object 3) whose content and resources are given; further objects
  // from 10 on. The page's Resources is written as given.
  void OpenPage(const std::string& content, const std::string& resources,
                const std::vector<std::string>& bodies = {}, const std::string& trailer = "") {
    PdfWriter w;
    w.Object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    w.Object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    w.Object(3,
             "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
             "/Resources " +
                 resources + " >>");
    w.Object(4, StreamText("", content));
    for (size_t i = 0; i < bodies.size(); ++i) w.Object(static_cast<int>(10 + i), bodies[i]);
    w.Finish("/Root 1 0 R " + trailer);
    OpenText(w.text);
  }
  void OpenText(const std::string& text) {
    files_.push_back(CosTestFile(text));
    ASSERT_EQ(RaisedBy([&] {
                doc_ =
                    PDDocOpenFromASFile(ASFileClassesGetHandle(files_.back()), nullptr, nullptr, 1);
              }),
              0u);
  }
  CosObj Obj(int number) { return CosDocGetObjByFileNumber(PDDocGetCosDoc(doc_), number); }
  PDPage Page(ASInt32 index) {
    PDPage page = nullptr;
    EXPECT_EQ(RaisedBy([&] { page = PDDocAcquirePage(doc_, index); }), 0u);
    if (page) pages_.push_back(page);
    return page;
  }

  // A machine over the content owner (a page dictionary or a form stream) into a new port.
  IPMachine* Make(CosObj owner, int32_t portType = 1, int32_t portFlags = kGrafonPortRecording) {
    port_ = TestPort(portType, portFlags);
    drawing_ = Drawing(port_);
    EXPECT_EQ(
        RaisedBy([&] {
          SmartPointer<IPParser> parser(
              new IPParser(PDDocGetCosDoc(doc_), PDDocGetResourcesRec(doc_), owner));
          machine_.reset(new IPMachine(parser, drawing_, owner, CosNewNull(), {}, nullptr, 0, 0));
        }),
        0u);
    return machine_.get();
  }
  IPMachine* MakePage(int32_t portType = 1, int32_t portFlags = kGrafonPortRecording) {
    return Make(Obj(3), portType, portFlags);
  }
  void WithCallback() {
    machine_->clientProc = &XObjectTest::Client;
    machine_->clientData = this;
  }
  // The run's error: raised, or the first one handed to the error procedure (which goes on).
  ASErrorCode Run() {
    machine_->errorProc = [](void* data, ASErrorCode code, const char*) -> ASInt16 {
      static_cast<std::vector<ASErrorCode>*>(data)->push_back(code);
      return 1;
    };
    machine_->errorData = &errors;
    IPRunInfo info{};
    const ASErrorCode raised = RaisedBy([&] { machine_->Execute(&info, nullptr, 0); });
    return raised ? raised : errors.empty() ? 0 : errors.front();
  }
  std::string Calls() const { return Trace(port_); }
  // Lines of the trace that start with the member.
  int Count(const std::string& member) const {
    const std::string trace = "\n" + Calls();
    int n = 0;
    for (size_t at = trace.find("\n" + member); at != std::string::npos;
         at = trace.find("\n" + member, at + 1))
      ++n;
    return n;
  }

  // Painted paths: a rectangle fill may reach the port as a wide stroke of its middle line.
  int Paints() const { return Count("Fill") + Count("Stroke"); }
  size_t FirstPaint() const {
    const std::string calls = Calls();
    return std::min(calls.find("\nFill\n"), calls.find("\nStroke\n"));
  }

  static ASInt32 Client(IPMachine* m, ASInt32 kind, void* data) {
    auto* self = static_cast<XObjectTest*>(data);
    self->kinds += std::to_string(kind) + " ";
    self->properties.push_back(m->clientProperties ? *m->clientProperties : CosNewNull());
    self->tags.push_back(m->clientTag != 0xFFFFFFFFu ? ASAtomGetString(m->clientTag) : "");
    if (self->onCall) self->onCall(m, kind);
    return self->answer(kind);
  }

  PDDoc doc_ = nullptr;
  std::vector<ASFileClasses::File> files_;
  std::vector<PDPage> pages_;
  std::unique_ptr<IPMachine> machine_;
  SmartPointer<DrawingContext> drawing_;
  CTesselContainerRef port_;
  std::vector<ASErrorCode> errors;
  std::string kinds;
  std::vector<CosObj> properties;
  std::vector<std::string> tags;
  std::function<void(IPMachine*, ASInt32)> onCall;
  std::function<ASInt32(ASInt32)> answer = [](ASInt32) { return 1; };
};

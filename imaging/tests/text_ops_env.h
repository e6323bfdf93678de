// Test environment of the text operators: a one-page document whose resources hold /F1
// (Helvetica, not embedded, with the widths of the Nimbus Sans metrics), /T3 (a Type 3 font of
// A, B and C) and two translucent graphics states, /K1 with text knockout and /K0 without; its
// content compiled, and a machine over it drawing into a recording port.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "cos/tests/cos_open_env.h"
#include "document/pd_doc.h"
#include "imaging/machine/ip_text_show_ops.h"
#include "imaging/resources/ie_gstate.h"
#include "imaging/tests/machine_env.h"
#include "postscript/port/doc_resources.h"
#include "support/notify/as_notify.h"

// Widths of codes 32 to 126 from NimbusSans-Regular.afm (fonts-urw-base35).
inline const char* const kHelveticaWidths =
    "278 278 355 556 556 889 667 222 333 333 389 584 278 333 278 278 556 556 556 556 556 556 556 "
    "556 556 556 278 278 584 584 584 556 1015 667 667 722 722 667 611 778 722 278 500 667 556 833 "
    "722 778 667 778 722 667 611 722 667 944 667 667 611 278 278 278 469 556 222 556 556 500 556 "
    "556 278 556 556 222 222 500 222 833 556 556 556 556 333 500 278 556 500 722 500 500 500 334 "
    "260 334 584";
inline std::string HelveticaDict() {
  return std::string(
             "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /FirstChar 32 "
             "/LastChar 126 /Widths [") +
         kHelveticaWidths + "] >>";
}

class TextOpsTest : public MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    ASSERT_EQ(RaisedBy([] { Notify_Init(); }), 0u);
  }
  void TearDown() override {
    machine_.reset();
    parser_ = SmartPointer<IPParser>();
    drawing_ = SmartPointer<DrawingContext>();
    port_ = CTesselContainerRef();
    if (doc_) {
      EXPECT_EQ(RaisedBy([&] { PDDocClose(doc_); }), 0u);
    }
    doc_ = nullptr;
    files_.clear();
    RaisedBy([] { Notify_Terminate(); });
    MachineTest::TearDown();
  }

  // The one-page document of the content as PDF text.
  static std::string PdfText(const std::string& content) {
    PdfWriter w;
    w.Object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    w.Object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    w.Object(3,
             "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources 5 0 R "
             "/Contents 4 0 R >>");
    w.Stream(4, "", content);
    w.Object(5,
             "<< /Font << /F1 6 0 R /T3 7 0 R >> /ExtGState << /K1 << /TK true /ca 0.5 >> "
             "/K0 << /TK false /ca 0.5 >> >> >>");
    w.Object(6, HelveticaDict());
    w.Object(7,
             "<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1000 1000] /FontMatrix [0.001 0 "
             "0 0.001 0 0] /CharProcs << /A 8 0 R /B 8 0 R /C 8 0 R >> /Encoding << "
             "/Differences [65 /A /B /C] >> /FirstChar 65 /LastChar 67 /Widths [500 500 500] "
             "/Resources << >> >>");
    w.Stream(8, "", "500 0 d0 0 0 500 500 re f");
    w.Finish();
    return w.text;
  }
  // The page's content compiled, and a machine over it positioned at its start.
  IPMachine* Make(const std::string& content, int32_t portType = 1) {
    machine_.reset();
    parser_ = SmartPointer<IPParser>();
    if (doc_) {
      EXPECT_EQ(RaisedBy([&] { PDDocClose(doc_); }), 0u);
    }
    doc_ = nullptr;
    events.clear();
    runs.clear();
    files_.push_back(CosTestFile(PdfText(content)));
    port_ = TestPort(portType);
    drawing_ = Drawing(port_);
    EXPECT_EQ(RaisedBy([&] {
                doc_ =
                    PDDocOpenFromASFile(ASFileClassesGetHandle(files_.back()), nullptr, nullptr, 1);
                CosDoc cos = PDDocGetCosDoc(doc_);
                parser_ = SmartPointer<IPParser>(new IPParser(cos, PDDocGetResourcesRec(doc_),
                                                              CosDocGetObjByFileNumber(cos, 4)));
                parser_->Run(true, false, nullptr, nullptr);
                machine_.reset(new IPMachine(parser_, drawing_, CosDocGetObjByFileNumber(cos, 3),
                                             CosNewNull(), {}, nullptr, 0, 0));
              }),
              0u);
    if (!machine_) return nullptr;
    machine_->current->execCursor = parser_->StartCursor();
    machine_->clientProc = &TextOpsTest::Client;
    machine_->secondClientProc = &TextOpsTest::TextRunClient;
    machine_->clientData = this;
    return machine_.get();
  }
  // Runs the whole content with the execution flags; what it raised.
  ASErrorCode Run(ASUns32 mode) {
    return RaisedBy([&] { machine_->Run(mode, 0); });
  }
  IEGStateRec& State() { return *machine_->gstate.get(); }
  std::string Calls() const { return Trace(port_); }

 public:
  // One operator-listener call: its kind, operand and the values d0 and d1 pass.
  struct Event {
    ASInt32 kind;
    ASUns32 operand;
    std::vector<ASFixed> values;
  };
  // One text-run listener call, with the text rendering matrix of that moment.
  struct RunEvent {
    IETextRunEvent event;
    std::string codes;
    ASRealMatrix matrix;
    ASRealPoint start;
    float charSpacing, wordSpacing, fontSize;
  };
 protected:
  static ASInt32 Client(IPMachine* m, ASInt32 kind, void* data) {
    auto* self = static_cast<TextOpsTest*>(data);
    Event e{kind, m->clientOperand, {}};
    if (m->clientValues) e.values.assign(m->clientValues, m->clientValues + (kind == 9 ? 6 : 2));
    self->events.push_back(e);
    return self->answer;
  }
  static ASInt32 TextRunClient(IPMachine* m, ASInt32, void* data) {
    auto* self = static_cast<TextOpsTest*>(data);
    const IETextRunEvent& e = *m->textRunEvent;
    const ASRealPoint start{IPReadAt<float>(e.record + 20), IPReadAt<float>(e.record + 24)};
    const IEGStateRec& g = *m->gstate.get();
    self->runs.push_back({e, std::string(reinterpret_cast<const char*>(e.codes), e.codeCount),
                          m->GetTextRenderingMatrix(), start, g.charSpacing, g.wordSpacing,
                          g.fontSize});
    return self->runAnswer;
  }

  PDDoc doc_ = nullptr;
  std::vector<ASFileClasses::File> files_;
  SmartPointer<IPParser> parser_;
  std::unique_ptr<IPMachine> machine_;
  SmartPointer<DrawingContext> drawing_;
  CTesselContainerRef port_;
  std::vector<Event> events;
  std::vector<RunEvent> runs;
  ASInt32 answer = 1;
  ASInt32 runAnswer = 1;
};

// Test environment of the painting operators: a machine over compiled content drawing into a
// recording port, with a client callback that runs a probe on every q of the content.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "imaging/resources/ie_gstate.h"
#include "imaging/tests/machine_env.h"

class PaintTest : public MachineTest {
 protected:
  void TearDown() override {
    machine_.reset();
    drawing_ = SmartPointer<DrawingContext>();
    port_ = CTesselContainerRef();
    MachineTest::TearDown();
  }
  // Builds the machine; the drawing context may be adjusted before the run.
  IPMachine* Make(const std::string& content, int32_t portType = 1,
                  const std::string& resources = "<< >>") {
    port_ = TestPort(portType);
    drawing_ = Drawing(port_);
    EXPECT_EQ(RaisedBy([&] {
                machine_.reset(new IPMachine(Parser(content), drawing_,
                                             Indirect({{"Resources", resources}}), CosNewNull(), {},
                                             nullptr, 0, 0));
              }),
              0u);
    machine_->clientProc = &PaintTest::Client;
    machine_->clientData = this;
    return machine_.get();
  }
  // A drawing context with areas and flags, replacing the default one.
  void SetDrawing(const ASRealRect& area, ASUns32 flag2, ASUns16 flagB, ASUns16 numberB) {
    ASSERT_EQ(RaisedBy([&] {
                drawing_ = SmartPointer<DrawingContext>(new DrawingContext(
                    port_, nullptr, &area, &area, 0, flag2, 0, flagB, 0.0f, numberB));
              }),
              0u);
    machine_->drawing = drawing_;
  }
  ASErrorCode Run() {
    IPRunInfo info{};
    return RaisedBy([&] { machine_->Execute(&info, nullptr, 0); });
  }
  // The run's failure, whether raised or handed to an error procedure that stops the run.
  ASErrorCode RunFailure() {
    errors.clear();
    machine_->errorProc = &PaintTest::Record;
    machine_->errorData = &errors;
    const ASErrorCode raised = Run();
    return raised ? raised : errors.empty() ? 0 : errors.front();
  }
  static ASInt16 Record(void* data, ASErrorCode code, const char*) {
    static_cast<std::vector<ASErrorCode>*>(data)->push_back(code);
    return 0;
  }
  // The port's calls after the run's set-up, from the first NewPath or GSave the content sent.
  std::string Calls() const { return Trace(port_); }

  static ASInt32 Client(IPMachine* m, ASInt32 kind, void* data) {
    auto* self = static_cast<PaintTest*>(data);
    self->kinds += std::to_string(kind) + ":" + std::to_string(m->clientOperand) + " ";
    if (kind == 6 && self->onSave) self->onSave(m);
    return self->answer;
  }

  std::unique_ptr<IPMachine> machine_;
  SmartPointer<DrawingContext> drawing_;
  CTesselContainerRef port_;
  std::function<void(IPMachine*)> onSave;
  std::string kinds;
  ASInt32 answer = 1;
  std::vector<ASErrorCode> errors;
};

// The text from the first occurrence of marker on; "" when absent.
inline std::string From(const std::string& text, const std::string& marker) {
  const size_t at = text.find(marker);
  return at == std::string::npos ? std::string() : text.substr(at);
}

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
    port_ = TestPort(portType, portFlags_);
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
  // Builds the machine over an owner whose Resources entry is the given object; the code its
  // construction raised.
  ASErrorCode MakeWith(const std::string& content, CosObj resources, CosObj owner = CosNewNull()) {
    port_ = TestPort(1);
    drawing_ = Drawing(port_);
    if (CosObjGetType(owner) == CosNull) owner = Indirect({});
    CosDictPutByString(owner, "Resources", resources);
    const ASErrorCode code = RaisedBy([&] {
      machine_.reset(
          new IPMachine(Parser(content), drawing_, owner, CosNewNull(), {}, nullptr, 0, 0));
    });
    if (machine_) {
      machine_->clientProc = &PaintTest::Client;
      machine_->clientData = this;
    }
    return code;
  }
  // Resources whose ColorSpace dictionary holds the entries.
  CosObj ColorSpaces(const std::vector<std::pair<const char*, CosObj>>& entries) {
    const CosObj spaces = CosNewDict(doc1_, 0);
    for (const auto& [key, value] : entries) CosDictPutByString(spaces, key, value);
    const CosObj resources = CosNewDict(doc1_, 0);
    CosDictPutByString(resources, "ColorSpace", spaces);
    return resources;
  }
  // The built-in engine profile's bytes of a description.
  static std::string ProfileBytes(const char* description) {
    HuekoProfileRef profile = 0;
    EXPECT_EQ(HuekoProc<Hueko_ProfileFromDescriptionProc2>(kHuekoProfileFromDescription)(
                  &profile, description),
              0);
    uint32_t size = 0;
    HuekoProc<Hueko_ProfileSizeProc2>(kHuekoProfileSize)(profile, &size);
    std::string bytes(size, '\0');
    HuekoProc<Hueko_ProfileDataProc2>(kHuekoProfileData)(profile, bytes.data(), &size);
    HuekoProc<Hueko_UnReferenceProfileProc2>(kHuekoUnReferenceProfile)(profile);
    return bytes;
  }
  // [/ICCBased stream] over the built-in profile of a description.
  CosObj ICCBasedOf(const char* description, int components) {
    const CosObj array = Parse("[/ICCBased]");
    CosArrayPut(
        array, 1,
        StreamObj("<< /N " + std::to_string(components) + " >>", ProfileBytes(description)));
    return array;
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
  int32_t portFlags_ = kGrafonPortRecording;  // the next Make's port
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

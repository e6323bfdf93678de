// The fakes of the XObject tests: the image painter, which the program puts in the content
// machine's table, and the optional-content scope calls, which the test binary links in place of
// the real ones (the linker's wrap option names them).
#include <gtest/gtest.h>

#include "imaging/ip_image_procs.h"
#include "imaging/tests/xobject_env.h"
#include "optional-content/pd_oc_context.h"
#include "support/core/as_errors.h"

OCFake& TheOCFake() {
  static OCFake fake;
  return fake;
}

ImagePainterFake& TheImagePainter() {
  static ImagePainterFake fake;
  return fake;
}

namespace {

// The image model's painter of image XObjects, for the whole program.
void FakePaintImageXObject(IPMachine* machine, const IPXObjectRecord&) {
  ImagePainterFake& fake = TheImagePainter();
  const char* trace = machine->drawing ? GrafonTestPortTrace(machine->drawing->port.Get()) : "";
  fake.calls.push_back(std::string(trace ? trace : "").size());
  if (fake.raise) ASRaise(fake.raise);
}

class FakePainterEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    static IPImageProcs procs;
    procs = IPImages();
    procs.paintImageXObject = &FakePaintImageXObject;
    IPSetImageProcs(&procs);
  }
};
::testing::Environment* const gFakePainter =
    ::testing::AddGlobalTestEnvironment(new FakePainterEnvironment);

}  // namespace

// The mangled names of PDOCContextPush(PDOCContext, void*) and PDOCContextPop(PDOCContext).
extern "C" void __real__Z15PDOCContextPushP14_t_PDOCContextPv(PDOCContext context, void* m);
extern "C" void __real__Z14PDOCContextPopP14_t_PDOCContext(PDOCContext context);

extern "C" void __wrap__Z15PDOCContextPushP14_t_PDOCContextPv(PDOCContext context, void* m) {
  __real__Z15PDOCContextPushP14_t_PDOCContextPv(context, m);
  OCFake& fake = TheOCFake();
  if (!fake.on || !context) return;
  std::vector<ASUns16>& stack = fake.scopes[context];
  const ASUns16 outer = stack.empty() ? 1 : stack.back();
  const bool hides = m && CosObjEqual(*static_cast<CosObj*>(m), fake.hidden);
  stack.push_back(hides ? 0 : outer);
  context->currentDraw = stack.back();
  fake.depths += std::to_string(PDOCContextGetStamp(context)) + " ";
  fake.memberships += m ? "m" : "-";
}

extern "C" void __wrap__Z14PDOCContextPopP14_t_PDOCContext(PDOCContext context) {
  __real__Z14PDOCContextPopP14_t_PDOCContext(context);
  OCFake& fake = TheOCFake();
  if (!fake.on || !context) return;
  std::vector<ASUns16>& stack = fake.scopes[context];
  if (!stack.empty()) stack.pop_back();
  context->currentDraw = stack.empty() ? 1 : stack.back();
  if (stack.empty()) fake.scopes.erase(context);
  fake.depths += std::to_string(PDOCContextGetStamp(context)) + " ";
}

// Device bounds of text runs and inline images. Runs are measured once into the run record, widened
// for the stroking render modes, gathered into the open text object's record (in the space of the
// context's text object matrix) and, when the run collects them, into the machine's marking bounds.
#include <cmath>
#include <cstring>

#include "imaging/ip_machine.h"
#include "imaging/machine/ip_text_show_ops.h"
#include "imaging/resources/ie_gstate.h"
#include "imaging/text/ie_text_layout.h"
#include "imaging/text/ie_text_metrics.h"

namespace {

bool Strokes(ASInt32 mode) { return (IETextRenderBits(mode) & kIETextStroke) != 0; }

}  // namespace

ASRealRect IPMachine::ComputeTextBounds(ASInt32 recordOffset, ASUns16 isArray) {
  ASUns8* record = IEObjArrayData(this, static_cast<ASUns32>(recordOffset));
  ASRealRect box;
  if (IPReadAt<float>(record + 16) != kIETextUnmeasured) {
    std::memcpy(&box, record, sizeof box);
    return box;
  }
  box = MeasureTextRecord(recordOffset, isArray);
  ASRealRectRoundOut(&box, &box);
  const IEGStateRec& g = *gstate.get();
  if (Strokes(g.textRenderMode)) {
    const float w = g.lineWidth > 0 ? g.lineWidth : 1.0f;
    const ASRealPoint width{w, w};
    ASRealPoint device;
    ASRealMatrixTransformDelta(&device, &g.ctm, &width);
    ASRealRectOutset(&box, std::fabs(device.h), std::fabs(device.v));
  }
  std::memcpy(record, &box, sizeof box);
  if (g.textObjectDepth > 0) {
    if (ASUns8* object = IPMachineTextObjectRecord(this)) {
      ASRealRect local;
      ASRealMatrixInvTransformRect(&local, &box, &current->baseMatrix);
      ASRealRectNormalize(&local, &local);
      ASRealRect held;
      std::memcpy(&held, object, sizeof held);
      ASRealRectUnion(&held, &held, &local);
      std::memcpy(object, &held, sizeof held);
    }
  }
  if (current->flags & kIPExecCollectXObjectBounds) AccumulateMarkBounds(box);
  return box;
}


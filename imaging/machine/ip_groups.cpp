// The end of a marked-content sequence and the end of content: optional-content scopes popped,
// metadata groups ended on the port, the state stack restored and the page group closed.
#include "imaging/machine/ip_groups.h"

#include "imaging/grafon_port_ref.h"
#include "imaging/ip_grafon_wrappers.h"
#include "imaging/ip_machine.h"
#include "imaging/machine/ip_drawing_context.h"
#include "imaging/resources/ie_gstate.h"
#include "optional-content/pd_oc_context.h"

namespace {

constexpr ASInt32 kIPClientEndMarkedContent = 12;

bool MarkedContentGroupsOn(const IPMachine& m) { return m.groupFlags[0] || m.groupFlags[1]; }

void EndMetadataGroup(const IPMachine& m) {
  BeginEndGroupInfo info(m.drawing ? m.drawing->port : CTesselContainerRef());
  info.EndGroup();
}

}  // namespace

void IPMachine::EndMarkedContent() {
  if (current && current->ignoreMarkedContent) return;
  if (ocContext) PDOCContextPop(ocContext);
  if (OCVisible() && clientProc) CallClient(kIPClientEndMarkedContent, 0);
  if (MarkedContentGroupsOn(*this)) EndMetadataGroup(*this);
  actualText = nullptr;
}

void IPMachine::FinishContent() {
  CGrafonPortRef port;
  if (drawing && !drawing->port.Empty()) port = CGrafonPortRef(drawing->port.Get());
  while (gstack && gstack->Count() > 1) {
    gstack->Pop();
    if (current && (current->flags & kIPExecDraw)) PortGRestore(port);
  }
  if (pageGroupOpen) {
    GrafonPortEndTransparencyGroup(port);
    pageGroupOpen = 0;
  }
  SmartPointer<IEGStateRec> fresh(new IEGStateRec());
  gstack = SmartPointer<IEGStackRec>(new IEGStackRec(fresh));
  gstate = gstack->Top();
  EndColorEngine();
  // The page group and the document group that the run opened.
  if (MarkedContentGroupsOn(*this)) {
    EndMetadataGroup(*this);
    EndMetadataGroup(*this);
  }
}

// The end of a marked-content sequence and the end of content: optional-content scopes popped,
// metadata groups ended on the port, the state stack restored and the page group closed.
#include "imaging/machine/ip_groups.h"

#include "frame/core/core_globals.h"
#include "frame/grafon/grafon_port_ref.h"
#include "imaging/content/ip_parser.h"
#include "imaging/ip_grafon_wrappers.h"
#include "imaging/ip_machine.h"
#include "imaging/machine/ip_drawing_context.h"
#include "imaging/resources/ie_colorspace.h"
#include "imaging/resources/ie_gstate.h"
#include "optional-content/pd_oc_context.h"

namespace {

// Brackets the content of a page on the port. StartPageGroup reads the page's Group dictionary
// through IPReadGroupAttributes, begins a transparency group when the page needs one and records
// that in pageGroupOpen. EndMarkedContent closes one marked-content sequence at a time.
// FinishContent undoes the saves still open, ends the page group if the flag is set, and leaves
// the machine with a new stack holding one new state.
constexpr ASInt32 kIPClientEndMarkedContent = 12;

bool MarkedContentGroupsOn(const IPMachine& m) { return m.groupFlags[0] || m.groupFlags[1]; }

void EndMetadataGroup(const IPMachine& m) {
  BeginEndGroupInfo info(m.drawing ? m.drawing->port : CTesselContainerRef());
  info.EndGroup();
}

}  // namespace

IPGroupAttributes IPReadGroupAttributes(CosObj group) {
  // Anything but a dictionary returns the defaults, so StartPageGroup can pass a null object for a
  // page without a group.
  IPGroupAttributes read;
  if (CosObjGetType(group) != CosDict) return read;
  const CosObj kind = CosDictGetByString(group, "S");
  if (CosObjGetType(kind) == CosName && CosNameValue(kind) == ASAtomFromString("Transparency")) {
    auto flag = [&](const char* key) {
      const CosObj value = CosDictGetByString(group, key);
      return CosObjGetType(value) == CosBoolean && CosBooleanValue(value);
    };
    read.isolated = flag("I");
    read.knockout = flag("K");
  }
  // CS is read whatever S says. hasSpace can be true while space stays empty, when CS gives no
  // colour space; StartPageGroup then does not fall back to the thread's blending space.
  const CosObj cs = CosDictGetByString(group, "CS");
  if (!CosObjIsNull(cs)) {
    read.hasSpace = true;
    const Resource<ColorSpace> made = IEColorSpaceOf(cs);
    if (const ColorSpace* c = ColorSpace::Of(made)) read.space = c->grafonSpace;
  }
  return read;
}

void IPMachine::StartPageGroup() {
  if (!drawing || drawing->port.Empty() || !drawing->port.Procs() || !pageGroupWanted) return;
  const CGrafonPortRef port(drawing->port.Get());
  const int32_t type = TesselSlot<GrafonPortGetPortTypeProc>(
      port.PortProcs(), GrafonPortMethod::GetPortType)(port.Get());
  if (type == 0 && printMode) return;
  IPParser* parser = current ? current->parser : nullptr;
  // The mask has 1 for the transparency check and 2 for print mode, so both together ask with 3.
  if (!parser || !parser->UsesTransparency((transparencyCheck ? 1u : 0u) | (printMode ? 2u : 0u)))
    return;
  const CosObj page = parser->BaseObject();
  const CosType pageType = CosObjGetType(page);
  const CosObj group = pageType == CosDict || pageType == CosStream
                           ? CosDictGetByString(page, "Group")
                           : CosNewNull();
  const IPGroupAttributes read = IPReadGroupAttributes(group);
  bool isolated = read.isolated;
  const bool knockout = read.knockout;
  CTesselContainerRef space = read.space;
  if (!read.hasSpace)
    if (CoreThreadGlobals* globals = CoreGetThreadGlobals()) space = globals->blendingColorSpace;
  isolated = isolated || pageGroupIsolated;
  // Content bounds with x0 greater than x1 hold no area; the drawing's second area then gives the
  // group its box.
  const ASRealRect& box =
      contentBounds.x0 <= contentBounds.x1 ? contentBounds : drawing->secondArea;
  const float bounds[4] = {box.x0, box.y0, box.x1, box.y1};
  GrafonPortStartTransparencyGroup(port, bounds, space, isolated, knockout);
  pageGroupOpen = 1;
}

void IPMachine::EndMarkedContent() {
  if (current && current->ignoreMarkedContent) return;
  // The pop comes before the visibility test, so the client call depends on the scope around the
  // sequence, not on the one just ended.
  OCPop();
  if (OCVisible() && clientProc) CallClient(kIPClientEndMarkedContent, 0);
  if (MarkedContentGroupsOn(*this)) EndMetadataGroup(*this);
  actualText = nullptr;
}

void IPMachine::FinishContent() {
  CGrafonPortRef port;
  if (drawing && !drawing->port.Empty()) port = CGrafonPortRef(drawing->port.Get());
  // Saves left open are restored on the port before the page group ends, which keeps the two
  // nested. A count of 3 means two pops; the bottom record stays.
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
  // The old top belonged to the stack just replaced, so gstate has to be taken again from the new
  // one.
  gstate = gstack->Top();
  EndColorEngine();
  // The page group and the document group that the run opened.
  if (MarkedContentGroupsOn(*this)) {
    EndMetadataGroup(*this);
    EndMetadataGroup(*this);
  }
}

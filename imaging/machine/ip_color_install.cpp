// Installing a state colour into the port just before something is painted: black-only mode,
// overprint, the override colours and the lazy send of a colour already in the port.
#include "imaging/ip_grafon_wrappers.h"
#include "imaging/ip_machine.h"
#include "imaging/machine/ip_drawing_context.h"
#include "imaging/machine/ip_machine_private.h"
#include "imaging/resources/ie_colorspace.h"
#include "imaging/resources/ie_gstate.h"

using ip_machine::CallPort;
using ip_machine::Drop;
using ip_machine::PortOf;

namespace {

constexpr ASUns32 kIPBlackOnly = 0x2;

CTesselContainerRef ConstantServer(ASInt32 family, const float* values) {
  CTesselContainerRef space;
  space.InitNewGrafonBaseColorSpace(family, false, false, false, false, false);
  CTesselContainerRef server;
  server.InitNewGrafonConstantServer(space, values);
  return server;
}

}  // namespace

void IPMachine::InstallColor(IEColorRec* color, const float* overrideRGB, ASBool onBlack,
                             ASBool install, ASBool) {
  IEGStateRec& g = *gstate.get();
  const CGrafonPortRef port = drawing ? PortOf(drawing->port) : CGrafonPortRef();
  if (drawing && (drawing->flag2 & kIPBlackOnly)) {
    Drop(CallPort<GrafonPortIntProc>(port, GrafonPortMethod::SetOverPrint, 0));
    if (install) {
      const float black = 0;
      PortSetColorServer(port, ConstantServer(kIEFamilyGray, &black), nullptr, false);
      g.colorInPort = nullptr;
    }
    GrafonPortSetAlpha(port, color->alpha, g.alphaIsShape != 0);
    return;
  }
  ASInt32 portType = -1;
  if (!port.Empty() && port.PortProcs())
    portType = TesselSlot<GrafonPortGetPortTypeProc>(port.PortProcs(), GrafonPortMethod::GetPortType)(
        port.Get());
  const bool monochromePort = monochrome && (portType == 0 || portType == 3 || portType == 0x40000000);
  if (PrintMode() || monochromePort) Drop(CallPort<GrafonPortIntProc>(port, GrafonPortMethod::SetOverPrint, color->overprint));
  if (install) {
    ColorSpace* cs = ColorSpace::Of(color->colorSpace);
    bool replace = false;
    if (overrideRGB && !PrintMode() && cs && drawing) {
      if (drawing->overrideValues[0]) replace = true;
      else replace = onBlack ? cs->IsBlackColor(color->components) : cs->IsWhiteColor(color->components);
    }
    if (replace) {
      if (!g.colorIgnored) PortSetColorServer(port, ConstantServer(kIEFamilyRGB, overrideRGB), nullptr, false);
      g.colorInPort = nullptr;
    } else if ((g.colorInPort != color || g.colorStale) && cs) {
      cs->SetAsCurrentColorSpace(color, this);
      g.colorInPort = color;
      g.colorStale = 0;
    }
  }
  GrafonPortSetAlpha(port, color->alpha, g.alphaIsShape != 0);
}

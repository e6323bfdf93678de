// PostScript XObjects: passed through to the library's own print port, and only there.
#include "frame/grafon/grafon_tables.h"
#include "imaging/ie_resource.h"
#include "imaging/ip_grafon_wrappers.h"
#include "imaging/ip_machine.h"
#include "imaging/machine/ip_drawing_context.h"
#include "imaging/machine/ip_machine_private.h"

namespace {
constexpr ASInt32 kPrintPortType = 1;
}

void IPMachineDoPSXObject(IPMachine* machine, CosObj xobject) {
  // Obtained ahead of the drawing tests and held until the print port's call has returned.
  Resource<PS> ps(xobject, machine);
  if (!machine->current || !(machine->current->flags & kIPExecDraw) || !machine->PrintMode() ||
      !machine->drawing || machine->drawing->port.Empty())
    return;
  // The port and its procedure table must be known to exist before the type slot is looked up, and
  // the || chain keeps that order. A port of another type ignores the object without an error.
  const CGrafonPortRef port = ip_machine::PortOf(machine->drawing->port);
  if (port.Empty() || !port.PortProcs() ||
      TesselSlot<GrafonPortGetPortTypeProc>(
          port.PortProcs(), GrafonPortMethod::GetPortType)(port.Get()) != kPrintPortType)
    return;
  PDPSPrintPortRef print;
  print.Init(machine->drawing->port);
  print.DoPSXObject(ps.get());
}

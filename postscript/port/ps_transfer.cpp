// Transfer functions: one procedure when all four components share it, else four for
// setcolortransfer; with host plates each process plate gets its component's function.  The
// functions in force are kept in the print graphics state, so setting them again writes nothing.
#include "postscript/port/ps_transfer.h"

#include "postscript/port/ps_emit_routines.h"
#include "postscript/port/ps_function.h"
#include "postscript/port/ps_print_port.h"

void PSWriteTransferFunction(const CTesselContainerRef& function, bool inProcedure,
                             PDPSPrintPortImpl* port) {
  if (function.Empty()) {
    port->printf(port->stream, "{} ");
    return;
  }
  WriteFunction(function, kPSFunctionTransfer, inProcedure, 0, port);
}

// Compares the four functions with those in the graphics state, records them if any differs, then
// writes them either plate by plate or to the port's single stream.
TesselErr PDPSPrintPortImpl::SetTransfer(const CTesselContainerRef& f0,
                                         const CTesselContainerRef& f1,
                                         const CTesselContainerRef& f2,
                                         const CTesselContainerRef& f3) {
  Keep([&] {
    PrintGStateRec& g = *gstate.get();
    // Returning before the record is touched means functions skipped here are not remembered as in
    // force.
    if (g.Unknown() || !Params().emitTransfer) return;
    const CTesselContainerRef* given[4] = {&f0, &f1, &f2, &f3};
    bool same = true;
    for (int32_t i = 0; i < 4 && same; ++i) same = PSFunctionsEqual(*given[i], g.transfer[i]);
    if (same) return;
    for (int32_t i = 0; i < 4; ++i) g.transfer[i] = *given[i];
    // Glyph procedures, for example, are written with pageLevel 0, so a function set there is
    // written for use inside a procedure.
    const bool inProcedure = !g.pageLevel;
    if (plates) {
      // PSWriteTransferFunction writes to the port's current stream, so the loop has to redirect
      // that member for each plate.
      const PSStreamSwitch back(this);
      for (int32_t p = 0; p < plates->count; ++p) {
        const PSPlateEntry& plate = plates->entries[p];
        const auto index = static_cast<int8_t>(plate.kind);
        // The kind doubles as the index into given: kind 2 takes f2, while a plate outside 0 to 3
        // gets no function.
        if (index < 0 || index > 3 || !plate.stream) continue;
        stream = plate.stream;
        PSWriteTransferFunction(*given[index], inProcedure, this);
        printf(stream, "settransfer\n");
      }
      return;
    }
    const bool eps = Params().eps != 0;
    if (PSFunctionsEqual(f1, f0) && PSFunctionsEqual(f2, f0) && PSFunctionsEqual(f3, f0)) {
      PSWriteTransferFunction(f0, inProcedure, this);
      printf(stream, eps ? "concatandsettransfer\n" : "settransfer\n");
      return;
    }
    // setcolortransfer expects red, green, blue and gray in that order, so f3 must be pushed last.
    for (const CTesselContainerRef* f : given) PSWriteTransferFunction(*f, inProcedure, this);
    printf(stream, eps ? "concatandsetcolortransfer\n" : "setcolortransfer\n");
  });
  return nullptr;
}

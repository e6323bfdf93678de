// A print port writing into a counting stream, for the fuzz targets that drive the port and its
// writers: the start they share, and a port made from a setup byte and released at scope end.
#pragma once

#include <cstdint>

#include "fuzz/doc_harness.h"
#include "fuzz/graphics_harness.h"
#include "postscript/port/ps_port_interfaces.h"
#include "postscript/port/ps_print_port.h"
#include "support/streams/as_stm_count.h"

// The object layer, the graphics manager and the port's interfaces.
inline void FuzzStartPrintPort() {
  FuzzCheck(FuzzStartDocumentLayer(), "the object layer and the core record start");
  FuzzCheck(FuzzStartGraphicsManager(), "the binder and the graphics manager start");
  FuzzCheck(PSPortInterfacesRegister() == 1, "the print port's interfaces are served");
}

// The setup byte's low bits choose the level (1 to 3) and binary output; callers set further
// parameters before Open. Releasing the port also drops the error it left pending.
class FuzzPrintPort {
 public:
  explicit FuzzPrintPort(uint8_t setup) {
    params.size = sizeof params;
    params.psLevel = 1 + setup % 3;
    params.allowBinary = (setup >> 2) & 1;
    client.size = sizeof client;
    client.params = &params;
  }
  FuzzPrintPort(const FuzzPrintPort&) = delete;
  FuzzPrintPort& operator=(const FuzzPrintPort&) = delete;
  ~FuzzPrintPort() {
    if (container)
      reinterpret_cast<TesselReleaseContainerProc>(TesselGetProcAddress(
          "TesselContainerInterface", "Release", "TesselReleaseContainerProc"))(container);
    if (counter) ASStmClose(counter);
    TesselErrorRelease(TesselTakePendingError());
  }

  PDPSPrintPortImpl* Open() {
    auto make = reinterpret_cast<PSNewPrintPortProc>(
        TesselGetProcAddress(kPSNewPrintPortInterface, "NewPDPSPrintPort", "NewPDPSPrintPortProc"));
    FuzzCheck(make != nullptr, "the port maker is served");
    container = make(nullptr, &client, nullptr);
    FuzzCheck(container != nullptr, "a port is made");
    port = PSPortOfContainer(container);
    FuzzCheck(port != nullptr, "the container holds the port");
    counter = ASStmOpenCount();
    port->stream = counter;
    return port;
  }

  PDPrintParams params{};
  PDPrintClient client{};
  TesselContainer container = nullptr;
  PDPSPrintPortImpl* port = nullptr;
  ASStm counter = nullptr;
};

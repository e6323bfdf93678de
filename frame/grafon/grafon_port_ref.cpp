// Port records: GState and raster ports checked by their own members.
#include "frame/grafon/grafon_port_ref.h"

// Fills a port record step by step and empties it whenever a table or a type check fails.
// InitRasterPort builds on InitGStatePort, and RasterPortGetImage needs the extra table that
// InitRasterPort binds.
void CGrafonPortRef::Release() {
  port_.Release();
  gstate_ = nullptr;
  extra_ = nullptr;
}

void CGrafonPortRef::InitGStatePort(const CTesselContainerRef& port) {
  Release();
  port_ = port;
  // Releases port_ itself when no GState-port table can be bound, which the next line tests.
  port_.InitFromDictVTab(gstate_);
  if (port_.Empty()) return Release();
  auto isGState = TesselSlot<GrafonIsProc>(gstate_, GrafonGStatePortMethod::IsGStatePort);
  if (!isGState(port_.Get())) Release();
}

void CGrafonPortRef::InitRasterPort(const CTesselContainerRef& port) {
  InitGStatePort(port);
  if (Empty()) return;
  extra_ = GetGrafonRasterPortProcs();
  if (!extra_ || !TesselSlot<GrafonIsProc>(extra_, GrafonRasterPortSlot::IsRasterPort)(port_.Get()))
    Release();
}

CTesselContainerRef& CGrafonPortRef::RasterPortGetImage(CTesselContainerRef& out, int32_t v1,
                                                        int32_t v2,
                                                        CTesselContainerRef* second) const {
  // Outputs are emptied first, so an early return or an error cannot leave an old image behind.
  out.Release();
  if (second) second->Release();
  if (Empty() || !extra_) return out;
  TesselContainer image = nullptr;
  TesselContainer other = nullptr;
  if (TesselErr error = TesselSlot<GrafonRasterPortGetImageProc>(
          extra_, GrafonRasterPortSlot::GetImage)(port_.Get(), &image, v1, v2, &other))
    TesselErrorNote(error);
  out.Attach(image, true);
  // Adopts the second output when the caller did not ask for it, so its reference is still dropped
  // on return.
  CTesselContainerRef unwanted;
  (second ? *second : unwanted).Attach(other, true);
  return out;
}

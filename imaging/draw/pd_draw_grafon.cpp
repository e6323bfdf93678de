// The drawing front end's small calls into the graphics manager: composite ports, a port's
// pending error, the options query, rectangles, a holder's flag call and plate lists.
#include "frame/grafon/grafon_creators.h"
#include "frame/grafon/grafon_port_ref.h"
#include "imaging/draw/pd_draw_services.h"
#include "platform/grafon/grafon.h"
#include "platform/grafon/grafon_ports.h"

namespace {

using HolderFlagProc = TesselErr (*)(TesselContainer object, uint8_t flag);

// Zero means success, so a procedure's result can be passed straight in, and only a real error is
// recorded.
void Note(TesselErr error) {
  if (error) TesselErrorNote(error);
}

}  // namespace

// The composite is made before Release, so the port and image passed in may still depend on what
// this holder has. If creation fails, the old port is already gone.
void CGrafonPortRef::InitNewCompositePort(TesselContainer port, TesselContainer image, bool erase) {
  CTesselContainerRef made;
  made.Attach(GrafonNewCompositePort(port, image), true);
  Release();
  if (made.Empty()) return;
  InitRasterPort(made);
  // Erasing needs the raster procedure table. Without it the port is kept and its pixels are left
  // as created.
  if (erase && !Empty() && ExtraProcs())
    Note(TesselSlot<GrafonRasterPortEraseProc>(ExtraProcs(), GrafonRasterPortSlot::Erase)(Get()));
}

// No port, or a port without procedures, gives an empty error, so HasError answers false for it.
Tessel_NT_MT::CTesselError CGrafonPortRef::GetError() const {
  if (Empty() || !PortProcs()) return Tessel_NT_MT::CTesselError();
  return Tessel_NT_MT::CTesselError(TesselSlot<GrafonPortGetTesselErrorProc>(
      PortProcs(), GrafonPortMethod::GetTesselError)(Get()));
}

bool CGrafonPortRef::HasError() const { return !GetError().Empty(); }

int32_t GrafonPortOptionsQuery(const CGrafonPortRef& port) {
  if (port.Empty() || !port.PortProcs()) return 0;
  return static_cast<int32_t>(TesselSlot<GrafonPortOptionsProc>(
      port.PortProcs(), GrafonPortMethod::PortOptions)(port.Get(), 0, 0));
}

void GrafonPortRect(const CGrafonPortRef& port, float x0, float y0, float x1, float y1) {
  if (port.Empty() || !port.PortProcs()) return;
  Note(TesselSlot<GrafonPortRectProc>(port.PortProcs(), GrafonPortMethod::Rect)(port.Get(), x0, y0,
                                                                                x1, y1));
}

// Slot 2 is called by index with an unchecked cast, so the holder's table must have a procedure of
// HolderFlagProc's signature there.
void GrafonHolderCallFlag(const CTesselContainerRef& holder, ASUns8 flag) {
  if (holder.Empty() || !holder.Procs()) return;
  Note(TesselSlot<HolderFlagProc>(holder.Procs(), 2)(holder.Get(), flag));
}

// All 32 plates are copied whatever the count says, so entries past it travel too.
void GrafonPlateListCopy(GrafonPlateList& to, const GrafonPlateList& from) {
  to.count = from.count;
  for (int i = 0; i < 32; ++i) to.plates[i] = from.plates[i];
}

// Port calls shared by the machine's run cycle and run slices.
#pragma once

#include "frame/binder/tessel_error.h"
#include "frame/grafon/grafon_port_ref.h"

namespace ip_machine {

// A port procedure by slot; nothing (null) on an empty record.
template <class Proc, class... Args>
TesselErr CallPort(const CGrafonPortRef& port, uint32_t slot, Args... args) {
  if (port.Empty() || !port.PortProcs()) return nullptr;
  return TesselSlot<Proc>(port.PortProcs(), slot)(port.Get(), args...);
}
// Keeps the error as the thread's pending binder error.
inline void Note(TesselErr error) {
  if (error) TesselErrorNote(error);
}
inline void Drop(TesselErr error) {
  if (error) TesselErrorRelease(error);
}
// The port record of a held port; empty for an empty holder.
inline CGrafonPortRef PortOf(const CTesselContainerRef& holder) {
  CGrafonPortRef port;
  if (!holder.Empty()) port = CGrafonPortRef(holder.Get());
  return port;
}

}  // namespace ip_machine

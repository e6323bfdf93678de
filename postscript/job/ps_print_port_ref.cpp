// The job's print port holder over the served print-port interface, and its one-line calls.
#include "postscript/job/ps_print_port_ref.h"

#include "frame/binder/pos_interfaces.h"
#include "frame/binder/tessel_binding.h"
#include "frame/binder/tessel_error.h"

namespace {

// Creates the job's print port and calls procedures of its table by slot number. PSNewPrintPortRef
// fills the holder, and each PSPortCall function fetches its slot through this lookup, which gives
// null for an empty holder or a slot number out of range, so the call is skipped. The type named
// as Proc must match the slot's real signature, as nothing here checks it.
template <class Proc>
Proc PortSlot(const PSPrintPortRef& port, uint32_t slot) {
  if (port.port.Empty() || !port.procs || slot >= PDPSPrintPortSlot::kCount) return nullptr;
  return TesselSlot<Proc>(port.procs, slot);
}

}  // namespace

PSPrintPortRef PSNewPrintPortRef(CPDResTree* resTree, PDPrintClient* client,
                                 PDPrintController controller) {
  PSPrintPortRef ref;
  TesselProcs procs = GetNewPDPSPrintPortProcs();
  if (!procs) return ref;
  auto create = TesselSlot<NewPDPSPrintPortProc>(procs, PDPSPrintPortSlot::NewPDPSPrintPort);
  if (!create) return ref;
  ref.port.Attach(create(resTree, client, controller), true);
  // The table is stored only with a port present; each earlier failure returns an empty holder, on
  // which later calls do nothing.
  if (!ref.port.Empty()) ref.procs = procs;
  return ref;
}

void PSPortCallFloats(const PSPrintPortRef& port, uint32_t slot, float a, float b) {
  if (auto proc = PortSlot<void (*)(TesselContainer, float, float)>(port, slot))
    proc(port.port.Get(), a, b);
}

void PSPortCallDoubles(const PSPrintPortRef& port, uint32_t slot, double a, double b) {
  if (auto proc = PortSlot<void (*)(TesselContainer, double, double)>(port, slot))
    proc(port.port.Get(), a, b);
}

void PSPortCallByte(const PSPrintPortRef& port, uint32_t slot, ASUns8 flag) {
  if (auto proc = PortSlot<void (*)(TesselContainer, ASUns8)>(port, slot))
    proc(port.port.Get(), flag);
}

void PSPortCallInt(const PSPrintPortRef& port, uint32_t slot, ASInt32 value) {
  if (auto proc = PortSlot<void (*)(TesselContainer, ASInt32)>(port, slot))
    proc(port.port.Get(), value);
}

void PSPortCallNoteError(const PSPrintPortRef& port, uint32_t slot) {
  if (auto proc = PortSlot<TesselErr (*)(TesselContainer)>(port, slot)) {
    // A zero result is not noted, so success leaves the thread's pending error alone.
    if (TesselErr error = proc(port.port.Get())) TesselErrorNote(error);
  }
}

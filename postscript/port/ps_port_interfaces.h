// The two interfaces served to the binder by name: "NewPDPSPrintPortInterface", which makes print
// ports and gives the PostScript-only extensions, and "PDPSPrintPortInterface", the port
// procedures the graphics manager draws through. Every procedure takes the port's container
// first, finds the port in it and calls one slot.
#pragma once

#include <cstdint>

#include "frame/binder/tessel_binding.h"
#include "platform/grafon/grafon_ports.h"
#include "support/streams/as_stm_record.h"

struct CPDResTree;
class PDPSPrintPortImpl;
struct IPMachine;
struct PDPrintClient;
class _t_PDPrintController;

inline constexpr char kPSNewPrintPortInterface[] = "NewPDPSPrintPortInterface";
inline constexpr char kPSPrintPortInterface[] = "PDPSPrintPortInterface";
inline constexpr char kPSPrintPortClass[] = "PDPSPrintPortImpl";
constexpr uint32_t kPSNewPrintPortEntries = 10;
constexpr uint32_t kPSPrintPortEntries = 96;

// The served tables as data: (member, procedure type, procedure) in table order.
const TesselServedProc* PSNewPrintPortTable();
const TesselServedProc* PSPrintPortTable();

// Registers both tables, entry by entry; 0 at the first entry the binder refuses, else 1.
int32_t PSPortInterfacesRegister();
void PSPortInterfacesUnregister();

// A new container holding a new port, handed to the caller; null when none could be made.
TesselContainer NewPDPSPrintPort(CPDResTree* resTree, PDPrintClient* job,
                                 _t_PDPrintController* controller);
// 1 when the container holds a print port.
int32_t IsPDPSPrintPort(TesselContainer container);
// The port in a container, or null (a binder error is noted).
PDPSPrintPortImpl* PSPortOfContainer(TesselContainer container);
// The job's port in the container its controller holds, given the job's output stream and the
// content machine that plays the page; null when the container holds no port.
PDPSPrintPortImpl* PSGetPrintPort(TesselContainer container, ASStm stream, IPMachine* machine);
// The controller's port (borrowed), made through the served "NewPDPSPrintPort" on first use and
// kept in the controller's holder; its stream and machine become the controller's. Null when
// the controller cannot be reached or no port can be made.
PDPSPrintPortImpl* PSGetPrintPort(_t_PDPrintController* controller);

// Procedure types of the served members that the graphics manager's port header leaves out.
using PSNewPrintPortProc = TesselContainer (*)(CPDResTree* resTree, PDPrintClient* job,
                                               _t_PDPrintController* controller);
using PSPortIntQueryProc = int32_t (*)(TesselContainer port);
using PSPortVoidProc = void (*)(TesselContainer port);
using PSPortSetRealErrorProc = void (*)(TesselContainer port, int32_t code);
using PSPortFloatQueryProc = float (*)(TesselContainer port);
using PSPortObjectQueryProc = int32_t (*)(TesselContainer port, TesselContainer object);
using PSPortObjectOutProc = TesselErr (*)(TesselContainer port, TesselContainer* out);
using PSPortAtomProc = TesselErr (*)(TesselContainer port, TesselAtom name);
using PSPortSpotPlateProc = TesselErr (*)(TesselContainer port, TesselAtom name,
                                          TesselContainer colorSpace);
using PSPortImageProc = TesselErr (*)(TesselContainer port, TesselContainer image,
                                      const float* matrix, intptr_t options);
using PSPortWordProc = TesselErr (*)(TesselContainer port, intptr_t value);
using PSPortTwoWordProc = TesselErr (*)(TesselContainer port, intptr_t value1, intptr_t value2);

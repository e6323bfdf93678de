// What the print port reaches through its job's controller: the job's colour-space id cache, its
// process-colour word (bits 1 Black, 2 Cyan, 4 Magenta, 8 Yellow), the job's own output colour
// space, and the controller's port holder with what a new port is made of. The job fills these
// when it starts; until then the port has no cache (0x40000001), marks no plates, sees no output
// space of the job's own and finds no port.
#pragma once

#include <cstdint>

#include "frame/binder/tessel_holders.h"
#include "support/core/as_types.h"
#include "support/streams/as_stm_record.h"

struct CPDResTree;
class IDcache;
struct IPMachine;
struct PDPrintClient;
class _t_PDPrintController;

// The controller's side of its print port; the two holders are the controller's own.
struct PSControllerPort {
  CTesselContainerRef* container = nullptr;  // the port's binder container
  TesselProcs* procs = nullptr;              // the "NewPDPSPrintPortInterface" table it came from
  CPDResTree* resTree = nullptr;
  PDPrintClient* client = nullptr;
  ASStm stream = nullptr;
  IPMachine* machine = nullptr;
};

struct PSPortControllerProcs {
  IDcache* (*idCache)(_t_PDPrintController* controller);
  ASUns16* (*processColors)(_t_PDPrintController* controller);
  // The job's output space made from its output or document profile; null or empty when none.
  const CTesselContainerRef* (*outputSpace)(_t_PDPrintController* controller);
  // False when the controller keeps no port holder.
  bool (*port)(_t_PDPrintController* controller, PSControllerPort* out);
  // The controller's count of open save levels; null when it keeps none.
  ASInt32* (*saveLevel)(_t_PDPrintController* controller);
  // Forgets the fonts downloaded at the current save level, before the restore that ends it
  // takes them; may be null.
  void (*releaseLevelFonts)(_t_PDPrintController* controller);
};

// The table must outlive its use; null empties it.
void PSPortSetControllerProcs(const PSPortControllerProcs* procs);
// Raises 0x40000001 when the controller or its cache cannot be reached.
IDcache& PSControllerIDcache(_t_PDPrintController* controller);
// Null when the controller or its word cannot be reached.
ASUns16* PSControllerProcessColors(_t_PDPrintController* controller);
// The job's own output space (borrowed), or null when the job has none.
const CTesselContainerRef* PSControllerOutputSpace(_t_PDPrintController* controller);
// False when the controller's port side cannot be reached.
bool PSControllerPortOf(_t_PDPrintController* controller, PSControllerPort* out);
// Null when the controller or its count cannot be reached.
ASInt32* PSControllerSaveLevel(_t_PDPrintController* controller);
// Nothing when the controller or its procedure cannot be reached.
void PSControllerReleaseLevelFonts(_t_PDPrintController* controller);

// Gives the job's port the main stream and a fresh graphics stack; nothing without a port.
void PSPrintPortSetUp(_t_PDPrintController* controller, ASStm stream);
// Lets print ports reach their job's colour-space id cache and process-colour word.
void PSJobInstallControllerProcs();
// Fills the job's table of the port's procedures (postscript/job/ps_port_procs.h); the core
// start calls it.
void PSPortFillJobProcs();

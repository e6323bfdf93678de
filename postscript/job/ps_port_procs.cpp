// The job's table of the print port's procedures, and what each slot does while empty.
#include "postscript/job/ps_port_procs.h"

#include "support/core/as_errors.h"
#include "support/core/as_proc_slots.h"

namespace {

// Keeps the process-wide table of procedures through which the job calls the print port.
// PSSetPortProcs merges the port's procedures into the table slot by slot, and PSPort returns it
// with every slot set, so callers need no null checks. A slot the port has not filled runs its
// entry in kUnbuilt, which does nothing, gives a neutral answer, or raises through the procedure
// here.
[[noreturn]] void NotYet() { ASRaise(kASErrGeneral); }

// Initialized by position, so the order must follow PSPortProcs. Neighbours such as attachPlates
// and releasePlates share a type, and swapping them would still compile.
const PSPortProcs kUnbuilt = {
    [] {},
    [](PDPrintController, ASStm) {},
    [](PDPrintController) {},
    [](PDPrintController) {},
    [](PDPrintController) -> PSPlateList* { return nullptr; },
    [](PDPrintController) -> const PSPlateList* { return nullptr; },
    [](const PSPlateList*, ASAtom) -> ASInt32 { return -1; },
    [](const PSPlateList*) -> ASInt32 { return 1; },
    [](PDPrintController, PSPlateList*) { return false; },
    [](PDPrintController, PSPlateList*, bool) {},
    [] {},
    [](PDPrintController, CPDResTree*, ASInt32, PDPage) { NotYet(); },
    [](PDPrintController, const char*, ASBool) { NotYet(); },
    [](PDPrintController, PDPage) { NotYet(); },
    [](CPDRes*, PDPrintController) { NotYet(); },
    [](CPDRes*, PDPrintController) -> ASInt32 { NotYet(); },
    []() -> IDcache* { return nullptr; },
    [](IDcache*) {},
    [](IDcache*) {},
    [](IDcache*) {},
};

ASProcSlots<PSPortProcs>& Slots() {
  static auto* slots = new ASProcSlots<PSPortProcs>(&kUnbuilt);  // lives for the process
  return *slots;
}

}  // namespace

void PSSetPortProcs(const PSPortProcs* procs) {
  Slots().Set(procs, [](PSPortProcs& t, const PSPortProcs& n) {
    // The |= evaluates its right side every time, so all slots are offered; a short-circuiting ||
    // would stop at the first one filled. A new member of PSPortProcs needs a line here as well as
    // in kUnbuilt.
    bool filled = ASFillSlot(t.installControllerProcs, n.installControllerProcs);
    filled |= ASFillSlot(t.portSetUp, n.portSetUp);
    filled |= ASFillSlot(t.attachPlates, n.attachPlates);
    filled |= ASFillSlot(t.releasePlates, n.releasePlates);
    filled |= ASFillSlot(t.jobPlates, n.jobPlates);
    filled |= ASFillSlot(t.portPlates, n.portPlates);
    filled |= ASFillSlot(t.findPlateIndex, n.findPlateIndex);
    filled |= ASFillSlot(t.platePagesPerPage, n.platePagesPerPage);
    filled |= ASFillSlot(t.beginPlatePage, n.beginPlatePage);
    filled |= ASFillSlot(t.endPlatePage, n.endPlatePage);
    filled |= ASFillSlot(t.releaseWorkingSpaces, n.releaseWorkingSpaces);
    filled |= ASFillSlot(t.emitPageBody, n.emitPageBody);
    filled |= ASFillSlot(t.writePageComment, n.writePageComment);
    filled |= ASFillSlot(t.writePagePlateSetup, n.writePagePlateSetup);
    filled |= ASFillSlot(t.defineResourceFromTree, n.defineResourceFromTree);
    filled |= ASFillSlot(t.undefineResource, n.undefineResource);
    filled |= ASFillSlot(t.newIDcache, n.newIDcache);
    filled |= ASFillSlot(t.idCachePushScope, n.idCachePushScope);
    filled |= ASFillSlot(t.idCachePopScope, n.idCachePopScope);
    filled |= ASFillSlot(t.deleteIDcache, n.deleteIDcache);
    return filled;
  });
}

const PSPortProcs& PSPort() { return Slots().Get(); }

// Release goes through the table, so the port that made the cache must still be installed when its
// owner lets go.
void PSIDcacheDelete::operator()(IDcache* cache) const {
  if (cache) PSPort().deleteIDcache(cache);
}

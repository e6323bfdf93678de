// The print job's colour overrides in the thread's core record, read by the colour-space builders.
#include "frame/core/core_globals.h"
#include "frame/core/core_private.h"

namespace {

// Slots 0 to 2 exist. The four accessors below test this before they index the record's arrays, so
// -1 or 3 never reaches them.
bool InRange(ASInt32 index) { return index >= 0 && index < 3; }

}  // namespace

// The result is a reference into the thread's record, or to one shared empty container when the
// thread has no record or the index is out of range.
const CTesselContainerRef& CoreGetPrintOverrideSpace(ASInt32 index) {
  static const CTesselContainerRef kNone;
  CoreThreadGlobals* globals = CoreGetThreadGlobals();
  return globals && InRange(index) ? globals->printOverrideSpaces[index] : kNone;
}

// A bad index is dropped before the record is looked up, so it does nothing even on a thread
// without a record, where a good index raises.
void CoreSetPrintOverrideSpace(ASInt32 index, const CTesselContainerRef& space) {
  if (InRange(index)) CoreGlobalsOrRaise().printOverrideSpaces[index] = space;
}

ASUns8 CoreGetPrintAsDevice(ASInt32 index) {
  CoreThreadGlobals* globals = CoreGetThreadGlobals();
  return globals && InRange(index) ? globals->printAsDevice[index] : 0;
}

void CoreSetPrintAsDevice(ASInt32 index, ASUns8 value) {
  if (InRange(index)) CoreGlobalsOrRaise().printAsDevice[index] = value;
}

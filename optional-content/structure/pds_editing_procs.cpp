// The editing layer's slots in the structure layer, filled when the library starts.
#include <atomic>

#include "optional-content/structure/pds_editing_procs.h"

namespace {
const PDSEditingProcs kEmpty = {};
std::atomic<const PDSEditingProcs*> gEditingProcs{&kEmpty};
}  // namespace

void PDSSetEditingProcs(const PDSEditingProcs* procs) {
  gEditingProcs.store(procs ? procs : &kEmpty);
}

const PDSEditingProcs& PDSEditing() { return *gEditingProcs.load(); }

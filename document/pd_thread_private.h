// What the thread and bead sources share: key atoms and the bounded walk over a bead ring.
#pragma once

#include "document/pd_outline_private.h"
#include "document/pd_thread.h"

namespace pd_thread {

using pd_outline::Atom;

inline CosObj Get(CosObj dict, const char* key) {
  return CosObjGetType(dict) == CosDict ? CosDictGet(dict, Atom(key)) : CosNewNull();
}
inline CosObj Catalog(PDDoc doc) { return CosDocGetRoot(PDDocGetCosDoc(doc)); }

// Calls visit for the first bead and each bead after it along N; ends before the first bead
// comes round, a bead met again, or a successor that is not a valid bead. Returns the beads met.
template <class Visit>
ASInt32 WalkRing(PDBead first, Visit&& visit) {
  if (!PDBeadIsValid(first)) return 0;
  pd_outline::VisitedSet seen;
  seen.Insert(first);
  ASInt32 count = 0;
  for (PDBead bead = first;;) {
    ++count;
    PDBead next = Get(bead, "N");
    visit(bead);
    if (!PDBeadIsValid(next) || CosObjEqual(next, first) || !seen.Insert(next)) return count;
    bead = next;
  }
}

}  // namespace pd_thread

// Article threads on page insertion: each source thread rebuilt from the beads that sit on copied
// pages, ring order kept, each new bead entered into its page's B array; the page copy's thread
// actions find the new thread and beads in the insertion's object map.
#include <set>
#include <vector>

#include "cos/cos_copy.h"
#include "document/pd_insert_pages_private.h"
#include "support/core/as_errors.h"
#include "support/notify/as_notify.h"

namespace {

ASAtom Key(const char* name) { return ASAtomFromString(name); }

// The bead takes the first null place of its page's B array (where the page copy dropped a
// bead), else goes at the end.
void PlaceBead(CosDoc cos, CosObj bead) {
  const CosObj page = CosDictGet(bead, Key("P"));
  CosObj beads = CosDictGet(page, Key("B"));
  if (CosObjGetType(beads) != CosArray) {
    beads = CosNewArray(cos, 0, 1);
    CosDictPut(page, Key("B"), beads);
  }
  const ASInt32 length = CosArrayLength(beads);
  for (ASInt32 i = 0; i < length; ++i) {
    if (CosObjIsNull(CosArrayGet(beads, i))) {
      CosArrayPut(beads, i, bead);
      return;
    }
  }
  CosArrayPut(beads, length, bead);
}

// The new beads of thread S, in ring order, for the beads whose pages were copied. A bead met a
// second time ends the walk, so a ring that never comes back to its first bead ends too.
std::vector<CosObj> CopyBeads(InsertPagesContext* context, CosObj thread, CosObj newThread) {
  CosDoc cos = PDDocGetCosDoc(context->target);
  std::vector<CosObj> made;
  std::set<CosObj, CosObjLess> met;
  for (CosObj bead = CosDictGet(thread, Key("F"));
       CosObjGetType(bead) == CosDict && met.insert(bead).second;
       bead = CosDictGet(bead, Key("N"))) {
    const CosObj page = InsertPagesMapGet(context, CosDictGet(bead, Key("P")));
    if (CosObjIsNull(page)) continue;
    const CosObj copy = CosNewDict(cos, 1);
    // Thread actions of the copied pages that name this bead take the new one.
    InsertPagesMapPut(context, bead, copy);
    CosDictPut(copy, Key("T"), newThread);
    CosDictPut(copy, Key("P"), page);
    const CosObj rect = CosDictGet(bead, Key("R"));
    if (!CosObjIsNull(rect)) CosDictPut(copy, Key("R"), CosObjCopy(rect, cos, 0));
    made.push_back(copy);
  }
  for (size_t i = 0; i < made.size(); ++i) {
    CosDictPut(made[i], Key("N"), made[(i + 1) % made.size()]);
    CosDictPut(made[i], Key("V"), made[(i + made.size() - 1) % made.size()]);
  }
  return made;
}

}  // namespace

void PDInsertCopyThreads(InsertPagesContext* context, PDDoc source) {
  const CosObj sourceCatalog = CosDocGetRoot(PDDocGetCosDoc(source));
  const CosObj threads = CosObjGetType(sourceCatalog) == CosDict
                             ? CosDictGet(sourceCatalog, Key("Threads"))
                             : CosNewNull();
  if (CosObjGetType(threads) != CosArray) return;
  PDDoc target = context->target;
  CosDoc cos = PDDocGetCosDoc(target);
  const CosObj catalog = CosDocGetRoot(cos);
  CosObj targetThreads = CosDictGet(catalog, Key("Threads"));
  const ASInt32 count = CosArrayLength(threads);
  if (CosObjGetType(targetThreads) != CosArray) {
    targetThreads = CosNewArray(cos, 1, count);
    CosDictPut(catalog, Key("Threads"), targetThreads);
    context->threadsArray = targetThreads;
  }
  for (ASInt32 i = 0; i < count; ++i) {
    const CosObj thread = CosArrayGet(threads, i);
    if (CosObjGetType(thread) != CosDict) continue;
    const CosObj copy = CosNewDict(cos, 1);
    const std::vector<CosObj> beads = CopyBeads(context, thread, copy);
    // A thread with no bead on an inserted page has nothing to show in the target.
    if (beads.empty()) {
      CosObjDestroy(copy);
      continue;
    }
    InsertPagesMapPut(context, thread, copy);
    const CosObj info = CosDictGet(thread, Key("I"));
    if (!CosObjIsNull(info)) CosDictPut(copy, Key("I"), CosObjCopy(info, cos, 0));
    CosDictPut(copy, Key("F"), beads.front());
    CosArrayPut(targetThreads, CosArrayLength(targetThreads), copy);
    ASCatchToCode([&] {
      for (CosObj bead : beads) PlaceBead(cos, bead);
    });
    Notify_DocDidAddThread(target, copy);
  }
}

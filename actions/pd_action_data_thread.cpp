// Copies of Thread actions: the thread by index, by title string or as a thread dictionary (found
// again in the target by its title), its file, and the bead by index or by its place in the ring.
#include <memory>

#include "actions/pd_action_data.h"
#include "actions/pd_action_data_private.h"
#include "document/pd_thread.h"

namespace {

// The thread's title with its byte length; empty when it has none.
void ReadThreadTitle(PDThread thread, CPDActionBytes* title) {
  const ASInt32 length = PDThreadGetInfo(thread, "Title", nullptr, 0);
  if (length <= 0) return;
  std::unique_ptr<char, decltype(&ASFree)> text(
      static_cast<char*>(ASMallocOrRaise(static_cast<ASSize>(length) + 1)), &ASFree);
  const ASInt32 copied = PDThreadGetInfo(thread, "Title", text.get(), length + 1);
  title->Set(text.get(), copied);
}

// The first thread of the target whose title has the same bytes, or null.
PDThread FindThreadByTitle(PDDoc doc, const CPDActionBytes& title) {
  const ASInt32 count = PDDocGetNumThreads(doc);
  for (ASInt32 i = 0; i < count; ++i) {
    const PDThread thread = PDDocGetThread(doc, i);
    if (CosObjGetType(thread) != CosDict) continue;
    CPDActionBytes candidate;
    ReadThreadTitle(thread, &candidate);
    if (candidate.Present() && title.Equals(candidate.Bytes(), candidate.Length())) return thread;
  }
  return CosNewNull();
}

// The bead `position` steps from the thread's first one, or null; the walk ends at an invalid
// bead or when it comes round to the first.
PDBead FindBead(PDThread thread, ASInt32 position) {
  if (CosObjGetType(thread) != CosDict || position < 0) return CosNewNull();
  const PDBead first = PDThreadGetFirstBead(thread);
  PDBead bead = first;
  for (ASInt32 left = position; PDBeadIsValid(bead); --left) {
    if (left == 0) return bead;
    bead = PDBeadGetNext(bead);
    if (CosObjEqual(bead, first)) break;
  }
  return CosNewNull();
}

void ReadThread(CThreadActionData& data, PDAction action) {
  const CosObj d = ActionEntry(action, "D");
  switch (CosObjGetType(d)) {
    case CosInteger:
      data.destKind = CosInteger;
      data.destIndex = CosIntegerValue(d);
      break;
    case CosString:
      data.destKind = CosString;
      data.destText.Set(d);
      break;
    case CosDict:
      data.destKind = CosDict;
      ReadThreadTitle(d, &data.destText);
      if (!data.destText.Present() || data.destText.Length() == 0) ASRaise(kPDActionErrUnusable);
      break;
    default:
      ASRaise(kPDActionErrUnusable);
  }
  if (CosDictKnown(action, ActionKey("F"))) data.file.Read(ActionEntry(action, "F"));
  if (!CosDictKnown(action, ActionKey("B"))) return;
  const CosObj b = ActionEntry(action, "B");
  if (CosObjGetType(b) == CosInteger) {
    data.beadKind = CosInteger;
    data.beadIndex = CosIntegerValue(b);
    return;
  }
  if (!PDBeadIsValid(b)) ASRaise(kPDActionErrUnusable);
  data.beadKind = CosDict;
  data.beadIndex = PDBeadGetIndex(b);
  // A bead its own ring never reaches has no place to find again.
  if (data.beadIndex < 0) ASRaise(kPDActionErrUnusable);
}

}  // namespace

CThreadActionData* CThreadActionData::Read(PDAction action) {
  return ReadActionGuarded<CThreadActionData>(&ReadThread, action);
}

void CThreadActionData::CreateAction(CosObj* action, PDDoc target) {
  CosDoc doc = PDDocGetCosDoc(target);
  *action = PDActionNew(target, ActionKey("Thread"));
  // The target's thread named by D; kept local so that the copy pastes alike into every target.
  PDThread thread = CosNewNull();
  if (destKind == CosInteger) {
    CosDictPut(*action, ActionKey("D"), CosNewInteger(doc, 0, destIndex));
    if (beadKind == CosDict) thread = PDDocGetThread(target, destIndex);
  } else {
    if (destKind == CosDict || beadKind == CosDict) thread = FindThreadByTitle(target, destText);
    const bool found = destKind == CosDict && CosObjGetType(thread) == CosDict;
    CosDictPut(*action, ActionKey("D"), found ? thread : destText.NewString(doc));
  }
  if (file.path.Present()) CosDictPut(*action, ActionKey("F"), file.Write(target));
  if (beadKind == CosInteger) {
    CosDictPut(*action, ActionKey("B"), CosNewInteger(doc, 0, beadIndex));
  } else if (beadKind == CosDict) {
    const PDBead bead = FindBead(thread, beadIndex);
    CosDictPut(*action, ActionKey("B"),
               CosObjGetType(bead) == CosDict ? bead : CosNewInteger(doc, 0, beadIndex));
  }
}

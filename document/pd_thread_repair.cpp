// The repairs a linearized save runs over threads: T on every bead, and beads listed in their
// pages' B arrays; and the published thread entries.
#include "document/pd_thread_private.h"

using pd_thread::Atom;
using pd_thread::Get;

namespace {

// The one error that PDDocBeadArraysMissing passes on to its caller instead of answering.
constexpr ASErrorCode kDataNotYetAvailable = 0x300A0014;

// Calls visit(thread, bead) for every bead of every thread in order; an error ends the walk.
template <class Visit>
void WalkAllBeads(PDDoc doc, Visit&& visit) {
  // The try surrounds both loops, so one raise, from reading or from visit, also skips the beads
  // and threads that follow. Changes already made stay.
  try {
    ASExceptionScope scope;
    const ASInt32 count = PDDocGetNumThreads(doc);
    for (ASInt32 i = 0; i < count; ++i) {
      PDThread thread = PDDocGetThread(doc, i);
      pd_thread::WalkRing(PDThreadGetFirstBead(thread), [&](PDBead bead) { visit(thread, bead); });
    }
  } catch (...) {
  }
}

}  // namespace

void PDDocSetThreadOnAllBeads(PDDoc doc) {
  WalkAllBeads(doc, [](PDThread thread, PDBead bead) {
    // A T already present is kept, even when it names another thread; only beads without one are
    // filled in.
    if (!CosDictKnown(bead, Atom("T"))) CosDictPut(bead, Atom("T"), thread);
  });
}

// Judges the whole document by one sample: the page of the first thread's first bead. If that page
// has a B, the arrays count as present; no other bead is looked at.
ASBool PDDocBeadArraysMissing(PDDoc doc) {
  if (PDDocGetFlags(doc) & kPDDocReadAheadLinearized) return false;
  try {
    ASExceptionScope scope;
    if (PDDocGetNumThreads(doc) == 0) return false;
    PDBead first = PDThreadGetFirstBead(PDDocGetThread(doc, 0));
    return !CosDictKnown(Get(first, "P"), Atom("B"));
  } catch (const _ASExceptionInfo& e) {
    // Data that have not arrived say nothing about the arrays, so that error goes to the caller.
    // Other errors answer true, which asks for the repair.
    if (e.code == kDataNotYetAvailable) throw;
    return true;
  } catch (...) {
    return true;
  }
}

void PDDocAddBeadsToPages(PDDoc doc) {
  WalkAllBeads(doc, [](PDThread, PDBead bead) { PDBeadAddToPage(bead); });
}

void PDDocSetBeadThreads(PDDoc doc) { PDDocSetThreadOnAllBeads(doc); }
ASBool PDDocBeadsNeedPageArrays(PDDoc doc) { return PDDocBeadArraysMissing(doc); }

// Callers find operations by these numbers, so a case must keep its number and its function's
// signature. Unlisted selectors give null.
ASFuncTableProc PDThreadPDModelEntry(ASUns32 selector) {
  switch (selector) {
    case 93:
      return ASFuncTableProcOf(&PDDocAddThread);
    case 94:
      return ASFuncTableProcOf(&PDDocRemoveThread);
    case 191:
      return ASFuncTableProcOf(&PDThreadNew);
    case 194:
      return ASFuncTableProcOf(&PDThreadSetFirstBead);
    case 196:
      return ASFuncTableProcOf(&PDThreadSetInfo);
    case 200:
      return ASFuncTableProcOf(&PDBeadNew);
    case 201:
      return ASFuncTableProcOf(&PDBeadDestroy);
    case 202:
      return ASFuncTableProcOf(&PDBeadGetNext);
    case 203:
      return ASFuncTableProcOf(&PDBeadGetPrev);
    case 204:
      return ASFuncTableProcOf(&PDBeadInsert);
    case 206:
      return ASFuncTableProcOf(&PDBeadSetPage);
    case 208:
      return ASFuncTableProcOf(&PDBeadSetRect);
    default:
      return nullptr;
  }
}

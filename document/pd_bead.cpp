// Beads: new beads on a page, their page and rectangle, insertion into and removal from a ring,
// the page's B list, destruction.
#include "cos/cos_typed_values.h"
#include "document/pd_filespec.h"
#include "document/pd_perm.h"
#include "document/pd_thread_private.h"

using pd_thread::Atom;
using pd_thread::Get;

PDBead PDBeadNew(PDPage page, const ASFixedRect* rect) {
  PDDoc doc = PDPageGetDoc(page);
  PDDocCheckPermOrRaise(doc, kPermObjDocument, kPermOpModify);
  PDBead bead = PDDocNewIndirectDict(doc);
  PDBeadSetPage(bead, page);
  PDBeadSetRect(bead, rect);
  // A new bead is a ring of one, its V and N both naming itself, so insertion and unlinking need
  // no special case for it.
  CosDictPut(bead, Atom("V"), bead);
  CosDictPut(bead, Atom("N"), bead);
  return bead;
}

void PDBeadSetRect(PDBead bead, const ASFixedRect* rect) {
  if (!rect) ASRaise(kASErrBadParm);
  CosDictPutRect(CosObjGetDoc(bead), bead, Atom("R"), rect);
}

void PDBeadSetPage(PDBead bead, PDPage page) {
  // The old page is found through P, so the bead must leave that page's list before P is
  // overwritten.
  PDBeadRemoveFromPage(bead);
  CosDictPut(bead, Atom("P"), PDPageGetCosObj(page));
  PDBeadAddToPage(bead);
}

void PDBeadRemoveFromPage(PDBead bead) {
  CosObj beads = Get(Get(bead, "P"), "B");
  if (CosObjGetType(beads) == CosArray) CosArrayRemove(beads, bead);
}

// Failures are swallowed: the bead then keeps its P but may be absent from the page's B array.
void PDBeadAddToPage(PDBead bead) {
  try {
    ASExceptionScope scope;
    CosObj page = Get(bead, "P");
    CosObj beads = CosDictGet(page, Atom("B"));
    if (CosObjGetType(beads) != CosArray) {
      beads = CosNewArray(CosObjGetDoc(bead), 0, 4);
      CosDictPut(page, Atom("B"), beads);
    }
    CosArrayInsert(beads, CosArrayLength(beads), bead);
  } catch (...) {
  }
}

void PDBeadInsert(PDBead bead, PDBead newBead) {
  // Read before N is overwritten. In a ring of one, next is bead itself, and the last step then
  // gives it newBead as V, closing a ring of two.
  PDBead next = Get(bead, "N");
  CosDictPut(bead, Atom("N"), newBead);
  CosDictPut(newBead, Atom("V"), bead);
  CosDictPut(newBead, Atom("N"), next);
  if (CosObjGetType(next) == CosDict) CosDictPut(next, Atom("V"), newBead);
}

void PDBeadUnlink(PDBead bead) {
  PDBead prev = Get(bead, "V");
  PDBead next = Get(bead, "N");
  const bool alone = CosObjEqual(next, bead);
  // A bead carrying T hands the thread's first place to its successor, or leaves the thread with a
  // null first bead when it was alone.
  if (CosDictKnown(bead, Atom("T"))) {
    PDThread thread = PDBeadGetThread(bead);
    PDThreadSetFirstBead(thread, alone ? CosNewNull() : next);
  }
  if (PDBeadIsValid(next) && !alone) {
    CosDictPut(next, Atom("V"), prev);
    // A damaged ring may lack V; the link forward is then left as it is.
    if (CosObjGetType(prev) == CosDict) CosDictPut(prev, Atom("N"), next);
  }
  // Afterwards the bead is again a ring of one and can be inserted elsewhere.
  CosDictPut(bead, Atom("V"), bead);
  CosDictPut(bead, Atom("N"), bead);
}

void PDBeadDestroy(PDBead bead) {
  // Both detaching steps read links from the bead's dictionary, so they must run before it is
  // destroyed.
  PDBeadUnlink(bead);
  PDBeadRemoveFromPage(bead);
  CosObjDestroy(bead);
}

// Article threads: new threads, the first bead and information entries, the bead count, and
// adding threads to and removing them from the catalog's Threads.
#include "cos/cos_typed_values.h"
#include "document/pd_filespec.h"
#include "document/pd_perm.h"
#include "document/pd_thread_private.h"

using pd_thread::Atom;
using pd_thread::Get;

namespace {

void CheckModify(PDDoc doc) { PDDocCheckPermOrRaise(doc, kPermObjDocument, kPermOpModify); }

// Runs body; errors end it silently.
template <class Body>
void Swallow(Body&& body) {
  // A raise leaves whatever the body had already done in place; only the remaining steps are
  // skipped.
  try {
    ASExceptionScope scope;
    body();
  } catch (...) {
  }
}

}  // namespace

PDThread PDThreadNew(PDDoc doc) {
  CheckModify(doc);
  return PDDocNewIndirectDict(doc);
}

void PDThreadSetFirstBead(PDThread thread, PDBead bead) {
  PDThreadValidate(thread);
  CosObj old = CosDictGet(thread, Atom("F"));
  // The old bead loses T before the new one gets it. If both are the same bead, T is removed here
  // and put back below.
  if (PDBeadIsValid(old)) CosDictRemove(old, Atom("T"));
  CosDictPut(thread, Atom("F"), bead);
  if (PDBeadIsValid(bead)) CosDictPut(bead, Atom("T"), thread);
}

void PDThreadSetInfo(PDThread thread, const char* key, const char* bytes, ASInt32 count) {
  PDThreadValidate(thread);
  // A null bytes pointer is accepted only with a count of 0, which stores an empty string.
  if (!key || count < 0 || (count > 0 && !bytes)) ASRaise(kASErrBadParm);
  CosObj info = CosDictGet(thread, Atom("I"));
  if (CosObjGetType(info) != CosDict) {
    info = CosNewDict(CosObjGetDoc(thread), 1);
    CosDictPut(thread, Atom("I"), info);
  }
  CosDictPutStringByString(info, key, bytes ? bytes : "", count);
  Notify_ThreadDidChange(thread);
}

ASInt32 PDThreadCountBeads(PDThread thread) {
  // WalkRing does the counting, so the visitor is empty. A ring A, B, A gives 2, and so does A, B
  // with no N on B.
  return pd_thread::WalkRing(PDThreadGetFirstBead(thread), [](PDBead) {});
}

void PDDocAddThread(PDDoc doc, ASInt32 index, PDThread thread) {
  CheckModify(doc);
  Swallow([&] {
    CosObj catalog = pd_thread::Catalog(doc);
    CosObj threads = CosDictGet(catalog, Atom("Threads"));
    if (CosObjGetType(threads) != CosArray) {
      threads = CosNewArray(PDDocGetCosDoc(doc), 1, 4);
      CosDictPut(catalog, Atom("Threads"), threads);
    }
    // The insert position is index + 1. With three threads, -2 becomes 2 and inserts at 3, the
    // end; -1 inserts at 0.
    if (index == -2) index = CosArrayLength(threads) - 1;
    // The largest index is refused because adding 1 to it would overflow.
    if (index == 0x7FFFFFFF) ASRaise(kASErrBadParm);
    CosArrayInsert(threads, index + 1, thread);
  });
  Notify_DocDidAddThread(doc, thread);
}

void PDDocRemoveThread(PDDoc doc, ASInt32 index) {
  Notify_DocWillRemoveThread(doc, index);
  CheckModify(doc);
  Swallow([&] {
    CosObj catalog = pd_thread::Catalog(doc);
    CosObj threads = CosDictGet(catalog, Atom("Threads"));
    CosObj thread = CosArrayGet(threads, index);
    // The beads go while the thread can still be read. This inner guard lets the thread leave the
    // list even when destroying a bead raises.
    Swallow([&] {
      // The count is taken once, before any bead goes, so the loop ends even if a bead stays first
      // in the thread.
      for (ASInt32 n = PDThreadCountBeads(thread); n > 0; --n) {
        PDBead first = PDThreadGetFirstBead(thread);
        if (PDBeadIsValid(first)) PDBeadDestroy(first);
      }
    });
    CosArrayRemove(threads, thread);
    CosObjDestroy(thread);
    // An emptied Threads array is dropped from the catalog; PDDocAddThread makes a new one when
    // needed.
    if (CosArrayLength(threads) == 0) CosDictRemove(catalog, Atom("Threads"));
  });
  Notify_DocDidRemoveThread(doc, index);
}

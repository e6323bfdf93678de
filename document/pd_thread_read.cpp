// Reading threads and beads: the catalog's thread list, a thread's first bead and information,
// a bead's neighbours, thread, index, rectangle and page.
#include <cstring>

#include "cos/cos_typed_values.h"
#include "document/pd_thread_private.h"

using pd_thread::Atom;
using pd_thread::Get;

namespace {

// An absent Threads and one of the wrong type both come back as null, so callers test for null
// alone before using the array.
CosObj ThreadList(PDDoc doc) {
  CosObj threads = Get(pd_thread::Catalog(PDDocValidate(doc)), "Threads");
  return CosObjGetType(threads) == CosArray ? threads : CosNewNull();
}

// Runs body; a raise gives `fallback` unless the thread asks for caught errors as they are.
template <class T, class Body>
T Caught(T fallback, Body&& body) {
  try {
    ASExceptionScope scope;
    return body();
  } catch (...) {
    // The rethrow keeps the original error for threads that want it; otherwise the caller cannot
    // tell a failure from a real result equal to the fallback.
    if (CoreGetRaiseCaughtErrors()) throw;
    return fallback;
  }
}

}  // namespace

ASInt32 PDDocGetNumThreads(PDDoc doc) {
  return Caught<ASInt32>(0, [&] {
    CosObj threads = ThreadList(doc);
    return CosObjIsNull(threads) ? 0 : CosArrayLength(threads);
  });
}

PDThread PDDocGetThread(PDDoc doc, ASInt32 index) {
  return Caught<CosObj>(CosNewNull(), [&] {
    CosObj threads = ThreadList(doc);
    CosObj thread = CosObjIsNull(threads) ? CosNewNull() : CosArrayGet(threads, index);
    // A null or non-dictionary element raises here, inside Caught, which is how it turns into a
    // null result or an error for the caller.
    return PDThreadFromCosObjChecked(thread);
  });
}

// This runs outside Caught, so errors reach the caller. In a list of thread A, a number and thread
// B, asking for A gives 0, but asking for B raises at the number.
ASInt32 PDDocGetThreadIndex(PDDoc doc, PDThread thread) {
  PDThreadFromCosObjChecked(thread);
  CosObj threads = ThreadList(doc);
  const ASInt32 n = CosObjIsNull(threads) ? 0 : CosArrayLength(threads);
  for (ASInt32 i = 0; i < n; ++i)
    if (CosObjEqual(PDThreadFromCosObjChecked(CosArrayGet(threads, i)), thread)) return i;
  return -1;
}

PDThread PDThreadFromCosObj(CosObj obj) {
  return CosObjGetType(obj) == CosDict ? obj : CosNewNull();
}

PDThread PDThreadFromCosObjChecked(CosObj obj) {
  if (CosObjGetType(obj) != CosDict) ASRaise(kPDErrBadArticle);
  return obj;
}

void PDThreadValidate(PDThread thread) { PDThreadFromCosObjChecked(thread); }

PDBead PDThreadGetFirstBead(PDThread thread) {
  PDThreadValidate(thread);
  return CosDictGet(thread, Atom("F"));
}

ASInt32 PDThreadGetInfo(PDThread thread, const char* key, char* buffer, ASInt32 size) {
  CosObj info = Get(thread, "I");
  if (!key || CosObjGetType(info) != CosDict) return 0;
  ASInt32 length = 0;
  const char* bytes = CosDictGetStringByString(info, key, &length);
  if (!bytes) return 0;
  // The length leaves out the NUL, so a caller sizing a buffer from it needs one byte more.
  if (!buffer) return length;
  if (size <= 0) return 0;
  // One byte is kept for the NUL: an 8-byte string and a size of 5 copy 4 bytes and put the NUL at
  // index 4. The earlier returns of 0 leave the buffer unwritten.
  const ASInt32 n = length < size - 1 ? length : size - 1;
  std::memcpy(buffer, bytes, static_cast<size_t>(n));
  buffer[n] = 0;
  return n;
}

ASBool PDBeadIsValid(CosObj obj) {
  // Only the presence of R is tested; N, V and P may still be missing, so code that follows them
  // has to check.
  return CosObjGetType(obj) == CosDict && CosDictKnown(obj, Atom("R"));
}

PDBead PDBeadFromCosObj(CosObj obj) { return PDBeadIsValid(obj) ? obj : CosNewNull(); }

PDBead PDBeadFromCosObjChecked(CosObj obj) {
  if (!PDBeadIsValid(obj)) ASRaise(kPDErrBadArticleElement);
  return obj;
}

ASBool PDBeadGetRect(PDBead bead, ASFixedRect* rect) {
  return CosDictGetRect(bead, Atom("R"), rect);
}
PDBead PDBeadGetNext(PDBead bead) { return Get(bead, "N"); }
PDBead PDBeadGetPrev(PDBead bead) { return Get(bead, "V"); }

PDThread PDBeadGetThread(PDBead bead) {
  // The visited set also ends a walk whose N links loop back to a bead other than the starting
  // one. T need not be on the bead itself, since any bead further along can supply it.
  pd_outline::VisitedSet seen;
  for (CosObj b = bead; CosObjGetType(b) == CosDict && seen.Insert(b); b = Get(b, "N"))
    if (CosDictKnown(b, Atom("T"))) return CosDictGet(b, Atom("T"));
  return CosNewNull();
}

ASInt32 PDBeadGetIndex(PDBead bead) {
  // When no T is found the thread is null, and PDThreadGetFirstBead raises 0x2003002A instead of
  // this giving -1. In a ring A, B, C starting at A, bead C gives 2.
  PDBead b = PDThreadGetFirstBead(PDBeadGetThread(bead));
  pd_outline::VisitedSet seen;
  for (ASInt32 count = 0; CosObjGetType(b) == CosDict && seen.Insert(b); ++count) {
    if (CosObjEqual(b, bead)) return count;
    b = PDBeadGetNext(b);
  }
  return -1;
}

PDPage PDBeadAcquirePage(PDDoc doc, PDBead bead) {
  return Caught<PDPage>(nullptr, [&]() -> PDPage {
    CosObj page = Get(bead, "P");
    if (CosObjGetType(page) != CosDict) return nullptr;
    const ASInt32 index = PDDocGetPageNumFromCosObj(page);
    if (index < 0 || index >= PDDocGetNumPages(doc)) return nullptr;
    PDPage acquired = PDDocAcquirePage(doc, index);
    // The number alone does not prove that P belongs to this document, so the page found there
    // must be the same object. A mismatch releases the page, since the caller gets nothing to
    // release.
    if (CosObjEqual(PDPageGetCosObj(acquired), page)) return acquired;
    PDPageRelease(acquired);
    return nullptr;
  });
}

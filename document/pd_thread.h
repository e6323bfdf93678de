// Article threads and beads: the catalog's Threads, each thread's ring of beads through N and V,
// the beads listed in their pages' B arrays; reading, editing and the repairs run before a
// linearized save. Threads and beads are their Cos dictionaries, passed by value.
#pragma once

#include "document/pd_page.h"

using PDThread = CosObj;
using PDBead = CosObj;

constexpr ASErrorCode kPDErrBadArticle = 0x2003002A;
constexpr ASErrorCode kPDErrBadArticleElement = 0x2003002B;

// ---- Reading ----
// Elements of the catalog's Threads; 0 when absent (an error gives 0 unless caught errors are
// raised on this thread).
ASInt32 PDDocGetNumThreads(PDDoc doc);
// Null when the element is not a dictionary (raised when caught errors are raised).
PDThread PDDocGetThread(PDDoc doc, ASInt32 index);
// -1 when none; 0x2003002A when an element met before it is not a dictionary.
ASInt32 PDDocGetThreadIndex(PDDoc doc, PDThread thread);
PDThread PDThreadFromCosObj(CosObj obj);
PDThread PDThreadFromCosObjChecked(CosObj obj);
// F, or null; 0x2003002A unless the thread is a dictionary.
PDBead PDThreadGetFirstBead(PDThread thread);
// The string under key of I: without a buffer its length; else at most size - 1 bytes and a NUL,
// the bytes copied returned.
ASInt32 PDThreadGetInfo(PDThread thread, const char* key, char* buffer, ASInt32 size);
// A dictionary with R.
ASBool PDBeadIsValid(CosObj obj);
PDBead PDBeadFromCosObj(CosObj obj);
PDBead PDBeadFromCosObjChecked(CosObj obj);
ASBool PDBeadGetRect(PDBead bead, ASFixedRect* rect);
PDBead PDBeadGetNext(PDBead bead);
PDBead PDBeadGetPrev(PDBead bead);
// The T of the first bead met along N; null when the walk comes round, breaks or loops first.
PDThread PDBeadGetThread(PDBead bead);
// Steps from the thread's first bead to this one; -1 when the walk never meets it.
ASInt32 PDBeadGetIndex(PDBead bead);
// The page of P, acquired (the caller releases it); null when P is no page of the document.
PDPage PDBeadAcquirePage(PDDoc doc, PDBead bead);

// ---- Editing ----
void PDThreadValidate(PDThread thread);
PDThread PDThreadNew(PDDoc doc);
void PDThreadSetFirstBead(PDThread thread, PDBead bead);
void PDThreadSetInfo(PDThread thread, const char* key, const char* bytes, ASInt32 count);
// The beads of the ring from the first one; a walk ends at a bead met again, a missing N or an
// invalid bead, so a broken ring counts what it reached.
ASInt32 PDThreadCountBeads(PDThread thread);
PDBead PDBeadNew(PDPage page, const ASFixedRect* rect);
void PDBeadDestroy(PDBead bead);
void PDBeadInsert(PDBead bead, PDBead newBead);
void PDBeadSetPage(PDBead bead, PDPage page);
void PDBeadSetRect(PDBead bead, const ASFixedRect* rect);
// Takes the bead out of its ring (it keeps P and its place in the page's B).
void PDBeadUnlink(PDBead bead);
void PDBeadAddToPage(PDBead bead);
void PDBeadRemoveFromPage(PDBead bead);
// -2 appends, -1 puts the thread first, i puts it after thread i.
void PDDocAddThread(PDDoc doc, ASInt32 index, PDThread thread);
void PDDocRemoveThread(PDDoc doc, ASInt32 index);

// ---- Repairs before a linearized save ----
void PDDocSetThreadOnAllBeads(PDDoc doc);
ASBool PDDocBeadArraysMissing(PDDoc doc);
void PDDocAddBeadsToPages(PDDoc doc);
// The names the linearized save calls them by.
void PDDocSetBeadThreads(PDDoc doc);
ASBool PDDocBeadsNeedPageArrays(PDDoc doc);

// ---- Published entries ----
// The thread operation at a selector of "PDModel", or null.
ASFuncTableProc PDThreadPDModelEntry(ASUns32 selector);

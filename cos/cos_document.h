// Documents opened from their files: opening and loading, revisions, object locations in the
// file, modifications since a revision and rolling revisions back.
#pragma once

#include <vector>

#include "cos/cos.h"
#include "support/streams/as_stm_class.h"

// The open parameters of CosDocOpenWithParams.
struct CosDocOpenParams {
  ASInt32 size;   // 20 to 65536; a file is read only when it covers `file`
  ASInt32 flags;  // bit 0: the document may be rebuilt when its cross-reference data are damaged
  ASFileSys fileSys;
  ASPathName path;
  const char* headerMarker;  // null: "%PDF-"
  ASFile file;               // already open; used instead of the path when the size covers it
};
enum : ASInt32 { kCosOpenParamsSizeNoFile = 20 };

// The document owns the file it opened.
CosDoc CosDocOpenWithParams(const CosDocOpenParams* params);
// Reads a document whose file is attached; xrefOffset 0 finds the newest section from the end.
void CosDocLoad(CosDoc doc, const char* marker, ASUns16 rebuildAllowed, ASInt64 xrefOffset);
CosDoc CosDocCreate(ASUns32 flags);
void CosDocClose(CosDoc doc);
// Discards every object, section and cache, keeping the slot, file and versions.
void CosDocReset(CosDoc doc);
void CosDocRefreshFromFile(CosDoc doc);

using CosDocEnumRevisionsProc = ASBool (*)(CosDoc doc, ASInt32 endPosition, void* clientData);
using CosDocEnumRevisionsExProc = ASBool (*)(CosDoc doc, ASInt64 endPosition, void* clientData);
// End positions of the revisions, newest first; false when the procedure stopped.
ASBool CosDocEnumRevisions(CosDoc doc, CosDocEnumRevisionsProc proc, void* clientData);
ASBool CosDocEnumRevisionsEx(CosDoc doc, CosDocEnumRevisionsExProc proc, void* clientData);

// True when the object's data start lies strictly inside one of the (a, b) ranges.
ASBool CosObjGetFilePosition(CosObj obj, const ASInt32* ranges, ASInt32 count);
ASBool CosObjGetFilePosition64(CosObj obj, const ASUns64* ranges, ASInt32 count);
// Gives an indirect object back its state as stored in the file; false when the file has none.
ASBool CosObjRevertToFile(CosObj* obj);

struct CosObjNumberGeneration {
  ASUns32 number;
  ASUns32 generation;
};
// In: the position; out: lists from the library allocator (the caller frees them), null when
// empty.
struct CosDocModificationsRec {
  ASUns32 position;
  CosObjNumberGeneration* added;
  ASUns32 addedCount;
  CosObjNumberGeneration* changed;
  ASUns32 changedCount;
  CosObjNumberGeneration* deleted;
  ASUns32 deletedCount;
};
void CosDocEnumModifications(CosDoc doc, CosDocModificationsRec* record);
// Cuts the file after the revision `revisions` back, pulling what the cut part held into memory.
void CosDocRollBack(CosDoc doc, const ASIOStm& output, ASFile file, ASInt32 revisions);
// Drops the bodies of streams and points them at their newest file offsets.
void CosDocRelocateStreams(CosDoc doc);
// Applies a separate update file ("%PDFUpdate-1.6"); false when the file is not one.
ASBool CosDocApplyUpdateFile(CosDoc doc, ASFile update);
// Appends the objects that the revisions older than the newest `revisionsToSkip` still describe.
void CosDocCollectOldRoots(CosDoc doc, ASInt32 revisionsToSkip, std::vector<CosObj>* list);

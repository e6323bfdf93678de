// Document records of the editing layer: the object list of every document the document model
// made, the two-way cache between Cos objects and the editable objects made from them, the font
// usage of a document, the graphic-state dictionaries kept for the writer, the thread's scratch
// document, the document-life hooks, shared byte blocks and the debug walk over live objects.
#pragma once

#include "editing/pde_object.h"

struct _t_PDDoc;
using PDDoc = _t_PDDoc*;
struct PDDocSaveParamsRec;
using PDDocSaveParams = PDDocSaveParamsRec*;
struct ASHashTable;
struct ASList;
using PDEFont = struct _t_PDEFont*;
using PDEExtGState = PDEObject;

// Objects chained through the previous and next links of their headers, newest first.
struct PDEObjectList {
  CosDoc doc;  // null for the no-document list
  PDEObject first;
};

struct PDEObjectCacheRecord {
  CosDoc doc;
  ASHashTable* objToCos;   // object pointer -> CosObj
  ASHashTable* cosToObj;   // CosObj -> object pointer
  ASHashTable* fontUsage;  // PDEFont -> PDEFontUsage
};

// What a document's writes used of one font.
struct PDEFontUsage {
  ASUns16 type0;
  ASUns16 twoByte;
  ASHashTable* codes;  // 4-byte code (bytes at the end, in string order) -> 16-bit length
};

// A record is itself an object of type 26, linked into the no-document list.
struct PDEDocRecordRec {
  _t_PDEObject header;
  CosDoc doc;
  PDEObjectList* list;
  PDEObjectCacheRecord* cache;
  ASList* held;  // ExtGStates, one reference each
  PDEExtGState defaultExtGState;
  // ExtGState dictionary -> its direct copy without line parameters (null until one is made).
  ASHashTable* lineFreeCopies;
};
using PDEDocRecord = PDEDocRecordRec*;

// ---- Object lists ----
// The list of the document's record (null: the no-document list); raises 0x40000003 when the
// document has no record.
PDEObjectList* PDEObjectListOfCosDoc(CosDoc doc);
void PDEObjectListAdd(PDEObjectList* list, PDEObject object);
ASBool PDEObjectListRemove(PDEObjectList* list, PDEObject object);
void PDEObjectListMove(PDEObject object, PDEObjectList* from, PDEObjectList* to);
void PDEObjectUnlinkFromAnyList(PDEObject object);
PDEObjectList* PDEObjectListNew(CosDoc doc);
void PDEObjectListFree(PDEObjectList* list);

// ---- Registry and records ----
void PDEDocRegistryInit();
void PDEDocRegistryTerm();
PDEDocRecord PDEDocRecordNew(CosDoc doc);
// Borrowed, or null.
PDEDocRecord PDEDocRegistryFind(CosDoc doc);
PDEDocRecord PDEDocRecordOfCosDoc(CosDoc doc);
PDEDocRecord PDEDocRecordOfPDDoc(PDDoc doc);
using PDEDocRecordEnumProc = ASBool (*)(PDEDocRecord record, void* clientData);
void PDEDocRegistryEnum(PDEDocRecordEnumProc proc, void* clientData);
PDEObjectCacheRecord* PDEDocRecordGetCache(PDEDocRecord record);
void PDEDocRecordDestroy(PDEObject record);
ASInt32 PDEDocRegistryCount();

// ---- Cache between Cos objects and editable objects ----
// The document of a Cos object as the cache sees it: null for direct scalars and on errors.
CosDoc PDECosObjGetDocOrNull(CosObj obj);
// Adds no reference; callers add one.
ASBool PDEObjectCacheLookup(CosObj obj, PDEObject* out);
// The object the document maps the Cos object to: the one there, or the one given, now entered.
PDEObject PDEObjectCache(CosObj obj, PDEObject object);
void PDEObjectCacheRemove(CosObj obj, PDEObject object);
// Removes every pair of the object from every record; destroy methods of cached types call it.
void PDEObjectCacheForget(PDEObject object);
ASBool PDEObjectCacheGetCosObj(CosDoc doc, PDEObject object, CosObj* out);
// Borrowed entries, or null.
CosObj* PDEObjectCacheFindCosObjEntry(PDEObjectCacheRecord* cache, PDEObject object);
PDEObject PDEObjectCacheFindObject(PDEObjectCacheRecord* cache, CosObj obj);
void PDEObjectCacheRecordRenew(PDEObjectCacheRecord* cache);
PDEObjectCacheRecord* PDEObjectCacheRecordNew(CosDoc doc);
void PDEObjectCacheRecordFree(PDEObjectCacheRecord* cache);

// ---- Font usage ----
void PDEDocFontUsageAdd(CosObj fontObj, PDEFont font);
void PDEDocFontUsageRecordCodes(CosDoc doc, PDEFont font, const ASUns8* bytes, ASInt32 length);
PDEFontUsage* PDEDocFontUsageFind(CosDoc doc, PDEFont font);
ASHashTable* PDEDocFontUsageCodes(CosDoc doc, PDEFont font);
ASBool PDEDocFontUsageGetCosObj(CosDoc doc, PDEFont font, CosObj* out);

// ---- Held graphic-state dictionaries ----
void PDEDocHoldObject(PDEObject object, PDEDocRecord record);
PDEExtGState PDEDocFindHeldObject(PDEExtGState gstate, PDEDocRecord record);
void PDEDocHeldListReset(PDEDocRecord record);
// The copy of an ExtGState dictionary that elements name once its line parameters moved into
// their graphic states; false when none was made.
ASBool PDEDocFindLineFreeCopy(CosObj dict, CosObj* copy);
void PDEDocRememberLineFreeCopy(CosObj dict, CosObj copy);
void PDEDocForgetLineFreeCopies(PDEDocRecord record);
// Borrowed; made in the scratch document on first request.
PDEExtGState PDEDocGetDefaultExtGState(PDEDocRecord record);

// ---- Scratch document ----
CosDoc PDEGetScratchCosDoc();
PDDoc PDEGetScratchDoc();
void PDECloseScratchDoc();
void PDEReleaseScratchDocIfUnused();

// ---- Document life ----
void PDEOnDocDidCreate(PDDoc doc, void* clientData);
void PDEOnDocWillClose(PDDoc doc);
void PDEOnDocDidClose(PDDoc doc);
void PDEOnDocWillSave(PDDoc doc, PDDocSaveParams params);
// Moves the document's objects to the scratch document (or, without a set method, to the
// no-document list) and renews its cache; for documents about to close while objects live on.
void PDEDocDetachObjects(PDDoc doc);
void PDEDocMoveObjectsToScratch(CosDoc doc);

// ---- Shared blocks ----
void PDESharedBlocksInit();
void PDESharedBlocksTerm();
// The bytes of the block with these contents (zeros for null), one more reference on it.
void* PDESharedBlockAcquire(const void* bytes, ASUns32 length);
void PDESharedBlockRelease(const void* bytes, ASUns32 length);
using PDESharedBlocksEnumProc = ASBool (*)(void* bytes, ASInt32 refCount, ASUns32 length,
                                           void* clientData);
void PDESharedBlocksEnum(PDESharedBlocksEnumProc proc, void* clientData);
ASInt32 PDESharedBlockCount();
// Copies min(lengths) bytes (zeros for a null source) and zero-fills the rest of the destination.
void PDECopySized(void* destination, ASUns32 destinationLength, const void* source,
                  ASUns32 sourceLength);

// ---- Debug walk ----
// Every live object but plain Cos wrappers: dumped at depth 1 (full) or passed with a null text.
void PDEEnumAllObjects(PDEDumpProc proc, void* clientData, ASBool full);
void PDEDumpAllObjects(PDEDumpProc proc, void* clientData);

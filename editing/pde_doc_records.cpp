// Object lists, the document registry and its records, the scratch document, the document-life
// hooks, detaching a document's objects and the debug walk.
#include "editing/pde_doc_records.h"

#include "document/pd_doc.h"
#include "document/pd_doc_create.h"
#include "document/pd_doc_save.h"
#include "editing/pde_private.h"
#include "editing/pe_utils.h"
#include "support/core/as_containers.h"

namespace {

// Keeps one record per document, with its object list, its cache and its held graphic states, in a
// per-thread registry keyed by the CosDoc; the null key stands for objects without a document.
// PDEDocRegistryInit must run before records can be made, and PDEDocRegistryTerm takes them down,
// documents first. The document hooks add a record when a document appears and destroy it when the
// document closes. Objects still alive at that point move to the no-document list, or to the
// scratch document if they were detached beforehand. The scratch document is made on demand and
// closed once its list is empty.
const PDETypeMethodTable kDocRecordMethods = {.PDEMethodDestroy = PDEDocRecordDestroy};

// Clears the links of every object of a list that goes away, so none keeps pointing at a
// neighbour that may be freed before it.
void OrphanAll(PDEObjectList* list) {
  PDEObject object = list->first;
  list->first = nullptr;
  while (object) {
    PDEObject next = object->next;
    object->prev = object->next = nullptr;
    object = next;
  }
}

PDEObjectList* RecordList(PDEDocRecord record) { return record ? record->list : nullptr; }

// Closes the scratch document and destroys every record, the no-document record last.
void RegistryTermRecords(EditLayerThreadState& state);

}  // namespace

// ---- Object lists ----

PDEObjectList* PDEObjectListOfCosDoc(CosDoc doc) {
  EditLayerThreadState& state = PDEStartedState();
  if (!doc) {
    // The shared list exists from PDEDocRegistryInit until its record is destroyed; outside that
    // span a null document raises just like an unknown one.
    if (!state.noDocList) ASRaise(kASErrBadParm);
    return state.noDocList;
  }
  PDEObjectList* list = RecordList(PDEDocRegistryFind(doc));
  if (!list) ASRaise(kASErrBadParm);
  return list;
}

void PDEObjectListAdd(PDEObjectList* list, PDEObject object) {
  // Adding an object makes sure the scratch document exists. Records are exempt because
  // PDEOnDocDidCreate makes one for a new document: while PDDocCreate runs, scratchDoc is still
  // null, and asking here would start another creation. The call comes before the links are
  // touched, so a raise leaves the list as it was.
  if (object->type != kPDEDoc) PDEGetScratchCosDoc();
  object->prev = nullptr;
  object->next = list->first;
  if (list->first) list->first->prev = object;
  list->first = object;
}

ASBool PDEObjectListRemove(PDEObjectList* list, PDEObject object) {
  if (!list || !object) return 0;
  // An object without a previous link is either this list's head or not on it. One with a previous
  // link is joined out through its neighbours without a check of the list. In the chain C, B, A,
  // removing B links C to A, and removing C makes B the first.
  if (!object->prev && list->first != object) return 0;
  if (object->prev)
    object->prev->next = object->next;
  else
    list->first = object->next;
  if (object->next) object->next->prev = object->prev;
  object->prev = object->next = nullptr;
  return 1;
}

void PDEObjectListMove(PDEObject object, PDEObjectList* from, PDEObjectList* to) {
  // The result is not checked, so the object has to be on `from`: the add overwrites its links in
  // either case.
  PDEObjectListRemove(from, object);
  PDEObjectListAdd(to, object);
}

void PDEObjectUnlinkFromAnyList(PDEObject object) {
  EditLayerThreadState* state = PDEState();
  if (!state || !object) return;
  bool done = false;
  if (state->registry) {
    struct Walk {
      PDEObject object;
      bool* done;
    } walk{object, &done};
    ASHashTableEnum(
        state->registry,
        [](void* data, void*, void* value) -> ASInt32 {
          auto* w = static_cast<Walk*>(data);
          PDEDocRecord record = *static_cast<PDEDocRecord*>(value);
          if (PDEObjectListRemove(record->list, w->object)) *w->done = true;
          // Returning 0 ends the walk as soon as one list has given the object up, since an object
          // is on one list at a time.
          return *w->done ? 0 : 1;
        },
        &walk);
  }
  // The no-document list outlives its record while the registry ends.
  if (!done && state->noDocList) PDEObjectListRemove(state->noDocList, object);
}

PDEObjectList* PDEObjectListNew(CosDoc doc) {
  EditLayerThreadState& state = PDEStartedState();
  // There is a single no-document list per thread, so a second request gets the existing one
  // rather than a new one.
  if (!doc && state.noDocList) return state.noDocList;
  auto* list = static_cast<PDEObjectList*>(ASCallocOrRaise(1, sizeof(PDEObjectList)));
  list->doc = doc;
  if (!doc) state.noDocList = list;
  return list;
}

void PDEObjectListFree(PDEObjectList* list) {
  if (!list) return;
  EditLayerThreadState* state = PDEState();
  // Clears the thread's pointer too, so that later code finds no list instead of a freed one.
  if (state && state->noDocList == list) state->noDocList = nullptr;
  ASFree(list);
}

// ---- Registry and records ----

void PDEDocRegistryInit() {
  EditLayerThreadState& state = PDEStartedState();
  if (state.registry) return;
  // The list has to come before the record below: a record is an object without a document and is
  // itself linked into this list.
  PDEObjectListNew(nullptr);
  state.registry = ASHashTableNew(7, sizeof(CosDoc), sizeof(PDEDocRecord), nullptr, nullptr);
  state.recordCount = 0;
  PDEDocRecordNew(nullptr);
}

PDEDocRecord PDEDocRecordNew(CosDoc doc) {
  EditLayerThreadState& state = PDEStartedState();
  if (!state.registry) ASRaise(kASErrGeneral);
  auto* record = reinterpret_cast<PDEDocRecord>(
      PDENewObject(kPDEDoc, sizeof(PDEDocRecordRec), &kDocRecordMethods, nullptr));
  try {
    record->doc = doc;
    record->list = PDEObjectListNew(doc);
    record->cache = PDEObjectCacheRecordNew(doc);
    record->held = ASListNew(10);
    ASHashTableAdd(state.registry, &doc, &record);
    // Counted only after the table has accepted the record, so a raise in any earlier step leaves
    // the count right.
    ++state.recordCount;
  } catch (...) {
    PDEObjectCacheRecordFree(record->cache);
    if (record->held) ASListDestroy(record->held);
    // With a null doc the list is the thread's shared one, which other objects may be on, so a
    // failed record must not free it.
    if (record->list && doc) PDEObjectListFree(record->list);
    PDEObjectFree(&record->header);
    throw;
  }
  return record;
}

PDEDocRecord PDEDocRegistryFind(CosDoc doc) {
  EditLayerThreadState* state = PDEState();
  if (!state || !state->registry) return nullptr;
  // The table stores record pointers as values, so a find gives the address of the slot, and one
  // more dereference gives the record.
  auto* found = static_cast<PDEDocRecord*>(ASHashTableFind(state->registry, &doc));
  return found ? *found : nullptr;
}

PDEDocRecord PDEDocRecordOfCosDoc(CosDoc doc) { return PDEDocRegistryFind(doc); }

PDEDocRecord PDEDocRecordOfPDDoc(PDDoc doc) {
  return doc ? PDEDocRegistryFind(PDDocGetCosDoc(doc)) : nullptr;
}

void PDEDocRegistryEnum(PDEDocRecordEnumProc proc, void* clientData) {
  EditLayerThreadState* state = PDEState();
  if (!state || !state->registry) return;
  struct Walk {
    PDEDocRecordEnumProc proc;
    void* clientData;
  } walk{proc, clientData};
  ASHashTableEnum(
      state->registry,
      [](void* data, void*, void* value) -> ASInt32 {
        auto* w = static_cast<Walk*>(data);
        return w->proc(*static_cast<PDEDocRecord*>(value), w->clientData) ? 1 : 0;
      },
      &walk);
}

PDEObjectCacheRecord* PDEDocRecordGetCache(PDEDocRecord record) {
  return record ? record->cache : nullptr;
}

ASInt32 PDEDocRegistryCount() {
  EditLayerThreadState* state = PDEState();
  return state ? state->recordCount : 0;
}

void PDEDocRecordDestroy(PDEObject object) {
  auto* record = reinterpret_cast<PDEDocRecord>(PDECheckType(object, kPDEDoc));
  EditLayerThreadState& state = *PDEState();
  PDEExtGState gstate = record->defaultExtGState;
  // The field is emptied before the release, and a raise from the release is caught, so the rest
  // of the teardown still runs.
  record->defaultExtGState = nullptr;
  if (gstate) ASCatchToCode([&] { PDERelease(gstate); });
  PDEDocForgetLineFreeCopies(record);
  PDEObjectCacheRecordFree(record->cache);
  record->cache = nullptr;
  if (record->held) {
    PDEDocHeldListReset(record);
    ASListDestroy(record->held);
    record->held = nullptr;
  }
  if (PDEObjectList* list = record->list) {
    record->list = nullptr;
    // Objects that outlive their document's record stay tracked, on the no-document list.
    if (list != state.noDocList && state.noDocList) {
      while (PDEObject live = list->first) {
        // Linked by hand rather than with PDEObjectListAdd, which would ask for the scratch
        // document and could create it again during shutdown, after it was closed. Each object
        // goes to the front, so C, B, A arrives as A, B, C.
        PDEObjectListRemove(list, live);
        live->prev = nullptr;
        live->next = state.noDocList->first;
        if (live->next) live->next->prev = live;
        state.noDocList->first = live;
      }
    }
    // For a document's record the list is normally empty by now. For the no-document record this
    // cuts the links of what is left, and the free below also clears state.noDocList.
    OrphanAll(list);
    PDEObjectListFree(list);
  }
  if (state.registry) {
    auto* found = static_cast<PDEDocRecord*>(ASHashTableFind(state.registry, &record->doc));
    // The entry is removed and counted down only if it still leads to this record.
    // RegistryTermRecords takes the no-document record out beforehand, and this check keeps it
    // from being counted twice.
    if (found && *found == record) {
      ASHashTableRemove(state.registry, &record->doc);
      --state.recordCount;
    }
  }
  PDEObjectFree(object);
}

void PDEDocRegistryTerm() {
  EditLayerThreadState* state = PDEState();
  if (!state) return;
  if (state->registry) RegistryTermRecords(*state);
  if (state->noDocList) {
    OrphanAll(state->noDocList);
    PDEObjectListFree(state->noDocList);
  }
}

namespace {

void RegistryTermRecords(EditLayerThreadState& stateRef) {
  EditLayerThreadState* state = &stateRef;
  // Closed while the registry still stands, because PDEOnDocWillClose looks up the document's
  // record there.
  ASCatchToCode([] { PDECloseScratchDoc(); });
  // Document records first, so their left-over objects still find the no-document list.
  PDEDocRecord noDocRecord = nullptr;
  // Takes the first entry anew on each pass, because destroying a record changes the table. Every
  // pass must therefore remove its entry, or the same one would come back and the loop would not
  // end.
  for (;;) {
    CosDoc doc = nullptr;
    PDEDocRecord record = nullptr;
    if (!PEHashTableFirstEntry(state->registry, &doc, &record)) break;
    if (!doc) {
      noDocRecord = record;
      ASHashTableRemove(state->registry, &doc);
      --state->recordCount;
      continue;
    }
    if (ASCatchToCode([&] { PDEObjectDestroy(&record->header); })) {
      // A record that cannot be destroyed must still leave the registry.
      ASHashTableRemove(state->registry, &doc);
      --state->recordCount;
    }
  }
  if (noDocRecord) {
    // The record is on the very list it owns, and its destruction frees that list, so its header
    // is unlinked first.
    PDEObjectListRemove(noDocRecord->list, &noDocRecord->header);
    ASCatchToCode([&] { PDEObjectDestroy(&noDocRecord->header); });
  }
  ASHashTableDestroy(state->registry);
  state->registry = nullptr;
  state->recordCount = 0;
}

}  // namespace

// ---- Scratch document ----

CosDoc PDEGetScratchCosDoc() {
  EditLayerThreadState& state = PDEStartedState();
  if (!state.scratchDoc) {
    PDDoc doc = PDDocCreate();
    // Stored only once PDDocCreate has returned, so a raise leaves the field null and the next
    // call tries again.
    state.scratchDoc = doc;
    state.scratchCosDoc = PDDocGetCosDoc(doc);
  }
  return state.scratchCosDoc;
}

PDDoc PDEGetScratchDoc() {
  EditLayerThreadState* state = PDEState();
  return state ? state->scratchDoc : nullptr;
}

void PDECloseScratchDoc() {
  EditLayerThreadState* state = PDEState();
  if (!state || !state->scratchDoc) return;
  PDDoc doc = state->scratchDoc;
  // Both fields are cleared before the close, so a nested request to release the scratch document,
  // such as the one in PDEOnDocWillClose, finds none and returns.
  state->scratchDoc = nullptr;
  state->scratchCosDoc = nullptr;
  PDDocClose(doc);
}

void PDEReleaseScratchDocIfUnused() {
  EditLayerThreadState* state = PDEState();
  if (!state || state->releasingScratch || !state->scratchDoc) return;
  PDEObjectList* list = RecordList(PDEDocRegistryFind(state->scratchCosDoc));
  // A first object on the list means the scratch document is still in use. An empty list, or no
  // record at all, lets it close.
  if (list && list->first) return;
  state->releasingScratch = 1;
  // The raise is caught so that the flag is reset in either case, and passed on afterwards; a flag
  // left at 1 would block later releases.
  const ASErrorCode code = ASCatchToCode([] { PDECloseScratchDoc(); });
  state->releasingScratch = 0;
  if (code) ASRaise(code);
}

// ---- Document life ----

void PDEOnDocDidCreate(PDDoc doc, void*) {
  ASCatchToCode([&] {
    EditLayerThreadState* state = PDEState();
    if (!state || !state->started || !doc) return;
    CosDoc cos = PDDocGetCosDoc(doc);
    // The check keeps a second record from being made for a document that already has one.
    if (!PDEDocRegistryFind(cos)) PDEDocRecordNew(cos);
  });
}

void PDEOnDocWillClose(PDDoc doc) {
  EditLayerThreadState* state = PDEState();
  if (!state || !state->started || !doc) return;
  ASCatchToCode([&] {
    if (PDEDocRecord record = PDEDocRegistryFind(PDDocGetCosDoc(doc)))
      PDEObjectDestroy(&record->header);
  });
  // Closing this document may have released the last objects kept in the scratch document. The
  // scratch document's own closing is left out.
  if (doc != state->scratchDoc) ASCatchToCode([] { PDEReleaseScratchDocIfUnused(); });
}

void PDEOnDocDidClose(PDDoc) {}

void PDEOnDocWillSave(PDDoc doc, PDDocSaveParams params) {
  ASCatchToCode([&] {
    EditLayerThreadState* state = PDEState();
    if (!state || !state->started || !doc || !params) return;
    PDEDocRecord record = PDEDocRegistryFind(PDDocGetCosDoc(doc));
    // Acts only when the bit of value 4 is set: flags 5 goes on, flags 3 returns. The steps below
    // then drop what was remembered about the document's Cos objects.
    if (!record || !(params->flags & 4)) return;
    PDEObjectCacheRecordRenew(record->cache);
    PDEDocForgetLineFreeCopies(record);
    PDEExtGState gstate = record->defaultExtGState;
    record->defaultExtGState = nullptr;
    if (gstate) PDERelease(gstate);
  });
}

void PDEDocDetachObjects(PDDoc doc) {
  EditLayerThreadState& state = PDEStartedState();
  CosDoc cos = PDDocGetCosDoc(doc);
  if (!cos || cos == state.scratchCosDoc) return;
  PDEDocMoveObjectsToScratch(cos);
  // Renewed after the move, since the get and set methods called there still look up and remove
  // the old pairs.
  if (PDEDocRecord record = PDEDocRegistryFind(cos)) PDEObjectCacheRecordRenew(record->cache);
}

void PDEDocMoveObjectsToScratch(CosDoc doc) {
  EditLayerThreadState& state = PDEStartedState();
  if (!doc || doc == state.scratchCosDoc) return;
  PDEObjectList* from = RecordList(PDEDocRegistryFind(doc));
  if (!from) return;
  CosDoc scratch = PDEGetScratchCosDoc();
  PDEObjectList* toScratch = PDEObjectListOfCosDoc(scratch);
  // The object leaves `from` before any call that may raise, so the head changes on each pass and
  // the loop ends even when copying fails.
  while (PDEObject object = from->first) {
    const PDETypeMethodTable* methods = PDEObjectGetMethods(object);
    // Without a set method the object cannot be given another Cos object, so it is only tracked
    // from now on.
    if (!methods->PDEMethodSetCosObj) {
      PDEObjectListMove(object, from, state.noDocList);
      continue;
    }
    PDEObjectListMove(object, from, toScratch);
    const CosObj current =
        methods->PDEMethodGetCosObj ? methods->PDEMethodGetCosObj(object) : CosNewNull();
    const CosDoc owner = PDECosObjGetDocOrNull(current);
    // Nothing needs copying when the Cos object belongs to no document or is already in the
    // scratch document.
    if (!owner || owner == scratch) continue;
    const ASErrorCode code = ASCatchToCode([&] {
      const CosObj copy = methods->PDEMethodGetCosObjForDoc
                              ? methods->PDEMethodGetCosObjForDoc(object, scratch)
                              : CosNewNull();
      methods->PDEMethodSetCosObj(object, copy);
    });
    // If the copy or the set raised, the object gets the null object, so that it does not go on
    // naming one in the document it is leaving. A second raise is swallowed, and the loop goes on
    // to the next object.
    if (code) ASCatchToCode([&] { methods->PDEMethodSetCosObj(object, CosNewNull()); });
  }
}

// ---- Debug walk ----

void PDEEnumAllObjects(PDEDumpProc proc, void* clientData, ASBool full) {
  struct Walk {
    PDEDumpProc proc;
    void* clientData;
    ASBool full;
  } walk{proc, clientData, full};
  PDEDocRegistryEnum(
      [](PDEDocRecord record, void* data) -> ASBool {
        auto* w = static_cast<Walk*>(data);
        for (PDEObject object = record->list ? record->list->first : nullptr; object;) {
          // Read before the callback, which may free the object or change its links.
          PDEObject next = object->next;
          if (object->type != kPDECosObj) {
            if (w->full)
              PDEObjectDump(object, 1, w->proc, w->clientData);
            else if (w->proc)
              w->proc(object, nullptr, w->clientData);
          }
          object = next;
        }
        // The answers of proc are ignored, so the walk goes on through the remaining records even
        // if proc returns 0.
        return 1;
      },
      &walk);
}

void PDEDumpAllObjects(PDEDumpProc proc, void* clientData) {
  PDEEnumAllObjects(proc, clientData, 1);
}

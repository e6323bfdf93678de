// The streaming reader (type 28) and writer (type 29) objects over the content reader's
// incremental mode and the content writer's steps.
#include "editing/writer/pde_stream_objects.h"

#include "document/pd_page.h"
#include "document/pd_doc.h"
#include "editing/pde_contents.h"
#include "editing/pde_cos_objects.h"
#include "editing/pde_doc_records.h"
#include "editing/pde_private.h"
#include "editing/reader/pe_contrd.h"
#include "editing/writer/pde_content_writer.h"
#include "editing/writer/pde_cos_copy.h"

namespace {

// The header comes first so that a PDEObject pointer and a record pointer can be cast into each
// other. The content works as a queue: the parse fills it and PDEReaderGetNextElem takes from its
// front.
struct SOReaderRec {
  _t_PDEObject header;
  ASInt32 state;
  PDEContent content;
  _t_PDEState* parse;  // owned; null once the reader has ended or failed
};

// The header must stay first here too, for the same casts. A null page object marks a writer that
// has no page to store into when it closes.
struct SOWriterRec {
  _t_PDEObject header;
  ASInt32 state;
  CosDoc doc;
  PDEContent content;  // holds the element being written, and nothing between adds
  PDEWriteState* write;
  PDEContentAttrs params;
  CosObj page;
};

// Also reached when PDEReaderCreate releases a half-built object, so the fields may not all have
// been filled. The parse pointer is null here if the stream ended or PDEReaderDestroy came first.
void SOReaderDestroy(PDEObject object) {
  auto* rec = reinterpret_cast<SOReaderRec*>(object);
  PEContRdDestroy(rec->parse);
  rec->parse = nullptr;
  PDERelease(rec->content);
  PDEObjectFree(object);
}

void SOWriterDestroy(PDEObject object) {
  auto* rec = reinterpret_cast<SOWriterRec*>(object);
  PDEContentWriteEnd(rec->write);
  rec->write = nullptr;
  PDERelease(rec->content);
  PDEObjectFree(object);
}

// Returns 1 without calling the dump procedure, so neither object type adds anything to a dump.
ASBool SODumpNothing(PDEObject, ASInt32, PDEDumpProc, void*) { return 1; }

const PDETypeMethodTable kReaderMethods = {.PDEMethodDestroy = SOReaderDestroy,
                                           .PDEMethodDump = SODumpNothing};
const PDETypeMethodTable kWriterMethods = {.PDEMethodDestroy = SOWriterDestroy,
                                           .PDEMethodDump = SODumpNothing};

// The type check has to come before the cast, since the cast itself would accept an object of
// another type.
SOReaderRec* SOReader(PDEObject reader) {
  PDECheckReader(reader);
  return reinterpret_cast<SOReaderRec*>(reader);
}

SOWriterRec* SOWriter(PDEObject writer) {
  PDECheckWriter(writer);
  return reinterpret_cast<SOWriterRec*>(writer);
}

// Runs a step of an open object; a raise leaves it failed.
template <class Step>
void SOStep(ASInt32* state, Step step) {
  // The state is set before the error travels on, so later adds and write-outs are refused and
  // PDEWriterClose skips storing the page.
  try {
    step();
  } catch (...) {
    *state = kPDEStreamFailed;
    throw;
  }
}

// Shared by the three public create functions; they differ just in the page and in the parameter
// block. Null params leave the record's own block as it was allocated.
PDEWriter SOWriterNew(CosDoc doc, const void* params, ASUns32 size, CosObj page) {
  if (!doc) ASRaise(kASErrBadParm);
  PDEObject object = PDENewObject(kPDEWriter, sizeof(SOWriterRec), &kWriterMethods, doc);
  auto* rec = reinterpret_cast<SOWriterRec*>(object);
  // From here the object owns what is created, so the handler releases the object instead of
  // undoing single steps.
  try {
    rec->doc = doc;
    rec->page = page;
    if (params) PDECopySized(&rec->params, sizeof rec->params, params, size);
    rec->content = PDEContentCreate();
    // The write state is bound to the same content that PDEWriterAddElem fills and empties, so
    // both must live as long as the writer.
    rec->write = PDEContentWriteStart(rec->content, 0, &rec->params, sizeof rec->params, doc, 1);
  } catch (...) {
    PDERelease(object);
    throw;
  }
  return object;
}

// Used by both PDEWriterWriteOut and PDEWriterClose. The copy bracket is closed on the normal path
// and on a raise, so that begin and end calls stay paired.
void SOFinish(SOWriterRec* rec, ASUns32 flags, const PDEFilterArray* filters, CosObj* contents,
              CosObj* resources) {
  PDECosCopyBeginWrite();
  try {
    // The form bit is the one bit taken from the caller. Flags of 0x7 set 0x2 in the write state
    // and leave its other bits as they were, while flags of 0 clear 0x2.
    rec->write->flags = (rec->write->flags & ~static_cast<ASUns32>(kPDEWriteAsForm)) |
                        (flags & kPDEWriteAsForm);
    PDEContentWriteFinish(rec->write, filters, contents, resources);
  } catch (...) {
    PDECosCopyEndWrite();
    throw;
  }
  PDECosCopyEndWrite();
}

}  // namespace

// ---- Reader ----

PDEReader PDEReaderCreate(CosObj contents, CosObj resources) {
  const CosType kind = CosObjGetType(contents);
  if (kind != CosNull && kind != CosDict && kind != CosArray && kind != CosStream)
    ASRaise(kASErrBadParm);
  PEDocRequirePermission(contents, 1, 21);
  CosObj body = contents;
  CosObj res = resources;
  // A dictionary is treated as a page: the stream to parse is its Contents entry, and resources
  // are looked up through the page tree if the caller gave none. For the other kinds the resources
  // are used as passed.
  if (kind == CosDict) {
    body = CosDictGet(contents, ASAtomFromString("Contents"));
    if (CosObjIsNull(res))
      res = PDPageTreeGetInheritedAttr(contents, ASAtomFromString("Resources"));
  }
  PDEObject object = PDENewObject(kPDEReader, sizeof(SOReaderRec), &kReaderMethods,
                                  PDECosObjGetDocOrNull(contents));
  auto* rec = reinterpret_cast<SOReaderRec*>(object);
  try {
    rec->content = PDEContentCreate();
    rec->parse = PDEContentParseStream(rec->content, body, res, 0, 1);
  } catch (...) {
    PDERelease(object);
    throw;
  }
  return object;
}

PDEReader PDEReaderCreateFromPage(PDPage page) {
  if (!page) ASRaise(kASErrBadParm);
  // Null resources make PDEReaderCreate look up the page's inherited ones.
  return PDEReaderCreate(PDPageGetCosObj(page), CosNewNull());
}

ASBool PDEReaderHasMore(PDEReader reader) {
  SOReaderRec* rec = SOReader(reader);
  // The parser runs only when the queue is empty, which keeps the reader from getting far ahead of
  // its caller. Asking repeatedly without taking an element therefore does not advance the parse.
  if (rec->state == kPDEStreamOpen && PDEContentGetNumElems(rec->content) == 0) {
    try {
      // A true result means the parse is finished, and a null parse counts as finished too.
      // Elements added by that last run are still handed out, because the final answer comes from
      // the element count and not from the done state.
      if (!rec->parse || PEContRdRun(rec->parse)) {
        PEContRdDestroy(rec->parse);
        rec->parse = nullptr;
        rec->state = kPDEStreamDone;
      }
    } catch (...) {
      // The reader destroyed its state when it raised.
      rec->parse = nullptr;
      rec->state = kPDEStreamFailed;
      throw;
    }
  }
  // After a failure, elements left in the content are no longer offered.
  if (rec->state == kPDEStreamFailed) return 0;
  return PDEContentGetNumElems(rec->content) > 0;
}

PDEObject PDEReaderGetNextElem(PDEReader reader) {
  if (!PDEReaderHasMore(reader)) return nullptr;
  SOReaderRec* rec = SOReader(reader);
  PDEObject element = PDEContentGetElem(rec->content, 0);
  // The caller's reference is taken before the removal, since the content may hold the last one.
  PDEAddRef(element);
  try {
    PDEContentRemoveElem(rec->content, 0);
  } catch (...) {
    // An element that could not be removed would be handed out again by the next call, so the
    // reader stops here and the extra reference is dropped.
    rec->state = kPDEStreamFailed;
    PDERelease(element);
    throw;
  }
  return element;
}

void PDEReaderDestroy(PDEReader reader) {
  SOReaderRec* rec = SOReader(reader);
  // The parse ends now, even if another reference keeps the object alive. Clearing the pointer
  // keeps SOReaderDestroy from destroying it a second time, and makes a later PDEReaderHasMore see
  // the end of the stream.
  PEContRdDestroy(rec->parse);
  rec->parse = nullptr;
  PDERelease(reader);
}

// ---- Writer ----

PDEWriter PDEWriterCreateForPage(PDPage page) {
  if (!page) ASRaise(kASErrBadParm);
  const CosObj dict = PDPageGetCosObj(page);
  return SOWriterNew(CosObjGetDoc(dict), nullptr, 0, dict);
}

PDEWriter PDEWriterCreate(CosDoc doc) { return SOWriterNew(doc, nullptr, 0, CosNewNull()); }

PDEWriter PDEWriterCreateWithParams(CosDoc doc, const void* params, ASUns32 size) {
  return SOWriterNew(doc, params, size, CosNewNull());
}

void PDEWriterAddElem(PDEWriter writer, PDEObject element) {
  SOWriterRec* rec = SOWriter(writer);
  PDEObjectCheck(element);
  // Checked outside SOStep, so a refused call does not change the state.
  if (rec->state != kPDEStreamOpen) ASRaise(kASErrBadParm);
  SOStep(&rec->state, [&] {
    // The element sits in the content just for the duration of this call. Both paths take it out
    // again, or the next add would write it twice.
    PDEContentAddElem(rec->content, 0, element);
    PDECosCopyBeginWrite();
    try {
      PDEContentWriteElems(rec->write, rec->content);
    } catch (...) {
      PDECosCopyEndWrite();
      PDEContentRemoveElem(rec->content, 0);
      throw;
    }
    PDECosCopyEndWrite();
    PDEContentRemoveElem(rec->content, 0);
  });
}

void PDEWriterWriteOut(PDEWriter writer, ASUns32 flags, void*, const PDEFilterArray* filters,
                       CosObj* contents, CosObj* resources) {
  SOWriterRec* rec = SOWriter(writer);
  // Missing outputs are refused before the step starts, so the writer stays open and the call can
  // be repeated.
  if (!contents || !resources) ASRaise(kASErrBadParm);
  if (rec->state != kPDEStreamOpen) ASRaise(kASErrBadParm);
  SOStep(&rec->state, [&] { SOFinish(rec, flags, filters, contents, resources); });
  // Marking the writer done keeps PDEWriterClose from finishing the same stream again.
  rec->state = kPDEStreamDone;
}

void PDEWriterClose(PDEWriter writer) {
  SOWriterRec* rec = SOWriter(writer);
  // An error is held as a code so that the writer is released first and the error raised
  // afterwards.
  const ASErrorCode code = ASCatchToCode([&] {
    // A writer that is done, failed or without a page dictionary goes straight to its release.
    if (rec->state != kPDEStreamOpen || CosObjGetType(rec->page) != CosDict) return;
    CosObj contents, resources;
    SOFinish(rec, 0, nullptr, &contents, &resources);
    // The page is touched after the finish has succeeded, so a raise in SOFinish leaves its old
    // entries in place.
    CosDictPut(rec->page, ASAtomFromString("Contents"), contents);
    CosDictPut(rec->page, ASAtomFromString("Resources"), resources);
    rec->state = kPDEStreamDone;
  });
  PDERelease(writer);
  if (code) ASRaise(code);
}

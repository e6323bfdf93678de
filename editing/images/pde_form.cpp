// The form element: creation over a form stream (the document's modified flag kept), its content
// read on request and written back, clones, transparency groups, matrices and boxes, and the
// form written into another document.
#include "editing/images/pde_form.h"

#include <cstring>

#include "cos/cos_copy.h"
#include "cos/cos_streams.h"
#include "editing/images/pde_image.h"
#include "editing/pde_clip.h"
#include "editing/pde_contents.h"
#include "editing/pde_cos_objects.h"
#include "editing/pde_doc_records.h"
#include "editing/pde_oc_content.h"
#include "editing/pde_xgroup.h"
#include "editing/writer/pde_cos_copy.h"

namespace {

ASAtom FormKey(const char* name) { return ASAtomFromString(name); }

// The cast relies on PDEFormRec starting with its element record, so the form handle and the
// record share one address. FormDestroy makes the same cast without the check.
PDEFormRec* AsForm(const void* form) {
  return reinterpret_cast<PDEFormRec*>(PDECheckForm(form));
}

// The record keeps no stream handle of its own. It asks the XObject holder each time, so after
// FormSetCosObj the next caller already sees the new stream.
CosObj FormStream(PDEFormRec* rec) { return PDEXObjectGetCosObj(rec->xobject); }

// The stream's Matrix, identity when absent; anything but 6 numbers raises 0x40000003.
ASFixedMatrix FormStreamMatrix(CosObj stream) {
  ASFixedMatrix matrix = kPDEIdentity;
  const CosObj value = CosDictGet(CosStreamDict(stream), FormKey("Matrix"));
  if (!CosObjIsNull(value) && !PDECosArrayGetFixedMatrix(value, &matrix)) ASRaise(kASErrBadParm);
  return matrix;
}

// Unlike Matrix, BBox has no default here: an absent entry raises kASErrBadParm just as a
// malformed one does.
ASFixedRect FormStreamBBox(CosObj stream) {
  ASFixedRect box;
  if (!PDECosArrayGetFixedRect(CosDictGet(CosStreamDict(stream), FormKey("BBox")), &box))
    ASRaise(kASErrBadParm);
  return box;
}

// Applies the element's matrix alone; the stream's Matrix enters in PDEFormGetBBoxInUserSpace.
// With an element matrix that scales by 2, a BBox of 0 0 100 50 gives an element box of 0 0 200
// 100. Call it after a change to either the matrix or the stream's BBox.
void FormUpdateBBox(PDEFormRec* rec) {
  const ASFixedRect box = FormStreamBBox(FormStream(rec));
  ASFixedMatrixTransformRect(&rec->element.element.bbox, &rec->element.element.matrix, &box);
}

// The content's marked-content records learn the stream they were written into, as the two words
// of its handle.
void FormNotify(PDEContent content, CosObj stream) {
  ASUns32 words[2];
  // The handle is copied as raw bytes, so the build must stop if it ever differs in size from two
  // 32-bit words.
  static_assert(sizeof words == sizeof stream, "a Cos handle is two words");
  std::memcpy(words, &stream, sizeof words);
  PDEContentNotifyMC4(content, static_cast<intptr_t>(words[0]), static_cast<intptr_t>(words[1]));
}

void FormDropContent(PDEFormRec* rec) {
  // The field is cleared before the release, so a raise on the way out cannot leave the record
  // pointing at a content it no longer holds. The next PDEFormGetContent then reads the stream
  // again.
  PDEContent content = rec->content;
  rec->content = nullptr;
  if (content) PDERelease(content);
}

void FormDestroy(PDEObject object) {
  auto* rec = reinterpret_cast<PDEFormRec*>(object);
  // Each release is caught separately, so a raise in one still lets the other run and the element
  // be freed. PDEElementFree comes last because the record is in use until then.
  ASCatchToCode([&] {
    if (rec->xobject) PDERelease(rec->xobject);
  });
  ASCatchToCode([&] { FormDropContent(rec); });
  rec->xobject = nullptr;
  PDEElementFree(object);
}

CosObj FormGetCosObj(PDEObject object) { return FormStream(AsForm(object)); }

// Resources the content of the stream reads with: the element's when they belong to the stream's
// document.
CosObj FormReadResources(PDEFormRec* rec, bool orOwn) {
  const CosObj stream = FormStream(rec);
  if (!CosObjIsNull(rec->resources) &&
      PDECosObjGetDocOrNull(rec->resources) == CosObjGetDoc(stream))
    return rec->resources;
  // The fallback differs by caller: FormGetCosObjForDoc wants the stream's own entry, while
  // PDEFormGetContent hands on the null object.
  return orOwn ? CosDictGet(CosStreamDict(stream), FormKey("Resources")) : CosNewNull();
}

// Reads the form's content and writes it anew into the target document, then carries over the
// dictionary entries the writer does not take from the content. The result is cached under the
// XObject holder, so a second request for the same document returns the same stream.
CosObj FormGetCosObjForDoc(PDEObject object, CosDoc doc) {
  PDEFormRec* rec = AsForm(object);
  CosObj result;
  if (!PDEObjectCacheGetCosObj(doc, rec->xobject, &result)) {
    const CosObj stream = FormStream(rec);
    const CosObj source = CosStreamDict(stream);
    const CosObj resources = FormReadResources(rec, true);
    PDEContent content = PDEContentCreateFromCosObj(&stream, &resources);
    try {
      PDEContentAttrs attrs;
      std::memset(&attrs, 0, sizeof attrs);
      attrs.formType = 1;
      attrs.bbox = FormStreamBBox(stream);
      PDEFilterArray filters{};
      // The source's filters are not repeated. Any Filter entry, say LZWDecode, leads to
      // FlateDecode alone in the new stream, and a source without one is written with no filter
      // list.
      const bool flate = CosDictKnown(source, FormKey("Filter"));
      if (flate) filters.spec[0] = {CosNewNull(), CosNewNull(), FormKey("FlateDecode")};
      filters.count = flate ? 1 : 0;
      CosObj written, writtenResources;
      PDEContentToCosObj(content, 0x12, &attrs, sizeof attrs, doc, flate ? &filters : nullptr,
                         &written, &writtenResources);
      // This has to happen while the temporary content is still held; it is released a few lines
      // further down.
      FormNotify(content, written);
      CosDictPut(CosStreamDict(written), FormKey("Resources"), writtenResources);
      result = written;
    } catch (...) {
      PDERelease(content);
      throw;
    }
    PDERelease(content);
    const CosObj dict = CosStreamDict(result);
    // BBox is copied from the source as it stands and replaces an entry the writer may have made.
    CosObj value;
    if (CosDictFind(source, FormKey("BBox"), &value))
      CosDictPut(dict, FormKey("BBox"), PDECosObjCopy(doc, value, 0));
    // A Matrix that is malformed or equal to the identity is not copied. If the key is then still
    // absent, the check at the end puts the identity there.
    ASFixedMatrix matrix;
    if (CosDictFind(source, FormKey("Matrix"), &value) &&
        PDECosArrayGetFixedMatrix(value, &matrix) && !ASFixedMatrixEqual(&matrix, &kPDEIdentity))
      CosDictPut(dict, FormKey("Matrix"), PDECosObjCopy(doc, value, 0));
    for (const char* key : {"OPI", "Group"})
      if (CosDictFind(source, FormKey(key), &value))
        CosDictPut(dict, FormKey(key), PDECosObjCopy(doc, value, 1));
    PDEObjectCache(result, rec->xobject);
  }
  // These defaults are applied to a cached stream as well as to a new one. Keys already present
  // are left alone.
  const CosObj dict = CosStreamDict(result);
  if (!CosDictKnown(dict, FormKey("FormType")))
    CosDictPut(dict, FormKey("FormType"), CosNewInteger(doc, 0, 1));
  if (!CosDictKnown(dict, FormKey("Matrix")))
    CosDictPut(dict, FormKey("Matrix"), PDECosNewFixedMatrixArray(doc, 0, &kPDEIdentity));
  return result;
}

ASBool FormDump(PDEObject object, ASInt32, PDEDumpProc proc, void* clientData) {
  // Called only for its check. The depth argument is unused, so neither the clip nor the content
  // is dumped, and the callback's answer is returned unchanged.
  AsForm(object);
  if (!proc) return 0;
  char text[] = "Form\n";
  return proc(object, text, clientData);
}

void FormSetCosObj(PDEObject object, CosObj obj) {
  PDEFormRec* rec = AsForm(object);
  PDEObjectSetCosObj(rec->xobject, obj);
  // The old handle would still point at the former stream's resources. A stream without the entry
  // leaves the null object here.
  rec->resources = CosDictGet(CosStreamDict(obj), FormKey("Resources"));
}

void FormSetMatrix(PDEObject object, const ASFixedMatrix* matrix) {
  PDEFormRec* rec = AsForm(object);
  if (!matrix) ASRaise(kASErrBadParm);
  rec->element.element.matrix = *matrix;
  // The element's box is derived from the matrix, so it has to be computed again whenever the
  // matrix changes.
  FormUpdateBBox(rec);
}

PDEObject FormCopy(PDEObject object, ASUns32 flags) {
  PDEFormRec* rec = AsForm(object);
  const CosObj stream = FormStream(rec);
  // The copy is a second element over the same stream, so content written through one is also what
  // the other reads. PDEFormCreateClone is the call that duplicates the stream.
  PDEForm copy = PDEFormCreateFromCosObj(&stream, &rec->resources, &rec->element.element.matrix);
  try {
    // The clip is handled inside this branch, so kPDEElementCopyClipping has no effect when
    // kPDEElementCopyNoGState is set.
    if (!(flags & kPDEElementCopyNoGState)) {
      PDEElementShareGState(copy, object);
      if (flags & kPDEElementCopyClipping) PDEElementSetClip(copy, rec->element.element.clip);
    }
  } catch (...) {
    PDERelease(copy);
    throw;
  }
  return copy;
}

ASBool FormEnumResources(PDEObject object, PDEElementEnumResourcesProc proc, void* clientData) {
  PDEFormRec* rec = AsForm(object);
  // The order is graphics state, clip, then the form itself, and the first callback that answers 0
  // ends the walk. Resources used inside the form's own content are not reported here.
  if (!PDEGStateEnumResources(rec->element.gstate, object, proc, clientData)) return 0;
  PDEObject clip = rec->element.element.clip;
  if (clip && !PDEClipEnumResources(clip, proc, clientData)) return 0;
  return proc(object, object, clientData);
}

const PDETypeMethodTable kFormMethods = {.PDEMethodDestroy = FormDestroy,
                                         .PDEMethodGetCosObj = FormGetCosObj,
                                         .PDEMethodGetCosObjForDoc = FormGetCosObjForDoc,
                                         .PDEMethodDump = FormDump,
                                         .PDEMethodSetCosObj = FormSetCosObj,
                                         .PDEMethodSetMatrix = FormSetMatrix,
                                         .PDEMethodCopy = FormCopy,
                                         .PDEMethodEnumResources = FormEnumResources};

void FormSetDefaultGState(PDEObject element) {
  PDEGraphicState state;
  PDEGraphicStateInitDefault(&state, sizeof state);
  try {
    // The references that came with the initialised state are dropped on both paths, so the
    // element has to hold its own to the colour spaces.
    PDEElementSetGState(element, &state, sizeof state);
  } catch (...) {
    PDERelease(state.fillColorSpec.space);
    PDERelease(state.strokeColorSpec.space);
    throw;
  }
  PDERelease(state.fillColorSpec.space);
  PDERelease(state.strokeColorSpec.space);
}

}  // namespace

PDEForm PDEFormCreateFromCosObj(const CosObj* stream, const CosObj* resources,
                                const ASFixedMatrix* matrix) {
  if (!stream || !matrix || CosObjGetType(*stream) != CosStream) ASRaise(kASErrBadParm);
  CosDoc doc = PDECosObjGetDocOrNull(*stream);
  if (!doc) ASRaise(kASErrBadParm);
  // A pointer to the null object counts as no resources, the same as a null pointer.
  const bool given = resources && !CosObjIsNull(*resources);
  if (given && PDECosObjGetDocOrNull(*resources) != doc) ASRaise(kASErrBadParm);
  // The guard stands before the code below that may add a Resources entry to the stream's
  // dictionary, since that write would otherwise mark the document as modified.
  PDECosDocDirtyGuard keep(doc);
  // Checked before anything changes, so a refused stream is left as it was.
  const ASFixedRect bbox = FormStreamBBox(*stream);
  PDEObject element =
      PDEElementNew(kPDEForm, sizeof(PDEFormRec), &kFormMethods, doc, kPDEEmptyRect);
  auto* rec = reinterpret_cast<PDEFormRec*>(element);
  try {
    rec->resources = CosNewNull();
    const CosObj dict = CosStreamDict(*stream);
    const CosObj own = CosDictGet(dict, FormKey("Resources"));
    // The stream's own Resources win. The caller's are used when there are none, and are then
    // stored in the stream so that later readers find them.
    if (!CosObjIsNull(own)) {
      rec->resources = own;
    } else if (given) {
      CosObj res = *resources;
      // A direct object can sit in only one container, so it is copied first; an indirect one can
      // be linked as it is.
      if (!CosObjIsIndirect(res)) res = CosObjCopy(res, doc, 0);
      CosDictPut(dict, FormKey("Resources"), res);
      rec->resources = res;
    }
    rec->xobject = PDEXObjectCreate(stream);
    rec->element.element.matrix = *matrix;
    ASFixedMatrixTransformRect(&rec->element.element.bbox, matrix, &bbox);
    FormSetDefaultGState(element);
  } catch (...) {
    // The release ends in FormDestroy, which tests the holder and the content for null and so
    // copes with a half-filled record.
    PDERelease(element);
    throw;
  }
  return element;
}

void PDEFormGetCosObj(PDEForm form, CosObj* out) {
  PDEFormRec* rec = AsForm(form);
  if (!out) ASRaise(kASErrBadParm);
  *out = FormStream(rec);
}

PDEContent PDEFormGetContent(PDEForm form) {
  PDEFormRec* rec = AsForm(form);
  if (!rec->content) {
    const CosObj stream = FormStream(rec);
    const CosObj resources = FormReadResources(rec, false);
    PDEContent content = PDEContentCreateFromCosObj(&stream, &resources);
    try {
      PDEContentAttrs attrs;
      PDEContentGetAttrs(content, &attrs, sizeof attrs);
      // Matrix and box come from the stream's dictionary and may raise when malformed. The record
      // takes the content only after this has succeeded, so a failed read leaves the form unread
      // and the next call tries again.
      attrs.flags |= kPDEFormMatrix;
      attrs.matrix = FormStreamMatrix(stream);
      attrs.bbox = FormStreamBBox(stream);
      const CosObj xuid = CosDictGet(CosStreamDict(stream), FormKey("XUID"));
      if (!CosObjIsNull(xuid)) {
        // The XUID is copied into the scratch document, so the handle stored in the attributes
        // does not point into the form's own document.
        const CosObj copy = PDECosObjCopy(PDEGetScratchCosDoc(), xuid, 0);
        static_assert(sizeof(CosObj) == sizeof attrs.extra, "a Cos handle fills the last words");
        std::memcpy(attrs.extra, &copy, sizeof copy);
      }
      PDEContentSetAttrs(content, &attrs);
    } catch (...) {
      PDERelease(content);
      throw;
    }
    rec->content = content;
  }
  // The record keeps the reference it got from the creation; this one is for the caller.
  PDEAddRef(rec->content);
  return rec->content;
}

void PDEFormSetContent(PDEForm form, PDEContent content) {
  PDEFormRec* rec = AsForm(form);
  PDECheckContent(content);
  const CosObj stream = FormStream(rec);
  PDEContentAttrs attrs;
  PDEContentGetAttrs(content, &attrs, sizeof attrs);
  // The box is measured from the new content and replaces the one in its attributes.
  PDEContentGetBBox(content, &attrs.bbox);
  // The first call asks for the count alone, to size the array. With no filters the pointer stays
  // null.
  const ASInt32 count = PDECosStreamGetFilterArray(stream, nullptr);
  PDEFilterArray* filters = nullptr;
  if (count > 0) {
    filters = static_cast<PDEFilterArray*>(ASCallocOrRaise(1, PDEFilterArraySize(count)));
    PDECosStreamGetFilterArray(stream, filters);
    // Encoded with the parameters the data will be decoded with.
    PDEFilterSpec* specs = PDEFilterArrayEntries(filters);
    for (ASInt32 i = 0; i < count; ++i) specs[i].encodeParms = specs[i].decodeParms;
  }
  CosObj written, resources;
  try {
    PDEContentToCosObj(content, 0x12, &attrs, sizeof attrs, CosObjGetDoc(stream), filters,
                       &written, &resources);
  } catch (...) {
    ASFree(filters);
    throw;
  }
  ASFree(filters);
  const CosObj dict = CosStreamDict(stream);
  const CosObj newDict = CosStreamDict(written);
  CosObj box;
  // The box belongs to the temporary stream's dictionary, so a copy goes into the form's.
  if (CosDictFind(newDict, FormKey("BBox"), &box))
    CosDictPut(dict, FormKey("BBox"), CosObjCopy(box, CosObjGetDoc(stream), 0));
  // The raw bytes are already encoded with the stream's own filters, which its dictionary still
  // names. They are therefore moved over without encoding them again. The stream object stays the
  // same, so other users of it see the new content.
  ASStm data = CosStreamOpenStm(written, kCosOpenRaw);
  try {
    CosStreamSetDataStm(stream, data, -1, 0, dict, CosNewNull(), -1);
  } catch (...) {
    ASStmClose(data);
    throw;
  }
  ASStmClose(data);
  // The records must learn the form's stream, not the temporary one the writer produced.
  FormNotify(content, stream);
  rec->resources = resources;
  CosDictPut(dict, FormKey("Resources"), resources);
  // Done after BBox was replaced. The cached content describes the old data and is dropped; the
  // content passed in is not kept, so the next PDEFormGetContent reads what was just written.
  FormUpdateBBox(rec);
  FormDropContent(rec);
}

PDEForm PDEFormCreateClone(PDEForm form) {
  PDEFormRec* rec = AsForm(form);
  const CosObj stream = FormStream(rec);
  const CosObj copy = CosObjCopy(stream, CosObjGetDoc(stream), 0);
  // The new form starts with the default graphics state and no clip from the source, unlike
  // FormCopy.
  return PDEFormCreateFromCosObj(&copy, &rec->resources, &rec->element.element.matrix);
}

ASBool PDEFormHasXGroup(PDEForm form) {
  // Tests only that the key is present. For a Group that is not a dictionary this answers 1, while
  // PDEFormGetXGroup returns null.
  return CosDictKnown(CosStreamDict(FormStream(AsForm(form))), FormKey("Group")) ? 1 : 0;
}

PDEObject PDEFormGetXGroup(PDEForm form) {
  const CosObj group = CosDictGet(CosStreamDict(FormStream(AsForm(form))), FormKey("Group"));
  if (CosObjGetType(group) != CosDict) return nullptr;
  return PDEXGroupCreateFromCosObj(&group);
}

void PDEFormSetXGroup(PDEForm form, PDEObject group) {
  PDEFormRec* rec = AsForm(form);
  CosObj dict;
  PDEXGroupGetCosObj(group, &dict);
  const CosObj stream = FormStream(rec);
  CosDoc doc = CosObjGetDoc(stream);
  // A group from another document is copied first, so the stream's dictionary holds no reference
  // across documents.
  if (PDECosObjGetDocOrNull(dict) != doc) dict = PDECosObjCopy(doc, dict, 1);
  CosDictPut(CosStreamDict(stream), FormKey("Group"), dict);
  // Content read before the change is dropped, so the next request reads the stream with its new
  // group.
  FormDropContent(rec);
}

void PDEFormGetFullMatrix(PDEForm form, ASFixedMatrix* out) {
  PDEFormRec* rec = AsForm(form);
  if (!out) ASRaise(kASErrBadParm);
  // For example, with a stream Matrix that scales by 2 and an element matrix that moves by 10 in
  // x, the form point (1, 0) goes to (2, 0) and then to (12, 0).
  const ASFixedMatrix own = FormStreamMatrix(FormStream(rec));
  // Form space to the form's parent: the stream's Matrix, then the element's.
  ASFixedMatrixConcat(out, &rec->element.element.matrix, &own);
}

void PDEFormGetBBoxInUserSpace(PDEForm form, ASFixedRect* out) {
  PDEFormRec* rec = AsForm(form);
  if (!out) ASRaise(kASErrBadParm);
  ASFixedMatrix full;
  // Uses both matrices, so the result differs from the element's stored box whenever the stream's
  // Matrix is not the identity.
  PDEFormGetFullMatrix(form, &full);
  const ASFixedRect box = FormStreamBBox(FormStream(rec));
  ASFixedMatrixTransformRect(out, &full, &box);
}

ASInt32 PDEFormGetFilterArray(PDEForm form, PDEFilterArray* out) {
  // A null `out` returns the count alone, so callers can size the array before a second call.
  return PDECosStreamGetFilterArray(FormStream(AsForm(form)), out);
}

namespace {

// The form keeps its content, so the walk may borrow it.
PDEContent FormBorrowContent(PDEElement form) {
  // The borrowed pointer lasts only while the record holds its content: PDEFormSetContent,
  // PDEFormSetXGroup and destroying the form all drop it.
  PDEContent content = PDEFormGetContent(form);
  PDERelease(content);
  return content;
}

const PDEOCFormProcs kFormOCProcs = {FormBorrowContent, PDEFormSetContent};

}  // namespace

const PDEOCFormProcs* PDEFormOCProcs() { return &kFormOCProcs; }

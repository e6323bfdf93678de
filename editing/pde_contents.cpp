// Contents: element lists with the index rule, attributes, default colour spaces and ExtGState,
// the bounding box from the empty marker, marked-content hooks, the dump, and contents made from
// Cos content objects.
#include "editing/pde_contents.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "document/pd_doc.h"
#include "editing/pde_doc_records.h"
#include "editing/reader/pe_contrd.h"
#include "editing/writer/pde_res_names.h"
#include "optional-content/pe_mc_info.h"
#include "support/core/as_containers.h"

namespace {

// Keeps a content as a counted list of elements with attributes, default colour spaces, a default
// ExtGState and a marked-content record. A content starts empty and is filled by adding elements
// or by running the stream reader over a Cos object. The list holds one reference for each
// element, taken on adding and dropped on removal or destruction. Elements that carry a
// marked-content record attach it to the content when they are added, and the notify calls pass
// page and stream details to the record the content holds.
_t_PDEContent* AsContent(PDEContent content) {
  return reinterpret_cast<_t_PDEContent*>(PDECheckContent(content));
}

// Moves each side outward only, with top as the larger y: left 0, right 10 united with left 5,
// right 20 gives left 0, right 20.
void Unite(ASFixedRect* into, const ASFixedRect& box) {
  if (box.left < into->left) into->left = box.left;
  if (box.right > into->right) into->right = box.right;
  if (box.bottom < into->bottom) into->bottom = box.bottom;
  if (box.top > into->top) into->top = box.top;
}

// The slot is emptied before the release, so code run by that release finds no stale pointer. A
// raise is swallowed to let the rest of the destruction go on.
void ReleaseSlot(PDEObject& slot) {
  PDEObject held = slot;
  slot = nullptr;
  if (held) ASCatchToCode([&] { PDERelease(held); });
}

void ContentDestroy(PDEObject object) {
  _t_PDEContent* c = AsContent(reinterpret_cast<PDEContent>(object));
  if (ASList* list = c->elements) {
    c->elements = nullptr;
    // Each release is caught by itself, so one failing element does not keep the others from being
    // let go.
    for (ASInt32 i = 0; i < ASListCount(list); ++i)
      ASCatchToCode([&] { PDERelease(ASListGetItem(list, i)); });
    ASListDestroy(list);
  }
  ReleaseSlot(c->defaultGray);
  ReleaseSlot(c->defaultCMYK);
  ReleaseSlot(c->defaultRGB);
  ReleaseSlot(c->defaultExtGState);
  PDEContentClearResourceRegistry(reinterpret_cast<PDEContent>(object));
  // The records let go of the content one by one; a record that does not is dropped here.
  for (int guard = 0; c->mcInfo && guard < 1000; ++guard) {
    // The loop stops as soon as a detach leaves the same record in place, and after 1000 rounds at
    // the latest, so destruction cannot spin.
    PEMCInfoRec* before = c->mcInfo;
    ASCatchToCode([&] { before->Detach(reinterpret_cast<PDEContent>(object)); });
    if (c->mcInfo == before) break;
  }
  if (c->mcInfo) {
    PEMCInfoRec* left = c->mcInfo;
    c->mcInfo = nullptr;
    PEMCInfoRelease(left);
  }
  PDEObjectFree(object);
}

// Depth counts levels: 1 gives only the content's own line, while 3 also dumps each element with
// depth 2. The answer is that of the last call made.
ASBool ContentDump(PDEObject object, ASInt32 depth, PDEDumpProc proc, void* clientData) {
  auto content = reinterpret_cast<PDEContent>(object);
  _t_PDEContent* c = AsContent(content);
  std::string flags;
  if (c->attrs.flags & kPDESetCacheDevice) flags += "cachedevice ";
  if (c->attrs.flags & kPDESetCharWidth) flags += "charwidth ";
  if (c->attrs.flags & kPDEFormMatrix) flags += "form matrix ";
  if (flags.empty()) flags = "none";
  char line[128];
  std::snprintf(line, sizeof line, "Content flags: %s\tNum elems: %ld", flags.c_str(),
                static_cast<long>(ASListCount(c->elements)));
  ASBool result = proc ? proc(object, line, clientData) : 0;
  if (depth >= 2)
    for (ASInt32 i = 0; i < ASListCount(c->elements); ++i)
      result = PDEObjectDump(static_cast<PDEObject>(ASListGetItem(c->elements, i)), depth - 1, proc,
                             clientData);
  return result;
}

const PDETypeMethodTable kContentMethods = {.PDEMethodDestroy = ContentDestroy,
                                            .PDEMethodDump = ContentDump};

// Turns an after-index into an insert position: -1 gives 0 and 4 gives 5. The append value passes
// unchanged because adding one would overflow it.
ASInt32 InsertPosition(ASInt32 after) {
  if (after < 0) return 0;
  if (after == kASListAppend) return kASListAppend;
  return after + 1;
}

}  // namespace

PDEContent PDEContentCreate() {
  PDEObject object = PDENewObject(kPDEContent, sizeof(_t_PDEContent), &kContentMethods, nullptr);
  try {
    reinterpret_cast<_t_PDEContent*>(object)->elements = ASListNew(1);
  } catch (...) {
    // The content owns nothing yet, so the bare object is freed without the destroy method.
    PDEObjectFree(object);
    throw;
  }
  return reinterpret_cast<PDEContent>(object);
}

void PDEContentGetAttrs(PDEContent content, void* attrs, ASUns32 size) {
  _t_PDEContent* c = AsContent(content);
  if (!attrs) ASRaise(kASErrBadParm);
  PDECopySized(attrs, size, &c->attrs, sizeof c->attrs);
}

void PDEContentSetAttrs(PDEContent content, const PDEContentAttrs* attrs) {
  _t_PDEContent* c = AsContent(content);
  if (!attrs) ASRaise(kASErrBadParm);
  c->attrs = *attrs;
}

ASInt32 PDEContentGetNumElems(PDEContent content) {
  return ASListCount(AsContent(content)->elements);
}

PDEElement PDEContentGetElem(PDEContent content, ASInt32 index) {
  return static_cast<PDEElement>(ASListGetItem(AsContent(content)->elements, index));
}

void PDEContentAddElem(PDEContent content, ASInt32 after, PDEElement element) {
  _t_PDEContent* c = AsContent(content);
  PDEElementRec* rec = PDEElementCheck(element);
  // The list's reference is taken before the insertion, so the list never holds an element it does
  // not own; a failed insertion gives it back.
  PDEAddRef(element);
  try {
    ASListInsertAt(c->elements, InsertPosition(after), element);
  } catch (...) {
    PDERelease(element);
    throw;
  }
  // Attaching comes last, so a failed insertion leaves the marked-content record untouched.
  if (rec->mcInfo) rec->mcInfo->Attach(content);
}

void PDEContentRemoveElem(PDEContent content, ASInt32 index) {
  _t_PDEContent* c = AsContent(content);
  void* element = ASListGetItem(c->elements, index);
  if (!element) ASRaise(kASErrBadParm);
  // The element leaves the list before its reference is dropped, since that release may destroy
  // it.
  ASListRemoveAt(c->elements, index);
  PDERelease(element);
  if (c->mcInfo) c->mcInfo->Detach(content);
}

// The names are the resource keys, not the device families: DeviceGray gives null. The result is
// borrowed.
PDEColorSpace PDEContentGetDefaultColorSpace(PDEContent content, ASAtom family) {
  _t_PDEContent* c = AsContent(content);
  if (family == ASAtomFromString("DefaultGray")) return c->defaultGray;
  if (family == ASAtomFromString("DefaultRGB")) return c->defaultRGB;
  if (family == ASAtomFromString("DefaultCMYK")) return c->defaultCMYK;
  return nullptr;
}

void PDEContentGetBBox(PDEContent content, ASFixedRect* bbox) {
  // Null arguments return quietly here and leave the output unwritten, where the attribute calls
  // raise.
  if (!content || !bbox) return;
  _t_PDEContent* c = AsContent(content);
  *bbox = kPDEEmptyRect;
  // The union starts from the empty marker, which is also the answer for a content without
  // elements.
  for (ASInt32 i = 0; i < ASListCount(c->elements); ++i) {
    ASFixedRect box;
    PDEElementGetBBox(static_cast<PDEObject>(ASListGetItem(c->elements, i)), &box);
    Unite(bbox, box);
  }
}

// Does nothing for a content without a record. PDEContentNotifyOwner comes through here with the
// page as the first value and 0 as the second.
void PDEContentNotifyMC3(PDEContent content, intptr_t a, intptr_t b) {
  if (PEMCInfoRec* info = AsContent(content)->mcInfo) info->SetPg(a, b);
}
void PDEContentNotifyMC4(PDEContent content, intptr_t a, intptr_t b) {
  if (PEMCInfoRec* info = AsContent(content)->mcInfo) info->SetStm(a, b);
}
void PDEContentNotifyMC5(PDEContent content, intptr_t a, intptr_t b) {
  if (PEMCInfoRec* info = AsContent(content)->mcInfo) info->SetStmOwn(a, b);
}

PEMCInfoRec* PDEContentGetMCInfo(PDEContent content) { return AsContent(content)->mcInfo; }

void PDEContentSetMCInfo(PDEContent content, PEMCInfoRec* info) {
  _t_PDEContent* c = AsContent(content);
  if (info == c->mcInfo) return;
  // The new record is retained before the old one is released, so the field never points at a
  // record the content has no reference to.
  PEMCInfoRetain(info);
  PEMCInfoRec* old = c->mcInfo;
  c->mcInfo = info;
  PEMCInfoRelease(old);
}

PDEContent PDEContentCreateFromCosObj(const CosObj* contents, const CosObj* resources) {
  if (!contents) ASRaise(kASErrBadParm);
  const CosType kind = CosObjGetType(*contents);
  if (kind != CosNull && kind != CosDict && kind != CosArray && kind != CosStream)
    ASRaise(kASErrBadParm);
  PDEContent content = PDEContentCreate();
  try {
    CosObj body = *contents;
    CosObj res = resources ? *resources : CosNewNull();
    if (CosDoc doc = PDECosObjGetDocOrNull(body)) {
      // Contents and resources must belong to the same document; resources from another one are
      // refused.
      if (!CosObjIsNull(res) && PDECosObjGetDocOrNull(res) != doc) ASRaise(kASErrBadParm);
      PDEDocRecord record = PDEDocRecordOfCosDoc(doc);
      if (!record) ASRaise(kASErrBadParm);
      PDEObject gstate = PDEDocGetDefaultExtGState(record);
      // The document's record keeps its own reference; this one belongs to the content and is
      // dropped when the content is destroyed.
      PDEAddRef(gstate);
      AsContent(content)->defaultExtGState = gstate;
    }
    // A dictionary is taken as a page: its Contents become the body, and its resources, inherited
    // ones included, are used only when the caller gave none.
    if (kind == CosDict) {
      const CosObj page = body;
      body = CosDictGet(page, ASAtomFromString("Contents"));
      if (CosObjIsNull(res)) res = PDPageTreeGetInheritedAttr(page, ASAtomFromString("Resources"));
    }
    // A null body, as with a page without Contents, gives a valid content with no elements.
    if (!CosObjIsNull(body)) {
      // A failed run has destroyed the state already.
      _t_PDEState* reader = PDEContentParseStream(content, body, res, 0, 0);
      PEContRdRun(reader);
      PEContRdDestroy(reader);
    }
  } catch (...) {
    // Releasing the content also drops the elements read before the failure.
    PDERelease(content);
    throw;
  }
  return content;
}

void PDEContentEnumCosElems(const CosObj* contents, const CosObj* resources, void*,
                            PDEContentEnumProc proc, void* clientData) {
  if (!contents || !proc) ASRaise(kASErrBadParm);
  // The elements live only as long as this temporary content, so a callback that keeps one must
  // add its own reference. A 0 from the callback ends the walk early.
  PDEContent content = PDEContentCreateFromCosObj(contents, resources);
  try {
    for (ASInt32 i = 0; i < PDEContentGetNumElems(content); ++i)
      if (!proc(PDEContentGetElem(content, i), clientData)) break;
  } catch (...) {
    PDERelease(content);
    throw;
  }
  PDERelease(content);
}

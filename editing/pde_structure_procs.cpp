// The editing layer's slots in the structure layer's table: containers' and markers' property
// dictionaries, marked-content records, the page content cache and a walk of contents.
#include "editing/images/pde_form.h"
#include "editing/pde_contents.h"
#include "editing/pde_object.h"
#include "editing/pde_services.h"
#include "editing/text/pde_text.h"
#include "imaging/page_content_cache.h"
#include "optional-content/structure/pds_editing_procs.h"

namespace {

ASBool StructMarkGetDict(PDEObject mark, CosObj* dict, ASBool* isInline) {
  if (PDEObjectGetType(mark) == kPDSEditBeginContainer)
    return PDEBeginContainerGetDict(mark, dict, isInline);
  return PDEContainerGetDict(reinterpret_cast<PDEContainer>(mark), dict, isInline);
}

void StructMarkSetDict(PDEObject mark, CosDoc doc, CosObj dict, ASBool isInline) {
  if (PDEObjectGetType(mark) == kPDSEditBeginContainer) {
    PDEBeginContainerSetDict(mark, &dict, isInline);
    return;
  }
  PDEContainerSetDict(reinterpret_cast<PDEContainer>(mark), doc, dict, isInline);
}

PDEContent StructPageAcquire(PDPage page, void* client) { return PageContentAcquire(page, client); }
void StructPageRelease(PDPage page, void* client) { PageContentRelease(page, client); }
void StructPageStore(PDPage page, void* client) { PageContentStoreNow(page, client); }

// A form's content is read on first request and kept by the form, so it is borrowed like the
// others.
PDEContent StructElementContent(PDEObject element) {
  switch (PDEObjectGetType(element)) {
    case kPDSEditContainer:
      return PDEContainerGetContent(reinterpret_cast<PDEContainer>(element));
    case kPDSEditGroup:
      return PDEGroupGetContent(element);
    case kPDSEditForm: {
      PDEContent content = PDEFormGetContent(element);
      if (content) PDERelease(content);
      return content;
    }
    default:
      return nullptr;
  }
}

CosObj StructFormXObject(PDEObject form) {
  CosObj stream = CosNewNull();
  PDEFormGetCosObj(form, &stream);
  return stream;
}

void StructFormMatrix(PDEObject form, ASFixedMatrix* matrix) { PDEFormGetFullMatrix(form, matrix); }

// Each text run stands at the mean of its quadrilateral's corners; other drawn elements at their
// box's centre.
void StructElementPoints(PDEObject element, PDSPointProc proc, void* data) {
  if (PDEObjectGetType(element) == kPDSEditText) {
    const ASInt32 runs = PDETextGetNumRuns(element);
    for (ASInt32 i = 0; i < runs; ++i) {
      ASFixedQuad quad;
      PDETextGetQuad(element, kPDETextRun, i, &quad);
      const auto mean = [](ASFixed a, ASFixed b, ASFixed c, ASFixed d) {
        return ASFloatToFixed((double{ASFixedToFloat(a)} + ASFixedToFloat(b) + ASFixedToFloat(c) +
                               ASFixedToFloat(d)) /
                              4);
      };
      proc(mean(quad.tl.h, quad.tr.h, quad.bl.h, quad.br.h),
           mean(quad.tl.v, quad.tr.v, quad.bl.v, quad.br.v), data);
    }
    return;
  }
  ASFixedRect box{};
  PDEElementGetBBox(element, &box);
  proc(box.left / 2 + box.right / 2, box.bottom / 2 + box.top / 2, data);
}

}  // namespace

void PDEFillStructureProcs() {
  static const PDSEditingProcs kProcs = {
      &PDEObjectGetType,    &StructMarkGetDict,     &StructMarkSetDict, &PDEElementSetMCInfo,
      &PDEContentGetMCInfo, &PDEContentSetMCInfo,   &StructPageAcquire, &StructPageRelease,
      &StructPageStore,     &PDEContentGetNumElems, &PDEContentGetElem, &StructElementContent,
      &StructFormXObject,   &StructElementPoints,   &StructFormMatrix,
  };
  PDSSetEditingProcs(&kProcs);
}

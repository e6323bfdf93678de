// The editing layer's slots in the structure layer's table: containers' and markers' property
// dictionaries, marked-content records, the page content cache and a walk of contents.
#include "editing/pde_contents.h"
#include "editing/pde_object.h"
#include "editing/pde_services.h"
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

// Forms' contents come with the form element.
PDEContent StructElementContent(PDEObject element) {
  switch (PDEObjectGetType(element)) {
    case kPDSEditContainer:
      return PDEContainerGetContent(reinterpret_cast<PDEContainer>(element));
    case kPDSEditGroup:
      return PDEGroupGetContent(element);
    default:
      return nullptr;
  }
}

CosObj StructFormXObject(PDEObject) { return CosNewNull(); }

// Text runs come with the text element; other drawn elements stand at their box's centre.
void StructElementPoints(PDEObject element, PDSPointProc proc, void* data) {
  if (PDEObjectGetType(element) == kPDSEditText) return;
  ASFixedRect box{};
  PDEElementGetBBox(element, &box);
  proc(box.left / 2 + box.right / 2, box.bottom / 2 + box.top / 2, data);
}

}  // namespace

void PDEFillStructureProcs() {
  static const PDSEditingProcs kProcs = {
      &PDEObjectGetType,    &StructMarkGetDict,     &StructMarkSetDict,
      &PDEElementSetMCInfo, &PDEContentGetMCInfo,   &PDEContentSetMCInfo,
      &StructPageAcquire,   &StructPageRelease,     &StructPageStore,
      &PDEContentGetNumElems, &PDEContentGetElem,   &StructElementContent,
      &StructFormXObject,   &StructElementPoints,
  };
  PDSSetEditingProcs(&kProcs);
}

// Editable colour spaces to and from the graphics manager, through the wrappers' conversions.
#include "editing/pde_colorspace_grafon.h"

#include "editing/pde_doc_records.h"
#include "editing/pde_resource_ops.h"
#include "editing/pde_types.h"
#include "editing/wrappers/pdf_colorspace_grafon.h"

TesselContainer PDEColorSpaceToGrafon(PDEObject space) {
  PDECheckType(space, kPDEColorSpace);
  return NewGrafonColorSpaceFromCosObj(PDEObjectGetCosObj(space));
}

PDEObject PDEColorSpaceFromGrafon(TesselContainer space) {
  const CosObj made = NewCosColorSpaceFromGrafon(PDEGetScratchCosDoc(), space);
  if (CosObjGetType(made) == CosNull) return nullptr;
  return PDEColorSpaceCreateFromCosObj(made);
}

// Whether an OC entry, or an annotation that carries one, is drawn under a context; and the
// permission guard of changes to optional content.
#include "document/pd_doc.h"
#include "document/pd_perm.h"
#include "optional-content/pd_oc_context.h"
#include "support/core/as_errors.h"

PDOCMD PDOCDictGetOCMD(CosObj dict) {
  if (!CosObjIsDictOrStream(dict)) return nullptr;
  const CosObj entry = CosDictGet(dict, ASAtomFromString("OC"));
  return CosObjIsNull(entry) ? nullptr : OCMDRecordFromCosObj(entry, 1);
}

ASBool PDOCMDIsCurrentlyVisible(PDOCMD ocmd, PDOCContext context) {
  if (!ocmd) return 1;
  if (!context) ASRaise(kASErrBadParm);
  context->Sync();
  return ocmd->IsVisible(context);
}

ASBool PDAnnotIsOCVisible(CosObj annot, PDOCContext context) {
  PDOCMD ocmd = PDOCDictGetOCMD(annot);
  if (!ocmd || !context) return 1;
  context->Sync();
  switch (context->GetDrawMode()) {
    case 1:
      return 1;
    case 2:
      return 0;
    default:
      return ocmd->IsVisible(context);
  }
}

void PDOCCheckModifyPerm(_t_PDDoc* doc, ASBool annotations) {
  OCProperties* properties = PDDocGetOCProperties(doc);
  if (properties && properties->permCheckSuspension != 0) return;
  PDDocCheckPermOrRaise(doc, 1, 4);
  if (annotations) {
    PDDocCheckPermOrRaise(doc, 6, 4);
    PDDocCheckPermOrRaise(doc, 3, 4);
  }
}

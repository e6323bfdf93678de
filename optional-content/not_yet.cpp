// Entries of optional-content capabilities that are not built yet: starts and stops succeed and
// do nothing; queries whose answer the caller needs raise 0x40000001.
#include "optional-content/pd_oc_context.h"
#include "optional-content/pd_oc_services.h"
#include "support/core/as_errors.h"

// Page insertion: a source without optional content has nothing to carry over; one with it
// cannot be merged until optional content is built.
#include "document/pd_doc.h"
namespace {
CosObj CatalogEntry(PDDoc doc, const char* key) {
  const CosObj catalog = CosDocGetRoot(PDDocGetCosDoc(doc));
  return CosObjGetType(catalog) == CosDict ? CosDictGet(catalog, ASAtomFromString(key))
                                           : CosNewNull();
}
}  // namespace
void PDDocCopyOC(PDDoc, PDDoc source, ASBool (*)(CosObj, CosObj*, void*), void*, ASBool) {
  if (!CosObjIsNull(CatalogEntry(source, "OCProperties"))) ASRaise(kASErrGeneral);
}
ASBool PDDocHasUserProperties(PDDoc doc) {
  const CosObj markInfo = CatalogEntry(doc, "MarkInfo");
  if (CosObjGetType(markInfo) != CosDict) return 0;
  const CosObj value = CosDictGet(markInfo, ASAtomFromString("UserProperties"));
  return CosObjGetType(value) == CosBoolean && CosBooleanValue(value);
}

// Collecting a page's structure points walks its editable content, which the editing layer
// makes: until then a lookup cannot be answered.
#include "optional-content/pd_struct_points.h"
void PDSPageCollectElementPoints(_t_PDPage*, std::vector<const CPointData*>*) {
  ASRaise(kASErrGeneral);
}

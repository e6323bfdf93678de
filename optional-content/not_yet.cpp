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

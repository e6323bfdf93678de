// Entries of optional-content capabilities that are not built yet: starts and stops succeed and
// do nothing; queries whose answer the caller needs raise 0x40000001.
#include "optional-content/pd_oc_context.h"
#include "optional-content/pd_oc_services.h"
#include "support/core/as_errors.h"

// The optional-content walker until optional content is built: the page resource walk, with no
// entry reported, over documents that have no optional content.
#include "optional-content/pd_oc_enumerator.h"

OCEnumerator::OCEnumerator(OCEntryProc proc, void* data, ASInt32 pass)
    : ResourceEnumerator(1, 0, 0), entryProc(proc), clientData(data), newPass(pass) {}
OCEnumerator::~OCEnumerator() = default;
void OCEnumerator::OnImage(CosObj image) { ResourceEnumerator::OnImage(image); }
void OCEnumerator::OnForm(CosObj form) { ResourceEnumerator::OnForm(form); }
void OCEnumerator::OnAnnot(CosObj annot) { ResourceEnumerator::OnAnnot(annot); }
void OCEnumerator::OnProperties(CosObj key, CosObj properties, CosObj container) {
  ResourceEnumerator::OnProperties(key, properties, container);
}
ASBool PDDocHasOC(PDDoc) { return 0; }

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

// The POS forms of memberships and of the document's optional-content properties come with
// optional content itself: until then group dictionaries go without them.
#include "optional-content/pd_oc_pos.h"
TesselContainer PDOCMembershipToPOS(CosObj) { return nullptr; }
TesselContainer PDOCPropertiesToPOS(_t_PDDoc*) { return nullptr; }

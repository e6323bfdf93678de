// Entries of the document operations the document exports call that their layers do not build
// under these names yet.
#include "frame/documents/doc_layer.h"
#include "imaging/enum/pd_features.h"

// The feature detector with the library's walker flag; keep-going collects every wanted feature.
ASUns32 PDPageFeatureScan(PDPage page, ASUns32 wanted, ASUns32 flags) {
  return PDPageDetectFeatures(page, 1, wanted, 0, (flags & kPDFeatureScanKeepGoing) ? 1 : 0);
}

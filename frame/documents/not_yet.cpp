// Entries of the document, object, font and imaging operations the document exports call that
// those layers do not build yet. Everything whose result a caller needs raises 0x40000001.
#include "document/pd_features.h"
#include "frame/documents/doc_layer.h"

namespace {

[[noreturn]] void NotYet() { ASRaise(kASErrGeneral); }

}  // namespace

// The feature detector with the library's walker flag; keep-going collects every wanted feature.
ASUns32 PDPageFeatureScan(PDPage page, ASUns32 wanted, ASUns32 flags) {
  return PDPageDetectFeatures(page, 1, wanted, 0, (flags & kPDFeatureScanKeepGoing) ? 1 : 0);
}
void PDFontSetSubstituteName(PDFont, const char*) { NotYet(); }

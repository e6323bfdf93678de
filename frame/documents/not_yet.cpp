// Entries of the document, object, font and imaging operations the document exports call that
// those layers do not build yet. Everything whose result a caller needs raises 0x40000001; the
// cache clears have nothing to do.
#include "frame/documents/doc_layer.h"

namespace {

[[noreturn]] void NotYet() { ASRaise(kASErrGeneral); }

}  // namespace

void PDPagePurgeCaches(PDPage) {}
void PDPageGetMarksBBox(PDPage, ASFixedRect*) { NotYet(); }
ASUns32 PDPageFeatureScan(PDPage, ASUns32, ASUns32) { NotYet(); }
void PDDocEnumFontsRange(PDDoc, ASInt32, ASInt32, PDFontEnumProc, void*, ASUns32) { NotYet(); }
ASInt32 PDFontGetCIDSupplement(PDFont) { NotYet(); }
void PDFontSetSubstituteName(PDFont, const char*) { NotYet(); }
ASInt32 PDFileSpecGetDIPath(PDFileSpec, char*, ASInt32) { NotYet(); }
void IEResCachePurgeDoc(CosDoc) {}
void PSColorSpaceCacheClear() {}

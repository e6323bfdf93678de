// What the document exports call in the document model, the object layer, the font model and the
// imaging code, beyond the operations those layers already declare. Until those layers build
// them, `not_yet.cpp` (its own library, `frame_documents_not_yet`) gives each its failure, so a
// test can link a fake document layer in its place.
#pragma once

#include "cos/cos.h"
#include "document/pd_services.h"
#include "support/core/as_fixed.h"

struct PDFontRec;
using PDFont = PDFontRec*;

// Called when the document needs a password: 1 when the request it makes with the password is
// granted. kind 5 asks for the UTF-8 form.
using PDAuthProcEx = ASBool (*)(PDDoc doc, void* clientRecord, ASInt32 kind);
constexpr ASInt32 kPDAuthKindUTF8 = 5;

// Raises the layer's file or format error when the file cannot be opened as a document.
PDDoc PDDocOpenWithAuth(ASPathName path, ASFileSys fileSys, PDAuthProcEx auth, void* clientRecord,
                        ASBool doRepair);
// 0 when granted; data is the password text (or null). The document model defines it.
ASInt16 PDDocPermRequest(PDDoc doc, ASInt32 objectType, ASInt32 operation, void* data);
CosDoc PDDocGetCosDoc(PDDoc doc);
// Raises for a bad index; PDPageRelease drops the use.
PDPage PDDocAcquirePage(PDDoc doc, ASInt32 index);
void PDPageRelease(PDPage page);
void PDPagePurgeCaches(PDPage page);
// 0, 90, 180 or 270 as the page model reduces the page's Rotate value.
ASInt32 PDPageGetRotate(PDPage page);
// 1 when the page has no UserUnit.
float PDPageGetUserUnit(PDPage page);
void PDPageGetSize(PDPage page, ASFixed* width, ASFixed* height);
void PDPageGetMediaBox(PDPage page, ASFixedRect* box);
void PDPageGetCropBox(PDPage page, ASFixedRect* box);
// Draws the page when its marks' box is not known yet.
void PDPageGetMarksBBox(PDPage page, ASFixedRect* box);

// Flags of the feature scan of one page's resources.
constexpr ASUns32 kPDFeatureScanResources = 0x1;
constexpr ASUns32 kPDFeatureScanFirstPage = 0x2;
constexpr ASUns32 kPDFeatureScanKeepGoing = 0x4;
// Feature bits of the page's resources among wanted (1 transparency, 2 JBIG2 images, ...).
ASUns32 PDPageFeatureScan(PDPage page, ASUns32 wanted, ASUns32 flags);

// Continues while the procedure returns non-zero.
using PDFontEnumProc = ASBool (*)(PDFont font, void* clientData);
void PDDocEnumFontsRange(PDDoc doc, ASInt32 firstPage, ASInt32 lastPage, PDFontEnumProc proc,
                         void* clientData, ASUns32 flags);

// Copies the name, cut and terminated, into buffer.
void PDFontGetName(PDFont font, char* buffer, ASInt32 size);
ASAtom PDFontGetSubtype(PDFont font);
ASAtom PDFontGetRegistryOrdering(PDFont font);
ASInt32 PDFontGetCIDSupplement(PDFont font);
ASBool PDFontIsEmbedded(PDFont font);
// Puts the name into the document's string pool and makes it the font's substitute; null clears.
void PDFontSetSubstituteName(PDFont font, const char* name);

// Writes the path into buffer (cut and terminated); the result is its full length.
ASInt32 PDFileSpecGetDIPath(PDFileSpec spec, char* buffer, ASInt32 size);

// The imaging resource cache entries of a document, and the thread's colour-space cache.
void IEResCachePurgeDoc(CosDoc doc);
void PSColorSpaceCacheClear();

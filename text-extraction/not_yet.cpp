// Entries of text-extraction capabilities that are not built yet. Starts, stops, frees of what
// nothing has made yet, and notices succeed and do nothing; an operation whose result the caller
// needs raises 0x40000001 or answers its failure value.
#include "support/core/as_errors.h"
#include "text-extraction/pd_named_registry.h"
#include "text-extraction/wxe_finder_private.h"

void PDNamedRegistryInit() {}
void PDNamedRegistryTerminate() {}

// Per-document entries of the document record's freeing.
#include "text-extraction/pd_text_services.h"
void PDDocEncodingRecordRelease(PDDoc) {}

// No word finder of a document's slots follows page changes yet.
void PDDocWordFindersUpdate(PDDoc, ASInt32, ASInt32, ASInt32, ASErrorCode, ASInt32) {}

// Glyph collection: strings are seen and nothing is collected, so lists stay empty.
ASInt32 WXETextShown(void*, ASInt32, void*) { return 1; }
WXERunRec* WXERunFromEditText(PDWordFinder, void*, ASInt32, const ASFixedMatrix*,
                              const PDWordAccessControl*, ASInt32, void*, ASInt32*) {
  return nullptr;
}
WXERunRec* WXERunFromText(PDWordFinder, ASText, const ASFixedRect*, const PDWordAccessControl*,
                          ASInt32, void*) {
  return nullptr;
}

// Runs, lines and words.
void WXERunAdd(PDWordFinder, WXERunRec*) { ASRaise(kASErrGeneral); }
void WXERunAddV12(PDWordFinder, WXERunRec*) { ASRaise(kASErrGeneral); }
void WXERunRelease(PDWordFinder, WXERunRec*) {}
void WXERunFree(WXERunRec*) {}
void WXELineClose(PDWordFinder, ASBool) {}
void WXEPageEndV12(PDWordFinder) {}
void WXEWordFree(PDWordFinder, PDWord) {}
void WXEColourTableFree(PDWordFinder) {}
void WXEWordsBuildOrdered(PDWordFinder) { ASRaise(kASErrGeneral); }
void WXEWordsBuildContentOrder(PDWordFinder) { ASRaise(kASErrGeneral); }
ASBool PDPageHasEmptyType3Font(PDPage) { return false; }

// Structure-aware reading: the walk answers an error, so tagged pages take the content path.
void WXEExtractTaggedPage(PDDoc, PDPage, PDWordFinderStructItemFn, PDWordFinder) {
  ASRaise(kASErrGeneral);
}
void WXERoleMapDestroy(WXERoleMap*) {}

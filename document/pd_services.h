// What the library frame calls in the document and page model.
#pragma once

#include "cos/cos.h"
#include "support/core/as_fixed.h"
#include "support/files/as_files.h"
#include "support/notify/as_notify.h"

// A file specification is its object handle.
using PDFileSpec = CosObj;

// The thread's document-level record; the core keeps it and PDDocLevelTerminate frees it.
constexpr ASUns32 kPDDocLevelRecordSize = 28;
void* PDDocLevelRecordNew();
void PDDocLevelTerminate();

void PDPageListUtilsTerminate();
// Releases the document; the last reference closes it and takes it off the open-document list.
void PDDocClose(PDDoc doc);
ASInt32 PDDocGetNumPages(PDDoc doc);
ASFile PDDocGetFile(PDDoc doc);
// The box atom of use 0 or 1; CropBox for any other use.
ASAtom PDDocGetBoxUseAtom(PDDoc doc, ASInt32 use);
PDFileSpec PDFileSpecFromCosObj(CosObj obj);
ASFileSys PDFileSpecGetFileSys(PDFileSpec spec);
ASPathName PDFileSpecAcquirePath(PDFileSpec spec, ASPathName relativeTo);

// Published through "QorlPriv" only; the library frame does not call them.
ASInt32 PDDocPagePass(void* first, ASInt32 flags, void* second, void* third);
ASBool PDDocSigFlagsTest(PDDoc doc);
ASInt32 PDDocSigFieldPass(PDDoc doc, void* proc, void* clientData);
ASBool PDPageHasThumb(PDPage page);
void* PDPageMakeThumb(PDPage page, void* params);
void* PDPageAcquireThumb(PDPage page);
void PDThumbRelease(void* thumb);
void PDThumbGetInfo(void* thumb, ASInt32* width, ASInt32* height, ASInt32* bitsPerComponent,
                    ASAtom* colorSpace);
void PDThumbGetIndexedColorSpace(void* thumb, ASAtom* base, ASInt32* highest, void* lookup);
ASBool PDPageSetGroup(PDPage page, CosObj group);
PDDoc PDDocNewSharingCosDoc(PDDoc doc);
// The content box united with the annotations (hidden ones when asked), cut to the CropBox.
void PDPageGetCoverBBox(PDPage page, ASFixedRect* box, ASBool includeHidden);
// A new empty document, as PDDocCreate makes it.
PDDoc PDDoc_CreateEmpty();
ASBool PDDocHasDocMDP(PDDoc doc);

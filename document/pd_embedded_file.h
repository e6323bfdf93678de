// Embedded files: file specifications whose EF dictionary carries the file's data, with their
// parameters, file types, crypt filters, and the lookups that find them by name or annotation.
#pragma once

#include <string>

#include "document/pd_filespec.h"
#include "support/core/as_dates.h"
#include "support/core/as_functable.h"
#include "support/core/as_memory.h"
#include "support/text/as_progress.h"

constexpr ASErrorCode kPDErrEmbeddedDecryptAuth = 0x3001002A;

// ---- Embedded file streams ----
// Both creators raise 0x40000003 for bad filter arguments before anything is made; a failure
// later destroys what they made.
PDFileSpec PDFileSpecNewEmbeddedFromFile(CosDoc doc, ASFile file, const ASAtom* filters,
                                         ASInt32 filterCount, CosObj decodeParms,
                                         const ASProgressMonitorRec* monitor, ASText progressText,
                                         void* clientData);
PDFileSpec PDFileSpecNewEmbeddedFromStream(CosDoc doc, ASStm source, const char* fText,
                                           const char* mimeType, const ASTimeRec* creationDate,
                                           const ASTimeRec* modDate, const ASAtom* filters,
                                           ASInt32 filterCount, CosObj decodeParms,
                                           const ASProgressMonitorRec* monitor,
                                           ASText progressText, void* clientData);
// Raises 0x40000003 unless the object is a dictionary file specification.
CosObj PDFileSpecValidateDict(CosObj obj);
ASBool PDFileSpecHasEmbeddedFile(PDFileSpec spec);
ASBool PDFileSpecIsDict(PDFileSpec spec);
// The decoded data of EF/F; the caller closes it.
ASStm PDFileSpecOpenEmbeddedStm(PDFileSpec spec);
void PDFileSpecCopyEmbeddedToFile(PDFileSpec spec, ASFile file);
// A copy of a string F (freed with ASFree), or null.
char* PDFileSpecCopyFString(PDFileSpec spec, ASInt32* length);
// The file name part of a string F in the host encoding; the caller destroys it.
ASText PDFileSpecGetFileNameText(PDFileSpec spec);
ASInt32 PDFileSpecGetEmbeddedSize(PDFileSpec spec);
ASBool PDFileSpecGetCreationDate(PDFileSpec spec, ASTimeRec* date);
ASBool PDFileSpecGetModDate(PDFileSpec spec, ASTimeRec* date);
// The embedded file stream EF/F of a dictionary specification, or null.
CosObj PDFileSpecGetEmbeddedStream(PDFileSpec spec);
void PDFileSpecReadAheadEmbedded(PDFileSpec spec);
// Writes Params (Size, CheckSum), Length and DL of an embedded file stream from its data.
void PDEmbeddedFileStreamSetParams(CosObj stream, const ASProgressMonitorRec* monitor,
                                   void* clientData);

// ---- File types ----
// The MIME type atom of a file, or -1.
ASAtom PDFileSysPathGetMIMEType(ASFileSys fileSys, ASPathName path);
// Texts are the caller's to free with ASFree.
char* PDFileSpecGetMIMEType(PDFileSpec spec, ASBool* noSubtype);
char* PDFileSpecGetExtension(PDFileSpec spec, ASBool* noExtension);
ASBool PDFileSpecGetMacTypeCreator(PDFileSpec spec, ASUns32* type, ASUns32* creator,
                                   ASBool* noParams);

// ---- Crypt filters of embedded files ----
void PDDocAuthorizeEmbeddedFileCryptFilter(CosDoc doc);
ASBool PDFileSpecCanOpenEmbedded(PDFileSpec spec);
// The Name of the stream's Crypt filter, or -1.
ASAtom PDFileSpecGetEmbeddedCryptFilter(PDFileSpec spec);
// Re-encodes the embedded file with crypt filter `filter` (-1: none).
void PDFileSpecSetEmbeddedCryptFilter(PDFileSpec spec, ASAtom filter);
// Gives every embedded file of the document the crypt filter `filter` (-1: none); with
// `reencode`, files that already have it are encoded anew as well.
void PDDocApplyEFFToEmbeddedFiles(PDDoc doc, ASAtom filter, ASBool reencode);

// ---- Finding attachments ----
ASBool PDDocFindEmbeddedFileByName(PDDoc doc, const char* name, ASInt32 length,
                                   PDFileSpec* spec);
// Raises 0x40000003 when the annotation has no valid FS.
ASBool PDAnnotGetAttachmentFileSpec(CosObj annot, PDFileSpec* spec);
ASBool PDDocFindAttachmentByIndex(PDDoc doc, ASInt32 page, ASInt32 annot, PDFileSpec* spec);

// Only a record whose size word holds this version has the annotation and destination names.
constexpr ASUns32 kPDFileAttachmentOpenParamsVersion = 96;

struct _t_PDFileAttachmentOpenParams {
  ASUns32 size;
  char* name;
  ASInt32 nameLength;
  ASInt32 pageIndex;
  ASInt32 annotIndex;
  std::string annotName;
  std::string destName;
};

class CPDFileAttachmentOpenParams : public _t_PDFileAttachmentOpenParams, public LarkStdBase {
 public:
  CPDFileAttachmentOpenParams();
  CPDFileAttachmentOpenParams(const CPDFileAttachmentOpenParams& other);
  CPDFileAttachmentOpenParams& operator=(const CPDFileAttachmentOpenParams& other);
  virtual ~CPDFileAttachmentOpenParams();
  // Copies the key bytes into a block of its own.
  void SetName(const char* bytes, ASInt32 length);
};

PDFileSpec PDFileSpecFromAttachmentOpenParams(PDDoc doc, const CPDFileAttachmentOpenParams& params);

// The published entries of this module.
ASFuncTableProc PDEmbeddedFileCoreToolEntry(ASUns32 selector);

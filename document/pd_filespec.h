// File specifications (a string path or a specification dictionary) and the one-line helpers
// every object handle of the document model shares.
#pragma once

#include <cstddef>

#include "document/pd_doc.h"
#include "support/filespec/pd_filespec_handlers.h"

constexpr ASErrorCode kPDErrBadFileSpec = 0x20030038;

// A client's handler for one file system; each proc is used only when `size` reaches past the
// start of its field.
using PDFileSpecNewProc = CosObj (*)(void* clientData, PDDoc doc, ASPathName path,
                                     ASPathName relativeTo);
using PDFileSpecAcquirePathProc = ASPathName (*)(void* clientData, PDFileSpec spec,
                                                 ASPathName relativeTo);
struct PDFileSpecHandlerProcsRec {
  ASSize size;
  PDFileSpecNewProc newSpec;
  PDFileSpecAcquirePathProc acquirePath;
  void* unused;
  ASFileSys fileSys;
};
constexpr ASSize kPDFileSpecNewSpecEnd = offsetof(PDFileSpecHandlerProcsRec, newSpec);
constexpr ASSize kPDFileSpecAcquireEnd = offsetof(PDFileSpecHandlerProcsRec, acquirePath);
constexpr ASSize kPDFileSpecFileSysEnd = offsetof(PDFileSpecHandlerProcsRec, fileSys);

// ---- Handle helpers ----
CosObj PDObjFromCosObj(CosObj obj);
ASBool PDObjIsDict(CosObj obj);
CosObj PDObjNull();
// Null object when the document has no object-level document.
CosObj PDDocNewIndirectDict(PDDoc doc);

// ---- File specifications ----
ASBool PDFileSpecIsValid(CosObj obj);
PDFileSpec PDFileSpecFromCosObj(CosObj obj);  // raises 0x20030038 unless valid
PDDoc PDFileSpecGetDoc(PDFileSpec spec);
// A new specification of the path (null file system: the default one); null when the path has
// no device-independent form.
CosObj PDFileSpecNewFromASPath(ASFileSys fileSys, PDDoc doc, ASPathName path,
                               ASPathName relativeTo);
// Asks for document modify first.
CosObj PDFileSpecNewFromASPathChecked(ASFileSys fileSys, PDDoc doc, ASPathName path,
                                      ASPathName relativeTo);
// Null for a file system this library does not provide (URLs) or one nobody registered.
ASFileSys PDFileSpecGetFileSys(PDFileSpec spec);
ASAtom PDFileSpecGetFileSysName(PDFileSpec spec);
// The full length of the path; a buffer of at least 1 byte gets at most size - 1 bytes and a NUL.
ASInt32 PDFileSpecGetDIPath(PDFileSpec spec, char* buffer, ASInt32 size);
// Released by the caller through the document's file system.
ASPathName PDFileSpecAcquireASPath(PDFileSpec spec, ASPathName relativeTo);
// The specification's file system and its path there, relative to the document's file when both
// share one; the caller releases the path through that file system.
void PDFileSpecAcquireFileSysPath(CosObj spec, ASFileSys* fileSys, ASPathName* path);
// PDFileSpecNewFromASPath without a relative-to path, for callers that name the document first.
CosObj PDFileSpecNewFromPath(PDDoc doc, ASFileSys fileSys, ASPathName path);

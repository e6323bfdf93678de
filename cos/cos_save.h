// Saving a document to a file: a complete new file or an update appended to a file, then either
// committed into the document (the saved file becomes its state) or rolled back.
#pragma once

#include "cos/cos.h"
#include "cos/cos_savers.h"
#include "support/text/as_progress.h"

// The save parameters a caller hands in; the caller states the record's size in the first word
// (1 to 65,536) and only the fields that both its size and ours cover are read.
struct CosDocSaveParamsRec {
  ASUns32 size;
  const char* header;       // null: the generated "%PDF-" line
  const ASUns8* cryptData;  // the new file's key, or null
  ASInt32 cryptDataLen;
  const ASProgressMonitorRec* monitor;  // or null
  void* monitorClientData;
  ASInt32 cryptVersion;  // method version of the key; 0 means 1
};
constexpr ASUns32 kCosSaveParamsMaxSize = 65536;

// What a save encrypts the new file with.
struct CosSaveCryptRec {
  const ASUns8* key;
  ASInt32 keyLength;
  ASInt32 version;
};

// True when the key equals the document's current key over its length (compared masked); an
// empty key always matches.
ASBool CosCryptKeyMatches(CosDoc doc, const ASUns8* key, ASInt32 length);
// Checks the new file's key against its version (raises the bare code 3 when too long; a key
// longer than 5 bytes for version 1 is cut with a warning) and sets the document's
// crypt-changed flag when the save changes the encryption.
void CosDocCheckNewCryptKey(CosDoc doc, CosSaveCryptRec* crypt);

// For the duration of a save the document's pending key holds the new file's key (masked).
class EncryptionDataForSavedFile {
 public:
  EncryptionDataForSavedFile(CosDoc doc, const CosSaveCryptRec& crypt);
  ~EncryptionDataForSavedFile();
  EncryptionDataForSavedFile(const EncryptionDataForSavedFile&) = delete;
  EncryptionDataForSavedFile& operator=(const EncryptionDataForSavedFile&) = delete;

 private:
  CosDoc doc_;
  ASInt32 previousMethod_;
};

// A full save (0x02) to `file`, with 0x40 added unless 0x20 is given; `params` may be null.
void CosDocSaveToFile(CosDoc doc, ASFile file, ASUns32 flags, const CosDocSaveParamsRec* params);
// With a file, a save to it with the flags as given. Without one, an update appended to the
// document's own file, which is cut back to its old length when the save fails before commit;
// a full save over that file is refused (0x40000003) before anything is written. Answers 0.
ASErrorCode CosDocSaveWithParams(CosDoc doc, ASFile file, ASUns32 flags,
                                 const CosDocSaveParamsRec* params);
// Raises 0x40000003 for a record of size 0 or above 65,536.
void CosDocSaveWithFile(const CosDocSaveParamsRec* params, CosDoc doc, ASFile file, ASUns32 flags);
// The linearized saver, which the optimisation layer makes: it writes a full save laid out by
// the plan. The layer installs it when the library starts; until then, and after null is set, a
// save given a plan raises 0x40000001. Process-wide.
struct CosLinSaveProcs {
  SaverRec* (*newSaver)(CosDoc doc, const ASIOStm& out, ASFile file, ASProgressMonitorC* monitor,
                        ObjOffsetFunction* offsetProc, ObjSaveFunction* saveProc,
                        const char* header, LinParams* lin);
};
void CosSetLinSaveProcs(const CosLinSaveProcs* procs);

// The one sequence every save runs. A failure while writing leaves the document as it was and
// raises the error; a failure while committing raises 0x40010016. `crypt`, `monitor`,
// `offsetProc` and `saveProc` may be null. With a plan (`lin`), a full save goes through the
// linearized saver; an update given a plan raises 0x40000003.
void CosDocSaveCore(CosDoc doc, ASFile file, ASUns32 flags, const char* header,
                    CosSaveCryptRec* crypt, ASProgressMonitorC* monitor, LinParams* lin,
                    ObjOffsetFunction* offsetProc, ASInt32 rollback, ObjSaveFunction* saveProc);

// False when the Encrypt dictionary asks for a longer key than its method allows.
ASBool CosDocCheckEncryptKeyLength(CosDoc doc);
// 0 when an update can carry the save with this key and version, 1 when a full save is needed.
ASInt32 CosDocNeedsFullSave(CosDoc doc, const ASUns8* key, ASInt32 keyLength, ASInt32 version,
                            ASBool versionChangeAllowed);
// True when the embedded-file crypt filter has no key; raises 0x20010028 when it is not defined.
ASBool CosDocEmbeddedFilesInClear(CosDoc doc);
// The step after a save that is not a copy; the object layer has nothing left to settle there.
inline void CosDocFinishSave(CosDoc) {}

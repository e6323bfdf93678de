// Saving a document: the caller's save record, the choice of write, and the writes themselves
// (full, incremental in place or to a copy, update file, byte copy) with recovery of the old file.
#pragma once

#include <cstddef>

#include "cos/cos.h"
#include "cos/cos_save.h"
#include "document/pd_doc.h"
#include "support/core/as_functable.h"
#include "support/text/as_progress.h"

class ASProgressMonitorC;
class ObjOffsetFunction;

// Save flags (the record's flags word).
enum : ASUns32 {
  kPDSaveFull = 0x0001,
  kPDSaveCopy = 0x0002,
  kPDSaveLinearized = 0x0004,
  kPDSaveCollectGarbage = 0x0020,
  kPDSaveIncremental = 0x0040,
  kPDSaveKeepModDate = 0x0080,
  kPDSaveNoOptimize = 0x0800,
};

// Compression flags (the record's compressionFlags word).
enum : ASUns32 {
  kPDSaveNoObjStms = 0x0001,
  kPDSaveObjStmsAll = 0x0002,
  kPDSaveObjStmsStructure = 0x0004,
  kPDSaveCosOptionsMask = 0x0038,  // 0x0008, 0x0010, 0x0020: the object layer's 0x0200 to 0x0800
  kPDSaveDuplicateObjects = 0x0040,
  kPDSaveDuplicateStreams = 0x0080,
  kPDSaveMergeFonts = 0x0100,
  kPDSaveJBIG2Dicts = 0x0200,
  kPDSavePassesMask = 0x03C0,
  kPDSaveUpdateFile = 0x0800,
};

using PDDocCompressionSetCompressibleProc = void (*)(CosObj obj, ASUns16 compressible);
struct PDDocCompressionMarkerRec {
  ASUns32 size;
  PDDocCompressionSetCompressibleProc setCompressible;
};
using PDDocCompressionSetupProc = void (*)(PDDoc doc, PDDocCompressionMarkerRec* marker,
                                           void* clientData);
using PDDocPreSaveProc = void (*)(PDDoc doc, void* clientData);

struct PDDocSaveParamsRec {
  ASUns32 size;
  ASUns32 flags;
  ASPathName newPath;
  ASFileSys fileSys;
  const ASProgressMonitorRec* progressProcs;
  void* progressData;
  ASCancelProc cancelProc;
  void* cancelData;
  PDDocCompressionSetupProc compressionSetupProc;
  void* compressionSetupData;
  CosObjOffsetProc objectOffsetProc;
  void* objectOffsetData;
  ASInt16 majorVersion;
  ASInt16 minorVersion;
  ASUns16 xmpCompact;
  ASInt32 xmpPadding;
  PDDocPreSaveProc preSaveProc;
  void* preSaveData;
  ASUns32 compressionFlags;
  ASInt32 updateExtra;
};
// The smallest record a caller may pass ends with the offset procedure.
constexpr ASUns32 kPDDocSaveParamsMinSize = offsetof(PDDocSaveParamsRec, objectOffsetData);
constexpr ASUns32 kPDDocSaveParamsMaxSize = 0x40000;

struct PDDocCopyToFileParamsRec {
  ASUns32 size;
  ASPathName newPath;
  ASFileSys fileSys;
  const ASProgressMonitorRec* progressProcs;
  void* progressData;
  ASCancelProc cancelProc;
  void* cancelData;
  ASUns32 saveChanges;
};
using PDDocCopyToFileParams = PDDocCopyToFileParamsRec*;
constexpr ASUns32 kPDDocCopyToFileMinSize = offsetof(PDDocCopyToFileParamsRec, saveChanges);

// Error codes of the save.
constexpr ASErrorCode kPDErrMustSaveFull = 0x4001001A;
// The file is written, but not linearized as asked ("Obsolete format: treating file as
// non-linearized"): its append-only signatures had to survive.
constexpr ASErrorCode kPDErrNotLinearized = 0x40010022;
constexpr ASErrorCode kPDErrSaveNotPermitted = 0x40030028;
constexpr ASErrorCode kPDErrDiskFull = 0x400A0004;
constexpr ASErrorCode kPDErrSavedButFailedAfter = 0x40030039;
constexpr ASErrorCode kPDErrSaveCancelled = 0x40030041;
constexpr ASErrorCode kPDErrSaveCancelledWarning = 0x30030041;
constexpr ASErrorCode kPDErrCannotWriteFile = 0x4003000E;
constexpr ASErrorCode kPDErrFileReadOnly = 0x4003000D;
constexpr ASErrorCode kPDErrFileAlreadyOpen = 0x40030013;
constexpr ASErrorCode kPDErrCannotRecover = 0x40030010;
constexpr ASErrorCode kPDErrCannotReadFile = 0x40030011;
constexpr ASErrorCode kPDErrSaveAsOnly = 0x40030022;
constexpr ASErrorCode kPDErrCopyOntoItself = 0x20030013;

// Records the object layer's modified flag and puts it back on leaving the scope.
class DirtShield {
 public:
  explicit DirtShield(CosDoc doc) : doc_(doc), dirty_(CosDocIsDirty(doc)) {}
  virtual ~DirtShield() { CosDocSetDirty(doc_, dirty_); }
  DirtShield(const DirtShield&) = delete;
  DirtShield& operator=(const DirtShield&) = delete;

 private:
  CosDoc doc_;
  ASBool dirty_;
};

// Both call what the thread's PDModel table holds at their replaceable selectors (70 and 297),
// the built-in bodies below when there is no table.
void PDDocSave(PDDoc doc, ASUns16 flags, ASPathName newPath, ASFileSys fileSys,
               const ASProgressMonitorRec* progress, void* progressData);
void PDDocSaveWithParams(PDDoc doc, PDDocSaveParamsRec* params);
// The built-in bodies: a 76-byte record of the six arguments given to PDDocSaveWithParams; the
// record and permission checks, then PDDocSaveInternal.
void PDDocSaveDefault(PDDoc doc, ASUns16 flags, ASPathName newPath, ASFileSys fileSys,
                      const ASProgressMonitorRec* progress, void* progressData);
void PDDocSaveWithParamsDefault(PDDoc doc, PDDocSaveParamsRec* params);
// The built-in bodies at their PDModel selectors.
ASFuncTableProc PDDocSavePDModelEntry(ASUns32 selector);
// Without the permission check.
void PDDocSaveUnchecked(PDDoc doc, ASUns16 flags, ASPathName newPath, ASFileSys fileSys,
                        const ASProgressMonitorRec* progress, void* progressData);
void PDDocSaveInternal(PDDoc doc, PDDocSaveParamsRec* params);
void PDDocSaveCopyAs(PDDoc doc, ASFileSys fileSys, ASPathName newPath,
                     const ASProgressMonitorRec* progress, void* progressData,
                     ASCancelProc cancel, void* cancelData);
void PDDocCopyToFile(PDDoc doc, PDDocCopyToFileParams params);

// The second identifier becomes 16 new bytes; the first too when there was none.
void PDDocRenewFileID(PDDoc doc);
// A major of 0 gives 1.6, 2 or more 1.6; 1 keeps the minor within 3..6 (raising the document's
// minor version to 3 when it was lower). A negative major raises 0x40000003.
void PDDocClampSaveVersion(CosDoc doc, ASInt16* major, ASInt16* minor);
// Normalises the local record's flags; answers whether the save is a byte copy and sets
// `copyWithXRefStreams`.
ASBool PDDocNormalizeSaveFlags(PDDoc doc, const ASUns8* key, ASInt32 keyLength, ASInt32 version,
                               PDDocSaveParamsRec* params, ASBool* copyWithXRefStreams);

// The plan of a linearized save: made by the optimisation layer before the object layer's full
// save and freed by it after the save (on every exit). The layer installs these when the library
// starts; until both are there, and after null is set, a linearized save raises 0x40000001.
// The same layer's passes run before a save that asks for them (option bits 6 and 7); a pass
// whose slot is empty raises 0x40000001. Process-wide.
struct PDDocLinearizeProcs {
  LinParams* (*createPlan)(PDDoc doc, ASInt32 unused, PDDocSaveParamsRec* params);
  void (*destroyPlan)(LinParams* plan);
  void (*removeDuplicateResources)(PDDoc doc, const ASProgressMonitorRec* progress,
                                   void* progressData, ASCancelProc cancel, void* cancelData);
  void (*consolidatePageContents)(PDDoc doc, ASInt32 minLength, ASInt32 unused,
                                  const ASProgressMonitorRec* progress, void* progressData,
                                  ASCancelProc cancel, void* cancelData);
};
void PDDocSetLinearizeProcs(const PDDocLinearizeProcs* procs);
// The installed procedures, or null.
const PDDocLinearizeProcs* PDDocGetLinearizeProcs();

// ---- The writes ----
struct PDDocSaveCrypt {
  ASUns8* key = nullptr;
  ASInt32 length = 0;
  ASInt32 version = 0;
};
ASErrorCode PDDocMapWriteError(CosDoc doc, ASErrorCode code, ASBool cancelWarnings);
void PDDocWriteUpdateFile(PDDoc doc, PDDocSaveParamsRec* params, PDDocSaveCrypt* crypt);
void PDDocWriteToFile(PDDoc doc, PDDocSaveParamsRec* params, ASFile target, PDDocSaveCrypt* crypt,
                      ASProgressMonitorC* monitor, ObjOffsetFunction* offsets);
// An update of the document's file appended to a copy of its bytes in `target`; raises 0x40030022
// when the document has no file.
void PDDocAppendToCopy(PDDoc doc, ASFile target, PDDocSaveParamsRec* params, PDDocSaveCrypt* crypt,
                       ASProgressMonitorC* monitor, ObjOffsetFunction* offsets, ASUns32 flags);
// The document had no file: writes into the one opened for it and binds the document to it
// (unless a copy); a failure that leaves nothing usable deletes that file.
void PDDocSaveToNewFile(PDDoc doc, PDDocSaveParamsRec* params, PDDocSaveCrypt* crypt,
                        ASProgressMonitorC* monitor, ObjOffsetFunction* offsets);
void PDDocSaveToPath(PDDoc doc, PDDocSaveParamsRec* params, ASFileSys fs, ASPathName target,
                     PDDocSaveCrypt* crypt, ASProgressMonitorC* monitor,
                     ObjOffsetFunction* offsets, ASBool tempFileMethod);
void PDDocSaveInPlace(PDDoc doc, PDDocSaveParamsRec* params, PDDocSaveCrypt* crypt,
                      ASProgressMonitorC* monitor, ObjOffsetFunction* offsets);
void PDCopyFileData(ASFile source, ASFile target, ASBool checkFreeSpace,
                    ASProgressMonitorC* monitor);
void PDDocCopyFileTo(PDDoc doc, ASPathName path, ASFileSys fs,
                     const ASProgressMonitorRec* progress, void* progressData,
                     ASCancelProc cancel, void* cancelData);

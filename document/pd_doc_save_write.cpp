// The writes of a save: header version, full and incremental writes, update files, saves over the
// document's own file with recovery of the old bytes, and byte copies of the document's file.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>

#include "cos/cos_document.h"
#include "cos/cos_private.h"
#include "cos/cos_save.h"
#include "cos/cos_savers.h"
#include "cos/cos_write.h"
#include "document/pd_doc_save.h"
#include "document/pd_objstm.h"
#include "support/core/as_errors.h"
#include "support/files/as_files.h"

namespace {

// Carries out the writes that the save sequence chooses, with SaveThrough as the one door to the
// object layer and a hard flush after each write. A save to a path goes through PDDocWriteToFile;
// over the document's own file, the old one is first renamed aside, and it is renamed back if the
// write fails. An in-place save appends and cuts the file back on failure. Throughout,
// kPDErrSavedButFailedAfter means that the new bytes are complete, so the document is bound to
// them before the error goes on, and nothing is rolled back.
constexpr ASErrorCode kFileWriteError = 0x40010002;
constexpr ASErrorCode kCosFileReportedError = 0x40010016;
constexpr ASErrorCode kCosCancelWarning = 0x30010024;
constexpr ASErrorCode kCosCancel = 0x40010024;
constexpr ASErrorCode kInternalCancel = 0x4000000A;
constexpr ASUns32 kFreeSpaceFloor = 5000;
constexpr ASInt32 kCopyBlock = 8192;
constexpr ASInt64 kCopyProgressFrom = 0x100000;
constexpr ASErrorCode kCopyingFileText = 0x30030058;

// The three option bits move up six places: 0x0008 becomes 0x0200, and the whole mask 0x0038
// becomes 0x0E00.
ASUns32 CosFlagsFromCompression(ASUns32 compression) {
  return (compression & kPDSaveCosOptionsMask) << 6;
}

// File systems that reach remote documents never compare equal to a local path.
bool RemoteFileSys(ASFileSys fs) {
  char name[32] = {};
  if (!fs) return false;
  const ASAtom atom = ASFileSysGetName(fs);
  if (atom == ASAtomNull) return false;
  std::snprintf(name, sizeof name, "%s", ASAtomGetString(atom));
  return std::strcmp(name, "CHTTP") == 0 || std::strcmp(name, "CODMA") == 0;
}

// False also covers a missing file or path and the remote file systems, so it means "not known to
// be the same". Equal paths in two different file systems count as different files.
bool SameFile(ASFile file, ASPathName path, ASFileSys fs) {
  if (!file || !path || RemoteFileSys(fs)) return false;
  return ASFileGetFileSys(file) == fs && ASFileIsSamePath(file, path, fs) != 0;
}

// Every write ends with a flush to the medium. It comes after the object layer committed the
// document to the new bytes, so its failure reports a saved file that the caller should reopen.
void HardFlush(ASFile file) {
  const ASErrorCode code = ASFileHardFlush(file);
  // The top four bits give the severity. A warning (0x3...) is passed on as the cancel warning,
  // while anything else becomes the code that PDDocMapWriteError reports as saved but failed
  // afterwards.
  if (code != 0)
    ASRaise((code & 0xF0000000u) == 0x30000000u ? kCosCancelWarning : kCosFileReportedError);
}

// A null crypt writes with no key, and a version of 0 is passed on as 1. The header is null for
// writes that append to existing bytes.
void SaveThrough(CosDoc cos, ASFile file, ASUns32 flags, const char* header, PDDocSaveCrypt* crypt,
                 ASProgressMonitorC* monitor, ObjOffsetFunction* offsets, ASInt32 extra,
                 LinParams* lin = nullptr) {
  CosSaveCryptRec rec{crypt ? crypt->key : nullptr, crypt ? crypt->length : 0,
                      crypt && crypt->version ? crypt->version : 1};
  // A full save without cross-reference data would not be readable.
  if (flags & kCosSaveFull) flags |= kCosSaveWriteXref;
  CosDocSaveCore(cos, file, flags, header, &rec, monitor, lin, offsets, extra, nullptr);
}

// Only the pointer is stored, so the table handed to PDDocSetLinearizeProcs must stay alive for as
// long as it is installed.
std::atomic<const PDDocLinearizeProcs*> gLinearizeProcs{nullptr};

// The plan of one linearized save, freed by the layer that made it on every exit.
class LinPlanHold {
 public:
  LinPlanHold() = default;
  ~LinPlanHold() {
    // Uses the procedures remembered at creation, so the plan returns to the layer that made it
    // even if another table has been installed since.
    if (plan_) procs_->destroyPlan(plan_);
  }
  LinPlanHold(const LinPlanHold&) = delete;
  LinPlanHold& operator=(const LinPlanHold&) = delete;
  // The installed procedures; raises 0x40000001 when there are none.
  static const PDDocLinearizeProcs* Require() {
    const PDDocLinearizeProcs* procs = gLinearizeProcs.load();
    // Both are demanded up front: a plan that could not be destroyed must not be created.
    if (!procs || !procs->createPlan || !procs->destroyPlan) ASRaise(kASErrGeneral);
    return procs;
  }
  // To be called once per object; a second call would overwrite the first plan without freeing it.
  void Create(PDDoc doc, PDDocSaveParamsRec* params) {
    procs_ = Require();
    plan_ = procs_->createPlan(doc, 0, params);
  }
  LinParams* get() const { return plan_; }

 private:
  const PDDocLinearizeProcs* procs_ = nullptr;
  LinParams* plan_ = nullptr;
};

}  // namespace

ASErrorCode PDDocMapWriteError(CosDoc cos, ASErrorCode code, ASBool cancelWarnings) {
  // A plain write error is looked at more closely, because a full disk is its usual cause. The
  // space is measured where the object layer's spill file lies, or else at the document's file.
  if (code == kFileWriteError) {
    ASFileClasses::File spill = CosDocGetSpillFile(cos);
    ASFile work = ASFileClassesGetHandle(spill);
    if (!work) work = CosDocGetFile(cos);
    if (work) {
      ASPathName path = ASFileCopyPathName(work);
      ASFileSys fs = ASFileGetFileSys(work);
      // Starts at the floor so that a failed query does not look like a full disk: 5000 is not
      // below 5000, while a measured 4999 is.
      ASUns32 free = kFreeSpaceFloor;
      ASCatchToCode([&] { free = ASFileSysGetStorageFreeSpace(fs, path); });
      if (path) ASFileSysReleasePathName(fs, path);
      if (free < kFreeSpaceFloor) return kPDErrDiskFull;
    }
    return code;
  }
  if (code == kCosFileReportedError) return kPDErrSavedButFailedAfter;
  // With cancelWarnings 0 the warning passes through unchanged, as the in-place save wants it.
  if (code == kCosCancelWarning && cancelWarnings) return kPDErrSaveCancelledWarning;
  if (code == kCosCancel) return kPDErrSaveCancelled;
  return code;
}

void PDDocClampSaveVersion(CosDoc cos, ASInt16* major, ASInt16* minor) {
  if (*major < 0) ASRaise(kASErrBadParm);
  // The zeroed version of a record built from the six plain arguments ends up here.
  if (*major == 0 || *major >= 2) {
    *major = 1;
    *minor = 6;
    return;
  }
  // Only raising touches the document: 1.2 becomes 1.3 in the header and in the document, while
  // 1.9 is cut to 1.6 in the header alone.
  if (*minor < 3) {
    *minor = 3;
    if (cos) CosDocRequireMinorVersion(cos, 3);
  }
  if (*minor > 6) *minor = 6;
}

void PDDocSetLinearizeProcs(const PDDocLinearizeProcs* procs) { gLinearizeProcs.store(procs); }
const PDDocLinearizeProcs* PDDocGetLinearizeProcs() { return gLinearizeProcs.load(); }

void PDDocWriteUpdateFile(PDDoc doc, PDDocSaveParamsRec* params, PDDocSaveCrypt* crypt) {
  ASFileSys fs = params->fileSys ? params->fileSys : ASGetDefaultFileSys();
  if (!params->newPath) ASRaise(kASErrBadParm);
  ASFile file = nullptr;
  ASUns32 flags = kCosSaveAuto | kCosSaveKeepVersion | kCosSaveAutoPrev;
  // Tried without the create mode first, to learn whether the file exists. kCosSaveAutoPrev stays
  // set only for one that does; otherwise the second open creates the file and the flag is
  // dropped.
  if (ASFileSysOpenFile64(fs, params->newPath, kASFileModeRead | kASFileModeWrite, &file) != 0) {
    flags &= ~static_cast<ASUns32>(kCosSaveAutoPrev);
    const ASErrorCode code = ASFileSysOpenFile64(
        fs, params->newPath, kASFileModeRead | kASFileModeWrite | kASFileModeCreate, &file);
    if (code != 0) ASRaise(code);
  }
  // The only update header the reader applies.
  char header[50] = {};
  std::snprintf(header, sizeof header, "%%PDFUpdate-%d.%d", 1, 6);
  // Built without procedures, so the caller's progress and cancel procedures play no part in this
  // write.
  ASProgressMonitorC monitor(nullptr, nullptr, nullptr, nullptr, kInternalCancel);
  const ASErrorCode code = ASCatchToCode([&] {
    SaveThrough(PDDocGetCosDoc(doc), file, flags, header, crypt, &monitor, nullptr, 0);
    HardFlush(file);
  });
  // The file is closed whatever happened, and an error of the write takes precedence over one of
  // the close.
  const ASErrorCode closed = ASFileClose(file);
  if (code) ASRaise(code);
  if (closed) ASRaise(closed);
}

void PDDocAppendToCopy(PDDoc doc, ASFile target, PDDocSaveParamsRec* params, PDDocSaveCrypt* crypt,
                       ASProgressMonitorC* monitor, ObjOffsetFunction* offsets, ASUns32 flags) {
  if (!doc->file) ASRaise(kPDErrSaveAsOnly);
  CosDoc cos = PDDocGetCosDoc(doc);
  // Read before the copying starts, so the decision below rests on the state the document was in
  // when the call began.
  const ASBool dirty = CosDocIsDirty(cos);
  ASProgressMonitorC copyMonitor(nullptr, nullptr, nullptr, nullptr, kInternalCancel);
  // The file the object layer reads from is preferred, because the update's offsets continue from
  // exactly those bytes.
  PDCopyFileData(CosDocGetFile(cos) ? CosDocGetFile(cos) : doc->file, target, 1, &copyMonitor);
  // Nothing changed: the copy is the whole result.
  if (dirty)
    SaveThrough(cos, target, flags | kCosSaveKeepVersion, nullptr, crypt, monitor, offsets,
                params->updateExtra);
}

void PDDocWriteToFile(PDDoc doc, PDDocSaveParamsRec* params, ASFile target, PDDocSaveCrypt* crypt,
                      ASProgressMonitorC* monitor, ObjOffsetFunction* offsets) {
  CosDoc cos = PDDocGetCosDoc(doc);
  const bool copy = (params->flags & kPDSaveCopy) != 0;
  const bool full = (params->flags & kPDSaveFull) != 0;
  ASUns32 flags = CosFlagsFromCompression(params->compressionFlags);
  // Without the commit flag the object layer does not move over to the new bytes, which is what
  // leaves a copy's document on its own file.
  if (!copy) flags |= kCosSaveCommit;
  ASErrorCode code = ASCatchToCode([&] {
    if (full) {
      flags |= kCosSaveCollectGarbage | kCosSaveFull;
      // Without a planner the save stops before anything of the document changes.
      if (params->flags & kPDSaveLinearized) LinPlanHold::Require();
      const ASUns32 c = params->compressionFlags;
      const bool linearized = (params->flags & kPDSaveLinearized) != 0;
      // A linearized file's object streams come from its plan, which starts from none.
      if (linearized || (c & (kPDSaveNoObjStms | kPDSaveObjStmsAll | kPDSaveObjStmsStructure)))
        CosDocClearObjCollections(cos);
      if (linearized) {
        // The plan chooses the form from the compression word.
      } else if (c & kPDSaveObjStmsAll) {
        CompressDocumentObjects(1, cos, monitor);
      } else if (c & kPDSaveObjStmsStructure) {
        CompressDocumentObjects(0, cos, monitor);
        flags |= kCosSaveHybrid;
      }
      // Clamping may also raise the document's own minor version, so it comes before the plan and
      // the write.
      ASInt16 major = params->majorVersion, minor = params->minorVersion;
      PDDocClampSaveVersion(cos, &major, &minor);
      char header[50] = {};
      std::snprintf(header, sizeof header, "%%PDF-%d.%d", major, minor);
      // Declared outside the condition so that the plan lives until SaveThrough has returned or
      // raised. Without linearizing it stays empty and get() gives null.
      LinPlanHold plan;
      if (params->flags & kPDSaveLinearized) plan.Create(doc, params);
      SaveThrough(cos, target, flags, header, crypt, monitor, offsets, 0, plan.get());
    } else {
      // Only full and incremental saves are written through here; a record with neither flag is
      // refused.
      if (!(params->flags & kPDSaveIncremental)) ASRaise(kASErrBadParm);
      PDDocAppendToCopy(doc, target, params, crypt, monitor, offsets, flags | kCosSaveKeepVersion);
    }
    // Inside the catch, so a failed flush is mapped to the caller's error codes like a failed
    // write.
    HardFlush(target);
  });
  if (code) ASRaise(PDDocMapWriteError(cos, code, 1));
  // Writing is over, so the file goes back to read-only access before the document is bound to it
  // or the copy is closed.
  const ASErrorCode reopened = ASFileReopen(target, kASFileModeRead);
  if (reopened) ASRaise(reopened);
}

namespace {

// Closes and deletes a file the save created and no longer needs.
void DiscardFile(ASFile file) {
  if (!file) return;
  // File system and path are fetched while the handle still exists; after the close they could no
  // longer be asked for.
  ASFileSys fs = ASFileGetFileSys(file);
  ASPathName path = ASFileCopyPathName(file);
  ASFileClose(file);
  if (path) {
    ASFileSysRemoveFile(fs, path);
    ASFileSysReleasePathName(fs, path);
  }
}

// The document forgets its old file and reads from the one just written.
void Rebind(PDDoc doc, ASFile written, bool deleteOld) {
  CosDoc cos = PDDocGetCosDoc(doc);
  ASFile old = doc->file;
  const bool owned = doc->ownsFile != 0;
  // The object layer is moved to the new file before the old handle is closed below, so it is
  // never left reading from a closed file.
  CosDocAttachFile(cos, written);
  CosDocRefreshFromFile(cos);
  doc->file = written;
  doc->ownsFile = 1;
  // The old file may be the written one, when the save opened it for a new document, and then it
  // must stay open. A file the document does not own is left to its owner.
  if (old && old != written && owned) {
    if (deleteOld || (doc->flags & kPDDocTempFile))
      DiscardFile(old);
    else
      ASFileClose(old);
  }
  // The document now reads from its real target; a mark left over would get that file deleted at
  // the next rebinding.
  doc->flags &= ~static_cast<ASUns32>(kPDDocTempFile);
}

// Writes the file and, unless it is a copy, binds the document to it. A failure after the file
// was written completely still binds it, then raises: the document must read what is on disk.
void WriteAndBind(PDDoc doc, PDDocSaveParamsRec* params, ASFile file, PDDocSaveCrypt* crypt,
                  ASProgressMonitorC* monitor, ObjOffsetFunction* offsets, bool copy,
                  bool deleteOld) {
  const ASErrorCode written =
      ASCatchToCode([&] { PDDocWriteToFile(doc, params, file, crypt, monitor, offsets); });
  // Leaving here means that the document is still bound to its previous file, which is what lets
  // the callers undo the save.
  if (written && written != kPDErrSavedButFailedAfter) ASRaise(written);
  if (!copy) Rebind(doc, file, deleteOld);
  if (written) ASRaise(written);
}

}  // namespace

void PDDocSaveToNewFile(PDDoc doc, PDDocSaveParamsRec* params, PDDocSaveCrypt* crypt,
                        ASProgressMonitorC* monitor, ObjOffsetFunction* offsets) {
  const bool copy = (params->flags & kPDSaveCopy) != 0;
  ASFile file = doc->file;
  const ASErrorCode code =
      ASCatchToCode([&] { WriteAndBind(doc, params, file, crypt, monitor, offsets, copy, false); });
  if (code && code != kPDErrSavedButFailedAfter) {
    // The file opened for the save holds nothing usable.
    if (doc->file == file) {
      doc->file = nullptr;
      doc->ownsFile = 0;
    }
    DiscardFile(file);
  }
  if (code) ASRaise(code);
}

void PDDocSaveToPath(PDDoc doc, PDDocSaveParamsRec* params, ASFileSys fs, ASPathName target,
                     PDDocSaveCrypt* crypt, ASProgressMonitorC* monitor, ObjOffsetFunction* offsets,
                     ASBool tempFileMethod) {
  if (!tempFileMethod) {
    PDDocSaveToNewFile(doc, params, crypt, monitor, offsets);
    return;
  }
  const bool copy = (params->flags & kPDSaveCopy) != 0;
  ASFile old = doc->file;
  // No target means the document's own file, as does a path that leads to it.
  bool ownFile = !target || SameFile(old, target, fs);
  ASPathName renamedTo = nullptr;
  ASPathName oldPath = nullptr;
  ASFileSys oldFs = old ? ASFileGetFileSys(old) : fs;
  if (ownFile) {
    if (!old) ASRaise(kPDErrSaveAsOnly);
    // Writing a copy over the original would replace the file that the document goes on reading.
    if (copy) ASRaise(kPDErrCannotWriteFile);
    if (!(ASFileGetMode(old) & kASFileModeWrite) &&
        ASFileReopen(old, kASFileModeRead | kASFileModeWrite) != 0)
      ASRaise(kPDErrFileReadOnly);
    oldPath = ASFileCopyPathName(old);
    renamedTo = ASFileSysGetTempPathName(oldFs, oldPath);
    if (!renamedTo) {
      ASFileSysReleasePathName(oldFs, oldPath);
      ASRaise(kPDErrCannotWriteFile);
    }
    // The file system reserves the name by creating it; the rename takes its place.
    ASFileSysRemoveFile(oldFs, renamedTo);
    // The file moves aside with its handle still open, so the objects not yet loaded can still be
    // read from it while the new file is written under the old name.
    const ASErrorCode renamed = ASFileRename(old, renamedTo);
    if (renamed) {
      ASFileSysReleasePathName(oldFs, renamedTo);
      ASFileSysReleasePathName(oldFs, oldPath);
      ASRaise(renamed);
    }
    target = oldPath;
    fs = oldFs;
  } else if (!RemoteFileSys(fs) && ASFileSysIsOpenFile(fs, target)) {
    ASRaise(kPDErrFileAlreadyOpen);
  }
  ASFile file = nullptr;
  ASErrorCode code = ASFileSysOpenFile64(
      fs, target, kASFileModeRead | kASFileModeWrite | kASFileModeCreate, &file);
  if (!code) {
    code = ASCatchToCode([&] {
      if (copy) {
        const ASErrorCode written =
            ASCatchToCode([&] { PDDocWriteToFile(doc, params, file, crypt, monitor, offsets); });
        if (written && written != kPDErrSavedButFailedAfter) ASRaise(written);
        const ASErrorCode closed = ASFileClose(file);
        // Cleared so that the failure branch below does not touch a handle that is already closed.
        file = nullptr;
        if (written) ASRaise(written);
        if (closed) ASRaise(closed);
      } else {
        // When saving over the own file, the renamed original is deleted once the document is
        // bound to the new one. For any other target the old file is kept, unless it was
        // temporary.
        WriteAndBind(doc, params, file, crypt, monitor, offsets, false, ownFile);
      }
    });
  }
  if (code && code != kPDErrSavedButFailedAfter) {
    // The unfinished file goes first, because it occupies the name that the original is about to
    // get back.
    if (file && doc->file != file) DiscardFile(file);
    // If the original cannot be renamed back, its bytes remain under the temporary name, and that
    // error replaces the first one.
    if (renamedTo && ASFileRename(old, oldPath) != 0) code = kPDErrCannotRecover;
  }
  // Released only now, since the recovery above still needs both paths.
  if (renamedTo) ASFileSysReleasePathName(oldFs, renamedTo);
  if (oldPath) ASFileSysReleasePathName(oldFs, oldPath);
  if (code) ASRaise(code);
}

// Appends the changes to the file the document already reads, so no rebinding is needed and the
// old bytes stay where they are.
void PDDocSaveInPlace(PDDoc doc, PDDocSaveParamsRec* params, PDDocSaveCrypt* crypt,
                      ASProgressMonitorC* monitor, ObjOffsetFunction* offsets) {
  if (!doc->file) ASRaise(kPDErrSaveAsOnly);
  CosDoc cos = PDDocGetCosDoc(doc);
  ASFile file = CosDocGetFile(cos) ? CosDocGetFile(cos) : doc->file;
  ASUns32 flags = kCosSaveCommit | CosFlagsFromCompression(params->compressionFlags);
  const bool wasWritable = (ASFileGetMode(file) & kASFileModeWrite) != 0;
  if (!wasWritable && ASFileReopen(file, kASFileModeRead | kASFileModeWrite) != 0)
    ASRaise(kPDErrFileReadOnly);
  // The point to return to. An update only adds at the end, so if a file of 10000 bytes fails
  // after growing to 10400, cutting it back to 10000 restores it.
  const ASFilePos64 length = ASFileGetEOF(file);
  ASErrorCode code = ASCatchToCode([&] {
    SaveThrough(cos, file, flags, nullptr, crypt, monitor, offsets, 0);
    HardFlush(file);
  });
  if (code) {
    code = PDDocMapWriteError(cos, code, 0);
    // Skipped when the bytes were written completely, because the object layer already relies on
    // the appended part.
    if (code != kPDErrSavedButFailedAfter) ASCatchToCode([&] { ASFileSetEOF(file, length); });
  }
  // The read-only mode is restored after success and failure alike, and a failure to do so is not
  // reported.
  if (!wasWritable) ASFileReopen(file, kASFileModeRead);
  if (code) ASRaise(code);
}

void PDCopyFileData(ASFile source, ASFile target, ASBool checkFreeSpace,
                    ASProgressMonitorC* monitor) {
  ASFileSys targetFs = ASFileGetFileSys(target);
  ASPathName targetPath = ASFileCopyPathName(target);
  const bool same = targetPath && SameFile(source, targetPath, targetFs);
  // Starts at the largest value, so an unchecked copy or a failed query passes the space test.
  ASUns32 free = 0xFFFFFFFFu;
  if (checkFreeSpace && targetPath)
    ASCatchToCode([&] { free = ASFileSysGetStorageFreeSpace(targetFs, targetPath); });
  if (targetPath) ASFileSysReleasePathName(targetFs, targetPath);
  // Raised only after the path has been released, which is why the comparison was stored in a
  // variable.
  if (same) ASRaise(kPDErrCopyOntoItself);
  ASCatchToCode([&] { ASFileRequestWholeFile(source); });
  const ASFilePos64 length = ASFileGetEOF(source);
  // The free space is held in 32 bits and cannot vouch for 4 GiB or more, so a checked copy of
  // that length is refused.
  if (checkFreeSpace && (length >= (ASFilePos64{1} << 32) || free < length))
    ASRaise(kPDErrDiskFull);
  // Setting the length first also cuts off the rest of a longer file that was there before.
  ASFileSetEOF(target, length);
  ASFileSetPos64(target, 0);
  ASFileSetPos64(source, 0);
  char buffer[kCopyBlock];
  // Progress is shown from 1048576 bytes upwards. A shorter copy does not ask about cancelling
  // either, because the test in the loop hangs on the same flag.
  const bool report = length >= kCopyProgressFrom && monitor;
  ASErrorCode code = 0;
  if (report) {
    monitor->BeginOperation();
    // The monitor counts in signed 32 bits, so lengths and positions beyond that are shown as the
    // maximum.
    monitor->SetDuration(static_cast<ASInt32>(std::min<ASFilePos64>(length, INT32_MAX)));
    monitor->SetTextFromCode(kCopyingFileText);
  }
  code = ASCatchToCode([&] {
    for (ASFilePos64 pos = 0; pos < length;) {
      if (report) {
        if (monitor->IsCancelled()) ASRaise(kPDErrSaveCancelled);
        monitor->SetCurrentValue(static_cast<ASInt32>(std::min<ASFilePos64>(pos, INT32_MAX)));
      }
      // The last block takes what is left: 20000 bytes are copied as 8192, 8192 and 3616.
      const ASInt32 want = static_cast<ASInt32>(std::min<ASFilePos64>(kCopyBlock, length - pos));
      // The length is known beforehand, so a short read is an error here and not the end of the
      // file.
      if (ASFileRead(source, buffer, want) != want) ASRaise(kPDErrCannotReadFile);
      pos += want;
      if (report)
        monitor->SetCurrentValue(static_cast<ASInt32>(std::min<ASFilePos64>(pos, INT32_MAX)));
      if (ASFileWrite(target, buffer, want) != want) ASRaise(kPDErrCannotWriteFile);
    }
    ASFileFlush(target);
  });
  // The catch above makes sure that an operation once begun is also ended when the copy fails or
  // is cancelled.
  if (report) monitor->EndOperation();
  if (code) ASRaise(code);
}

void PDDocCopyFileTo(PDDoc doc, ASPathName path, ASFileSys fs,
                     const ASProgressMonitorRec* progress, void* progressData,
                     ASCancelProc cancel, void* cancelData) {
  ASProgressMonitorC monitor(progress, progressData, cancel, cancelData, kInternalCancel);
  ASFile source = PDDocValidate(doc)->file;
  if (!source) ASRaise(kPDErrSaveAsOnly);
  // Checked before the open, which would create the target. Remote file systems are not asked
  // whether the path is open.
  if (SameFile(source, path, fs) || (!RemoteFileSys(fs) && ASFileSysIsOpenFile(fs, path)))
    ASRaise(kPDErrCopyOntoItself);
  ASFile target = nullptr;
  const ASErrorCode opened =
      ASFileSysOpenFile64(fs, path, kASFileModeWrite | kASFileModeCreate, &target);
  if (opened) ASRaise(opened);
  const ASErrorCode code = ASCatchToCode([&] {
    // Copies without the free space check, so the 4 GiB limit tied to it does not apply, and a
    // full disk shows up as a failed write.
    PDCopyFileData(source, target, 0, &monitor);
    HardFlush(target);
  });
  const ASErrorCode closed = ASFileClose(target);
  if (code) {
    // An incomplete copy is removed, after the close above has given up the handle.
    ASFileSysRemoveFile(fs, path);
    ASRaise(code);
  }
  if (closed) ASRaise(closed);
}

void PDDocCopyToFile(PDDoc doc, PDDocCopyToFileParams params) {
  if (!doc || !params || params->size < kPDDocCopyToFileMinSize ||
      params->size > kPDDocSaveParamsMaxSize)
    ASRaise(kASErrBadParm);
  PDDocCopyToFileParamsRec rec{};
  // The smallest accepted record ends before saveChanges, which then reads as 0 and selects the
  // plain byte copy.
  std::memcpy(&rec, params, std::min<size_t>(params->size, sizeof rec));
  // Unlike a save, which picks a file system when given none, this call demands both.
  if (!rec.newPath || !rec.fileSys) ASRaise(kASErrBadParm);
  // Changes are written through a full copy save only if there are some, or if the document was
  // repaired and its file's bytes no longer match it. Otherwise the bytes on disk are the result.
  if (rec.saveChanges && (PDDocGetFlags(doc) & (kPDDocModified | kPDDocRepaired)))
    PDDocSaveCopyAs(doc, rec.fileSys, rec.newPath, rec.progressProcs, rec.progressData,
                    rec.cancelProc, rec.cancelData);
  else
    PDDocCopyFileTo(doc, rec.newPath, rec.fileSys, rec.progressProcs, rec.progressData,
                    rec.cancelProc, rec.cancelData);
}

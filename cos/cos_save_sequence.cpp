// The document save sequence: choose the saver, prepare the document (key of the new file,
// catalog Version, header), write under progress reporting, then commit the saved file into the
// document or put back what the save changed; appends to the document's own file are cut back
// when they fail.
#include <atomic>
#include <cstring>
#include <memory>

#include "cos/cos_document.h"
#include "cos/cos_save.h"
#include "cos/cos_stream_classes.h"
#include "support/core/as_warnings.h"
#include "support/files/as_files.h"

namespace {

ASAtom Key(const char* text) { return ASAtomFromString(text); }

// A copy of `length` key bytes masked as the document keeps its keys; freed by the caller.
ASUns8* MaskedCopy(const ASUns8* key, ASInt32 length) {
  // The buffer holds key material, so whoever receives it must wipe it before freeing it. The
  // length must be at least 1: the callers test that before they come here.
  auto* bytes = static_cast<ASUns8*>(ASMallocOrRaise(static_cast<ASSize>(length)));
  std::memcpy(bytes, key, static_cast<size_t>(length));
  CosMaskKeyBytes(bytes, static_cast<ASUns32>(length));
  return bytes;
}

// The Encrypt dictionary's entry when it has that kind, else null.
CosObj EncryptEntry(CosDoc doc, const char* key, CosType kind) {
  // A missing Encrypt dictionary, a missing entry and an entry of the wrong type all give the same
  // null object, so callers need only one test.
  const CosObj encrypt = CosDocGetEncryptDict(doc);
  if (CosObjGetType(encrypt) != CosDict) return CosNewNull();
  const CosObj value = CosDictGet(encrypt, Key(key));
  return CosObjGetType(value) == kind ? value : CosNewNull();
}

bool VersionChanged(CosDoc doc) {
  // The left side is the version the document has now, the right side the one its file was last
  // known to carry. A committed save copies the first over the second, which makes this false
  // again.
  return doc->versionMajor != doc->fileVersionMajor || doc->versionMinor != doc->fileVersionMinor;
}

// What a failed save puts back.
struct DocumentState {
  // Must be taken before the saver is built and before the version is defaulted, or it would
  // capture values the save has already changed. A save that succeeds without a commit also takes
  // values back from here.
  explicit DocumentState(CosDoc doc)
      : dirty(doc->dirty),
        linearizedLayout(doc->linearizedLayout),
        newestSection(doc->newestSection),
        baseSection(doc->baseSection),
        firstPageSection(doc->firstPageSection),
        baseEntriesPos(doc->baseEntriesPos),
        baseEntriesKnown(doc->baseEntriesKnown),
        newestSectionOffset(doc->newestSectionOffset),
        versionMajor(doc->versionMajor),
        versionMinor(doc->versionMinor) {}
  ASUns8 dirty;
  ASUns8 linearizedLayout;
  void* newestSection;
  void* baseSection;
  void* firstPageSection;
  ASInt64 baseEntriesPos;
  ASUns8 baseEntriesKnown;
  ASInt64 newestSectionOffset;
  ASInt16 versionMajor;
  ASInt16 versionMinor;
};

// Keeps the catalog's Version entry in step with the document. A full save drops the entry unless
// the header is an FDF one; otherwise an existing entry is rewritten only when it differs. A
// missing entry is added only under keepVersion: with a 1.4 file and a document now at 1.7, such
// an update gains a Version of 1.7, while an update without the flag gains none.
void SetCatalogVersion(CosDoc doc, const char* header, bool full, bool keepVersion) {
  const CosObj root = CosDocGetRoot(doc);
  if (CosObjGetType(root) != CosDict) return;
  const ASAtom version = Key("Version");
  if (CosDictKnown(root, version)) {
    const bool forms = header && std::strstr(header, "%FDF-") != nullptr;
    if (!forms && full) {
      // The header line carries the version.
      CosDictRemove(root, version);
      return;
    }
    ASInt16 major = 0, minor = 0;
    if (CosDocGetCatalogVersion(doc, &major, &minor) &&
        (major != doc->versionMajor || minor != doc->versionMinor))
      CosDocPutVersionInCatalog(doc);
  } else if (keepVersion && VersionChanged(doc)) {
    CosDocPutVersionInCatalog(doc);
  }
}

// Puts the document's save flags and current output back when the save ends.
class SaveFlagsScope {
 public:
  SaveFlagsScope(CosDoc doc, ASUns32 flags, const ASIOStm& out)
      : doc_(doc), flags_(doc->saveFlags), output_(doc->currentOutput) {
    doc->saveFlags = flags;
    doc->currentOutput = out;
  }
  // Runs on errors too, and also takes back the commit flag that the save may have added to
  // saveFlags. The saver is created after this scope and so is destroyed before it, while the
  // document still names the save's output.
  ~SaveFlagsScope() {
    doc_->saveFlags = flags_;
    doc_->currentOutput = output_;
  }
  SaveFlagsScope(const SaveFlagsScope&) = delete;
  SaveFlagsScope& operator=(const SaveFlagsScope&) = delete;

 private:
  CosDoc doc_;
  ASUns32 flags_;
  ASIOStm output_;
};

}  // namespace

ASBool CosCryptKeyMatches(CosDoc doc, const ASUns8* key, ASInt32 length) {
  // No key given counts as a match, even when the document holds one.
  if (length < 1) return 1;
  const CosCryptKey& held = doc->currentKey;
  // Only the first `length` bytes are compared, so a 5-byte key matches a held 16-byte key that
  // begins with it. Callers that need equal keys compare the lengths themselves. The comparison
  // relies on a byte's mask not depending on how long the key is.
  if (!key || !held.bytes || length > held.length) return 0;
  ASUns8* masked = MaskedCopy(key, length);
  const bool same = std::memcmp(masked, held.bytes, static_cast<size_t>(length)) == 0;
  // Wiped before it is freed, so that no key bytes stay behind in the heap.
  explicit_bzero(masked, static_cast<size_t>(length));
  ASFree(masked);
  return same ? 1 : 0;
}

void CosDocCheckNewCryptKey(CosDoc doc, CosSaveCryptRec* crypt) {
  if (crypt->version > 1) {
    if (crypt->keyLength > CosCryptVersionMaxKeyLength(crypt->version)) ASRaise(3);
  } else if (crypt->keyLength > 5) {
    // Changes the caller's record: a 16-byte key for version 1 goes on as its first 5 bytes.
    // CosDocSaveCore puts the old length back if writing fails.
    crypt->keyLength = 5;
    if (ASHasExternalWarningHandler()) ASExternalWarningDispatch(2, 4, doc, 0, 0, nullptr);
  }
  const CosCryptKey& held = doc->currentKey;
  bool changed = crypt->version != held.method;
  // Below version 4 the key alone decides, by length and by bytes; the length test is needed
  // because the match accepts a prefix. From version 4 on the crypt filters decide instead.
  if (crypt->version < 4)
    changed = changed || crypt->keyLength != held.length ||
              !CosCryptKeyMatches(doc, crypt->key, crypt->keyLength);
  else
    changed = changed || CosDocCryptFiltersChanged(doc);
  // Only ever set here; a committed full save clears it.
  if (changed) doc->cryptChanged = 1;
}

EncryptionDataForSavedFile::EncryptionDataForSavedFile(CosDoc doc, const CosSaveCryptRec& crypt)
    : doc_(doc), previousMethod_(doc->pendingKey.method) {
  // The old pending key is erased, not kept: the destructor restores its method but not its bytes,
  // so after a save the pending key is empty.
  CosCryptKeyErase(&doc->pendingKey);
  if (crypt.keyLength > 0 && crypt.key) {
    doc->pendingKey.method = crypt.version;
    doc->pendingKey.bytes = MaskedCopy(crypt.key, crypt.keyLength);
    doc->pendingKey.length = crypt.keyLength;
  } else if (doc->currentKey.bytes && doc->currentKey.length > 0 &&
             CosObjGetType(doc->encrypt) == CosDict) {
    // No key given: the new file keeps the document's encryption, unless its Encrypt entry was
    // dropped, which makes the new file plain.
    doc->pendingKey.method = doc->currentKey.method;
    doc->pendingKey.bytes =
        static_cast<ASUns8*>(ASMallocOrRaise(static_cast<ASSize>(doc->currentKey.length)));
    // The held bytes are masked already, so they are copied as they are; masking them again would
    // not give the stored form.
    std::memcpy(doc->pendingKey.bytes, doc->currentKey.bytes,
                static_cast<size_t>(doc->currentKey.length));
    doc->pendingKey.length = doc->currentKey.length;
  } else {
    // No usable key on either side: only the method is recorded, with no bytes and a length of 0.
    doc->pendingKey.method = crypt.version;
  }
}

EncryptionDataForSavedFile::~EncryptionDataForSavedFile() {
  CosCryptKeyErase(&doc_->pendingKey);
  doc_->pendingKey.method = previousMethod_;
}

ASBool CosDocCheckEncryptKeyLength(CosDoc doc) {
  const CosObj v = EncryptEntry(doc, "V", CosInteger);
  if (CosObjIsNull(v)) return 1;
  const ASInt32 version = CosIntegerValue(v);
  // These versions are accepted without looking at Length.
  if (version <= 1 || version == 4) return 1;
  const ASInt32 limit = CosCryptVersionMaxKeyLength(version);
  const CosObj length = EncryptEntry(doc, "Length", CosInteger);
  if (limit < 0 || CosObjIsNull(length)) return 1;
  // Length is in bits and the limit in bytes. With a limit of 16, a Length of 128 gives 16 and
  // passes, while 136 gives 17 and fails. The division rounds down, so 135 still passes.
  return CosIntegerValue(length) / 8 > limit ? 0 : 1;
}

ASInt32 CosDocNeedsFullSave(CosDoc doc, const ASUns8* key, ASInt32 keyLength, ASInt32 version,
                            ASBool versionChangeAllowed) {
  if (doc->rebuilt) return 1;
  const CosCryptKey& held = doc->currentKey;
  // The lengths are compared here because the match below would accept a shorter key that is a
  // prefix of the held one.
  if (keyLength >= 1 && (version != held.method || keyLength != held.length)) return 1;
  // With method 4 and Identity as the stream filter, a differing key does not by itself force a
  // full save; the filter and version tests below still apply.
  const bool identityDefault =
      held.method == 4 && doc->cryptFilters && doc->cryptFilters->currentStmF == Key("Identity");
  if (!identityDefault && !CosCryptKeyMatches(doc, key, keyLength)) return 1;
  if (CosDocCryptFiltersChanged(doc)) return 1;
  if (VersionChanged(doc) && !versionChangeAllowed) return 1;
  return 0;
}

ASBool CosDocEmbeddedFilesInClear(CosDoc doc) {
  const CosObj name = EncryptEntry(doc, "EFF", CosName);
  // Without an EFF entry the answer is no, whatever the other filters are.
  if (CosObjIsNull(name)) return 0;
  const ASAtom filter = CosNameValue(name);
  if (filter == Key("Identity")) return 1;
  CosCryptFilterInfoRec rec{};
  if (!CosDocGetCryptFilterData(doc, filter, &rec, 0))
    ASRaise(CosRecoverable(kCosErrNoDecodeFilter));
  return rec.keyLength == 0 ? 1 : 0;
}

namespace {
// Holds the pointer, not a copy, so the installed record must stay alive for as long as saves may
// use it.
std::atomic<const CosLinSaveProcs*> gLinSaveProcs{nullptr};
}  // namespace

void CosSetLinSaveProcs(const CosLinSaveProcs* procs) { gLinSaveProcs.store(procs); }

void CosDocSaveCore(CosDoc doc, ASFile file, ASUns32 flags, const char* header,
                    CosSaveCryptRec* crypt, ASProgressMonitorC* monitor, LinParams* lin,
                    ObjOffsetFunction* offsetProc, ASInt32 rollback, ObjSaveFunction* saveProc) {
  if (!doc || !file) ASRaise(kASErrBadParm);
  const bool full = (flags & kCosSaveFull) != 0;
  if (lin && !full) ASRaise(kASErrBadParm);
  // Loaded once, so that the check below and the later call use the same record even if another is
  // installed meanwhile.
  const CosLinSaveProcs* linProcs = gLinSaveProcs.load();
  if (lin && (!linProcs || !linProcs->newSaver)) ASRaise(kASErrGeneral);
  const bool autoSave = !full && (flags & kCosSaveAuto) != 0;
  const bool keepVersion = !full && (flags & kCosSaveKeepVersion) != 0;
  // The condition groups as (not full, or flag set): an update writes its cross-reference in any
  // case, and the flag matters only for a full save.
  const ASUns8 writeXref = !full || (flags & kCosSaveWriteXref) != 0 ? 1 : 0;
  const ASIOStm out = CosFileOStmNew(file, full || autoSave ? 0 : doc->headerOffset);
  if (full) out->Seek(0, kASIOStmFromStart);
  SaveFlagsScope flagsScope(doc, flags, out);
  const DocumentState before(doc);

  std::unique_ptr<SaverRec> saver;
  if (lin)
    saver.reset(linProcs->newSaver(doc, out, file, monitor, offsetProc, saveProc, header, lin));
  else if (full)
    saver.reset(new FullSaverRec(doc, out, file, monitor, offsetProc, saveProc, header, writeXref));
  else if (autoSave)
    saver.reset(new IncrAutoSaverRec(doc, out, file, monitor, header));
  else
    saver.reset(new IncrSaverRec(doc, out, file, monitor, offsetProc, header, rollback));

  // Stands in for a null `crypt`, so the code below can use the pointer freely. A length of 0
  // skips the key check and makes the pending key follow the document's current one.
  CosSaveCryptRec none{nullptr, 0, 1};
  if (!crypt) crypt = &none;
  // Copied before the check, which may shorten the key length in the caller's record.
  const CosSaveCryptRec given = *crypt;
  // Without a key the new file keeps the document's encryption: nothing to check or change.
  if (crypt->keyLength > 0) CosDocCheckNewCryptKey(doc, crypt);
  if (!CosDocCheckEncryptKeyLength(doc)) ASRaise(1);  // the bare code 1, as the other pieces expect
  if (doc->versionMajor < 1) {
    doc->versionMajor = 1;
    doc->versionMinor = 6;
    if (ASHasExternalWarningHandler()) ASExternalWarningDispatch(2, 5, doc, 0, 0, nullptr);
  }
  SetCatalogVersion(doc, header, full, keepVersion);
  // An update is committed unless keepVersion is given without the commit flag; a full save is
  // committed only when the caller asks for it. The flag is added to doc->saveFlags, not to the
  // local `flags`, so the commit step below has to test the document's field.
  if (!full && !(keepVersion && (flags & kCosSaveCommit) == 0)) doc->saveFlags |= kCosSaveCommit;
  // Built after the key check, so that it masks the key at its final length, and outside the try
  // blocks, so that the pending key lasts through writing and commit.
  EncryptionDataForSavedFile encryption(doc, *crypt);

  try {
    ASExceptionScope scope;
    if (!autoSave) CosDocDestroyOrphanDirects(doc);
    if ((flags & kCosSaveCollectGarbage) != 0 || rollback > 0) {
      PMScope progress(monitor);
      // A rollback collects garbage even without the flag, and does so before the file is cut.
      saver->CollectGarbage();
      // The update goes after the cut: the saver moves the output to the file's new end.
      if (rollback > 0) CosDocRollBack(doc, ASIOStm(), file, rollback);
    }
    {
      PMScope progress(monitor);
      if (monitor) {
        // The count is unsigned; it is capped so that the cast cannot turn a huge one negative.
        monitor->SetDuration(
            static_cast<ASInt32>(std::min<ASUns32>(doc->indirectCount, INT32_MAX)));
        monitor->SetTextFromCode(CosMessage(kCosMsgSavingFile));
      }
      saver->Run();
    }
    // Buffered bytes may fail only when they are flushed, so the status is tested after this and
    // before anything is committed.
    out->Flush();
    if ((out->status & kASIOStmFailed) != 0) ASRaise(kASErrFileWrite);
    // A complete file written over a longer one must not keep the old bytes after its end.
    if (full && ASFileGetEOF(file) > out->Tell()) ASFileSetEOF(file, out->Tell());
  } catch (...) {
    const ASErrorCode code = ASErrorFromCurrentException();
    // Nothing buffered may reach the file after the failure.
    out->status |= kASIOStmFailed;
    // Undoes the cut of an overlong version 1 key, so the caller's record reads as it was passed
    // in.
    crypt->key = given.key;
    crypt->keyLength = given.keyLength;
    doc->dirty = before.dirty;
    doc->versionMajor = before.versionMajor;
    doc->versionMinor = before.versionMinor;
    ASRaise(code);
  }

  try {
    ASExceptionScope scope;
    if (!autoSave) CosDocDestroyOrphanDirects(doc);
    if ((doc->saveFlags & kCosSaveCommit) != 0) {
      CosDocClearModifiedMarks(doc);
      doc->dirty = 0;
      doc->rebuilt = 0;
      // From here on the version counts as unchanged, so it no longer makes CosDocNeedsFullSave
      // ask for a full save.
      doc->fileVersionMajor = doc->versionMajor;
      doc->fileVersionMinor = doc->versionMinor;
      if (full) {
        // The linearized saver wrote the objects under the numbers of its plan.
        if (lin) CosDocRenumberForSave(doc);
        // Uses the record as the check left it, so a shortened key is stored at the length the
        // file was written with.
        if (crypt->keyLength > 0)
          CosDocSetCryptKey(doc, crypt->version, crypt->key, crypt->keyLength);
        // The saved file carries the document's encryption: updates of it are possible again.
        doc->cryptChanged = 0;
        // Without a cross-reference written there is no new entries offset to take over, and the
        // old position stays.
        if (writeXref) {
          doc->baseEntriesPos = saver->entriesOffset;
          doc->windowStart = doc->windowEnd = 0;
        }
      }
      // An auto-save update goes to a file of its own: the document's sections stay.
      if (!autoSave) doc->newestSectionOffset = saver->startxrefOffset;
    } else {
      // Saved but not committed: the document keeps describing its previous file, and any new
      // numbers the save noted are discarded so that a later save does not apply them.
      doc->newestSectionOffset = before.newestSectionOffset;
      CosDocClearRemapTable(doc);
      doc->linearizedLayout = before.linearizedLayout;
      doc->dirty = before.dirty;
    }
    if (!full && !autoSave && !keepVersion) {
      // Attached first, so that the refresh reads the file just written.
      CosDocAttachFile(doc, file);
      doc->newestSectionOffset = saver->startxrefOffset;
      CosDocRefreshFromFile(doc);
    }
  } catch (...) {
    // The document may be half changed by now, so any error becomes this one code.
    // CosDocSaveWithParams recognises it and then leaves the appended bytes in place.
    ASRaise(CosError(kCosErrInvalidDoc));
  }
  CosDocNoteUse(doc);
  // Taken after the use is noted, so both stamps are equal when the save ends.
  doc->saveStamp = doc->lastUseStamp;
}

void CosDocSaveWithFile(const CosDocSaveParamsRec* params, CosDoc doc, ASFile file, ASUns32 flags) {
  // Zeroed first, so fields beyond a shorter caller's record read as null or 0. With 8-byte
  // pointers, a size of 16 covers just the size word and the header, which means no key and no
  // monitor. A longer record is cut to ours.
  CosDocSaveParamsRec rec{};
  if (params) {
    if (params->size == 0 || params->size > kCosSaveParamsMaxSize) ASRaise(kASErrBadParm);
    std::memcpy(&rec, params, std::min<size_t>(params->size, sizeof rec));
  }
  ASProgressMonitorC monitor(rec.monitor, rec.monitorClientData, nullptr, nullptr, 0);
  ObjOffsetFnFromProc offsets(nullptr, nullptr, nullptr);
  ObjSaveFnFromProc save(nullptr, nullptr);
  CosSaveCryptRec crypt{rec.cryptData, rec.cryptDataLen, rec.cryptVersion ? rec.cryptVersion : 1};
  CosDocSaveCore(doc, file, flags, rec.header, &crypt, &monitor, nullptr, &offsets, 0, &save);
}

void CosDocSaveToFile(CosDoc doc, ASFile file, ASUns32 flags, const CosDocSaveParamsRec* params) {
  // Makes a difference only for a full save, since an update writes its cross-reference anyway.
  if ((flags & kCosSaveNoForcedXref) == 0) flags |= kCosSaveWriteXref;
  CosDocSaveWithParams(doc, file, flags, params);
}

ASErrorCode CosDocSaveWithParams(CosDoc doc, ASFile file, ASUns32 flags,
                                 const CosDocSaveParamsRec* params) {
  if (!doc) ASRaise(kASErrBadParm);
  ASFile own = CosDocGetFile(doc);
  // A complete file written from offset 0 over the file the document reads would destroy it.
  if ((flags & kCosSaveFull) != 0 && (!file || file == own)) ASRaise(kASErrBadParm);
  // A file passed in must already be open for writing, and cutting it back after a failure is left
  // to the caller.
  if (file) {
    CosDocSaveWithFile(params, doc, file, flags);
    return 0;
  }
  if (!own) ASRaise(kASErrBadParm);
  if (const ASErrorCode code = ASFileReopen(own, kASFileModeRead | kASFileModeWrite)) ASRaise(code);
  ASErrorCode failure = 0;
  // Stays -1 if the length cannot be read; nothing is then cut, as the old end is unknown.
  ASInt64 length = -1;
  try {
    ASExceptionScope scope;
    length = ASFileGetEOF(own);
    CosDocSaveWithFile(params, doc, own, flags);
  } catch (...) {
    failure = ASErrorFromCurrentException();
  }
  // Until the commit, the appended bytes are not the document's: they go again.
  if (failure != 0 && failure != CosError(kCosErrInvalidDoc) && length >= 0) {
    // An error during the cut is dropped so that the caller sees the save's own failure.
    CosDropErrors([&] {
      if (ASFileGetEOF(own) != length) ASFileSetEOF(own, length);
    });
  }
  // Done after success and failure alike, so the file does not stay open for writing. If the save
  // and this reopening both fail, the save's error is the one raised.
  const ASErrorCode reopened = ASFileReopen(own, kASFileModeRead);
  if (failure != 0) ASRaise(failure);
  if (reopened != 0) ASRaise(reopened);
  return 0;
}

// The save sequence: the caller's record checked and normalised, identifiers and dates renewed,
// the notifications sent, the write chosen, and the document's state settled afterwards.
#include "document/pd_doc_save.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "cos/cos_document.h"
#include "cos/cos_function_table.h"
#include "cos/cos_save.h"
#include "cos/cos_write.h"
#include "document/date/pd_date.h"
#include "document/pd_doc_create.h"
#include "document/pd_make_free.h"
#include "document/pd_metadata.h"
#include "document/pd_neighbours.h"
#include "document/pd_perm.h"
#include "document/pd_security.h"
#include "support/core/as_dates.h"
#include "support/core/as_errors.h"
#include "support/core/as_functable.h"
#include "support/core/as_guid.h"
#include "support/files/as_files.h"
#include "support/notify/as_notify.h"

namespace {

// Takes a save from the caller's record to a settled document. The public entries check the record
// and the permission, may hand over to a replacement in the PDModel table, and otherwise reach
// PDDocSaveInternal, which works on its own copy of the record. There the identifier is renewed
// and the encryption key prepared before the flags are normalised, because normalising needs the
// key; only then come the optimisation passes, the notifications and one of the writers. Errors of
// the write are held as codes, so that the key, the modified state and the listeners are dealt
// with before the error is raised again.
constexpr ASErrorCode kSetCompressibleDirect = 0x40010017;
constexpr ASUns16 kSigFlagsAppendOnly = 0x3;

// The value-initialised record leaves what the six arguments do not cover at zero: no cancel
// procedure, no compression choice, default XMP padding, and version 0, which a full save turns
// into a 1.6 header.
PDDocSaveParamsRec MakeRecord(ASUns16 flags, ASPathName newPath, ASFileSys fileSys,
                              const ASProgressMonitorRec* progress, void* progressData) {
  PDDocSaveParamsRec rec{};
  rec.size = sizeof rec;
  rec.flags = flags;
  rec.newPath = newPath;
  rec.fileSys = fileSys;
  rec.progressProcs = progress;
  rec.progressData = progressData;
  return rec;
}

// The size field tells which fields the caller's record really has, so it is tested before the
// rest is read. Sizes above the current structure are accepted too, and the copy in
// PDDocSaveInternal is clipped to fit.
void CheckRecord(const PDDocSaveParamsRec* params) {
  if (!params || params->size < kPDDocSaveParamsMinSize || params->size > kPDDocSaveParamsMaxSize)
    ASRaise(kASErrBadParm);
}

// Reaches the client's compression setup procedure through the marker record. Object streams hold
// indirect objects only, so a simple value sitting directly inside its container cannot be marked
// and raises instead.
void SetCompressible(CosObj obj, ASUns16 compressible) {
  switch (CosObjGetType(obj)) {
    case CosNull:
    case CosInteger:
    case CosReal:
    case CosBoolean:
    case CosName:
      if (!CosObjIsIndirect(obj)) ASRaise(kSetCompressibleDirect);
      break;
    default:
      break;
  }
  CosObjSetCompressible(obj, compressible);
}

bool HasAppendOnlySignatures(PDDoc doc) {
  const CosObj form = CosDictGet(CosDocGetRoot(PDDocGetCosDoc(doc)), ASAtomFromString("AcroForm"));
  if (CosObjGetType(form) != CosDict) return false;
  const CosObj sig = CosDictGet(form, ASAtomFromString("SigFlags"));
  // Both bits must be set: a SigFlags of 3 qualifies, while 1 (signatures exist, appending not
  // demanded) does not.
  return CosObjGetType(sig) == CosInteger &&
         (CosIntegerValue(sig) & kSigFlagsAppendOnly) == kSigFlagsAppendOnly;
}

// The file system a save writes with when the caller names none.
ASFileSys ChooseFileSys(PDDoc doc, ASFileSys given) {
  if (given) return given;
  if (doc->file) {
    ASFileSys own = ASFileGetFileSys(doc->file);
    // A document living in the temporary file system must not pull the caller's path there, so
    // that case falls through to the default file system.
    if (own && own != ASGetTempFileSys()) return own;
  }
  return ASGetDefaultFileSys();
}

void StampSaveDates(PDDoc doc, const PDDocSaveParamsRec& rec) {
  CosDoc cos = PDDocGetCosDoc(doc);
  // Writing the dates would itself count as a change; the shield puts the modified flag back when
  // the function leaves, on the early return as well.
  DirtShield shield(cos);
  ASTimeRec now{};
  ASGetLocalTimeRec(&now);
  char text[64] = {};
  PDDate_Format(&now, text, sizeof text);
  const ASInt32 length = static_cast<ASInt32>(std::strlen(text));
  CosObj info = CosDocGetInfoDict(cos);
  // Runs before the keep-Info test below, so a document without an Info dictionary gets one either
  // way.
  if (CosObjGetType(info) != CosDict) {
    info = CosNewDict(cos, 1);
    CosDocSetInfoDict(cos, info);
  }
  // A document made to keep its Info and XMP as they are gets neither date.
  if (doc->createOptions & kPDDocCreateKeepInfo) return;
  // The flag holds back ModDate and the XMP date only. A missing CreationDate is still filled in,
  // and one already there is never replaced.
  const bool keepDate = (rec.flags & kPDSaveKeepModDate) != 0;
  if (!keepDate) PDDocSetInfo(doc, "ModDate", text, length);
  if (!CosDictKnown(info, ASAtomFromString("CreationDate")))
    PDDocSetInfo(doc, "CreationDate", text, length);
  // A failure to update the XMP date is dropped on purpose of the catch: the save goes on without
  // it.
  if (!keepDate) ASCatchToCode([&] { PDDocSetXMPMetadataDate(doc, &now); });
}

}  // namespace

void PDDocRenewFileID(PDDoc doc) {
  CosDoc cos = PDDocGetCosDoc(doc);
  // Identifier 1 is the trailer ID's second element, identifier 2 its first.
  const ASUns8* current = nullptr;
  const ASUns8* original = nullptr;
  ASUns32 currentLength = 0, originalLength = 0;
  // An identifier whose first element is empty counts as none, so both elements are then filled
  // with the new bytes.
  const bool have =
      CosDocGetID(cos, &current, &original, &currentLength, &originalLength) && originalLength;
  ASGuid guid{};
  ASGuidCreate(&guid);
  ASUns8 fresh[16];
  static_assert(sizeof guid == sizeof fresh);
  std::memcpy(fresh, &guid, sizeof fresh);
  if (have) {
    // The first element is copied out before the set call, so the argument stays valid even if
    // setting the identifier replaces the storage the pointer came from.
    const std::string kept(reinterpret_cast<const char*>(original), originalLength);
    CosDocSetID(cos, fresh, reinterpret_cast<const ASUns8*>(kept.data()), sizeof fresh,
                static_cast<ASUns32>(kept.size()));
  } else {
    CosDocSetID(cos, fresh, fresh, sizeof fresh, sizeof fresh);
  }
}

// Byte copy starts out as the answer and is struck out by whatever needs the objects written. The
// order of the blocks matters: first full against incremental is settled, then the options that
// depend on it, and last the object stream form.
ASBool PDDocNormalizeSaveFlags(PDDoc doc, const ASUns8* key, ASInt32 keyLength, ASInt32 version,
                               PDDocSaveParamsRec* rec, ASBool* copyWithXRefStreams) {
  CosDoc cos = PDDocGetCosDoc(doc);
  bool byteCopy = true;
  ASUns32& f = rec->flags;
  ASUns32& c = rec->compressionFlags;
  const bool needsFull =
      CosDocNeedsFullSave(cos, key, keyLength, version, (f & kPDSaveIncremental) != 0) != 0;
  // Two things forbid rewriting the file: embedded files left in clear, and signatures that allow
  // appending only. The form is looked up only when the document's own appendOnlySigs mark is set.
  const bool needsIncremental = CosDocEmbeddedFilesInClear(cos) ||
                                (doc->appendOnlySigs && HasAppendOnlySignatures(doc));
  const bool xrefCopy =
      (f & kPDSaveCopy) && (CosDocUsesXRefStreams(cos) || CosDocHasXRefStm(cos));
  *copyWithXRefStreams = xrefCopy;
  if (!needsFull) {
    // A copy of a document with cross-reference streams becomes the old bytes plus an update, so
    // every option that rewrites objects is dropped. For example, flags 0x23 (full, copy, collect
    // garbage) leave as 0x42 (copy, incremental). The caller tests copyWithXRefStreams before the
    // returned 1.
    if (xrefCopy) {
      f |= kPDSaveIncremental;
      f &= ~static_cast<ASUns32>(kPDSaveFull | kPDSaveCollectGarbage | kPDSaveLinearized);
      c &= ~static_cast<ASUns32>(kPDSaveObjStmsAll | kPDSaveObjStmsStructure |
                                 kPDSaveCosOptionsMask | kPDSavePassesMask);
      rec->updateExtra = 0;
      return 1;
    }
    if (needsIncremental) {
      f |= kPDSaveIncremental;
      f &= ~static_cast<ASUns32>(kPDSaveFull);
    }
    // A byte copy can carry no change at all. Flags 0x82 (copy, keep the date) on an unmodified
    // document pass this test; 0x02 does not, because a new ModDate would have to be written.
    if ((f & kPDSaveFull) || !(f & kPDSaveCopy) || (f & kPDSaveKeepModDate) == 0 ||
        (f & kPDSaveCollectGarbage) || (PDDocGetFlags(doc) & kPDDocModified))
      byteCopy = false;
  } else {
    // The document has to be rewritten and has to keep its bytes at once; no write satisfies both,
    // so the save stops here.
    if (needsIncremental || xrefCopy) ASRaise(kPDErrMustSaveFull);
    f |= kPDSaveFull;
    f &= ~static_cast<ASUns32>(kPDSaveIncremental);
    byteCopy = false;
  }
  // From here on full and incremental exclude each other, with full winning: 0x41 becomes 0x01.
  // Linearizing, collecting garbage and repacking object streams rewrite the whole file, so
  // without full they are cleared.
  if (f & kPDSaveFull) {
    f &= ~static_cast<ASUns32>(kPDSaveIncremental);
  } else {
    f &= ~static_cast<ASUns32>(kPDSaveLinearized | kPDSaveCollectGarbage);
    if (!(f & kPDSaveIncremental)) f &= ~static_cast<ASUns32>(kPDSaveCopy);
    c &= ~static_cast<ASUns32>(kPDSaveObjStmsAll | kPDSaveObjStmsStructure |
                               kPDSaveCosOptionsMask);
  }
  // Only PDDocAppendToCopy passes this value on to the object layer, so it survives only for an
  // incremental save to a path that is not a byte copy.
  if (!((f & kPDSaveIncremental) && !byteCopy && rec->newPath)) rec->updateExtra = 0;
  // A present file of 2147483648 bytes or more is saved without linearizing. Below that, or with
  // no file yet, linearizing switches on all four optimisation passes.
  if (f & kPDSaveLinearized) {
    ASFile source = CosDocGetFile(cos);
    if (source && ASFileGetEOF(source) >= (ASFilePos64{1} << 31))
      f &= ~static_cast<ASUns32>(kPDSaveLinearized);
    else
      c |= kPDSavePassesMask;
  }
  // Stands after the linearizing block so that it also withdraws the passes just switched on
  // there.
  if (f & kPDSaveNoOptimize) c &= ~static_cast<ASUns32>(kPDSavePassesMask);
  // Conflicting object stream choices are cut down to one, "none" before "all" before "structure":
  // 0x7 becomes 0x5 here and 0x1 on the next test.
  if (c & kPDSaveNoObjStms) c &= ~static_cast<ASUns32>(kPDSaveObjStmsAll);
  if (c & (kPDSaveNoObjStms | kPDSaveObjStmsAll))
    c &= ~static_cast<ASUns32>(kPDSaveObjStmsStructure);
  // With no choice left standing, the save keeps the form the document already has:
  // cross-reference streams give "all", a hybrid file gives "structure".
  if (!(c & (kPDSaveNoObjStms | kPDSaveObjStmsAll | kPDSaveObjStmsStructure))) {
    if (CosDocUsesXRefStreams(cos))
      c |= kPDSaveObjStmsAll;
    else if (CosDocHasXRefStm(cos))
      c |= kPDSaveObjStmsStructure;
    else if (f & kPDSaveLinearized)
      c |= kPDSaveNoObjStms;
  }
  return byteCopy ? 1 : 0;
}

// Does not check the save permission; the entries that need it do so first. The caller's record is
// only read, since all normalising happens on the local copy.
void PDDocSaveInternal(PDDoc doc, PDDocSaveParamsRec* params) {
  PDDocValidate(doc);
  CheckRecord(params);
  // A new security handler means every string and stream is encrypted differently, which only a
  // full save can do. The test comes before the identifier is touched, so a refused call changes
  // nothing.
  if (!(params->flags & kPDSaveFull) && doc->newSecurityHandler != doc->securityHandler)
    ASRaise(kASErrBadParm);
  PDDocSaveParamsRec rec{};
  // A shorter record leaves the remaining fields zero, and a longer one is cut at the structure's
  // end.
  std::memcpy(&rec, params, std::min<size_t>(params->size, sizeof rec));
  CosDoc cos = PDDocGetCosDoc(doc);

  // Comes before the key is prepared, because the standard PDF key derivation uses the first
  // identifier, which a document without one receives here.
  PDDocRenewFileID(doc);
  PDDocSaveKeyRec key{};
  PDDocPrepareEncryptionForSave(doc, &key.key, &key.length, &key.version);
  // Borrows the key's pointer; the key record stays responsible for it, so crypt must not be used
  // once the key is freed or handed on.
  PDDocSaveCrypt crypt{key.key, key.length, key.version};
  bool keyHeld = true;
  ASBool xrefCopy = 0;
  ASBool byteCopy = 0;
  // Read before normalising, which may clear the flag; the comparison further down needs the
  // original request.
  const bool lineariseAsked = (rec.flags & kPDSaveLinearized) != 0;
  ASErrorCode normalised = ASCatchToCode(
      [&] { byteCopy = PDDocNormalizeSaveFlags(doc, key.key, key.length, key.version, &rec,
                                               &xrefCopy); });
  if (normalised) {
    PDDocFreeSaveKey(doc, &key);
    ASRaise(normalised);
  }
  // Signatures that allow only appending are kept by appending to (or copying) the file, which
  // cannot be linearized: the save goes ahead and then says so rather than report success.
  const bool notLinearized = lineariseAsked && !(rec.flags & kPDSaveLinearized) &&
                             doc->appendOnlySigs && HasAppendOnlySignatures(doc);
  // An update file is written beside the document, so this path ends early: no passes,
  // notifications or dates, and the document's modified state is not settled.
  if (rec.compressionFlags & kPDSaveUpdateFile) {
    const ASErrorCode code = ASCatchToCode([&] { PDDocWriteUpdateFile(doc, &rec, &crypt); });
    PDDocFreeSaveKey(doc, &key);
    if (code) ASRaise(code);
    return;
  }
  // Runs ahead of the passes and the write, so the objects the client marks are marked by the time
  // they are packed.
  if (rec.compressionSetupProc) {
    PDDocCompressionMarkerRec marker{sizeof(PDDocCompressionMarkerRec), &SetCompressible};
    rec.compressionSetupProc(doc, &marker, rec.compressionSetupData);
  }
  const bool copy = (rec.flags & kPDSaveCopy) != 0;
  const bool linearized = (rec.flags & kPDSaveLinearized) != 0;
  if ((rec.compressionFlags & kPDSavePassesMask) && PDDocGetNumPages(doc) > 0) {
    const ASErrorCode passes = ASCatchToCode([&] {
      if (rec.compressionFlags & kPDSaveJBIG2Dicts)
        PDJBIG2Globals().docOptimize(doc, rec.progressProcs, rec.progressData, rec.cancelProc,
                                     rec.cancelData);
      const PDDocLinearizeProcs* passes = PDDocGetLinearizeProcs();
      if (rec.compressionFlags & kPDSaveDuplicateObjects) {
        if (!passes || !passes->removeDuplicateResources) ASRaise(kASErrGeneral);
        passes->removeDuplicateResources(doc, rec.progressProcs, rec.progressData,
                                         rec.cancelProc, rec.cancelData);
      }
      if (rec.compressionFlags & kPDSaveDuplicateStreams) {
        if (!passes || !passes->consolidatePageContents) ASRaise(kASErrGeneral);
        passes->consolidatePageContents(doc, 1024, 0, rec.progressProcs, rec.progressData,
                                        rec.cancelProc, rec.cancelData);
      }
      if (rec.compressionFlags & kPDSaveMergeFonts)
        PDFonts().docConsolidateFonts(doc, rec.progressProcs, rec.progressData, rec.cancelProc,
                                      rec.cancelData);
    });
    if (passes) {
      PDDocFreeSaveKey(doc, &key);
      CosDocSetDirty(cos, 0);
      ASRaise(passes);
    }
  }
  // Chosen while doc->file is still the old file; further down a new document is given its target
  // file.
  ASFileSys fs = ChooseFileSys(doc, rec.fileSys);
  // Remembered because the branch below fills doc->file. It later tells PDDocSaveToPath whether
  // there is an old file to protect.
  const bool hadFile = doc->file != nullptr;
  if (hadFile) {
    if (ASFileGetStatus(doc->file) & 0x3) ASCatchToCode([&] { ASFileRequestWholeFile(doc->file); });
  } else {
    if (!rec.newPath) {
      PDDocFreeSaveKey(doc, &key);
      ASRaise(kASErrBadParm);
    }
    ASFile file = nullptr;
    const ASErrorCode opened = ASFileSysOpenFile64(
        fs, rec.newPath, kASFileModeRead | kASFileModeWrite | kASFileModeCreate, &file);
    if (opened) {
      PDDocFreeSaveKey(doc, &key);
      ASRaise(opened);
    }
    // The new file is bound before anything is written: PDDocSaveToNewFile takes its target from
    // doc->file, and unbinds and deletes it when the write fails.
    doc->file = file;
    doc->ownsFile = 1;
  }
  {
    // Changes made by the listeners here do not mark the document modified, and an error from them
    // does not stop the save.
    DirtShield shield(cos);
    ASCatchToCode([&] { Notify_DocMetadataChanged(doc); });
  }
  // Read before the dates, the listeners and the client's procedure can alter it, so that a failed
  // save can restore it.
  const ASBool dirtyAtStart = CosDocIsDirty(cos);
  ASErrorCode code = ASCatchToCode([&] {
    StampSaveDates(doc, rec);
    Notify_DocWillSave(doc);
    // Listeners get the local record. The values of copy, linearized, byteCopy and xrefCopy are
    // already fixed at this point, while rec.flags is tested again when the write is chosen.
    Notify_DocWillSaveEx(doc, &rec);
    if (const PDEditingDocProcs* editing = PDGetEditingDocProcs()) editing->willSave(doc, &rec);
    // The XMP update follows the listeners, so it sees the Info entries they changed. Padding
    // below 1 means 2048, and a failure here does not stop the save.
    if (!(doc->createOptions & kPDDocCreateKeepInfo)) {
      DirtShield shield(cos);
      ASCatchToCode([&] {
        PDDocUpdateXMPForSave(doc, rec.xmpCompact == 0, rec.xmpPadding < 1 ? 2048 : rec.xmpPadding,
                              PDDocIsMetadataInClear(doc));
      });
    }
    // The client's last chance to change the document. No shield is in force here, so its changes
    // count as modifications.
    if (rec.preSaveProc) rec.preSaveProc(doc, rec.preSaveData);
    ObjOffsetFnFromProc offsets(rec.objectOffsetProc, nullptr, rec.objectOffsetData);
    ASProgressMonitorC monitor(rec.progressProcs, rec.progressData, rec.cancelProc,
                               rec.cancelData, kPDErrSaveCancelled);
    // Must be tested before byteCopy, because normalising returns 1 for a copy with
    // cross-reference streams too, and that copy still needs its changes appended.
    if (xrefCopy || (rec.flags & kPDSaveFull)) {
      PDDocSaveToPath(doc, &rec, fs, rec.newPath, &crypt, &monitor, &offsets,
                      xrefCopy || hadFile);
    } else if (byteCopy) {
      // saveChanges stays 0, so PDDocCopyToFile copies the bytes and does not come back here
      // through PDDocSaveCopyAs.
      PDDocCopyToFileParamsRec copyRec{};
      copyRec.size = sizeof copyRec;
      copyRec.newPath = rec.newPath;
      copyRec.fileSys = fs;
      copyRec.progressProcs = rec.progressProcs;
      copyRec.progressData = rec.progressData;
      copyRec.cancelProc = rec.cancelProc;
      copyRec.cancelData = rec.cancelData;
      PDDocCopyToFile(doc, &copyRec);
    } else if ((rec.flags & kPDSaveIncremental) && rec.newPath) {
      PDDocSaveToPath(doc, &rec, fs, rec.newPath, &crypt, &monitor, &offsets, hadFile);
    } else {
      PDDocSaveInPlace(doc, &rec, &crypt, &monitor, &offsets);
    }
    // A copy leaves the document on its old security, so its key is finished with now. Clearing
    // keyHeld keeps a failure in the flush below from freeing it twice.
    if (copy) {
      PDDocFreeSaveKey(doc, &key);
      keyHeld = false;
    }
    if (rec.newPath) ASFileSysFlushVolume(fs, rec.newPath);
  });
  if (code) {
    if (keyHeld) PDDocFreeSaveKey(doc, &key);
    keyHeld = false;
    if (code == kPDErrSavedButFailedAfter) ASCatchToCode([&] { PermBitsGrant(doc, 0x68, 0); });
    // A failed save leaves the modified state as it was before the save began.
    CosDocSetDirty(cos, dirtyAtStart);
  } else if (!copy) {
    CosDocFinishSave(cos);
    // Takes over the save key, hence no free after it.
    PDDocSecuritySwitchAfterSave(doc, &key);
    keyHeld = false;
  }
  if (keyHeld) PDDocFreeSaveKey(doc, &key);
  if (!code && linearized) doc->flags |= kPDDocReadAheadLinearized;
  // Sent before the error is raised, so listeners that prepared for the save hear of failures as
  // well.
  Notify_DocDidSave(doc, code);
  if (const PDEditingDocProcs* editing = PDGetEditingDocProcs())
    ASCatchToCode([&] { editing->didClose(doc); });
  if (code) ASRaise(code);
  // A copy leaves the document's own file without the changes, so only a save of the document
  // itself clears its modified mark.
  if (!copy) {
    if (doc->file) ASFileFlush(doc->file);
    doc->flags &= ~static_cast<ASUns32>(kPDDocStored);
    doc->flags &= ~static_cast<ASUns32>(kPDDocModified);
  }
  if (!linearized) doc->flags &= ~static_cast<ASUns32>(kPDDocReadAheadLinearized);
  if (notLinearized) ASRaise(kPDErrNotLinearized);
}

namespace {

constexpr ASUns32 kSaveSelector = 70;
constexpr ASUns32 kSaveWithParamsSelector = 297;

// Only a save with none of the three flags, such as flags 0, is asked whether any change is
// allowed. The record is checked first because the flags are read through the pointer.
void CheckSavePermission(PDDoc doc, const PDDocSaveParamsRec* params) {
  CheckRecord(params);
  const ASUns32 any = kPDSaveFull | kPDSaveCopy | kPDSaveIncremental;
  if (!(params->flags & any) && !PDDocAnyChangeAllowed(doc))
    ASRaise(kPDErrSaveNotPermitted);
}

// What the thread's PDModel table holds at a replaceable save selector (a client may have put
// its own save there); null without a table, and then the built-in body runs.
template <class Proc>
Proc SaveEntry(ASUns32 selector) {
  Proc proc = nullptr;
  // A lookup that raises leaves the null in place, which the callers treat as "nothing installed".
  ASCatchToCode([&] {
    ASFuncTable table = ASFuncTableGet(ASAtomFromString("PDModel"), 0);
    if (table && ASFuncTableEntryIsSet(table, selector))
      proc = reinterpret_cast<Proc>(ASFuncTableGetEntry(table, selector));
  });
  return proc;
}

}  // namespace

// Goes straight to PDDocSaveInternal. Calling PDDocSaveWithParams instead would never end, since
// the table may hold this very function.
void PDDocSaveWithParamsDefault(PDDoc doc, PDDocSaveParamsRec* params) {
  CheckSavePermission(doc, params);
  PDDocSaveInternal(doc, params);
}

void PDDocSaveWithParams(PDDoc doc, PDDocSaveParamsRec* params) {
  // Checked before the table is consulted, so a replacement is only called with a checked record.
  // The default body repeats it because it can be called on its own.
  CheckSavePermission(doc, params);
  if (auto proc = SaveEntry<decltype(&PDDocSaveWithParamsDefault)>(kSaveWithParamsSelector))
    proc(doc, params);
  else
    PDDocSaveInternal(doc, params);
}

void PDDocSaveDefault(PDDoc doc, ASUns16 flags, ASPathName newPath, ASFileSys fileSys,
                      const ASProgressMonitorRec* progress, void* progressData) {
  PDDocSaveParamsRec rec = MakeRecord(flags, newPath, fileSys, progress, progressData);
  // Goes through the public entry, so a replacement installed for the record form sees these saves
  // too.
  PDDocSaveWithParams(doc, &rec);
}

void PDDocSave(PDDoc doc, ASUns16 flags, ASPathName newPath, ASFileSys fileSys,
               const ASProgressMonitorRec* progress, void* progressData) {
  if (auto proc = SaveEntry<decltype(&PDDocSaveDefault)>(kSaveSelector))
    proc(doc, flags, newPath, fileSys, progress, progressData);
  else
    PDDocSaveDefault(doc, flags, newPath, fileSys, progress, progressData);
}

ASFuncTableProc PDDocSavePDModelEntry(ASUns32 selector) {
  switch (selector) {
    case kSaveSelector:
      return ASFuncTableProcOf(&PDDocSaveDefault);
    case kSaveWithParamsSelector:
      return ASFuncTableProcOf(&PDDocSaveWithParamsDefault);
    default:
      return nullptr;
  }
}

// Leaves out the table as well as the permission check, so a client's replacement is not called
// for this save.
void PDDocSaveUnchecked(PDDoc doc, ASUns16 flags, ASPathName newPath, ASFileSys fileSys,
                        const ASProgressMonitorRec* progress, void* progressData) {
  PDDocSaveParamsRec rec = MakeRecord(flags, newPath, fileSys, progress, progressData);
  PDDocSaveInternal(doc, &rec);
}

void PDDocSaveCopyAs(PDDoc doc, ASFileSys fileSys, ASPathName newPath,
                     const ASProgressMonitorRec* progress, void* progressData,
                     ASCancelProc cancel, void* cancelData) {
  if (doc && doc->file && (ASFileGetStatus(doc->file) & 0x3))
    ASCatchToCode([&] { ASFileRequestWholeFile(doc->file); });
  PDDocSaveParamsRec rec = MakeRecord(kPDSaveFull | kPDSaveCopy | kPDSaveCollectGarbage, newPath,
                                      fileSys, progress, progressData);
  rec.cancelProc = cancel;
  rec.cancelData = cancelData;
  // The error is held until the security call below has run, which happens after success and
  // failure alike.
  const ASErrorCode code = ASCatchToCode([&] { PDDocSaveWithParams(doc, &rec); });
  ASCatchToCode([&] { PDDocKeepCurrentSecurity(doc); });
  if (code) ASRaise(code);
}

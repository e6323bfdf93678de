// Opening a document: over a file by path or by handle, or over a caller's CosDoc; re-use of a
// document already open on the same path; the error regions of the core open.
#include <cstring>

#include "cos/cos_document.h"
#include "document/date/pd_date.h"
#include "document/pd_doc.h"
#include "document/pd_make_free.h"
#include "document/pd_neighbours.h"
#include "document/pd_perm.h"
#include "document/pd_read_ahead.h"
#include "frame/documents/doc_layer.h"
#include "support/core/as_memory.h"

namespace {

constexpr ASSize kOpenMemory = 120000;
// Slightly more than the 120000 that the open demands, so a reclaim that succeeds in full clears
// the second check with a little to spare.
constexpr ASInt32 kOpenReclaim = 120100;
constexpr ASSize kAuthorizeMemory = 50000;
constexpr ASUns32 kFileNotAllPresent = 0x1 | 0x2;
constexpr ASUns32 kFileModeOpening = 0x4;

ASAtom Atom(const char* name) { return ASAtomFromString(name); }

// Two-digit-year repair of the Info creation date, never marking the document modified.
void RepairCreationDate(PDDoc doc) {
  // Storing the new string can mark the CosDoc dirty, so the earlier state is kept and put back at
  // the end, also when a step inside raises.
  const ASBool dirty = CosDocIsDirty(doc->cosDoc);
  ASCatchToCode([&] {
    CosObj info = CosDocGetInfoDict(doc->cosDoc);
    if (CosObjGetType(info) != CosDict) return;
    CosObj value = CosDictGet(info, Atom("CreationDate"));
    if (CosObjGetType(value) != CosString) return;
    ASInt32 length = 0;
    const char* bytes = CosStringValue(value, &length);
    // Zero-filled and one byte longer than the most that is copied, so the text always ends in a
    // null even when the date string has 19 bytes or more.
    char text[20] = {};
    std::memcpy(text, bytes, static_cast<size_t>(length < 19 ? length : 19));
    if (!PDDateRepairTwoDigitYear(text)) return;
    CosDictPut(info, Atom("CreationDate"),
               CosNewString(doc->cosDoc, 0, text, static_cast<ASInt32>(std::strlen(text))));
  });
  CosDocSetDirty(doc->cosDoc, dirty);
}

void CacheViewSettings(PDDoc doc) {
  // CropBox stands unless the viewer preferences hold a name for the entry; values of another type
  // are ignored. Slot 0 is the view area and slot 1 the view clip.
  doc->boxUse[0] = doc->boxUse[1] = Atom("CropBox");
  CosObj prefs = CosDictGet(doc->root, Atom("ViewerPreferences"));
  if (CosObjGetType(prefs) == CosDict) {
    CosObj area = CosDictGet(prefs, Atom("ViewArea"));
    if (CosObjGetType(area) == CosName) doc->boxUse[0] = CosNameValue(area);
    CosObj clip = CosDictGet(prefs, Atom("ViewClip"));
    if (CosObjGetType(clip) == CosName) doc->boxUse[1] = CosNameValue(clip);
  }
  CosObj form = CosDictGet(doc->root, Atom("AcroForm"));
  if (CosObjGetType(form) == CosDict) {
    CosObj sigFlags = CosDictGet(form, Atom("SigFlags"));
    // Both low bits must be set: SigFlags 3 or 7 counts, 1 or 2 does not.
    doc->appendOnlySigs =
        CosObjGetType(sigFlags) == CosInteger && (CosIntegerValue(sigFlags) & 3) == 3;
  }
}

// Sets at most one version bit: 2.0 gives 0x20, 1.7 gives 0x40, 1.4 gives 0x80, and 1.6 gives
// none.
void SetVersionFlags(PDDoc doc) {
  ASInt16 major = 0;
  ASInt16 minor = 0;
  CosDocGetVersion(doc->cosDoc, &major, &minor);
  // The permission cache's 2.0 marking comes with the permission matrix.
  if (major >= 2)
    doc->flags |= kPDDocVersion2;
  else if (major == 1 && minor > 6)
    doc->flags |= kPDDocVersion17;
  else if (major < 1 || minor < 6)
    doc->flags |= kPDDocVersionOld;
}

// Sets file-mode bit 0x4 for the open and puts the old state back.
class FileModeScope {
 public:
  explicit FileModeScope(ASFile file) : file_(file) {
    if (file_) old_ = ASFileSetMode(file_, kFileModeOpening, kFileModeOpening);
  }
  ~FileModeScope() {
    // The mask limits the restore to the one bit changed by the constructor. This also runs when
    // the open raises, so the file must still be open at that point.
    if (file_) ASFileSetMode(file_, old_, kFileModeOpening);
  }

 private:
  ASFile file_;
  ASUns32 old_ = 0;
};

constexpr ASInt32 kReadAheadBuffer = 4096;
constexpr ASInt32 kReadAheadBufferPartial = 1024;

// Builds the record, loads the object layer or takes over a given CosDoc, authorizes, then checks
// pages and caches settings. The file is never closed here: ownsFile is still 0 throughout, so
// even a failing open leaves it to the caller.
PDDoc OpenInternal(ASFile file, PDDocAuthProc auth, PDDocAuthDataProc authData, void* clientData,
                   ASBool repair, CosDoc given, SmartGuy* holder) {
  if (ASMemAvailable() < kOpenMemory) {
    PDFonts().memoryReclaim(kOpenReclaim);
    if (ASMemAvailable() < kOpenMemory) ASRaise(kPDErrNoOpenMemory);
  }
  // Either status bit makes the file partial, which selects the smaller read-ahead buffer and
  // skips the date repair below.
  const bool partial = file && (ASFileGetStatus(file) & kFileNotAllPresent) != 0;
  FileModeScope mode(file);
  CosDoc cosDoc = given ? given : CosDocNew(partial);
  PDDoc doc = nullptr;
  try {
    doc = PDDocNewFromCosDoc(cosDoc);
  } catch (...) {
    // No record exists yet to own these, so a CosDoc made here and the holder's count are given
    // back by hand.
    if (!given) CosDocClose(cosDoc);
    if (holder) SmartGuyRelease(holder);
    throw;
  }
  doc->file = file;
  try {
    if (given) {
      doc->root = CosDocGetRoot(cosDoc);
      doc->readAhead = holder;
      // The record now owns the count and its destructor drops it.
      holder = nullptr;
      if (doc->readAhead && SmartGuyIsLinearized(doc->readAhead))
        doc->flags |= kPDDocReadAheadLinearized;
    } else {
      CosDocAttachFile(cosDoc, file);
      CoreThreadGlobals* globals = CoreGetThreadGlobals();
      // Has to come after the file is attached and before the load, because a linearized file
      // supplies the cross-reference offset that CosDocLoad starts from. For other files the
      // offset stays 0.
      doc->readAhead = SmartGuyNew(cosDoc, file,
                                   partial ? kReadAheadBufferPartial : kReadAheadBuffer,
                                   globals ? globals->readAheadPref : 0, 0);
      ASInt64 xrefOffset = 0;
      if (doc->readAhead && SmartGuyIsLinearized(doc->readAhead)) {
        doc->flags |= kPDDocReadAheadLinearized;
        xrefOffset = SmartGuyFirstXRefOffset(doc->readAhead);
      }
      CosDocLoad(cosDoc, nullptr, repair ? 1 : 0, xrefOffset);
      doc->root = CosDocGetRoot(cosDoc);
    }
    if (CosObjGetType(doc->root) != CosDict) ASRaise(kPDErrBadRoot);
    PDFonts().nameCacheRetain();
    // Set right after the count is taken, since PDDocRelease gives a count back only when this is
    // set.
    doc->fontCounted = 1;
    doc->pageTreeRoot = CosDictGet(doc->root, Atom("Pages"));
    doc->outlineRoot = CosDictGet(doc->root, Atom("Outlines"));
    if (ASMemAvailable() < kAuthorizeMemory) ASRaise(kASErrNoMemory);
    // A plain procedure wins; with only the data variant the first argument is null, and with
    // neither the default procedure is used.
    PDDocAuthorize(doc, auth ? auth : (authData ? nullptr : PDDocDefaultAuthProc), authData,
                   clientData);
    SetVersionFlags(doc);
    for (void*& slot : doc->wordFinders) slot = nullptr;
  } catch (...) {
    ASErrorCode code = ASErrorFromCurrentException();
    PDDocClose(doc);
    // Only failures up to this point are turned into kPDErrNeedRepair; the later region passes its
    // codes on unchanged.
    if (ASErrorSystem(code) == 1 && ASErrorNumber(code) == 4) code = kPDErrNeedRepair;
    ASRaise(code);
  }
  try {
    // A file that is not linearized is counted at once: a document without pages does not open.
    if (doc->readAhead && !SmartGuyIsLinearized(doc->readAhead) && PDDocGetNumPages(doc) == 0)
      ASRaise(kPDErrNoPages);
    doc->file = file;
    // PDDocSetFlags turns this into the CosDoc's dirty mark. The date repair restores whatever
    // mark it finds, so a rebuilt document stays modified.
    if (CosDocWasRebuilt(cosDoc)) PDDocSetFlags(doc, kPDDocModified);
    if (!partial) RepairCreationDate(doc);
    CacheViewSettings(doc);
    PDOptionalContent().docCreateProperties(doc);
  } catch (...) {
    const ASErrorCode code = ASErrorFromCurrentException();
    PDDocClose(doc);
    ASRaise(code);
  }
  return doc;
}

// PDDocOpenKeepRights is the one path or file open that skips this step.
void SettlePermHandlers(PDDoc doc) {
  for (const char* name : {"UR", "UR3", "UP"}) PDDocPermEntryDone(doc, Atom(name));
}

PDDoc OpenFromPath(ASPathName path, ASFileSys fileSys, PDDocAuthProc auth,
                   PDDocAuthDataProc authData, void* clientData, ASBool repair, bool settle) {
  if (!fileSys) fileSys = ASGetDefaultFileSys();
  // A document already open on this path is shared: it gains a reference, and the authorization,
  // client data and repair arguments have no effect on it. No creation notice is sent again.
  if (PDDoc open = PDDocFindOpenByPath(path, fileSys)) return PDDocAddRef(open);
  ASFile file = nullptr;
  if (const ASErrorCode code = ASFileSysOpenFile(fileSys, path, kASFileModeRead, &file))
    ASRaise(code);
  PDDoc doc = nullptr;
  try {
    doc = OpenInternal(file, auth, authData, clientData, repair, nullptr, nullptr);
  } catch (...) {
    const ASErrorCode code = ASErrorFromCurrentException();
    // The failed open closed its record but not the file, which was opened here.
    ASFileClose(file);
    ASRaise(code);
  }
  // Ownership starts only after success; setting it earlier would let the record's close and the
  // handler above both close the file.
  doc->ownsFile = 1;
  doc->creationNotified = 1;
  if (settle) SettlePermHandlers(doc);
  Notify_DocDidCreate(doc);
  return doc;
}

// The caller keeps the file: ownsFile stays 0, so closing the document leaves it open. If the same
// path is already open, that document is returned and the passed handle is not taken up.
PDDoc OpenFromFile(ASFile file, PDDocAuthProc auth, PDDocAuthDataProc authData,
                   void* clientData, ASBool repair) {
  if (!file) ASRaise(kASErrBadParm);
  ASFileSys fs = ASFileGetFileSys(file);
  ASPathName path = ASFileCopyPathName(file);
  PDDoc open = nullptr;
  try {
    open = PDDocFindOpenByPath(path, fs);
  } catch (...) {
    ASFileSysReleasePathName(fs, path);
    throw;
  }
  if (path) ASFileSysReleasePathName(fs, path);
  if (open) return PDDocAddRef(open);
  PDDoc doc = OpenInternal(file, auth, authData, clientData, repair, nullptr, nullptr);
  // Set before the notification, because the destructor sends its close notices only when this is
  // set.
  doc->creationNotified = 1;
  SettlePermHandlers(doc);
  Notify_DocDidCreate(doc);
  return doc;
}

}  // namespace

PDDoc PDDocOpen(ASPathName path, ASFileSys fileSys, PDDocAuthDataProc auth, void* clientData,
                ASBool repair) {
  return OpenFromPath(path, fileSys, nullptr, auth, clientData, repair, true);
}

PDDoc PDDocOpenEx(ASPathName path, ASFileSys fileSys, PDDocAuthProc auth, ASBool repair) {
  return OpenFromPath(path, fileSys, auth, nullptr, nullptr, repair, true);
}

PDDoc PDDocOpenKeepRights(ASPathName path, ASFileSys fileSys, PDDocAuthDataProc auth,
                          void* clientData, ASBool repair) {
  return OpenFromPath(path, fileSys, nullptr, auth, clientData, repair, false);
}

PDDoc PDDocOpenFromASFile(ASFile file, PDDocAuthDataProc auth, void* clientData, ASBool repair) {
  return OpenFromFile(file, nullptr, auth, clientData, repair);
}

PDDoc PDDocOpenFromASFileEx(ASFile file, PDDocAuthProc auth, ASBool repair) {
  return OpenFromFile(file, auth, nullptr, nullptr, repair);
}

PDDoc PDDocOpenWithParams(const PDDocOpenRecord* params) {
  if (!params) ASRaise(kASErrBadParm);
  // A file handle takes precedence over the path.
  PDDoc doc = params->file ? PDDocOpenFromASFile(params->file, params->authProc,
                                                 params->clientData, params->repair)
                           : PDDocOpen(params->path, params->fileSys, params->authProc,
                                       params->clientData, params->repair);
  doc->withheldPerms = params->permissions;
  // Withheld bits are cleared from the mask: 0x4 turns the initial 0xFFFF7FFF into 0xFFFF7FFB.
  // When the open returned a document that was already open, the change applies to its other
  // holders too.
  doc->permMask &= ~params->permissions;
  return doc;
}

PDDoc PDDocOpenWithAuth(ASPathName path, ASFileSys fileSys, PDAuthProcEx auth, void* clientRecord,
                        ASBool doRepair) {
  return PDDocOpen(path, fileSys, reinterpret_cast<PDDocAuthDataProc>(auth), clientRecord,
                   doRepair);
}

PDDoc PDDocReopen(PDDoc doc) {
  // The old record is destroyed below, so no one else may hold a reference to it.
  if (!doc || doc->refCount != 1) ASRaise(kASErrBadParm);
  ASFile file = doc->file;
  CosDoc cosDoc = doc->cosDoc;
  const ASUns16 owns = doc->ownsFile;
  const bool temporary = (doc->flags & kPDDocTempFile) != 0;
  // Takes a count of its own, because releasing the old record drops the one it held.
  SmartGuy* holder = doc->readAhead ? SmartGuyAddRef(doc->readAhead) : nullptr;
  // Leaves the CosDoc and the file open for the new record. The old pointer is dead from here,
  // which is why its fields were copied first.
  PDDocRelease(doc, false);
  PDDoc fresh = nullptr;
  try {
    // With no procedure given, the reopened document goes through the default authorization.
    fresh = OpenInternal(file, nullptr, nullptr, nullptr, false, cosDoc, holder);
  } catch (...) {
    // The failed open closed the CosDoc; an owned file goes with it.
    const ASErrorCode code = ASErrorFromCurrentException();
    if (file && owns) temporary ? ASFileCloseRemove(file) : ASFileClose(file);
    ASRaise(code);
  }
  // Ownership carries over, so the last close still closes (and deletes) the file.
  fresh->ownsFile = owns;
  if (temporary) fresh->flags |= kPDDocTempFile;
  fresh->creationNotified = 1;
  Notify_DocDidCreate(fresh);
  return fresh;
}

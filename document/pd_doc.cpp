// The document record: creation over a CosDoc, references, release and close, the thread's list
// of open documents and the small accessors.
#include "document/pd_doc.h"

#include <algorithm>
#include <cstring>

#include "cos/cos_document.h"
#include "document/pd_make_free.h"
#include "document/pd_neighbours.h"
#include "document/pd_page.h"
#include "document/pd_page_purges.h"
#include "document/pd_read_ahead.h"
#include "document/pd_security.h"
#include "document/pd_stream_cache.h"
#include "support/core/as_errors.h"
#include "support/core/as_thread.h"

namespace {

// The thread's document counter, kept with the serial of the thread context it counts for so
// that a new context starts again at 0; the first document of a context gets serial 1.
struct DocCounter {
  ASUns32 contextSerial = 0;
  ASInt32 count = 0;
};
thread_local DocCounter tDocCounter;

ASInt32 NextDocSerial() {
  const ASUns32 context = ASThreadContextOrRaise().serial;
  // The counter is per thread and per context: three documents made in one context get serials 1,
  // 2 and 3, and the first one after the thread gets a new context is 1 again. A serial therefore
  // tells documents apart only within one context.
  if (tDocCounter.contextSerial != context) tDocCounter = {context, 0};
  return ++tDocCounter.count;
}

// The cast holds only while the list link sits at the very start of CoreOpenDocNode.
PDDoc DocOfNode(ASDLListNode* node) {
  return reinterpret_cast<CoreOpenDocNode*>(node)->doc;
}

// Walks the thread's circular list, whose head is a bare link without a document, and returns the
// first document the visitor accepts. A null link also ends the walk, so a list head that is still
// all zero reads as empty.
template <class Visit>
PDDoc FindListed(Visit visit) {
  CoreThreadGlobals* globals = CoreGetThreadGlobals();
  if (!globals) return nullptr;
  ASDLListNode* head = &globals->openDocs;
  for (ASDLListNode* node = head->next; node && node != head; node = node->next) {
    PDDoc doc = DocOfNode(node);
    if (visit(doc)) return doc;
  }
  return nullptr;
}

}  // namespace

_t_PDDoc::_t_PDDoc(CosDoc doc) : cosDoc(doc) {
  serial = NextDocSerial();
  // Zero means not cached yet; PDDocGetBoxUseAtom answers CropBox for it.
  boxUse[0] = boxUse[1] = 0;
  PDDocMakeStreamCache(this);
  // A constructor that raises gets no destructor call, so the stream cache made just before has to
  // be freed here.
  try {
    PDDocMakeSubsystemState(this);
  } catch (...) {
    PDDocFreeStreamCache(this);
    throw;
  }
}

// Runs while the record is still on the open list, because PDDocRelease unlinks it afterwards;
// PDDocValidate thus still accepts the document inside the notifications. The close notifications
// go out only for a document whose creation was announced.
_t_PDDoc::~_t_PDDoc() {
  // A step that raises does not keep the later ones from freeing what they own.
  if (creationNotified) ASCatchToCode([&] { Notify_DocWillClose(this); });
  ASCatchToCode([&] { PDDocFreeSubsystemState(this); });
  ASCatchToCode([&] { PDDocFreeSecurity(this); });
  PDDocReleasePageRecords(this);
  PDDocFreeStreamCache(this);
  PDDocClearWarnings(this);
  if (scratchBlock) ASFree(scratchBlock);
  if (creationNotified) {
    ASCatchToCode([&] { Notify_DocDidClose(this); });
    if (const PDEditingDocProcs* editing = PDGetEditingDocProcs())
      ASCatchToCode([&] { editing->didClose(this); });
  }
  PDDocDropReadAhead(this);
}

// Wraps a CosDoc in a record with one reference, which belongs to the caller. If construction
// raises, only the block is freed and the CosDoc stays with the caller, who must close it.
PDDoc PDDocNewFromCosDoc(CosDoc cosDoc) {
  CoreThreadGlobals* globals = CoreGetThreadGlobals();
  if (!globals) ASRaise(kASErrBadParm);
  void* block = ASCallocOrRaise(1, sizeof(_t_PDDoc));
  PDDoc doc;
  try {
    doc = new (block) _t_PDDoc(cosDoc);
  } catch (...) {
    ASFree(block);
    throw;
  }
  // The node needs its document before it joins the list, since FindListed hands that pointer to
  // its visitors.
  doc->listNode.doc = doc;
  CoreOpenDocAdd(&doc->listNode);
  CosDocSetClientData(cosDoc, doc);
  return doc;
}

PDDoc PDDocAddRef(PDDoc doc) {
  if (doc) ++doc->refCount;
  return doc;
}

// Unlike PDDocAddRef, which passes null through and checks nothing, this raises kASErrBadParm for
// a document that is not on this thread's list.
void PDDocAcquire(PDDoc doc) { ++PDDocValidate(doc)->refCount; }

// Only the last reference tears the document down: after two opens of one path the first close
// just takes the count from 2 to 1.
void PDDocRelease(PDDoc doc, ASBool close) {
  if (!doc) return;
  if (--doc->refCount != 0) return;
  if (doc->fontCounted) PDFonts().nameCacheRelease();
  // Everything needed after the teardown is copied out now, because the record is freed before the
  // CosDoc and the file are closed.
  const ASUns32 flags = doc->flags;
  CosDoc cosDoc = doc->cosDoc;
  ASFile file = doc->file;
  const bool owns = doc->ownsFile != 0;
  doc->~_t_PDDoc();
  CoreOpenDocRemove(&doc->listNode);
  ASFree(doc);
  if (cosDoc) CosDocSetClientData(cosDoc, nullptr);
  // Without close, the CosDoc and the file stay open for the caller; PDDocReopen builds its new
  // record over them.
  if (!close) return;
  if (cosDoc) ASCatchToCode([&] { CosDocClose(cosDoc); });
  if (file && owns) {
    if (flags & kPDDocTempFile)
      ASFileCloseRemove(file);
    else
      ASFileClose(file);
  }
}

void PDDocClose(PDDoc doc) { PDDocRelease(doc, true); }

// Only lowers the count. Reaching 0 here destroys nothing, as the teardown lives in PDDocRelease.
void PDDocDropPageRef(PDDoc doc) {
  if (doc->refCount <= 0) ASRaise(kPDErrUnlocked);
  --doc->refCount;
}

PDDoc PDDocValidate(PDDoc doc) {
  // Compares addresses only, so an unknown pointer is rejected without being read.
  if (!doc || !FindListed([doc](PDDoc listed) { return listed == doc; })) ASRaise(kASErrBadParm);
  return doc;
}

PDDoc PDDocFromCosDoc(CosDoc cosDoc) {
  if (!cosDoc) ASRaise(kASErrBadParm);
  PDDoc doc = FindListed([cosDoc](PDDoc listed) { return listed->cosDoc == cosDoc; });
  if (!doc) ASRaise(kPDErrNoPDDoc);
  return doc;
}

// Documents without a file are skipped, and a null file system stands for the default one on both
// sides of the comparison. The result carries no new reference; the opens add their own.
PDDoc PDDocFindOpenByPath(ASPathName path, ASFileSys fileSys) {
  if (!path) return nullptr;
  if (!fileSys) fileSys = ASGetDefaultFileSys();
  return FindListed([&](PDDoc listed) {
    if (!listed->file) return false;
    ASFileSys fs = ASFileGetFileSys(listed->file);
    if (!fs) fs = ASGetDefaultFileSys();
    return fs == fileSys && ASFileIsSamePath(listed->file, path, fileSys) != 0;
  });
}

CosDoc PDDocGetCosDoc(PDDoc doc) { return doc ? doc->cosDoc : nullptr; }

void PDDocSetMadeGDITempFonts(PDDoc doc, ASBool made) {
  if (doc) doc->hostTrueType = made ? 1 : 0;
}
ASBool PDDocGetMadeGDITempFonts(PDDoc doc) { return doc && doc->hostTrueType; }
void PDDocSetGDITempFontDeletionFlag(PDDoc doc, ASBool permitted) {
  if (doc) doc->fontCleanup = permitted ? 1 : 0;
}
ASBool PDDocGetGDITempFontDeletionFlag(PDDoc doc) { return doc && doc->fontCleanup; }
ASFile PDDocGetFile(PDDoc doc) { return PDDocValidate(doc)->file; }
ASInt32 PDDocGetSerial(PDDoc doc) { return doc->serial; }
ASInt32 PDDocGetRefCount(PDDoc doc) { return doc->refCount; }

ASUns32 PDDocGetFlags(PDDoc doc) {
  ASUns32 flags = doc->flags;
  // The modified state lives in the CosDoc, not in the flag word: stored flags 0x8 on a dirty
  // document read as 0xD, and the stored word itself does not change.
  if (CosDocIsDirty(doc->cosDoc)) flags |= kPDDocModified | kPDDocDirtyMark;
  if (CosDocWasRebuilt(doc->cosDoc)) flags |= kPDDocRepaired;
  return flags;
}

void PDDocSetFlags(PDDoc doc, ASUns32 bits) {
  // The mask 0xB0A lacks bit 0x1, so kPDDocModified is never stored here and only marks the CosDoc
  // dirty. kPDDocStored is stored and marks it dirty as well.
  doc->flags |= bits & kPDDocSetMask;
  if (bits & (kPDDocModified | kPDDocStored)) CosDocSetDirty(doc->cosDoc, true);
}

void PDDocClearFlags(PDDoc doc, ASUns32 bits) {
  // The mask 0x308 lacks kPDDocStored, so that bit cannot be taken back through this call.
  doc->flags &= ~(bits & kPDDocClearMask);
  if (bits & kPDDocModified) CosDocSetDirty(doc->cosDoc, false);
}

ASUns32 PDDocGetClientFlags(PDDoc doc) { return doc->clientFlags; }
PDDoc PDDocSetClientFlags(PDDoc doc, ASUns32 bits) {
  doc->clientFlags |= bits;
  return doc;
}
PDDoc PDDocClearClientFlags(PDDoc doc, ASUns32 bits) {
  doc->clientFlags &= ~bits;
  return doc;
}

void PDDocAddWarning(PDDoc doc, ASErrorCode code, ASText text) {
  // The first three warnings are kept and later ones are dropped silently.
  if (doc->warningCount >= kPDDocMaxWarnings) return;
  PDDocWarning& entry = doc->warnings[doc->warningCount];
  entry.text = text ? ASTextDup(text) : nullptr;
  entry.code = code;
  // Counted last, so a text copy that raises leaves the list as it was.
  ++doc->warningCount;
}

void PDDocAddWarningCString(PDDoc doc, ASErrorCode code, const char* text) {
  if (!text) return PDDocAddWarning(doc, code, nullptr);
  ASText own = ASTextFromScriptText(text, CoreGetHostEncoding());
  try {
    PDDocAddWarning(doc, code, own);
  } catch (...) {
    ASTextDestroy(own);
    throw;
  }
  ASTextDestroy(own);
}

void PDDocClearWarnings(PDDoc doc) {
  for (PDDocWarning& entry : doc->warnings) {
    if (entry.text) ASTextDestroy(entry.text);
    entry = {};
  }
  doc->warningCount = 0;
}

void PDDocGetVersion(PDDoc doc, ASInt16* major, ASInt16* minor) {
  CosDocGetVersion(PDDocValidate(doc)->cosDoc, major, minor);
}

// Returns the full length even when less is copied: a 16-byte identifier with size 8 copies 8
// bytes and returns 16. A null buffer just asks for the length.
ASInt32 PDDocGetID(PDDoc doc, ASInt32 index, ASUns8* buffer, ASInt32 size) {
  if (index < 0 || (buffer && size < 1)) ASRaise(kASErrBadParm);
  if (index > 1) return 0;
  const ASUns8* id1 = nullptr;
  const ASUns8* id2 = nullptr;
  ASUns32 len1 = 0;
  ASUns32 len2 = 0;
  // The object layer keeps the trailer's second element first.
  if (!CosDocGetID(doc->cosDoc, &id1, &id2, &len1, &len2) || len1 == 0 || len2 == 0) return 0;
  const ASUns8* id = index == 0 ? id2 : id1;
  const ASUns32 length = index == 0 ? len2 : len1;
  if (buffer) std::memcpy(buffer, id, std::min<ASUns32>(length, static_cast<ASUns32>(size)));
  return static_cast<ASInt32>(length);
}

void PDDocGetPathText(PDDoc doc, ASText text) {
  if (!doc || !text) return;
  PDDocValidate(doc);
  if (!doc->file) {
    ASCatchToCode([&] { ASTextMakeEmpty(text); });
    return;
  }
  ASFileSys fs = ASFileGetFileSys(doc->file);
  ASPathName path = ASFileCopyPathName(doc->file);
  const ASErrorCode code = ASFileSysGetNameFromPathAsText(fs, path, text);
  ASFileSysReleasePathName(fs, path);
  // The error waits until the path name has been released.
  if (code) ASRaise(code);
}

ASAtom PDDocGetBoxUseAtom(PDDoc doc, ASInt32 use) {
  const ASAtom crop = ASAtomFromString("CropBox");
  // The 16-bit cast turns -1 into 65535, which falls to the CropBox answer like other indexes
  // above 1.
  const auto index = static_cast<ASUns16>(use);
  if (index > 1 || doc->boxUse[index] == 0) return crop;
  return doc->boxUse[index];
}

ASUns16 PDDocGetRightsCoexistFlag(PDDoc doc) { return doc->rightsCoexist; }
void PDDocSetRightsCoexistFlag(PDDoc doc, ASUns16 value) { doc->rightsCoexist = value; }
void PDDocClearThumbnailState(PDDoc doc) { doc->thumbnailState = 0; }

void PDDocDropReadAhead(PDDoc doc) {
  SmartGuy* old = doc->readAhead;
  // The slot is emptied before the release, so a repeated call finds nothing left to release.
  doc->readAhead = nullptr;
  if (old) SmartGuyRelease(old);
}

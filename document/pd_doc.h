// The document record over an object-level document: lifetime, the thread's open list, flags,
// pending problems, identifiers; the open; the page tree; the read-ahead requests and page count.
#pragma once

#include "cos/cos.h"
#include "document/pd_perm_records.h"
#include "document/pd_services.h"
#include "frame/core/core_globals.h"
#include "support/files/as_files.h"
#include "support/notify/as_notify.h"
#include "support/text/as_text.h"

struct CosArrayRec;

// Document flag bits (the word PDDocGetFlags answers).
enum : ASUns32 {
  kPDDocModified = 0x1,
  kPDDocStored = 0x2,
  kPDDocDirtyMark = 0x4,
  kPDDocTempFile = 0x8,
  kPDDocRepaired = 0x10,
  kPDDocVersion2 = 0x20,
  kPDDocVersion17 = 0x40,
  kPDDocVersionOld = 0x80,
  kPDDocReadAheadLinearized = 0x400,
  kPDDocSetMask = 0xB0A,
  kPDDocClearMask = 0x308,
};

constexpr ASInt32 kPDDocMaxWarnings = 3;
constexpr ASUns32 kPDDocInitialPermMask = 0xFFFF7FFF;

// Error codes of the document model.
constexpr ASErrorCode kPDErrNeedRepair = 0x4003001D;
constexpr ASErrorCode kPDErrNoOpenMemory = 0x40030025;
constexpr ASErrorCode kPDErrNoAuth = 0x40030027;
constexpr ASErrorCode kPDErrNoSecurityHandler = 0x40030029;
constexpr ASErrorCode kPDErrNoPages = 0x4003003E;
constexpr ASErrorCode kPDErrNoPDDoc = 0x40030044;
constexpr ASErrorCode kPDErrBadRoot = 0x20030003;
constexpr ASErrorCode kPDErrBadPageObj = 0x20030007;
constexpr ASErrorCode kPDErrBadPageTree = 0x2003000A;
constexpr ASErrorCode kPDErrUnlocked = 0x40000005;

// The read-ahead engine of a partially available linearized file; held through a counted holder.
struct SmartGuy;

struct PDDocWarning {
  ASErrorCode code;
  ASText text;
};

// Slots whose owners are later subsystems stay null or zero until those land.
struct _t_PDDoc {
  _t_PDDoc(CosDoc doc);
  virtual ~_t_PDDoc();

  CoreOpenDocNode listNode{};  // link in the thread's open list
  CosDoc cosDoc;
  ASFile file = nullptr;
  ASUns16 ownsFile = 0;
  CosObj root{};
  CosObj pageTreeRoot{};
  CosObj outlineRoot{};
  ASInt32 serial = 0;
  ASInt32 refCount = 1;
  ASInt32 numPages = -1;
  void* pageCache = nullptr;
  void* streamCache = nullptr;
  void* ocProperties = nullptr;
  void* resources = nullptr;
  void* scratchBlock = nullptr;
  float scratchValue = 0.0f;
  SmartGuy* readAhead = nullptr;
  ASUns32 reserved1 = 0;
  ASUns32 thumbnailState = 0;
  void* pageFlags = nullptr;
  ASInt32 warningCount = 0;
  PDDocWarning warnings[kPDDocMaxWarnings]{};
  ASUns32 warningFlags = 0;  // bits 0x55 once a word finder met a font whose CMap is missing
  ASUns32 flags = 0;
  ASUns32 saveFlags = 0;
  void* securityHandler = nullptr;
  void* securityData = nullptr;
  ASUns32 permMask = kPDDocInitialPermMask;
  ASUns32 withheldPerms = 0;
  PDPermCacheRec permCache{};
  void* newSecurityHandler = nullptr;
  void* newSecurityData = nullptr;
  void* encodingRecord = nullptr;
  void* wordFinders[3]{};
  void* mergedFontData = nullptr;
  ASUns16 hostTrueType = 0;  // the document made GDI temporary fonts
  ASUns16 fontCleanup = 0;   // its GDI temporary fonts may be deleted at release
  ASUns16 appendOnlySigs = 0;
  ASUns16 extraRotation = 0;
  void* xmp = nullptr;
  ASAtom boxUse[2]{};
  ASUns16 creationNotified = 0;
  CosObj rights{};
  ASUns32 reserved2 = 1;
  ASInt32 permHandlerCount = 0;
  PDPermEntryRec permEntries[kPDPermEntryMax]{};
  // Requests that leave the usage-rights handlers out.
  PDPermCacheRec permCacheNoRights{};
  ASUns16 rightsCoexist = 0;
  ASUns32 clientFlags = 0;
  // Set once the open counted the document for the font binding, so a failed open drops no count.
  ASUns16 fontCounted = 0;
  // The document's thumbnail records (document/pd_thumb.h).
  void* thumbnails = nullptr;
  // The option word of PDDocCreateWithOptions; bit 0: the library leaves Info and XMP alone.
  ASUns32 createOptions = 0;
};

// ---- Record and lifetime ----
PDDoc PDDocNewFromCosDoc(CosDoc cosDoc);
PDDoc PDDocAddRef(PDDoc doc);
void PDDocAcquire(PDDoc doc);
void PDDocRelease(PDDoc doc, ASBool close);
void PDDocDropPageRef(PDDoc doc);
PDDoc PDDocValidate(PDDoc doc);
PDDoc PDDocFromCosDoc(CosDoc cosDoc);
PDDoc PDDocFindOpenByPath(ASPathName path, ASFileSys fileSys);
CosDoc PDDocGetCosDoc(PDDoc doc);
// Whether the document made GDI temporary fonts, and whether they may be deleted when released.
void PDDocSetMadeGDITempFonts(PDDoc doc, ASBool made);
ASBool PDDocGetMadeGDITempFonts(PDDoc doc);
void PDDocSetGDITempFontDeletionFlag(PDDoc doc, ASBool permitted);
ASBool PDDocGetGDITempFontDeletionFlag(PDDoc doc);
ASInt32 PDDocGetSerial(PDDoc doc);
ASUns32 PDDocGetFlags(PDDoc doc);
void PDDocSetFlags(PDDoc doc, ASUns32 bits);
void PDDocClearFlags(PDDoc doc, ASUns32 bits);
ASUns32 PDDocGetClientFlags(PDDoc doc);
PDDoc PDDocSetClientFlags(PDDoc doc, ASUns32 bits);
PDDoc PDDocClearClientFlags(PDDoc doc, ASUns32 bits);
void PDDocAddWarning(PDDoc doc, ASErrorCode code, ASText text);
void PDDocAddWarningCString(PDDoc doc, ASErrorCode code, const char* text);
void PDDocClearWarnings(PDDoc doc);
void PDDocGetVersion(PDDoc doc, ASInt16* major, ASInt16* minor);
// Length of identifier `index` (0: the trailer ID's first element); copies at most size bytes.
ASInt32 PDDocGetID(PDDoc doc, ASInt32 index, ASUns8* buffer, ASInt32 size);
void PDDocGetPathText(PDDoc doc, ASText text);
ASInt32 PDDocGetRefCount(PDDoc doc);
void PDDocDropReadAhead(PDDoc doc);

// ---- Open ----
using PDDocAuthProc = ASBool (*)(PDDoc doc);
using PDDocAuthDataProc = ASBool (*)(PDDoc doc, void* clientData, ASInt32 version);

struct PDDocOpenRecord {
  ASUns32 size;
  ASFile file;
  ASPathName path;
  ASFileSys fileSys;
  PDDocAuthDataProc authProc;
  void* clientData;
  ASUns16 repair;
  ASUns32 permissions;
};

PDDoc PDDocOpen(ASPathName path, ASFileSys fileSys, PDDocAuthDataProc auth, void* clientData,
                ASBool repair);
PDDoc PDDocOpenEx(ASPathName path, ASFileSys fileSys, PDDocAuthProc auth, ASBool repair);
PDDoc PDDocOpenKeepRights(ASPathName path, ASFileSys fileSys, PDDocAuthDataProc auth,
                          void* clientData, ASBool repair);
PDDoc PDDocOpenFromASFile(ASFile file, PDDocAuthDataProc auth, void* clientData, ASBool repair);
PDDoc PDDocOpenFromASFileEx(ASFile file, PDDocAuthProc auth, ASBool repair);
PDDoc PDDocOpenWithParams(const PDDocOpenRecord* params);
PDDoc PDDocReopen(PDDoc doc);
// Checks the catalog and, when the file is encrypted, the security handler.
void PDDocAuthorize(PDDoc doc, PDDocAuthProc auth, PDDocAuthDataProc authData, void* clientData);

// ---- Page tree ----
CosObj PDPageTreeGetInheritedAttr(CosObj node, ASAtom key);
ASBool PDPageTreeHasInheritedAttr(CosObj node, ASAtom key);
ASBool PDPageTreeNodeIsLeaf(CosObj node);
ASInt32 PDPageTreeNodeGetCount(CosObj node);
ASInt32 PDPageTreeGetCount(CosObj node);
void PDPageTreeRepairCounts(CosObj node);
CosObj PDPageTreeFindPage(CosObj node, ASInt32 index);
CosObj PDDocGetPageObjByNum(PDDoc doc, ASInt32 index);
ASInt32 PDDocGetPageNumFromCosObj(CosObj page);

// ---- Read-ahead and page count ----
// Read ahead: a linearized file whose data are not all present (or whose mode asks for it).
// Requests do nothing for a document that is not read ahead; queries answer 0 or null.
ASBool PDDocIsReadAhead(PDDoc doc);
ASInt32 PDDocReadAheadGetNumPages(PDDoc doc);
ASInt32 PDDocReadAheadGetPageNum(PDDoc doc, CosObj page);
CosObj PDDocReadAheadGetPageObj(PDDoc doc, CosDoc cosDoc, ASInt32 index);
CosObj PDDocReadAheadGetPageData(PDDoc doc, ASInt32 index, ASUns16 flag);
void PDDocReadAheadEmbeddedFile(PDDoc doc, CosObj fileSpec);
void PDDocReadAhead(PDDoc doc, ASUns32 items, ASInt32 option);
void PDDocReadAheadBookmarks(PDDoc doc);
void PDDocReadAheadDests(PDDoc doc);
void PDDocReadAheadInfoDict(PDDoc doc);
void PDDocReadAheadObject(PDDoc doc, CosObj obj);
void PDDocReadAheadPages(PDDoc doc, ASInt32 first, ASInt32 count);

// ---- Page tree edits ----
// Inserts a leaf after page index `after` (-1: first; at or past the end: last).
void PDPageTreeInsertPage(CosDoc doc, CosObj page, CosObj root, ASInt32 after);
// Takes the leaf out of the tree; with destroy, its contents and the nodes left empty go too.
void PDPageTreeRemovePage(CosObj page, ASBool destroy);

// ---- Crypt filters of the security handlers ----
// True when every CF filter of the key set (current: 0) has key data.
ASBool PDDocCryptFiltersReady(PDDoc doc, ASInt32 keySet);
// True when the handler supplied the key of every CF filter of the current key set.
ASBool PDDocAcquireCryptFilterKeys(PDDoc doc);
// Store a crypt filter's method (a CFM name atom) and key into the new key set.
void PDDocSetCryptFilterMethod(PDDoc doc, ASAtom filter, ASAtom method);
void PDDocSetCryptFilterKey(PDDoc doc, ASAtom filter, const ASUns8* key, ASInt32 length);

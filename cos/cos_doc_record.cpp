// The document record: construction and release, roots, version, dirty flag, identifiers,
// the attached file and the spill file.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "cos/cos_bodies_private.h"
#include "cos/cos_crypt.h"
#include "cos/cos_streams_private.h"
#include "cos/cos_xref_private.h"

namespace {

// Builds and tears down the record behind a CosDoc and reads and changes its state: loader, root,
// version, identifiers, attached file and spill file. The constructor leaves a shared placeholder
// as the loader, and CosDocSetLoader swaps real ones in and out, deleting the one it replaces.
// Attaching a file gives the record a new input stream and discards what was derived from the old
// one, so later questions are worked out again. The spill file and its two streams come into being
// on first request, and the destructor lets go of streams before the files under them.
CosDocLoader* const kNoLoader = nullptr;

}  // namespace

// The small flag picks the block size and the number of entries per block together; index
// arithmetic over the blocks depends on these, so they must not change once blocks exist. Both
// counts start at 1 because entry 0 is taken from the start: for indirect objects it is the head
// of the free list.
_t_CosDoc::_t_CosDoc(ASBool small, ASUns32 slotNumber) : slot(slotNumber), loader(kNoLoader) {
  smallBlocks = small ? 1 : 0;
  blockBytes = small ? kCosSmallBlockBytes : kCosBlockBytes;
  indirectPerBlock = small ? kCosIndirectPerSmallBlock : kCosIndirectPerBlock;
  directPerBlock = small ? kCosDirectPerSmallBlock : kCosDirectPerBlock;
  windowString.assign(blockBytes, 0);
  // Points into windowString's own storage, so resizing or reassigning that string later would
  // leave this pointer dangling.
  windowBuffer = windowString.data();
  indirectBlocks.resize(1);
  directBlocks.resize(1);
  indirectCount = 1;
  directCount = 1;
  lastUseStamp = CosGlobalsGet().useStamp;
  cryptFilters = std::shared_ptr<CryptFilterDataCacheRec>(
      new CryptFilterDataCacheRec(), std::default_delete<CryptFilterDataCacheRec>(),
      CosAllocator<CryptFilterDataCacheRec>());
  loader = CosNotYetLoader();
}

_t_CosDoc::~_t_CosDoc() {
  // Bodies give their bytes back while the record is whole; streams go before their files.
  indirectBlocks.clear();
  directBlocks.clear();
  delete marks;
  // Gives the document's extended names back to the thread's store.
  delete extendedNames;
  CosCryptKeyErase(&currentKey);
  CosCryptKeyErase(&pendingKey);
  CosDocFreeSecurityHandlerInfo(this);
  // The placeholder loader is shared and not owned by the record, so only a loader set in its
  // place is deleted.
  if (loader != CosNotYetLoader()) delete loader;
  baseInput = ASIOStm();
  spillOut = ASIOStm();
  spillIn = ASIOStm();
  spillFile = ASFileClasses::File();
  currentOutput = ASIOStm();
  docStream = ASIOStm();
  openedFile = ASFileClasses::File();
}

// Takes ownership of newLoader. Setting the loader already in place must not delete it, hence the
// second test. Null puts the placeholder back, so code that calls through doc->loader needs no
// null check.
void CosDocSetLoader(CosDoc doc, CosDocLoader* newLoader) {
  if (doc->loader != CosNotYetLoader() && doc->loader != newLoader) delete doc->loader;
  doc->loader = newLoader ? newLoader : CosNotYetLoader();
}

ASUns32 CosDocGetSerialNumber(CosDoc doc) { return doc->serial; }
// Entry 0 is included, so a new document reports 1. The count is capped at INT32_MAX to keep the
// signed result from turning negative.
ASInt32 CosDocGetObjCount(CosDoc doc) {
  return static_cast<ASInt32>(std::min<ASUns32>(doc->indirectCount, INT32_MAX));
}
void* CosDocGetClientData(CosDoc doc) { return doc->clientData; }
void CosDocSetClientData(CosDoc doc, void* data) { doc->clientData = data; }
CosObj CosDocGetRoot(CosDoc doc) { return doc->root; }

// Only an indirect dictionary qualifies. A missing Type is accepted, but one that is present must
// be the name Catalog.
ASBool CosObjIsValidCatalog(CosObj obj) {
  if (!obj.indirect || CosObjGetType(obj) != CosDict) return 0;
  const CosObj type = CosDictGet(obj, ASAtomFromString("Type"));
  if (CosObjGetType(type) == CosNull) return 1;
  return CosObjGetType(type) == CosName && CosNameValue(type) == ASAtomFromString("Catalog") ? 1
                                                                                             : 0;
}

void CosDocSetRoot(CosDoc doc, CosObj root) {
  if (!CosObjIsValidCatalog(root)) ASRaise(kASErrBadParm);
  doc->root = root;
}

CosObj CosDocGetInfoDict(CosDoc doc) { return doc->info; }
void CosDocSetInfoDict(CosDoc doc, CosObj obj) { doc->info = obj; }
CosObj CosDocGetEncryptDict(CosDoc doc) { return doc->encrypt; }
void CosDocSetEncryptDict(CosDoc doc, CosObj obj) { doc->encrypt = obj; }
ASBool CosDocIsDirty(CosDoc doc) { return doc->dirty; }

void CosDocSetDirty(CosDoc doc, ASBool dirty) {
  doc->dirty = dirty ? 1 : 0;
  // Clearing the flag also resets the stamp to 0, so a stamp left from earlier changes does not
  // outlive them.
  doc->changeStamp = dirty ? ASGetTicks() : 0;
}

ASBool CosDocWasRebuilt(CosDoc doc) { return doc->rebuilt; }
ASBool CosDocHasCryptKey(CosDoc doc) { return doc->currentKey.length != 0 ? 1 : 0; }
ASBool CosDocUsesXRefStreams(CosDoc doc) { return doc->streamXref; }
ASBool CosDocHasXRefStm(CosDoc doc) { return doc->hybrid; }

ASInt32 CosDocGetVersion(CosDoc doc, ASInt16* major, ASInt16* minor) {
  if (major) *major = doc->versionMajor;
  if (minor) *minor = doc->versionMinor;
  return doc->versionMinor;
}

ASInt32 CosDocGetMinorVersion(CosDoc doc) { return doc->versionMinor; }

// Raises the minor version but never lowers it, and returns the version asked for, not the one in
// force: with 7 set, asking for 5 returns 5 and leaves 7.
ASInt32 CosDocRequireMinorVersion(CosDoc doc, ASInt32 minor) {
  if (minor < 0 || minor > 0x7FFF) ASRaise(kASErrBadParm);
  if (doc->versionMinor < minor) doc->versionMinor = static_cast<ASInt16>(minor);
  return minor;
}

void CosDocSetVersion(CosDoc doc, ASInt32 major, ASInt32 minor) {
  if (minor < 0 || major < 1 || minor > 0x7FFF || major > 0x7FFF) ASRaise(kASErrBadParm);
  const bool hasFileVersion = doc->fileVersionMajor != 0 || doc->fileVersionMinor != 0;
  // The version can be set only on a document that has neither a version from a file nor an input
  // stream.
  if (hasFileVersion || doc->docStream) ASRaise(CosRecoverable(kCosErrCannotPerform));
  doc->versionMajor = static_cast<ASInt16>(major);
  doc->versionMinor = static_cast<ASInt16>(minor);
}

void CosDocPutVersionInCatalog(CosDoc doc) {
  char text[44];
  std::snprintf(text, sizeof text, "%d.%d", doc->versionMajor, doc->versionMinor);
  CosObj name{};
  name.kind = CosName;
  name.value = ASAtomFromString(text);
  CosDictPut(doc->root, ASAtomFromString("Version"), name);
}

namespace {

// Digits up to 0x7FFF; false when there is none or the value grows beyond it.
bool ParsePart(const char*& p, ASInt16* out) {
  if (*p < '0' || *p > '9') return false;
  ASInt32 value = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    value = value * 10 + (*p - '0');
    // Checked after each digit, so the value is at most 32767 before the next multiplication and
    // cannot overflow 32 bits: "40000" reaches 4000, then 40000, and fails.
    if (value > 0x7FFF) return false;
  }
  *out = static_cast<ASInt16>(value);
  return true;
}

}  // namespace

// Accepts exactly two numbers with a dot between them: "1.7" gives 1 and 7, while "1", "1." and
// "1.7x" return 0. The outputs are written only after the whole text has matched, so a failure
// leaves the caller's values alone.
ASBool CosVersionFromValue(CosObj value, ASInt16* major, ASInt16* minor) {
  if (CosObjGetType(value) != CosName) return 0;
  // Names read from a file have no atom unless one existed already: the text decides.
  const CTesselStringAtom text = CosNameValueAsStringAtom(value);
  const char* p = text.c_str();
  if (!p) return 0;
  ASInt16 maj = 0, min = 0;
  if (!ParsePart(p, &maj) || *p++ != '.' || !ParsePart(p, &min) || *p != '\0') return 0;
  if (major) *major = maj;
  if (minor) *minor = min;
  return 1;
}

ASBool CosDocGetCatalogVersion(CosDoc doc, ASInt16* major, ASInt16* minor) {
  if (CosObjGetType(doc->root) != CosDict) return 0;
  return CosVersionFromValue(CosDictGet(doc->root, ASAtomFromString("Version")), major, minor);
}

// Succeeds when either identifier is present, so one of the returned lengths may be 0;
// CosDocGetIDStrings requires both. The pointers refer to the record's own storage and hold only
// until the identifiers are next set.
ASBool CosDocGetID(CosDoc doc, const ASUns8** id1, const ASUns8** id2, ASUns32* len1,
                   ASUns32* len2) {
  if (doc->id1.empty() && doc->id2.empty()) return 0;
  if (id1) *id1 = doc->id1.data();
  if (id2) *id2 = doc->id2.data();
  if (len1) *len1 = static_cast<ASUns32>(doc->id1.size());
  if (len2) *len2 = static_cast<ASUns32>(doc->id2.size());
  return 1;
}

// Both copies are made before either member changes, so the arguments may point into the current
// identifiers, and a failed allocation leaves the old pair intact. A null pointer gives an empty
// identifier whatever its length.
void CosDocSetID(CosDoc doc, const ASUns8* p1, const ASUns8* p2, ASUns32 len1, ASUns32 len2) {
  AS_vector<ASUns8> first(p1, p1 ? p1 + len1 : p1);
  AS_vector<ASUns8> second(p2, p2 ? p2 + len2 : p2);
  doc->id1.swap(first);
  doc->id2.swap(second);
}

void CosDocSetIDFromElements(CosDoc doc, const ASUns8* element0, ASUns32 len0,
                             const ASUns8* element1, ASUns32 len1) {
  // Copied before CosDocSetID runs, since that call frees the old identifiers and element0 may
  // point into them.
  AS_vector<ASUns8> atOpen(element0, element0 ? element0 + len0 : element0);
  // The order is swapped on purpose: element 0 becomes id2 and element 1 becomes id1. As idAtOpen
  // also takes element 0, CosDocIDChanged reports 0 until id2 is given other bytes.
  CosDocSetID(doc, element1, element0, len1, len0);
  doc->idAtOpen.swap(atOpen);
}

// A value that is not an array leaves the identifiers as they were. Within an array, an element
// that is not a string counts as empty and replaces the old bytes.
void CosDocSetIDFromArray(CosDoc doc, CosObj array) {
  if (CosObjGetType(array) != CosArray) return;
  // Copies: reading the second string may purge the body of the first.
  auto bytesOf = [](CosObj element) {
    AS_vector<ASUns8> bytes;
    if (CosObjGetType(element) != CosString) return bytes;
    ASInt32 length = 0;
    const char* data = CosStringValue(element, &length);
    bytes.assign(data, data + length);
    return bytes;
  };
  const AS_vector<ASUns8> e0 = bytesOf(CosArrayGet(array, 0));
  const AS_vector<ASUns8> e1 = bytesOf(CosArrayGet(array, 1));
  CosDocSetIDFromElements(doc, e0.data(), static_cast<ASUns32>(e0.size()), e1.data(),
                          static_cast<ASUns32>(e1.size()));
}

ASBool CosDocGetIDStrings(CosDoc doc, AS_vector<ASUns8>* s1, AS_vector<ASUns8>* s2) {
  if (doc->id1.empty() || doc->id2.empty()) return 0;
  if (s1) *s1 = doc->id1;
  if (s2) *s2 = doc->id2;
  return 1;
}

ASBool CosDocIDChanged(CosDoc doc) { return doc->id2 != doc->idAtOpen ? 1 : 0; }

ASFile CosDocGetFile(CosDoc doc) { return doc->docStream ? doc->docStream->GetASFile() : nullptr; }

// Also serves to attach the same file again: headerOffset is then kept and stream data stay where
// they are, but the input stream and everything derived from it are still renewed.
void CosDocAttachFile(CosDoc doc, ASFile file) {
  if (!file) ASRaise(kASErrBadParm);
  if (file != doc->docFile) {
    // Streams already loaded read their bytes from the old file, which the caller may close.
    CosDocMoveStreamDataOffFile(doc, doc->docFile);
    doc->headerOffset = 0;
  }
  ASIOStm stream = ASFileIStmNew(file, static_cast<uint16_t>(doc->blockBytes));
  stream->SetPos(doc->headerOffset);
  doc->docStream = stream;
  doc->docFile = file;
  // Sections and tails belong to the file they were read from.
  doc->newestSection = nullptr;
  doc->baseSection = nullptr;
  doc->firstPageSection = nullptr;
  doc->baseEntriesKnown = 0;
  doc->baseInput = ASIOStm();
  // Only a CosFileLoader keeps these lists; with another loader, the placeholder included, there
  // is nothing to clear. The section pointers in the record are reset first, so none is left
  // referring to a cleared entry.
  if (auto* loader = dynamic_cast<CosFileLoader*>(doc->loader)) {
    loader->sections.clear();
    loader->tails.clear();
  }
  // Equal bounds leave the window empty, so its buffer is not taken for bytes of the new file.
  doc->windowStart = doc->windowEnd = 0;
}

// Creates the temporary file on the first call and returns the same one afterwards. The input and
// output streams both come here, so whichever is asked for first creates the file they share.
ASFileClasses::File CosDocGetSpillFile(CosDoc doc) {
  if (!doc->spillFile) {
    ASFileClasses::TempPathName path(nullptr, ASFileClasses::PathName());
    doc->spillFile = ASFileClasses::File(
        path, kASFileModeRead | kASFileModeWrite | kASFileModeCreate, true, true);
  }
  return doc->spillFile;
}

ASIOStm CosDocGetSpillOutStream(CosDoc doc) {
  if (!doc->spillOut) {
    ASFile file = ASFileClassesGetHandle(CosDocGetSpillFile(doc));
    doc->spillOut = ASFileOStmNew(file, 4096);
  }
  return doc->spillOut;
}

ASIOStm CosDocGetSpillInStream(CosDoc doc) {
  if (!doc->spillIn) {
    ASFile file = ASFileClassesGetHandle(CosDocGetSpillFile(doc));
    doc->spillIn = ASFileIStmNew(file, 4096);
  }
  return doc->spillIn;
}

// Returns 0 only for a stream that is the current output, reads the document's file, or is the
// document's input while an update file is set. Anything else, a null stream included, is foreign.
ASBool CosDocSourceIsForeign(CosDoc doc, ASBool alreadyPlain, ASUns32 objectWord,
                             const ASIOStm& stream) {
  if (alreadyPlain) return 1;
  // The encryption dictionary itself is never encrypted.
  if (!CosObjIsDirectScalar(doc->encrypt) && objectWord == doc->encrypt.value) return 1;
  if (stream && stream == doc->currentOutput) return 0;
  if (stream && doc->docFile && stream->GetASFile() == doc->docFile) return 0;
  if (stream && doc->updateFile && stream == doc->docStream) return 0;
  return 1;
}

ASInt64 CosDocBaseEntriesPos(CosDoc doc) {
  // CosDocAttachFile and a rebuild clear baseEntriesKnown, which makes the next call here ask the
  // loader again.
  if (!doc->baseEntriesKnown) doc->loader->AdoptBaseSection(doc);
  return doc->baseEntriesPos;
}

ASInt32 CosDocStreamOrigin(CosDoc doc, const void* stream) {
  // Must come first: a null stream would otherwise equal a docStream that is not set and be
  // reported as 1. The results are 1 for the document's input, 0 for either spill stream and 2 for
  // anything else.
  if (!stream) return 2;
  if (stream == doc->docStream.get()) return 1;
  if (stream == doc->spillIn.get() || stream == doc->spillOut.get()) return 0;
  return 2;
}

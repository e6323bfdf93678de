// Opening a document from its file: header, tails, the newest section and its chain, trailer
// keys, versions, and the fallback to the sequential scan; creating, resetting and closing
// documents and enumerating their revisions.
#include <cstring>
#include <new>

#include "cos/cos_document.h"
#include "cos/cos_xref_private.h"
#include "support/core/as_errors.h"
#include "support/core/as_strings.h"
#include "support/core/as_warnings.h"

namespace {

// Opens a document by reading its header, finding the newest cross-reference section through the
// tail at the end of the file, and following older sections from there. Trailer values and the
// version are then set on the document. Damage along this path is turned into one error code,
// kCosErrNeedRebuild, on which the loader resets the document in place and scans the file instead,
// if allowed. Sections and tails belong to the document's file loader, keyed by position, and are
// paired whichever is read first; revision enumeration depends on those pairs.
constexpr char kPDFMarker[] = "%PDF-";

struct CosFileHeader {
  ASInt64 offset = 0;
  ASInt16 major = 0;
  ASInt16 minor = 0;
  const char* marker = kPDFMarker;
};

bool IsPDFMarker(const char* marker) { return std::strcmp(marker, kPDFMarker) == 0; }

struct HeaderWarning {
  ASInt32 kind;
  ASFile file;
};

void VersionWarning(CosDoc doc, ASUns32 code) {
  if (!ASHasExternalWarningHandler()) return;
  HeaderWarning payload{2, doc->docFile};
  ASExternalWarningDispatch(1, code, doc, 0, 0, &payload);
}

// Takes the first marker found anywhere in the bytes: three stray bytes before "%PDF-1.7" give
// offset 3 and version 1.7. An empty marker is never found and so raises.
CosFileHeader ReadHeader(CosDoc doc, const char* bytes, size_t length, const char* marker) {
  CosFileHeader header;
  header.marker = marker;
  const size_t m = std::strlen(marker);
  const char* found = nullptr;
  for (size_t i = 0; m > 0 && i + m <= length; ++i) {
    if (std::memcmp(bytes + i, marker, m) == 0) {
      found = bytes + i;
      break;
    }
  }
  if (!found) ASRaise(CosSyntaxError(kCosSynErrBadHeader));
  header.offset = found - bytes;
  const bool pdf = IsPDFMarker(marker);
  // Replaces both numbers, even when just one is out of range: "%PDF-0.9" and "%PDF-1.40000" both
  // become 1.6, with a different warning code each. Other markers fall back to 0.0.
  auto outOfRange = [&](ASUns32 code) {
    VersionWarning(doc, code);
    header.major = pdf ? 1 : 0;
    header.minor = pdf ? 6 : 0;
  };
  ASInt32 major = 0;
  const char* p = ASParseInt(found + m, &major);
  if (major <= 0 || major > 32767) {
    outOfRange(5);
    return header;
  }
  if (!p || *p != '.') ASRaise(CosSyntaxError(kCosSynErrBadHeader));
  ASInt32 minor = 0;
  ASParseInt(p + 1, &minor);
  if (minor < 0 || minor > 32767) {
    outOfRange(6);
    return header;
  }
  header.major = static_cast<ASInt16>(major);
  header.minor = static_cast<ASInt16>(minor);
  return header;
}

bool Later(ASInt16 major, ASInt16 minor, ASInt16 thanMajor, ASInt16 thanMinor) {
  return major > thanMajor || (major == thanMajor && minor > thanMinor);
}

void SettleVersion(CosDoc doc, const CosFileHeader& header, bool minimum15, bool consultCatalog) {
  ASInt16 major = header.major, minor = header.minor;
  if (consultCatalog) {
    // Without a catalog the versions already on the document stay as they are.
    if (CosObjIsNull(doc->root)) return;
    ASInt16 cMajor = 0, cMinor = 0;
    // Most catalogs have no /Version: that is a plain "no", not an error to raise and drop.
    bool known = false;
    if (CosDropErrors([&] { known = CosDocGetCatalogVersion(doc, &cMajor, &cMinor) != 0; }) &&
        known && Later(cMajor, cMinor, major, minor)) {
      major = cMajor;
      minor = cMinor;
    }
  }
  doc->fileVersionMajor = major;
  doc->fileVersionMinor = minor;
  if (minimum15 && Later(1, 5, major, minor)) {
    major = 1;
    minor = 5;
  }
  doc->versionMajor = major;
  doc->versionMinor = minor;
}

// A missing or null Size counts as 0, which makes the table grow by nothing.
ASUns32 TrailerSize(const Obj& trailer) {
  Obj size;
  if (!trailer->Find(CTesselStringAtom("Size"), size) || !size->IsNotNull()) return 0;
  return size->GetUns32();
}

// Grows the indirect table to hold `size` objects.
void GrowIndirect(CosDoc doc, ASUns32 size) {
  if (size > kCosMaxIndex + 1) ASRaise(CosError(kCosErrBadMasterIndex));
  // Asking for the last index grows the table up to it. A size of 0 never gets this far, so size -
  // 1 cannot wrap.
  if (size > doc->indirectCount) CosDocMasterAt(doc, size - 1, 1);
}

}  // namespace

// The catalog read for its version before the security layer sets the key holds its strings
// undecrypted: an encrypted file's catalog goes back to the file, to be read again with the key.
void CosDocForgetEncryptedCatalog(CosDoc doc) {
  if (CosObjIsNull(doc->encrypt) || CosObjIsDirectScalar(doc->root) || !doc->root.indirect) return;
  ObjMaster* found = ObjMasterFromId(doc->root.value);
  if (!found || !found->IsIndirectMaster()) return;
  auto* master = static_cast<IndirectMaster*>(found);
  // A catalog that has been changed or is locked must stay: reading it again would lose the change
  // or pull the body from under its user.
  if (!master->InMemory() || (master->flags & kCosFlagModified) || master->lockCount > 0) return;
  const bool inObjStm = master->objectStream != 0;
  // The body may be dropped only if it can be read back, from an object stream or from an offset
  // in the file.
  if (!inObjStm && master->location.type != kCosLocationOffset) return;
  CosObjDestroyTree(master->GetCosObj(), 0);
  master->DropBody();
  master->kindByte = static_cast<ASUns8>(ASUns8{kCosKindIndirectBit} | kCosKindAny);
  // The object stream number and location are left in place, so the next use can load the object
  // from there.
  master->state = inObjStm ? kCosMasterInObjStm : kCosMasterInFile;
}

namespace {

// Completes the chain from the newest section; a Prev leading back into the chain is damage.
void CompleteChain(XrefSectionRec* newest) {
  AS_vector<XrefSectionRec*> visited;
  for (XrefSectionRec* section = newest; section;) {
    for (XrefSectionRec* seen : visited)
      if (seen == section) ASRaise(CosError(kCosErrNeedRebuild));
    visited.push_back(section);
    XrefSectionRec* older = section->CompleteOne();
    if (older) {
      for (XrefSectionRec* seen : visited)
        if (seen == older) ASRaise(CosError(kCosErrNeedRebuild));
      // Linked only after the check above. If A leads to B and B back to A, the raise comes while
      // B is handled, before B is linked to A.
      section->previous = older;
    }
    section = older;
  }
}

void OpenSections(CosDoc doc, const CosFileHeader& header, ASInt64 xrefOffset,
                  bool consultCatalog) {
  doc->headerOffset = header.offset;
  if (header.offset != 0) {
    const ASInt64 size = ASFileGetEOF(doc->docFile);
    // Positions in the file count from the header, so the stream is made to begin there: with the
    // header at byte 3, offset 1000 reads file byte 1003.
    doc->docStream = CosFileIStmNew(doc->docFile, static_cast<int32_t>(doc->blockBytes),
                                    header.offset, size - header.offset, 0);
  }
  doc->docStream->SetPos(0);
  // Files with another marker have no sections read at all; they go straight to the scan with the
  // header's version.
  if (!IsPDFMarker(header.marker)) {
    doc->versionMajor = doc->fileVersionMajor = header.major;
    doc->versionMinor = doc->fileVersionMinor = header.minor;
    doc->rebuilt = 1;
    CosDocRebuild(doc);
    return;
  }
  // This lies outside the try block, so a bad offset given by the caller raises its own error, and
  // CosDocLoad does not answer it with a rebuild. The search from the tail converts its own
  // errors.
  if (!doc->newestSection)
    doc->newestSection =
        xrefOffset != 0 ? CosDocGetSection(doc, xrefOffset) : CosDocFindNewestSection(doc);
  try {
    ASExceptionScope frame;
    XrefSectionRec* newest = CosDocNewestSection(doc);
    doc->newestSectionOffset = newest->start;
    doc->streamXref = newest->IsStream() ? 1 : 0;
    const ASUns32 size = TrailerSize(newest->trailer);
    GrowIndirect(doc, size);
    // Size can raise the count but never lower it below objects already known.
    doc->indirectCount = std::max(doc->indirectCount, size);
    doc->trailerSize = size;
    CryptPreservedData preserved(doc, consultCatalog ? 0 : 1);
    const bool idSet = CosDocSetIDFromParsedArray(doc, newest->trailer);
    Obj encrypt;
    // encrypt is just scratch space here. An encrypted file whose ID is not two direct strings
    // raises, and the handler below turns that into a request to rebuild.
    if (!idSet && newest->trailer->Find(CTesselStringAtom("ID"), encrypt) &&
        newest->trailer->Find(CTesselStringAtom("Encrypt"), encrypt))
      ASRaise(CosSyntaxError(kCosSynErrIllegalIndirectRef));
    doc->encrypt = CosDocTrailerValue(doc, newest->trailer, "Encrypt");
    doc->root = CosDocTrailerValue(doc, newest->trailer, "Root");
    doc->info = CosDocTrailerValue(doc, newest->trailer, "Info");
    // The chain must be complete before the version is settled, because the catalog may be listed
    // in an older section.
    CompleteChain(newest);
    SettleVersion(doc, header, doc->streamXref != 0, consultCatalog);
    // A cross-reference stream that decodes but whose rows cannot place the catalog (an Index
    // that misses it, a Size or widths that misread its rows) is as damaged as one that does not
    // decode. An encrypted file's catalog may wait for the key, a partial file's for its bytes.
    if (doc->streamXref && xrefOffset == 0 && CosObjIsNull(doc->encrypt) &&
        CosObjGetType(doc->root) != CosDict)
      ASRaise(CosError(kCosErrNeedRebuild));
    // Comes after the steps that read the catalog, since they may have loaded it without the key.
    CosDocForgetEncryptedCatalog(doc);
    // An ID that was not two direct strings is resolved only now, when all sections can help to
    // find it.
    if (!idSet) CosDocSetIDFromArray(doc, CosDocTrailerValue(doc, newest->trailer, "ID"));
  } catch (...) {
    // Bytes that have not arrived yet are not damage, so this error passes through unchanged; the
    // others ask for a rebuild.
    if (ASErrorFromCurrentException() == kASErrFileBytesNotReady) throw;
    ASRaise(CosError(kCosErrNeedRebuild));
  }
}

}  // namespace

// The identifiers when the trailer's ID is an array of two direct strings.
bool CosDocSetIDFromParsedArray(CosDoc doc, const Obj& trailer) {
  Obj id;
  // Elements after the second are ignored. An element that is a reference gives false, and the
  // caller resolves the array later.
  if (!trailer->Find(CTesselStringAtom("ID"), id) || id->GetKind() != CosArray || id->Length() < 2)
    return false;
  const Obj e0 = id->Element(0), e1 = id->Element(1);
  if (e0->GetKind() != CosString || e1->GetKind() != CosString) return false;
  const AS_vector<ASUns8> s0 = e0->GetString(), s1 = e1->GetString();
  CosDocSetIDFromElements(doc, s0.data(), static_cast<ASUns32>(s0.size()), s1.data(),
                          static_cast<ASUns32>(s1.size()));
  return true;
}

CosObj CosDocTrailerValue(CosDoc doc, const Obj& trailer, const char* key) {
  Obj value;
  if (!trailer->Find(CTesselStringAtom(key), value)) return CosNewNull();
  return value->ToCosObj(doc, false, doc->docStream);
}

// ---- Sections and tails ----------------------------------------------------------------------

CosFileLoader& CosDocFileLoader(CosDoc doc) {
  // A loader of another type does not count: a new file loader is set on the document in its
  // place.
  if (auto* loader = dynamic_cast<CosFileLoader*>(doc->loader)) return *loader;
  auto* loader = new CosFileLoader();
  CosDocSetLoader(doc, loader);
  return *loader;
}

// Returns the section at an offset, parsing it on first use. The loader owns the record, so
// callers must not keep the pointer across a reset.
XrefSectionRec* CosDocGetSection(CosDoc doc, ASInt64 offset) {
  if (offset < 0 || offset >= CosDocStreamSize(doc)) ASRaise(CosSyntaxError(kCosSynErrNoXRef));
  CosTokenStream tokens(doc->docStream, offset);
  Token t;
  tokens.Next(t);
  // Keyed by the first token, not by the offset given: offsets 1000 and 1002 share one section if
  // only white space lies between them.
  const ASUns64 key = static_cast<ASUns64>(t.position);
  CosFileLoader& loader = CosDocFileLoader(doc);
  auto found = loader.sections.find(key);
  if (found != loader.sections.end()) return found->second.get();
  std::unique_ptr<XrefSectionRec> section;
  if (CosTokenIsKeyword(t, "xref"))
    section.reset(new XrefTable(doc, offset, t.position));
  else if (t.kind == kCosTokenInteger && t.value.i32 >= 1)
    section.reset(new XrefStream(doc, offset, t.position));
  else
    ASRaise(CosSyntaxError(kCosSynErrNoXRef));
  XrefSectionRec* made = section.get();
  // Stored only once it has been constructed, so a section that fails to parse is not found by the
  // next call.
  loader.sections.emplace(key, std::move(section));
  CosDocLinkTails(doc);
  return made;
}

// Expects "startxref", a positive offset and "%%EOF"; other input gives null. For a tail already
// known, the stream is left just after the first token, because the other two are not read again.
EOFSectionRec* CosDocReadTail(CosDoc doc, CosTokenStream& tokens) {
  // The tails of an update file being applied are not the document's.
  if (doc->updateFile) return nullptr;
  Token t1, t2, t3;
  tokens.Next(t1, 1);
  CosFileLoader& loader = CosDocFileLoader(doc);
  auto found = loader.tails.find(static_cast<ASUns64>(t1.position));
  if (found != loader.tails.end()) return found->second.get();
  tokens.Next(t2, 1);
  tokens.Next(t3, 0);
  ASInt64 offset = 0;
  if (t2.kind == kCosTokenInteger) offset = t2.value.i32;
  if (t2.kind == kCosTokenInteger64) offset = t2.value.i64;
  if (!CosTokenIsKeyword(t1, "startxref") || offset <= 0 || !CosTokenIsKeyword(t3, "%%EOF"))
    return nullptr;
  std::unique_ptr<EOFSectionRec> tail(new EOFSectionRec());
  tail->startxrefPos = t1.position;
  tail->xrefOffset = offset;
  tail->endPos = tokens.PeekPosition();
  EOFSectionRec* made = tail.get();
  loader.tails.emplace(static_cast<ASUns64>(t1.position), std::move(tail));
  CosDocLinkTails(doc);
  return made;
}

// Called after each new section and each new tail, since either can be read first. A pair, once
// made, is not changed, and a tail serves one section.
void CosDocLinkTails(CosDoc doc) {
  CosFileLoader& loader = CosDocFileLoader(doc);
  for (auto& [key, section] : loader.sections) {
    if (section->tail) continue;
    for (auto& [at, tail] : loader.tails) {
      if (tail->section) continue;
      // A tail may give either the offset the section was asked for or the place of its first
      // token. A section placed at the startxref position itself also matches.
      const bool matches =
          tail->xrefOffset == section->offset || tail->xrefOffset == section->start ||
          tail->startxrefPos == section->offset || tail->startxrefPos == section->start;
      if (!matches) continue;
      section->tail = tail.get();
      tail->section = section.get();
      break;
    }
  }
}

ASInt64 CosFindTailStart(const ASIOStm& stream, ASInt64 length) {
  const ASInt64 n = std::min<ASInt64>(1024, length);
  AS_vector<ASUns8> buffer(static_cast<size_t>(n));
  stream->SetPos(length - n);
  stream->Read(buffer.data(), static_cast<int32_t>(n));
  if (stream->lastCount != n) return -1;
  ASInt64 eof = -1;
  // Searches backwards, so the last marker wins. Fewer than five bytes skip the loop and end in
  // -1.
  for (ASInt64 i = n - 5; i >= 0 && eof < 0; --i)
    if (std::memcmp(buffer.data() + i, "%%EOF", 5) == 0) eof = i;
  if (eof < 0) return -1;
  // Back over two runs of white space and other bytes: to the white space before "startxref".
  ASInt64 i = eof - 1;
  // For a line break, "startxref", a line break, "1234", a line break and "%%EOF", the marker is
  // at 16. The first round stops at 10, the break before the number, the second at 0, and the
  // added 1 gives the "s".
  for (int step = 0; step < 2; ++step) {
    while (i > 0 && CosIsWhiteByte(buffer[i])) --i;
    while (i > 0 && !CosIsWhiteByte(buffer[i])) --i;
  }
  if (i < 0) i = 0;
  return length - n + i + (CosIsWhiteByte(buffer[i]) ? 1 : 0);
}

namespace {

// The tail naming the newest section, found in the file's last 1024 bytes; null when none there
// names a section inside the file. Raises what reading raises.
const EOFSectionRec* NewestTail(CosDoc doc, ASInt64 length) {
  const ASInt64 at = CosFindTailStart(doc->docStream, length);
  if (at < 0) return nullptr;
  CosTokenStream tokens(doc->docStream, at);
  const EOFSectionRec* tail = CosDocReadTail(doc, tokens);
  return tail && tail->xrefOffset > 0 && tail->xrefOffset < length ? tail : nullptr;
}

}  // namespace

XrefSectionRec* CosDocFindNewestSection(CosDoc doc) {
  const ASInt64 length = CosDocStreamSize(doc);
  // A file this short raises its own error, which CosDocLoad passes on without trying a rebuild.
  if (length < 12) ASRaise(CosSyntaxError(kCosSynErrNoStartXRef));
  XrefSectionRec* newest = nullptr;
  try {
    ASExceptionScope frame;
    const EOFSectionRec* tail = NewestTail(doc, length);
    if (!tail) ASRaise(CosError(kCosErrNeedRebuild));
    newest = CosDocGetSection(doc, tail->xrefOffset);
  } catch (...) {
    if (ASErrorFromCurrentException() == kASErrFileBytesNotReady) throw;
    ASRaise(CosError(kCosErrNeedRebuild));
  }
  return newest;
}

// ---- Loading ---------------------------------------------------------------------------------

namespace {

// Whether the file's tail surely names no cross-reference section (no "%%EOF" in its last 1024
// bytes, or a "startxref" offset outside the file), so that only a rebuild can open it. False
// when reading the tail raises: opening then raises as it would.
bool TailNamesNoSection(CosDoc doc) {
  const ASInt64 length = CosDocStreamSize(doc);
  if (length < 12) return false;
  bool none = false;
  ASCatchToCode([&] { none = !NewestTail(doc, length); });
  return none;
}

}  // namespace

// Tries the sections first and scans the file only when they prove unusable. xrefOffset 0 means
// the newest section is looked up from the tail.
void CosDocLoad(CosDoc doc, const char* marker, ASUns16 rebuildAllowed, ASInt64 xrefOffset) {
  if (!doc || !doc->docStream) ASRaise(kASErrBadParm);
  if (!marker) marker = kPDFMarker;
  char bytes[1024] = {};
  doc->docStream->SetPos(0);
  // One byte less than the zeroed buffer, so the text handed to the number parser always ends in a
  // zero.
  doc->docStream->Read(bytes, 1023);
  const ASInt32 got = std::max<ASInt32>(doc->docStream->lastCount, 0);
  const CosFileHeader header = ReadHeader(doc, bytes, static_cast<size_t>(got), marker);
  CosDocFileLoader(doc);
  // A tail that names no section goes to the rebuild without the raise that would say so: the
  // first raise of a process reads in some hundreds of KiB of the library's unwinding tables.
  if (xrefOffset == 0 && header.offset == 0 && !doc->newestSection && IsPDFMarker(marker) &&
      IsPDFMarker(header.marker) && TailNamesNoSection(doc)) {
    // Looking at the tail may have left records in the loader; the rebuild starts without them.
    CosDocReset(doc);
    if (!rebuildAllowed) ASRaise(CosError(kCosErrNeedRebuild));
  } else {
    try {
      ASExceptionScope frame;
      OpenSections(doc, header, xrefOffset, true);
      return;
    } catch (...) {
      const ASErrorCode code = ASErrorFromCurrentException();
      CosDocReset(doc);
      // The document is reset in either case, but only a request to rebuild leads on to the scan.
      // Other markers are excluded because their scan has already run inside OpenSections.
      if (code != CosError(kCosErrNeedRebuild) || !rebuildAllowed || !IsPDFMarker(marker)) throw;
    }
  }
  doc->versionMajor = doc->fileVersionMajor = header.major;
  doc->versionMinor = doc->fileVersionMinor = header.minor;
  doc->rebuilt = 1;
  try {
    ASExceptionScope frame;
    // The reset destroyed the earlier loader, so the scan needs a new one.
    CosDocFileLoader(doc);
    CosDocRebuild(doc);
  } catch (...) {
    const ASErrorCode failure = ASErrorFromCurrentException();
    // A wait for bytes or a stop keeps its own code, so the caller can tell it from a file that
    // cannot be repaired.
    if (failure == kASErrFileBytesNotReady || failure == kASErrFileStopped) throw;
    ASRaise(CosError(kCosErrRebuildFailed));
  }
  if (CosObjIsNull(doc->root)) ASRaise(CosError(kCosErrRebuildFailed));
  // The catalog is known only after the scan, so its version can be weighed against the header's
  // only now.
  SettleVersion(doc, header, false, true);
  CosDocForgetEncryptedCatalog(doc);
}

// Destroys and rebuilds the document at the same address, so the handle callers hold stays good.
// Tables, sections and loader go; a field that must survive has to be both saved before the
// destructor and put back after the constructor.
void CosDocReset(CosDoc doc) {
  const ASUns32 slot = doc->slot;
  const ASUns8 small = doc->smallBlocks;
  const ASIOStm stream = doc->docStream;
  const ASInt64 headerOffset = doc->headerOffset;
  ASFile file = doc->docFile;
  const ASFileClasses::File opened = doc->openedFile;
  void* clientData = doc->clientData;
  const ASUns8 rebuilt = doc->rebuilt;
  const ASUns32 serial = doc->serial;
  const ASInt16 versions[4] = {doc->versionMajor, doc->versionMinor, doc->fileVersionMajor,
                               doc->fileVersionMinor};
  {
    CosHoldScope hold;
    doc->~_t_CosDoc();
  }
  ::new (static_cast<void*>(doc)) _t_CosDoc(small, slot);
  doc->docStream = stream;
  doc->headerOffset = headerOffset;
  doc->docFile = file;
  doc->openedFile = opened;
  doc->clientData = clientData;
  doc->rebuilt = rebuilt;
  doc->serial = serial;
  doc->versionMajor = versions[0];
  doc->versionMinor = versions[1];
  doc->fileVersionMajor = versions[2];
  doc->fileVersionMinor = versions[3];
}

CosDoc CosDocOpenWithParams(const CosDocOpenParams* params) {
  if (!params || params->size < 20 || params->size > 65536 || !params->path) ASRaise(kASErrBadParm);
  ASFileClasses::File file;
  // The file field is read only if the caller's size covers the whole structure; a shorter one,
  // from 20 bytes up, opens by path.
  if (params->size >= static_cast<ASInt32>(sizeof(CosDocOpenParams)) && params->file) {
    file = ASFileClasses::File(params->file, false);
  } else {
    file = ASFileClasses::File(ASFileClasses::PathName(params->path, params->fileSys, false, false),
                               kASFileModeRead, true, false);
  }
  const ASUns32 status = ASFileGetStatus(ASFileClassesGetHandle(file));
  CosDoc doc = CosGlobalsNewDoc((status & 0x3) != 0 ? 1 : 0);
  try {
    CosDocAttachFile(doc, ASFileClassesGetHandle(file));
    // Bit 0 of flags allows the rebuild.
    CosDocLoad(doc, params->headerMarker, static_cast<ASUns16>(params->flags & 1), 0);
  } catch (...) {
    CosDocClose(doc);
    throw;
  }
  doc->openedFile = file;
  return doc;
}

CosDoc CosDocCreate(ASUns32 flags) {
  CosDoc doc = CosGlobalsNewDoc(0);
  try {
    CosObj root = CosNewDict(doc, 1);
    if (!CosObjIsValidCatalog(root)) ASRaise(kASErrBadParm);
    doc->root = root;
    // Bit 0 of flags asks for an information dictionary besides the catalog.
    if (flags & 1) doc->info = CosNewDict(doc, 1);
  } catch (...) {
    CosDocClose(doc);
    throw;
  }
  return doc;
}

void CosDocClose(CosDoc doc) {
  if (doc) CosGlobalsCloseDoc(doc);
}

void CosDocRefreshFromFile(CosDoc doc) {
  // A document without a stream, or one that was not opened through a section, has nothing to read
  // again.
  if (!doc->docStream || doc->newestSectionOffset == 0) return;
  XrefSectionRec* section = CosDocGetSection(doc, doc->newestSectionOffset);
  doc->newestSection = section;
  doc->newestSectionOffset = section->start;
  doc->streamXref = section->IsStream() ? 1 : 0;
  const ASUns32 size = TrailerSize(section->trailer);
  GrowIndirect(doc, size);
  doc->trailerSize = size;
  CryptPreservedData preserved(doc, 1);
  doc->encrypt = CosDocTrailerValue(doc, section->trailer, "Encrypt");
  doc->root = CosDocTrailerValue(doc, section->trailer, "Root");
  doc->info = CosDocTrailerValue(doc, section->trailer, "Info");
  CompleteChain(section);
}

// ---- Revisions -------------------------------------------------------------------------------

ASBool CosDocEnumRevisionsEx(CosDoc doc, CosDocEnumRevisionsExProc proc, void* clientData) {
  if (!doc || !doc->docStream || !proc) ASRaise(kASErrBadParm);
  XrefSectionRec* newest = CosDocNewestSection(doc);
  if (newest && !newest->tail) {
    XrefSectionRec* found = nullptr;
    // Run for its side effect: reading the tail at the end of the file links it to its section. It
    // must be this same section, or there is no end position to report.
    CosDropErrors([&] { found = CosDocFindNewestSection(doc); });
    if (found != newest || !newest->tail) ASRaise(CosSyntaxError(kCosSynErrNoStartXRef));
  }
  ASBool result = 1;
  CosDocForEachSection(doc, [&](XrefSectionRec* section) {
    // Returning true moves on to the next section; one without a tail, or whose tail lies before
    // it, marks no revision end.
    if (!section->tail || section->tail->startxrefPos < section->start) return true;
    if (!proc(doc, section->tail->endPos, clientData)) {
      result = 0;
      return false;
    }
    return true;
  });
  return result;
}

ASBool CosDocEnumRevisions(CosDoc doc, CosDocEnumRevisionsProc proc, void* clientData) {
  if (!doc || !doc->docStream || !proc) ASRaise(kASErrBadParm);
  // Refused up front, so the narrowing of each end position below loses nothing.
  if (CosDocStreamSize(doc) > 0x7FFFFFFF) ASRaise(kASErrFileGeneral);
  struct Forward {
    CosDocEnumRevisionsProc proc;
    void* clientData;
  } forward{proc, clientData};
  return CosDocEnumRevisionsEx(
      doc,
      [](CosDoc d, ASInt64 end, void* data) {
        auto* f = static_cast<Forward*>(data);
        return f->proc(d, static_cast<ASInt32>(end), f->clientData);
      },
      &forward);
}

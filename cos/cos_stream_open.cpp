// Opening stream data in the six modes: external data, decryption through the document's keys,
// the decoder chain, and the stored form of data kept before encoding.
#include <cstring>

#include "cos/cos_streams_private.h"

namespace {

// Turns a stream object into a readable stream. StreamBody::OpenData chooses between external data
// named by F and the body's own data, then decrypts, then decodes or, for data kept unencoded,
// encodes into a RAM file; each stage takes the stream the one before it produced. External data
// returns early and skips the decryption stage. While the body's own data is opened, the document
// holds the object being decrypted and an exemption flag, and both are put back afterwards.
ASAtom Key(const char* text) { return ASAtomFromString(text); }

// Sets the document's object being decrypted and its exemption flag for one open.
class DecryptionScope {
 public:
  DecryptionScope(CosDoc doc, ObjMaster* master, ASUns8 exempt)
      : doc_(doc), master_(doc->decrypting), flag_(doc->decryptFlags[0]) {
    doc->decrypting = master;
    doc->decryptFlags[0] = exempt;
  }
  // Runs on a raise as well, so an open nested inside another gives the outer one its object and
  // flag back.
  ~DecryptionScope() {
    doc_->decrypting = master_;
    doc_->decryptFlags[0] = flag_;
  }
  DecryptionScope(const DecryptionScope&) = delete;
  DecryptionScope& operator=(const DecryptionScope&) = delete;

 private:
  CosDoc doc_;
  ObjMaster* master_;
  ASUns8 flag_;
};

// A display string of a path, freed with the holder.
struct PathText {
  PathText(ASFileSys fs, ASPathName path) : text(ASFileSysDisplayStringFromPath(fs, path)) {}
  ~PathText() { ASFree(text); }
  PathText(const PathText&) = delete;
  PathText& operator=(const PathText&) = delete;
  char* text;
};

// Finds ".." only as a whole path component: "a/../b" and ".." match, "a..b" and "..x" do not.
bool HasParentStep(const char* path) {
  for (const char* p = path; *p; ++p) {
    if ((p == path || p[-1] == '/') && p[0] == '.' && p[1] == '.' && (p[2] == 0 || p[2] == '/'))
      return true;
  }
  return false;
}

// External data is read only from the document's folder or below it, on its file system.
bool ExternalPathAllowed(CosDoc doc, ASFileSys fs, ASPathName path) {
  ASFile docFile = doc->docFile;
  if (!docFile || !path || ASFileGetFileSys(docFile) != fs) return false;
  // Stays false when a path call raises inside CosDropErrors, so a failure counts as a refusal.
  bool allowed = false;
  CosDropErrors([&] {
    ASPathName docPath = ASFileCopyPathName(docFile);
    if (!docPath) return;
    ASPathName folder = ASFileSysGetParent(fs, docPath);
    ASFileSysReleasePathName(fs, docPath);
    if (!folder) return;
    PathText folderText(fs, folder);
    ASFileSysReleasePathName(fs, folder);
    PathText candidate(fs, path);
    if (!folderText.text || !candidate.text || HasParentStep(candidate.text)) return;
    // Trailing slashes are dropped so that the separator can be tested on the candidate itself.
    // With the folder "/docs/", n becomes 5: "/docs/a.bin" has a slash at index 5 and passes,
    // "/docsold/a.bin" does not. The index is within the string because the first n characters
    // have already matched.
    size_t n = std::strlen(folderText.text);
    while (n > 0 && folderText.text[n - 1] == '/') --n;
    allowed = std::strncmp(candidate.text, folderText.text, n) == 0 && candidate.text[n] == '/';
  });
  return allowed;
}

}  // namespace

ASIOStm StreamBody::OpenExternalData(ASUns16 mode) {
  CosGlobals& globals = CosGlobalsGet();
  ASFileSys fs = nullptr;
  ASPathName path = nullptr;
  // A client callback translates the F entry into a path; without a callback the path stays null
  // and the open ends as file not found.
  if (globals.externalFile) globals.externalFile(CosDictGet(dict, Key("F")), &fs, &path);
  if (!path) ASRaise(kASErrFileNotFound);
  struct PathHolder {
    ASFileSys fs;
    ASPathName path;
    ~PathHolder() { ASFileSysReleasePathName(fs, path); }
  } holder{fs, path};
  // A refused path raises the same error as a missing one.
  if (!ExternalPathAllowed(doc, fs, path)) ASRaise(kASErrFileNotFound);
  ASFile file = nullptr;
  const ASErrorCode code = ASFileSysOpenFile64(fs, path, kASFileModeRead, &file);
  if (code != 0 || !file) ASRaise(code != 0 ? code : kASErrFileNotFound);
  ASIOStm stream;
  try {
    stream = ASFileIStmNewOwning(file, 4096);
  } catch (...) {
    // The stream owns the file only once it exists, so a failed construction has to close the file
    // here.
    ASFileClose(file);
    throw;
  }
  if (mode == kCosOpenDecoded) return CosOpenFDecodedStm(doc, dict, stream);
  return stream;
}

// Tries the key sources in a fixed order: the object's own key, a crypt filter named by the
// stream, then the document's stream filter. A filter with a positive method is decrypted here
// with a derived key, and any other goes through the Crypt decoder. With no stream filter, or
// Identity, the data comes back unchanged.
ASIOStm StreamBody::Decrypt(const ASIOStm& stored, ASInt64 length) {
  AS_vector<ASUns8> key;
  CosDocGetObjKey(doc, &key);
  if (!key.empty()) return CosCryptDecryptStmNew(stored, length, key, 2);
  // A stream naming a crypt filter itself is decrypted by its decoder chain.
  if (CosStreamGetCryptFilterName(dict) != ASAtomNull) return stored;
  const ASAtom name = doc->cryptFilters->currentStmF;
  if (name == ASAtomNull || name == Key("Identity")) return stored;
  CosCryptFilterInfoRec rec{};
  if (!CosDocGetCryptFilterData(doc, name, &rec, 0)) ASRaise(CosError(kCosErrUnknownFilter));
  if (rec.method > 0) {
    CosCryptFilterKeyForRead(rec, doc, &key);
    return CosCryptDecryptStmNew(stored, length, key, rec.method);
  }
  // The security handler decrypts through the registered crypt filter.
  const ASUns16 changed = doc->cryptChanged;
  // Cleared only while the chain is opened; Restore puts the old value back on return and on a
  // raise.
  doc->cryptChanged = 0;
  struct Restore {
    CosDoc doc;
    ASUns16 changed;
    ~Restore() { doc->cryptChanged = changed; }
  } restore{doc, changed};
  return CosOpenFilterChain(doc, CosNewName(doc, 0, Key("Crypt")), CosNewName(doc, 0, name), 1,
                            stored, 0);
}

ASIOStm StreamBody::OpenData(const CosObjectRec& view, ASUns16 mode) {
  // The numeric order of the modes matters: those up to kCosOpenDecoded follow F, later ones read
  // the body's own data.
  if (mode <= kCosOpenDecoded && CosDictKnown(dict, Key("F"))) return OpenExternalData(mode);
  ASIOStm r = data.Open(mode == kCosOpenDecoded);
  // Length and Type are read before the decryption scope begins, so any loading this causes runs
  // under the document's previous settings.
  const ASInt64 length = CosInteger64Value(CosDictGet(dict, Key("Length")));
  const CosObj type = CosDictGet(dict, Key("Type"));
  const ASBool xref = CosObjGetType(type) == CosName && CosNameValue(type) == Key("XRef");
  // Opening a shared source wraps it in a new reader, so the source itself is passed for the
  // comparison; `r` is passed only for data read from a file.
  const ASUns8 exempt =
      CosDocSourceIsForeign(doc, xref, view.master->id, data.source ? data.source : r) ? 1 : 0;
  DecryptionScope scope(doc, view.master, exempt);
  const bool decrypts = mode != kCosOpenRaw && mode != kCosOpenRawNoExternal;
  // Decryption comes before decoding because encryption was applied to the already encoded bytes.
  if (decrypts && !exempt && doc->currentKey.method != 0) r = Decrypt(r, length);
  if (CosDictKnown(dict, Key("Filter"))) {
    if (mode == kCosOpenDecoded || mode == kCosOpenDecodedNoExternal) {
      // Data kept for encoding on read is still plain, so the decoded modes return it as it is.
      // The other modes need the form that Filter describes, and it is produced below.
      if (!encodeOnRead) r = CosOpenDecodedStm(dict, CosNewNull(), 1, r, 0);
    } else if (encodeOnRead) {
      r = CosEncodeToRamFile(r, dict, encodeParams);
    }
  }
  return r;
}

ASIOStm CosEncodeToRamFile(const ASIOStm& source, CosObj dict, CosObj encodeParams) {
  ASFileSys ram = ASGetRamFileSys();
  ASPathName path = ASFileSysGetTempPathName(ram, nullptr);
  ASFile file = nullptr;
  const ASErrorCode code =
      ASFileSysOpenFile64(ram, path, kASFileModeRead | kASFileModeWrite | kASFileModeCreate, &file);
  // The path is released before the result is checked, so success and failure both free it.
  ASFileSysReleasePathName(ram, path);
  if (code != 0 || !file) ASRaise(code != 0 ? code : CosError(kCosErrTempFileOpen));
  ASIOStm in;
  try {
    {
      ASIOStm out = ASFileOStmNew(file, 4096);
      ASIOStm chain = CosOpenDecodedStm(dict, encodeParams, 0, out, 0);
      ASIOStmCopy(INT64_MAX, source, chain);
      chain->Flush();
      // The order matters: releasing the chain ends the encoding and can still push bytes into
      // `out`, so `out` is flushed and its status checked only afterwards.
      chain = ASIOStm();
      out->Flush();
      if (out->status & kASIOStmFailed) ASRaise(CosError(kCosErrTempFileFull));
    }
    in = ASFileIStmNewOwning(file, 1024);
  } catch (...) {
    // While `in` is empty nothing else owns the file, so it is closed and removed here.
    if (!in) ASFileCloseRemove(file);
    throw;
  }
  return in;
}

// ---- Opening and reading ---------------------------------------------------------------------

ASIOStm CosStreamOpenIOStm(CosObj stream, ASUns16 mode) {
  CosObjectRec view(&stream, CosStream, true);
  if (!view.master || view.Kind() != CosStream) CosRaiseKindMismatch(CosStream);
  auto* body = static_cast<StreamBody*>(view.master->GetBody());
  if (!body) ASRaise(CosError(kCosErrMemoryManager));
  return body->OpenData(view, mode);
}

ASStm CosStreamOpenStm(CosObj stream, ASUns16 mode) {
  return ASStmFromASIOStm(CosStreamOpenIOStm(stream, mode));
}

// Each call opens the stream anew and reads from the start of the decoded data, so a second call
// does not continue the first. The result is the count that was read.
ASInt32 CosStreamReadIntoBuffer(CosObj stream, void* buffer, ASInt32 count) {
  ASIOStm in = CosStreamOpenIOStm(stream, kCosOpenDecoded);
  return in->Read(buffer, count)->lastCount;
}

// An empty array reads as empty data, and a single stream is opened directly because there is
// nothing to join.
ASIOStm CosOpenContentsStream(CosObj contents) {
  if (CosObjGetType(contents) == CosStream) return CosStreamOpenIOStm(contents, kCosOpenDecoded);
  const ASInt32 n = CosArrayLength(contents);
  if (n == 0) return CosEmptyStream();
  if (n == 1) return CosStreamOpenIOStm(CosArrayGet(contents, 0), kCosOpenDecoded);
  return ASIOStm(new MultiSourceRdStmRec(contents));
}

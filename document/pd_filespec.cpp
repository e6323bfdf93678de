// File specifications: validity, their document, making one from a path, and the file system,
// device-independent path and full path each resolves to through the registered handlers.
#include "document/pd_filespec.h"

#include <cstring>

#include "document/pd_perm.h"
#include "support/core/as_memory.h"

namespace {

// Creates file specifications from paths and turns them back into a file system, a
// device-independent path and a full path. Each direction first looks up a registered handler, by
// the document's file system and a file system name, and falls back to a generic form when the
// handler has no matching proc. A dictionary without an FS name belongs to the document's own file
// system, and both the writing and the reading side depend on that rule. Functions that start from
// a specification get their document through PDFileSpecGetDoc, which raises on an object that is
// neither a string nor a dictionary.
ASAtom Atom(const char* name) { return ASAtomFromString(name); }

// Views the registered handler as the full record. It may be shorter than that, so callers compare
// its size with the offset of a field before they read the field.
const PDFileSpecHandlerProcsRec* Procs(const PDFileSpecHandlerEntry* entry) {
  return reinterpret_cast<const PDFileSpecHandlerProcsRec*>(entry->handler);
}

// A document without a file of its own lives on the default file system.
ASFileSys DocFileSys(PDDoc doc) {
  ASFile file = doc ? PDDocGetFile(doc) : nullptr;
  ASFileSys fs = file ? ASFileGetFileSys(file) : nullptr;
  return fs ? fs : ASGetDefaultFileSys();
}

// The name registered for the document's file system comes first; a handler registered for the
// other file system itself is the fallback, skipped when there is none.
const PDFileSpecHandlerEntry* FindHandler(ASFileSys docFs, ASAtom name, ASFileSys otherFs) {
  const PDFileSpecHandlerEntry* entry = PDFileSpecHandlerFind(docFs, name);
  if (!entry && otherFs) entry = PDFileSpecHandlerFindForFileSys(otherFs);
  return entry;
}

// The FS name of a dictionary specification, or 0.
ASAtom FsAtom(CosObj spec) {
  if (CosObjGetType(spec) != CosDict) return 0;
  CosObj fs = CosDictGet(spec, Atom("FS"));
  return CosObjGetType(fs) == CosName ? CosNameValue(fs) : 0;
}

}  // namespace

CosObj PDObjFromCosObj(CosObj obj) { return obj; }
ASBool PDObjIsDict(CosObj obj) { return CosObjGetType(obj) == CosDict; }
CosObj PDObjNull() { return CosNewNull(); }

// The 1 asks for an indirect object, which other objects can refer to.
CosObj PDDocNewIndirectDict(PDDoc doc) {
  CosDoc cosDoc = PDDocGetCosDoc(doc);
  return cosDoc ? CosNewDict(cosDoc, 1) : CosNewNull();
}

ASBool PDFileSpecIsValid(CosObj obj) {
  const CosType type = CosObjGetType(obj);
  return type == CosString || type == CosDict;
}

// Hands back the same object; the gain is the check, which raises instead of letting a wrong kind
// of object through.
PDFileSpec PDFileSpecFromCosObj(CosObj obj) {
  if (!PDFileSpecIsValid(obj)) ASRaise(kPDErrBadFileSpec);
  return obj;
}

// The first call is there for its raise, and its result is dropped. The document is the client
// data of the object-level document that holds the specification.
PDDoc PDFileSpecGetDoc(PDFileSpec spec) {
  PDFileSpecFromCosObj(spec);
  return static_cast<PDDoc>(CosDocGetClientData(CosObjGetDoc(spec)));
}

CosObj PDFileSpecNewFromASPath(ASFileSys fileSys, PDDoc doc, ASPathName path,
                               ASPathName relativeTo) {
  ASFileSys pathFs = fileSys ? fileSys : ASGetDefaultFileSys();
  ASFileSys docFs = DocFileSys(doc);
  const PDFileSpecHandlerEntry* entry = FindHandler(docFs, ASFileSysGetName(pathFs), pathFs);
  // The size test keeps the read inside a shorter record. A handler with this proc decides the
  // outcome alone: its result is returned even if it is a null object.
  if (entry && entry->handler->size > kPDFileSpecNewSpecEnd && Procs(entry)->newSpec)
    return Procs(entry)->newSpec(entry->clientData, doc, path, relativeTo);

  char* diPath = ASFileSysDIPathFromPath(pathFs, path, relativeTo);
  if (!diPath) return CosNewNull();
  CosObj dict;
  // The path text is a plain heap block, so it has to be freed by hand when creating an object
  // raises.
  try {
    CosDoc cosDoc = PDDocGetCosDoc(doc);
    const auto length = static_cast<ASInt32>(std::strlen(diPath));
    dict = CosNewDict(cosDoc, 1);
    CosDictPut(dict, Atom("Type"), CosNewName(cosDoc, 0, Atom("Filespec")));
    // On the document's own file system no FS entry is written, and PDFileSpecGetFileSys reads
    // that absence back as the document's file system. Otherwise the name must be stored, or the
    // path would later be taken for one on the wrong file system.
    if (pathFs == docFs) {
      CosDictPut(dict, Atom("F"), CosNewString(cosDoc, 0, diPath, length));
    } else {
      CosDictPut(dict, Atom("F"), CosNewString(cosDoc, 1, diPath, length));
      CosDictPut(dict, Atom("FS"), CosNewName(cosDoc, 0, ASFileSysGetName(pathFs)));
    }
  } catch (...) {
    ASFree(diPath);
    throw;
  }
  ASFree(diPath);
  return dict;
}

CosObj PDFileSpecNewFromASPathChecked(ASFileSys fileSys, PDDoc doc, ASPathName path,
                                      ASPathName relativeTo) {
  // Raises before anything is created, so a refused call leaves no stray object in the document.
  PDDocCheckPermOrRaise(doc, 1, 4);
  return PDFileSpecNewFromASPath(fileSys, doc, path, relativeTo);
}

ASFileSys PDFileSpecGetFileSys(PDFileSpec spec) {
  ASFileSys docFs = DocFileSys(PDFileSpecGetDoc(spec));
  const ASAtom fsName = FsAtom(spec);
  if (!fsName) return docFs;
  // The URL file system is not part of this library.
  if (fsName == Atom("URL") && docFs == ASGetDefaultFileSys()) return nullptr;
  const PDFileSpecHandlerEntry* entry = PDFileSpecHandlerFind(docFs, fsName);
  if (!entry) return nullptr;
  // A record long enough to hold the field decides, even with a null there; shorter ones use the
  // file system kept in the registry entry.
  if (entry->handler->size > kPDFileSpecFileSysEnd) return Procs(entry)->fileSys;
  return entry->fileSys;
}

// Answers the FS name even when nobody has registered a handler for it, a case where
// PDFileSpecGetFileSys returns null.
ASAtom PDFileSpecGetFileSysName(PDFileSpec spec) {
  ASFileSys docFs = DocFileSys(PDFileSpecGetDoc(spec));
  const ASAtom fsName = FsAtom(spec);
  return fsName ? fsName : ASFileSysGetName(docFs);
}

ASInt32 PDFileSpecGetDIPath(PDFileSpec spec, char* buffer, ASInt32 size) {
  const ASAtom n = PDFileSpecGetFileSysName(spec);
  ASFileSys fs = PDFileSpecGetFileSys(spec);
  const ASAtom m = ASFileSysGetName(fs ? fs : ASGetDefaultFileSys());
  CosObj entry = spec;
  if (CosObjGetType(spec) == CosDict) {
    CosObj value;
    // The names agree when the dictionary states an FS, and then F holds the path. Without FS, an
    // entry keyed by the file system's own name is preferred, and F is the last choice.
    if (FsAtom(spec) == n)
      entry = CosDictGet(spec, Atom("F"));
    else if (CosDictFind(spec, n, &value) || CosDictFind(spec, m, &value))
      entry = value;
    else
      entry = CosDictGet(spec, Atom("F"));
  }
  ASInt32 length = 0;
  const char* bytes = nullptr;
  // An entry that is not a string leaves the length at 0 and so reads as an empty path.
  if (CosObjGetType(entry) == CosString) bytes = CosStringValue(entry, &length);
  if (buffer && size >= 1) {
    // A 10-byte path and a size of 5 copy 4 bytes, put the NUL at index 4 and still return 10, so
    // the caller can see that the text was cut. With nothing to copy, memcpy is skipped because
    // bytes may be null.
    const ASInt32 n2 = length < size - 1 ? length : size - 1;
    if (n2 > 0) std::memcpy(buffer, bytes, static_cast<size_t>(n2));
    buffer[n2] = 0;
  }
  return length;
}

ASPathName PDFileSpecAcquireASPath(PDFileSpec spec, ASPathName relativeTo) {
  ASFileSys docFs = DocFileSys(PDFileSpecGetDoc(spec));
  const PDFileSpecHandlerEntry* entry =
      FindHandler(docFs, PDFileSpecGetFileSysName(spec), PDFileSpecGetFileSys(spec));
  // Unlike the creation proc, a handler that returns null here does not end the matter; the
  // generic conversion below gets its turn.
  if (entry && entry->handler->size > kPDFileSpecAcquireEnd && Procs(entry)->acquirePath) {
    ASPathName path = Procs(entry)->acquirePath(entry->clientData, spec, relativeTo);
    if (path) return path;
  }
  // Called once without a buffer to measure and once more to fill; the extra byte is for the NUL.
  const ASInt32 length = PDFileSpecGetDIPath(spec, nullptr, 0);
  auto* text = static_cast<char*>(ASMallocOrRaise(static_cast<ASSize>(length) + 1));
  ASPathName path = nullptr;
  try {
    PDFileSpecGetDIPath(spec, text, length + 1);
    // The text is converted by the document's file system, which is therefore the one that must
    // release this path.
    path = ASFileSysPathFromDIPath(docFs, text, relativeTo);
  } catch (...) {
    ASFree(text);
    throw;
  }
  ASFree(text);
  return path;
}

ASPathName PDFileSpecAcquirePath(PDFileSpec spec, ASPathName relativeTo) {
  return PDFileSpecAcquireASPath(spec, relativeTo);
}

void PDFileSpecAcquireFileSysPath(CosObj spec, ASFileSys* fileSys, ASPathName* path) {
  PDDoc doc = PDFileSpecGetDoc(spec);
  ASFileSys fs = PDFileSpecGetFileSys(spec);
  ASFile file = doc ? PDDocGetFile(doc) : nullptr;
  // No default is put in here, unlike in DocFileSys: a document without a file has no path that
  // another could be relative to.
  ASFileSys docFs = file ? ASFileGetFileSys(file) : nullptr;
  ASPathName docPath = file && docFs == fs ? ASFileCopyPathName(file) : nullptr;
  ASPathName result = nullptr;
  // The error is held back so that the document's path is released on failure too, and then raised
  // again. The outputs are written after that point, so a failed call leaves them untouched.
  const ASErrorCode code = ASCatchToCode([&] { result = PDFileSpecAcquireASPath(spec, docPath); });
  if (docPath) ASFileSysReleasePathName(docFs, docPath);
  if (code) ASRaise(code);
  if (fileSys) *fileSys = fs;
  if (path)
    *path = result;
  else if (result)
    ASFileSysReleasePathName(fs, result);
}

CosObj PDFileSpecNewFromPath(PDDoc doc, ASFileSys fileSys, ASPathName path) {
  return PDFileSpecNewFromASPath(fileSys, doc, path, nullptr);
}

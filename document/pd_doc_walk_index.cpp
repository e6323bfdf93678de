// The catalog's search-index entry: finding, reading and replacing the PDX index.
#include <cctype>

#include "cos/cos_copy.h"
#include "document/pd_doc_walk.h"
#include "document/pd_filespec.h"
#include "document/pd_outline_private.h"

using pd_outline::Atom;

namespace {

// Finds, reads and replaces the entry named PDX under the catalog's Search dictionary. Indexes
// there may be a lone dictionary or an array, and both shapes are handled. Lookups go through
// PDDocGetPDXIndex, which catches raised errors and then yields the null object, while
// PDDocSetSearchIndexPath lets its own errors reach the caller. The setter resolves the path and
// builds the new entry before it changes the catalog, so a path that cannot be resolved leaves the
// old index in place.
bool IsPDX(CosObj dict) {
  if (CosObjGetType(dict) != CosDict) return false;
  CosObj name = CosDictGet(dict, Atom("Name"));
  return CosObjGetType(name) == CosName && CosNameValue(name) == Atom("PDX");
}

CosObj SearchDict(PDDoc doc) {
  CosObj search = CosDictGet(CosDocGetRoot(PDDocGetCosDoc(doc)), Atom("Search"));
  return CosObjGetType(search) == CosDict ? search : CosNewNull();
}

// The error system 0, code 3 form callers test for.
constexpr ASErrorCode kBarePathError = 3;

}  // namespace

CosObj PDDocGetPDXIndex(PDDoc doc) {
  CosObj found = CosNewNull();
  ASCatchToCode([&] {
    CosObj search = SearchDict(doc);
    if (CosObjIsNull(search)) return;
    CosObj indexes = CosDictGet(search, Atom("Indexes"));
    if (CosObjGetType(indexes) == CosArray) {
      for (ASInt32 i = 0; i < CosArrayLength(indexes); ++i)
        if (IsPDX(CosArrayGet(indexes, i))) {
          found = CosArrayGet(indexes, i);
          return;
        }
    } else if (IsPDX(indexes)) {
      found = indexes;
    }
  });
  return found;
}

ASInt32 PDDocGetSearchIndexPath(PDDoc doc, char* buffer, ASInt32 size) {
  // Stays 0 when there is no index, when its file specification is invalid, or when a call raises
  // before the assignment.
  ASInt32 length = 0;
  ASCatchToCode([&] {
    CosObj index = PDDocGetPDXIndex(doc);
    if (CosObjIsNull(index)) return;
    CosObj spec = CosDictGet(index, Atom("Index"));
    if (!PDFileSpecIsValid(spec)) return;
    length = PDFileSpecGetDIPath(spec, buffer, size);
  });
  return length;
}

// Leading white space is skipped first, so a blank string counts as empty and removes the index.
void PDDocSetSearchIndexPath(PDDoc doc, const char* path) {
  while (path && *path && std::isspace(static_cast<unsigned char>(*path))) ++path;
  CosDoc cos = PDDocGetCosDoc(doc);
  CosObj old = PDDocGetPDXIndex(doc);
  if (!path || !*path) {
    if (CosObjIsNull(old)) return;
    CosObj search = SearchDict(doc);
    CosObj indexes = CosDictGet(search, Atom("Indexes"));
    // An entry was found, so Search and Indexes exist. An array loses that entry but stays in
    // place, even if empty; a lone dictionary goes together with the Indexes key.
    if (CosObjGetType(indexes) == CosArray)
      CosArrayRemove(indexes, old);
    else
      CosDictRemove(search, Atom("Indexes"));
    return;
  }
  pd_outline::PathHolder docPath;
  docPath.FromFile(PDDocGetFile(doc));
  const bool relative = path[0] != '/';
  pd_outline::PathHolder indexPath;
  indexPath.fs = docPath.fs;
  indexPath.path = ASFileSysPathFromDIPath(docPath.fs, path, relative ? docPath.path : nullptr);
  if (!indexPath.path) ASRaise(kBarePathError);
  CosObj spec = PDFileSpecNewFromASPathChecked(docPath.fs, doc, indexPath.path, docPath.path);
  if (CosObjIsNull(spec)) ASRaise(kBarePathError);
  CosObj entry = CosNewDict(cos, 1);
  CosDictPut(entry, Atom("Name"), CosNewName(cos, 0, Atom("PDX")));
  CosDictPut(entry, Atom("Index"), spec);

  CosObj catalog = CosDocGetRoot(cos);
  CosObj search = SearchDict(doc);
  if (CosObjIsNull(search)) {
    search = CosNewDict(cos, 1);
    CosDictPut(catalog, Atom("Search"), search);
  }
  CosObj indexes = CosDictGet(search, Atom("Indexes"));
  // A lone dictionary gives way to an array with the new entry first. A former PDX dictionary is
  // dropped, any other is kept at position 1.
  if (CosObjGetType(indexes) == CosDict) {
    CosObj array = CosNewArray(cos, 0, 2);
    CosArrayInsert(array, 0, entry);
    // A direct dictionary has one container: the array gets a copy of it.
    if (!IsPDX(indexes))
      CosArrayInsert(array, 1,
                     CosObjIsIndirect(indexes) ? indexes : CosObjCopy(indexes, cos, false));
    CosDictPut(search, Atom("Indexes"), array);
    return;
  }
  if (CosObjGetType(indexes) != CosArray) {
    indexes = CosNewArray(cos, 0, 1);
    CosDictPut(search, Atom("Indexes"), indexes);
  }
  // The front position matters because the lookup returns the first PDX match: [X, old, Y] becomes
  // [new, X, Y].
  if (!CosObjIsNull(old)) CosArrayRemove(indexes, old);
  CosArrayInsert(indexes, 0, entry);
}

// Helpers the outline, action and walker sources share: the visited set that ends walks over
// damaged, looping files, the document behind an object, and the caught-error rule.
#pragma once

#include <unordered_set>

#include "cos/cos.h"
#include "document/pd_doc.h"
#include "frame/core/core_globals.h"

namespace pd_outline {

inline ASAtom Atom(const char* name) { return ASAtomFromString(name); }

// Composite objects met by one walk; scalars are never "met".
class VisitedSet {
 public:
  // False when the object was met before.
  bool Insert(CosObj obj) {
    return seen_.insert(Key(obj)).second;
  }
  bool Contains(CosObj obj) const { return seen_.count(Key(obj)) != 0; }

 private:
  static ASUns64 Key(CosObj obj) {
    return (static_cast<ASUns64>(obj.generation) << 32) | obj.value;
  }
  std::unordered_set<ASUns64> seen_;
};

inline PDDoc DocOf(CosObj obj) { return PDDocFromCosDoc(CosObjGetDoc(obj)); }

// Keeps the document's modified state across a change that must not mark it.
class KeepModified {
 public:
  explicit KeepModified(CosDoc doc) : doc_(doc), dirty_(doc && CosDocIsDirty(doc)) {}
  ~KeepModified() {
    if (doc_) CosDocSetDirty(doc_, dirty_);
  }
  KeepModified(const KeepModified&) = delete;
  KeepModified& operator=(const KeepModified&) = delete;

 private:
  CosDoc doc_;
  bool dirty_;
};

// A path released through its file system at scope end.
struct PathHolder {
  PathHolder() = default;
  PathHolder(const PathHolder&) = delete;
  PathHolder& operator=(const PathHolder&) = delete;
  ~PathHolder() {
    if (path) ASFileSysReleasePathName(fs, path);
  }
  // The file's file system and a copy of its path; nothing for a null file.
  void FromFile(ASFile file) {
    if (!file) return;
    fs = ASFileGetFileSys(file);
    path = ASFileCopyPathName(file);
  }
  ASFileSys fs = nullptr;
  ASPathName path = nullptr;
};

// Runs body; a raise becomes `code` unless the thread asks for caught errors as they are.
template <class Body>
decltype(auto) CatchAs(ASErrorCode code, Body&& body) {
  try {
    ASExceptionScope scope;
    return body();
  } catch (...) {
    if (CoreGetRaiseCaughtErrors()) throw;
    ASRaise(code);
  }
}

}  // namespace pd_outline

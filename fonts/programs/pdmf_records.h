// Records of the fonts, font descriptors and encoding dictionaries the font consolidation of a
// document has seen, the lists that group them by base name, and the rules that decide whether a
// later record can be merged into an earlier one.
#pragma once

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "cos/cos.h"
#include "fonts/programs/pdmf_program_digest.h"
#include "support/core/as_atoms.h"
#include "support/core/as_memory.h"

// The atom of a key or name the merge reads.
inline ASAtom PDMFAtom(const char* text) { return ASAtomFromString(text); }

// The subset split of a BaseFont or FontName text: "ABCDEF+Name" gives the tag and the base
// name; anything else is a base name without tag. A string counts with its first 128 bytes.
struct PDMFSubsetName {
  std::string baseName;
  std::string tag;
};
PDMFSubsetName PDMFSplitSubsetName(const char* text, size_t length);
// The same for a name or string object; false for other kinds.
bool PDMFSplitSubsetName(CosObj value, PDMFSubsetName* out);
// The normalised text of an encoding's Differences array; false when it has none, none with an
// element, or an element that is neither a name nor an integer.
bool PDMFDifferencesText(CosObj encoding, std::string* out);

// Holds a handle, never the object.
class PDMFBase : public LarkStdBase {
 public:
  PDMFBase() = default;
  explicit PDMFBase(CosObj object) : object(object), hash(CosObjHash(object)) {}

  // Stores D's entry under key into R, copied into R's document when the documents differ or
  // the value is direct.
  static void CopyKeyFrom(const PDMFBase& r, const PDMFBase& d, ASAtom key);

  CosObj object = CosObj{};
  ASUns32 hash = 0;
  bool valid = false;
};

class PDMFFont : public PDMFBase {
 public:
  PDMFFont() = default;
  explicit PDMFFont(CosObj fontDict);

  // Font rule for descendant fonts: merges D into R (widths, descriptor, ToUnicode); false leaves
  // R unchanged.
  static bool MergeWith(const PDMFFont& r, const PDMFFont& d);
  static bool WidthsAgree(const PDMFFont& r, const PDMFFont& d);
  static void MergeWidths(const PDMFFont& r, const PDMFFont& d);

  std::string baseName;
  std::string subsetTag;
  CosObj encoding = CosObj{};
  ASAtom subtype = ASAtomNull;
};

class PDMFDesc : public PDMFBase {
 public:
  PDMFDesc() = default;
  // owner: the font the descriptor was read for, or the null object.
  PDMFDesc(CosObj descriptor, CosObj owner);

  // Descriptor rule: merges D's program and CharSet into R's.
  static bool MergeWith(const PDMFDesc& r, const PDMFDesc& d);
  static bool MergeFontFile(const PDMFDesc& r, const PDMFDesc& d);
  static void MergeCharSet(const PDMFDesc& r, const PDMFDesc& d);

  bool HasProgram() const { return programKey != ASAtomNull; }
  // The digest of the TrueType program, read on first use and kept with the record (copies
  // share it) until a merge rewrites the program.
  const PDMFProgramDigest& TrueTypeDigest() const;
  void ForgetDigest() const { digest_.reset(); }

  std::string baseName;
  std::string subsetTag;
  ASAtom programKey = ASAtomNull;
  ASAtom ownerSubtype = ASAtomNull;
  // Whether the owner font reads the program's built-in encoding (true when not known).
  bool ownerUsesBuiltInEncoding = true;

 private:
  mutable std::shared_ptr<const PDMFProgramDigest> digest_;
};

// Whether a simple font dictionary reads its program's built-in encoding: it has no Encoding, or
// one without a standard base encoding (Differences then apply over the built-in one).
bool PDMFFontUsesBuiltInEncoding(CosObj font);

class PDMFEncoding : public PDMFBase {
 public:
  PDMFEncoding() = default;
  explicit PDMFEncoding(CosObj encoding);

  // Equal base encodings and equal normalised differences.
  bool SameAs(const PDMFEncoding& other) const {
    return baseEncoding == other.baseEncoding && differences == other.differences;
  }

  ASAtom baseEncoding = ASAtomNull;
  std::string differences;
};

// Structural equality of two objects: a's dictionary entries must be in b (not the other way
// round). A pair met again while it is being compared, or nesting deeper than a fixed bound,
// counts as not equal, so reference cycles end.
bool CosObjDeepEqual(CosObj a, CosObj b);

// Records of one base name, in ascending order of their handles' hashes; among equal hashes the
// later addition comes first.
template <class T>
class PDMFSubsetList : public LarkStdBase {
 public:
  using Items = std::vector<T>;
  using Position = typename Items::iterator;

  explicit PDMFSubsetList(std::string name) : name_(std::move(name)) {}

  // The record with the same handle, or End().
  Position Find(const T& record) {
    if (latest_ < items_.size() && CosObjEqual(current_.object, record.object))
      return items_.begin() + static_cast<std::ptrdiff_t>(latest_);
    auto [lo, hi] = std::equal_range(items_.begin(), items_.end(), record, ByHash);
    for (auto it = lo; it != hi; ++it)
      if (CosObjEqual(it->object, record.object)) return it;
    return items_.end();
  }
  void Add(const T& record) {
    auto at = std::lower_bound(items_.begin(), items_.end(), record, ByHash);
    at = items_.insert(at, record);
    latest_ = static_cast<size_t>(at - items_.begin());
    current_ = record;
  }
  // Leaves the latest record as it was, as the shortcut of Find compares handles first.
  void Remove(Position at) {
    const auto index = static_cast<size_t>(at - items_.begin());
    items_.erase(at);
    if (index < latest_) {
      --latest_;
    } else if (index == latest_) {
      latest_ = items_.size();
      current_ = T();
    }
  }
  // The first record, in list order, that accepts(record) takes.
  template <class Rule>
  T* FindMergeable(const T& record, Rule accepts) {
    for (T& item : items_)
      if (accepts(item, record)) return &item;
    return nullptr;
  }

  Position End() { return items_.end(); }
  const Items& items() const { return items_; }
  const std::string& name() const { return name_; }

 private:
  static bool ByHash(const T& a, const T& b) { return a.hash < b.hash; }

  std::string name_;
  Items items_;
  T current_;
  size_t latest_ = 0;
};

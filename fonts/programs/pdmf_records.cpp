// The records of fonts, font descriptors and encoding dictionaries, and the text forms they are
// grouped and compared by.
#include "fonts/programs/pdmf_records.h"

#include <cstring>

#include "cos/cos_copy.h"
#include "support/core/as_errors.h"

namespace {

// Turns Cos dictionaries into small records that keep the handle, its hash and the values by which
// fonts are grouped and compared. The record constructors return at the first entry that does not
// fit, so valid becomes true only when one runs to its end. BaseFont and FontName pass through one
// subset split, which gives fonts and descriptors comparable base names. Differences arrays are
// reduced to a text without redundant codes, so that two arrays written differently can still
// compare equal.
constexpr size_t kMaxStringName = 128;



}  // namespace

PDMFSubsetName PDMFSplitSubsetName(const char* text, size_t length) {
  PDMFSubsetName out;
  // A tag needs a base name after it.
  bool tagged = length > 7 && text[6] == '+';
  // The first character outside A to Z clears the flag and ends the loop: "Abcdef+Name" fails at
  // 'b' and stays whole as a base name.
  for (size_t i = 0; tagged && i < 6; ++i) tagged = text[i] >= 'A' && text[i] <= 'Z';
  if (tagged) {
    out.tag.assign(text, 6);
    out.baseName.assign(text + 7, length - 7);
  } else {
    out.baseName.assign(text, length);
  }
  return out;
}

bool PDMFSplitSubsetName(CosObj value, PDMFSubsetName* out) {
  const CosType t = CosObjGetType(value);
  if (t == CosName) {
    const std::string text = CosNameValueAsString(value);
    *out = PDMFSplitSubsetName(text.data(), text.size());
    return true;
  }
  if (t == CosString) {
    ASInt32 length = 0;
    const char* bytes = CosStringValue(value, &length);
    // A negative length becomes zero before the cast, which would otherwise turn it into a huge
    // size.
    const size_t n = std::min(static_cast<size_t>(std::max(length, 0)), kMaxStringName);
    *out = PDMFSplitSubsetName(bytes, n);
    return true;
  }
  return false;
}

bool PDMFDifferencesText(CosObj encoding, std::string* out) {
  CosObj differences = CosDictGet(encoding, PDMFAtom("Differences"));
  if (CosObjGetType(differences) != CosArray) return false;
  const ASInt32 n = CosArrayLength(differences);
  if (static_cast<ASInt16>(n) < 1) return false;
  std::string text;
  text.reserve(static_cast<size_t>(n) * 12);
  // The character code the next name would get; an integer equal to it adds nothing to the text.
  // [32 /space 33 /exclam] and [32 /space /exclam] both give " 32 space exclam", and a leading 0
  // is dropped as well.
  ASInt64 code = 0;
  for (ASInt32 i = 0; i < n; ++i) {
    CosObj element = CosArrayGet(differences, i);
    const CosType t = CosObjGetType(element);
    if (t == CosName) {
      text += ' ';
      text += CosNameValueAsString(element);
      ++code;
    } else if (t == CosInteger) {
      const ASInt64 value = CosInteger64Value(element);
      if (value == code) continue;
      text += ' ';
      text += std::to_string(value);
      code = value;
    } else {
      return false;
    }
  }
  *out = std::move(text);
  return true;
}

PDMFFont::PDMFFont(CosObj fontDict) : PDMFBase(fontDict) {
  if (!CosObjIsIndirect(fontDict) || CosObjGetType(fontDict) != CosDict) return;
  CosObj type = CosDictGet(fontDict, PDMFAtom("Type"));
  if (CosObjIsNull(type) || CosNameValue(type) != PDMFAtom("Font")) return;
  CosObj sub = CosDictGet(fontDict, PDMFAtom("Subtype"));
  if (CosObjGetType(sub) != CosName) return;
  subtype = CosNameValue(sub);
  encoding = CosDictGet(fontDict, PDMFAtom("Encoding"));
  // A Type3 record stays invalid although its subtype and encoding are already filled in, so
  // MergeWith refuses it.
  if (subtype == PDMFAtom("Type3")) return;
  PDMFSubsetName split;
  if (!PDMFSplitSubsetName(CosDictGet(fontDict, PDMFAtom("BaseFont")), &split)) return;
  baseName = std::move(split.baseName);
  subsetTag = std::move(split.tag);
  valid = true;
}

PDMFDesc::PDMFDesc(CosObj descriptor, CosObj owner) : PDMFBase(descriptor) {
  if (!CosObjIsIndirect(descriptor) || CosObjGetType(descriptor) != CosDict) return;
  CosObj type = CosDictGet(descriptor, PDMFAtom("Type"));
  CosObj name = CosDictGet(descriptor, PDMFAtom("FontName"));
  if (CosObjIsNull(type) || CosObjIsNull(name)) return;
  if (CosNameValue(type) != PDMFAtom("FontDescriptor")) return;
  PDMFSubsetName split;
  if (!PDMFSplitSubsetName(name, &split)) return;
  baseName = std::move(split.baseName);
  subsetTag = std::move(split.tag);
  if (!CosObjIsNull(owner)) {
    CosObj sub = CosDictGet(owner, PDMFAtom("Subtype"));
    if (CosObjGetType(sub) != CosName) return;
    ownerSubtype = CosNameValue(sub);
    ownerUsesBuiltInEncoding = PDMFFontUsesBuiltInEncoding(owner);
  }
  // The first key present wins: a descriptor with both FontFile3 and FontFile2 is recorded under
  // FontFile3.
  for (const char* key : {"FontFile3", "FontFile", "FontFile2"}) {
    if (CosDictKnown(descriptor, PDMFAtom(key))) {
      programKey = PDMFAtom(key);
      break;
    }
  }
  valid = true;
}

// A record copied before the first call has no digest to share yet and reads its own. The returned
// reference lives as long as some record still holds the digest, so it must not be kept across
// ForgetDigest.
const PDMFProgramDigest& PDMFDesc::TrueTypeDigest() const {
  if (!digest_) digest_ = PDMFProgramDigest::OfTrueType(CosDictGet(object, programKey));
  return *digest_;
}

bool PDMFFontUsesBuiltInEncoding(CosObj font) {
  CosObj encoding = CosDictGet(font, PDMFAtom("Encoding"));
  // A dictionary is judged by its BaseEncoding alone; without one the type test below fails and
  // the answer is true.
  if (CosObjGetType(encoding) == CosDict) encoding = CosDictGet(encoding, PDMFAtom("BaseEncoding"));
  if (CosObjGetType(encoding) != CosName) return true;
  const ASAtom name = CosNameValue(encoding);
  for (const char* standard :
       {"WinAnsiEncoding", "MacRomanEncoding", "StandardEncoding", "MacExpertEncoding"})
    if (name == PDMFAtom(standard)) return false;
  return true;
}

PDMFEncoding::PDMFEncoding(CosObj encoding) : PDMFBase(encoding) {
  std::string text;
  bool made = false;
  if (CosObjIsIndirect(encoding) && CosObjGetType(encoding) == CosDict)
    ASCatchToCode([&] { made = PDMFDifferencesText(encoding, &text); });
  if (!made) {
    // The hash is recomputed so that it still belongs to the handle, which is now the null object.
    object = CosObj{};
    hash = CosObjHash(object);
    return;
  }
  differences = std::move(text);
  CosObj base = CosDictGet(encoding, PDMFAtom("BaseEncoding"));
  if (!CosObjIsNull(base)) baseEncoding = CosNameValue(base);
  valid = true;
}

void PDMFBase::CopyKeyFrom(const PDMFBase& r, const PDMFBase& d, ASAtom key) {
  CosObj value = CosDictGet(d.object, key);
  CosDoc target = CosObjGetDoc(r.object);
  // An indirect value of the same document is stored as it is, so both dictionaries then refer to
  // one object.
  if (CosObjGetDoc(d.object) != target || !CosObjIsIndirect(value))
    value = CosObjCopy(value, target, 1);
  CosDictPut(r.object, key, value);
}

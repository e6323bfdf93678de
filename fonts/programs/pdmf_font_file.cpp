// The shared program of two merged descriptors: equal programs are kept, TrueType and CFF
// programs are merged into a new stream of the first descriptor's document (TrueType pairs whose
// digests disagree are refused before either program is copied).
#include <memory>

#include "cos/cos_streams.h"
#include "fonts/programs/cff_merge.h"
#include "fonts/programs/pdmf_records.h"
#include "fonts/programs/tt_write.h"

namespace {


using Merger = ASStm (*)(ASStm first, ASStm second, ASInt32* length);

ASStm MergeCFFCheckingCodes(ASStm first, ASStm second, ASInt32* length) {
  return MergeCFFPrograms(first, second, length, true);
}
ASStm MergeCFFSecondUnencoded(ASStm first, ASStm second, ASInt32* length) {
  return MergeCFFPrograms(first, second, length, false);
}

// The merged program of two streams opened decoded, or null; the sources are closed in any case.
ASStm MergeStreams(CosObj r, CosObj d, Merger merge, ASInt32* length) {
  ASStm a = nullptr;
  ASStm b = nullptr;
  ASStm merged = nullptr;
  const ASErrorCode err = ASCatchToCode([&] {
    a = CosStreamOpenStm(r, kCosOpenDecoded);
    b = CosStreamOpenStm(d, kCosOpenDecoded);
    merged = merge(a, b, length);
  });
  if (a != nullptr) ASCatchToCode([&] { ASStmClose(a); });
  if (b != nullptr) ASCatchToCode([&] { ASStmClose(b); });
  if (err != 0) ASRaise(err);
  return merged;
}

// Stores the merged program under key in R's descriptor and releases it.
void StoreProgram(CosObj descriptor, ASAtom key, ASStm merged, CosObj dict) {
  const ASErrorCode err = ASCatchToCode([&] {
    CosObj stream = CosNewStream(CosObjGetDoc(descriptor), 1, merged, 0, 1, dict, CosNewNull(), -1);
    CosDictPut(descriptor, key, stream);
  });
  ASCatchToCode([&] { PDMFReleaseProgramStm(merged); });
  if (err != 0) ASRaise(err);
}

}  // namespace

bool PDMFDesc::MergeFontFile(const PDMFDesc& r, const PDMFDesc& d) {
  CosObj pr = CosDictGet(r.object, r.programKey);
  CosObj pd = CosDictGet(d.object, d.programKey);
  if (r.programKey == d.programKey && CosObjDeepEqual(pr, pd)) return true;
  if (r.programKey != d.programKey) return false;
  if (CosObjGetType(pr) != CosStream || CosObjGetType(pd) != CosStream) return false;
  CosDoc doc = CosObjGetDoc(r.object);
  Merger merge = nullptr;
  ASAtom dictKey = ASAtomNull;  // Length1 for TrueType, Subtype for CFF
  ASAtom subtype = ASAtomNull;
  if (r.programKey == PDMFAtom("FontFile2")) {
    // Most subsets of one font cannot share a program; their digests tell without copying both.
    if (!PDMFTrueTypeMayMerge(r.TrueTypeDigest(), d.TrueTypeDigest())) return false;
    merge = MergeTrueTypePrograms;
    dictKey = PDMFAtom("Length1");
  } else if (r.programKey == PDMFAtom("FontFile3")) {
    CosObj sub = CosDictGet(pr, PDMFAtom("Subtype"));
    if (CosObjGetType(sub) != CosName) return false;
    subtype = CosNameValue(sub);
    if (subtype != PDMFAtom("Type1C") && subtype != PDMFAtom("CIDFontType0C")) return false;
    // The second program must be of the same kind: the merge reads both as bare CFF.
    CosObj subD = CosDictGet(pd, PDMFAtom("Subtype"));
    if (CosObjGetType(subD) != CosName || CosNameValue(subD) != subtype) return false;
    // The second's built-in codes matter only where its font reads them.
    merge = d.ownerUsesBuiltInEncoding ? MergeCFFCheckingCodes : MergeCFFSecondUnencoded;
    dictKey = PDMFAtom("Subtype");
  } else {
    return false;
  }
  ASInt32 length = 0;
  ASStm merged = MergeStreams(pr, pd, merge, &length);
  if (merged == nullptr) return false;
  CosObj dict = CosNewDict(doc, 0);
  CosDictPut(dict, dictKey,
             subtype == ASAtomNull ? CosNewInteger(doc, 0, length) : CosNewName(doc, 0, subtype));
  CosDictPut(dict, PDMFAtom("Filter"), CosNewName(doc, 0, PDMFAtom("FlateDecode")));
  StoreProgram(r.object, r.programKey, merged, dict);
  r.ForgetDigest();
  return true;
}

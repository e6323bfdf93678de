// Crypt filters of embedded files (authorising the EFF filter, whether a file can be opened,
// reading and replacing a stream's Crypt filter, a save's filter for every embedded file) and
// finding the embedded file an attachment reference designates.
#include <cstring>
#include <set>
#include <vector>

#include "cos/cos_copy.h"
#include "cos/cos_crypt.h"
#include "cos/cos_streams.h"
#include "document/pd_dest.h"
#include "document/pd_embedded_file.h"
#include "document/pd_name_tree.h"
#include "document/pd_neighbours.h"
#include "document/pd_page.h"
#include "document/pd_security.h"

namespace {

ASAtom Atom(const char* name) { return ASAtomFromString(name); }

// A null entry becomes a null handler, which ExtOf and the slot checks below then treat like a
// handler without extensions.
PDSecurityHandlerRec* HandlerOf(void* entry) {
  return entry ? static_cast<PDSecurityHandlerEntryRec*>(entry)->handler : nullptr;
}

PDSecurityHandlerExtRec* ExtOf(PDSecurityHandlerRec* h) {
  return PD_SEC_SLOT(h, ext) ? h->ext : nullptr;
}

// The method number of a CFM name that a crypt filter record can carry; 0 for others.
ASInt32 MethodOfCFM(ASAtom cfm) {
  // The result 0 never counts as a match: the authorising code tests method != 0 before comparing
  // it with a stored record's method, so an unknown CFM name cannot make an existing record look
  // usable.
  if (cfm == Atom("V2")) return 2;
  if (cfm == Atom("V3")) return 3;
  if (cfm == Atom("AESV1")) return 5;
  if (cfm == Atom("AESV2")) return 6;
  return 0;
}

// Wipes the key bytes of a record when it goes.
struct FilterRecord {
  CosCryptFilterInfoRec rec{};
  // explicit_bzero is used because a plain memset on memory about to go out of scope may be
  // optimised away. Being in the destructor, it also runs when a raise leaves the function early.
  ~FilterRecord() { explicit_bzero(rec.key, sizeof rec.key); }
};

// Turns a raise from the lookup into null, so callers have one failure value to test.
PDDoc DocOf(CosDoc cosDoc) {
  PDDoc doc = nullptr;
  ASCatchToCode([&] { doc = PDDocFromCosDoc(cosDoc); });
  return doc;
}

bool IsCryptName(CosObj obj) {
  return CosObjGetType(obj) == CosName && CosNameValue(obj) == Atom("Crypt");
}

// Builds the parameter dictionary of a Crypt filter entry, a direct dictionary whose Name selects
// the crypt filter. IsCryptName recognises the matching entry in Filter.
CosObj NameParams(CosDoc doc, ASAtom filter) {
  const CosObj params = CosNewDict(doc, 0);
  CosDictPut(params, Atom("Name"), CosNewName(doc, 0, filter));
  return params;
}

// A null value removes the key instead of storing a null, so a stream that loses its last filter
// ends up without Filter or DecodeParms.
void PutOrRemove(CosObj dict, const char* key, CosObj value) {
  if (CosObjIsNull(value))
    CosDictRemove(dict, Atom(key));
  else
    CosDictPut(dict, Atom(key), value);
}

// Every file specification with an embedded file: the EmbeddedFiles tree and the file-attachment
// annotations of the pages.
std::vector<CosObj> EmbeddedFileSpecs(PDDoc doc) {
  // Specifications are gathered first and changed later, so the caller replaces streams only after
  // the tree and the pages have been walked. The same specification can appear twice, once from
  // the tree and once from an annotation.
  std::vector<CosObj> specs;
  const PDNameTree tree = PDDocGetNameTree(doc, Atom("EmbeddedFiles"));
  if (PDNameTreeIsValid(tree))
    PDNameTreeEnum(
        tree,
        [](CosObj, CosObj value, void* data) -> ASBool {
          // Values go in unchecked, as does FS below, which may be null. The caller sorts them
          // out, since PDFileSpecGetEmbeddedStream returns null for anything that is not a
          // dictionary with an EF dictionary.
          static_cast<std::vector<CosObj>*>(data)->push_back(value);
          return 1;
        },
        &specs);
  const ASInt32 pages = PDDocGetNumPages(doc);
  for (ASInt32 i = 0; i < pages; ++i) {
    const CosObj annots = CosDictGet(PDDocGetPageObjByNum(doc, i), Atom("Annots"));
    if (CosObjGetType(annots) != CosArray) continue;
    for (ASInt32 j = 0, n = CosArrayLength(annots); j < n; ++j) {
      const CosObj annot = CosArrayGet(annots, j);
      if (CosObjGetType(annot) != CosDict) continue;
      const CosObj subtype = CosDictGet(annot, Atom("Subtype"));
      if (CosObjGetType(subtype) == CosName && CosNameValue(subtype) == Atom("FileAttachment"))
        specs.push_back(CosDictGet(annot, Atom("FS")));
    }
  }
  return specs;
}

}  // namespace

// Makes sure the crypt filter named by EFF has a key in the Cos document before an embedded file
// is encoded. It asks the security handler for authorisation, fetches the key and stores it in a
// filter record. Returning quietly means there is nothing to authorise; a refused or missing key
// raises kPDErrEmbeddedDecryptAuth.
void PDDocAuthorizeEmbeddedFileCryptFilter(CosDoc cosDoc) {
  PDDoc doc = DocOf(cosDoc);
  // When the current and the new security handler differ, the document is about to change its
  // security, so no key of the current handler is fetched.
  if (!doc || doc->securityHandler != doc->newSecurityHandler) return;
  PDSecurityHandlerExtRec* ext = ExtOf(HandlerOf(doc->securityHandler));
  if (!PD_SEC_EXT_SLOT(ext, getCryptFilterKey)) return;
  const CosObj encrypt = CosDocGetEncryptDict(cosDoc);
  if (CosObjGetType(encrypt) != CosDict) return;
  const CosObj eff = CosDictGet(encrypt, Atom("EFF"));
  // A missing EFF and Identity both mean that no key is needed, since Identity is the standard
  // crypt filter that leaves data unchanged.
  if (CosObjGetType(eff) != CosName || CosNameValue(eff) == Atom("Identity")) return;
  const ASAtom filter = CosNameValue(eff);
  const CosObj cfm = CosDictGet(CosDictGet(CosDictGet(encrypt, Atom("CF")), filter), Atom("CFM"));
  const ASInt32 method = CosObjGetType(cfm) == CosName ? MethodOfCFM(CosNameValue(cfm)) : 0;

  FilterRecord known;
  const bool found = CosDocGetCryptFilterData(cosDoc, filter, &known.rec, 0) != 0;
  // An existing record counts only if its method agrees with the CFM in the Encrypt dictionary. A
  // record of method 2 for a CFM of AESV2, which is 6, is rebuilt below even if it already has a
  // key.
  const bool sameMethod = found && method != 0 && known.rec.method == method;
  // The key is already there, so the user is not asked again.
  if (sameMethod && known.rec.keyLength > 0) return;
  // Authorisation comes before the key request, so a refusal raises before the handler is asked
  // for a key and before any record is changed.
  if (!PDDocAskCryptFilter(doc, filter, 0)) ASRaise(kPDErrEmbeddedDecryptAuth);
  const ASUns8* key = nullptr;
  const ASInt32 length = ext->getCryptFilterKey(cosDoc, filter, 0, &key);
  if (!key || length <= 0) ASRaise(kPDErrEmbeddedDecryptAuth);
  FilterRecord made;
  // A matching record without a key keeps its other settings and gets only the key fields
  // replaced. Otherwise a new record is initialised for the method found in CFM.
  if (sameMethod) {
    made.rec = known.rec;
  } else {
    CosCryptFilterDataInit(&made.rec, method);
    made.rec.extra = method >= 5 ? 4 : method;
  }
  // The whole key field is cleared before copying, so a key shorter than 32 bytes, say 16, is
  // followed by zeros and not by bytes of the copied record.
  std::memset(made.rec.key, 0, sizeof made.rec.key);
  std::memcpy(made.rec.key, key, static_cast<size_t>(std::min<ASInt32>(length, 32)));
  made.rec.keyLength = length;
  // The bytes just copied come straight from the handler, so a masked flag taken over from the old
  // record would no longer describe them.
  made.rec.masked = 0;
  CosDocSetCryptFilterData(cosDoc, filter, &made.rec, 0);
}

// Finds the name of the stream's crypt filter and, if there is one, lets the handler authorise it.
// The second step can involve the handler's own dialogue, so this is more than a passive test.
ASBool PDFileSpecCanOpenEmbedded(PDFileSpec spec) {
  PDFileSpecReadAheadEmbedded(spec);
  ASAtom asked = ASAtomNull;
  CosDoc cosDoc = nullptr;
  // The search runs inside a catch and leaves its result in asked and cosDoc, which the rest of
  // the function uses after the lambda has ended.
  ASCatchToCode([&] {
    const CosObj stream = PDFileSpecGetEmbeddedStream(spec);
    if (CosObjGetType(stream) != CosStream) return;
    cosDoc = CosObjGetDoc(stream);
    const CosObj filters = CosDictGet(stream, Atom("Filter"));
    const CosObj params = CosDictGet(stream, Atom("DecodeParms"));
    auto visit = [&](CosObj name, CosObj param) {
      // An entry counts only with a parameter dictionary. A Crypt filter without one, or without a
      // Name, means Identity by the PDF standard and needs no authorisation.
      if (!IsCryptName(name) || CosObjGetType(param) != CosDict) return;
      const CosObj n = CosDictGet(param, Atom("Name"));
      if (CosObjGetType(n) == CosName && CosNameValue(n) != Atom("Identity"))
        asked = CosNameValue(n);
    };
    if (CosObjGetType(filters) == CosArray) {
      // Filter and DecodeParms are parallel arrays, so entry i of one belongs to entry i of the
      // other. If Filter is an array but DecodeParms is not, each filter is visited with null
      // parameters.
      for (ASInt32 i = 0, n = CosArrayLength(filters); i < n; ++i)
        visit(CosArrayGet(filters, i),
              CosObjGetType(params) == CosArray ? CosArrayGet(params, i) : CosNewNull());
    } else {
      visit(filters, params);
    }
  });
  if (asked == ASAtomNull) return 1;
  // The answer starts at 0, so a raise while the handler is being asked counts as a refusal.
  ASBool answer = 0;
  ASCatchToCode([&] {
    PDDoc doc = DocOf(cosDoc);
    PDSecurityHandlerExtRec* ext = doc ? ExtOf(HandlerOf(doc->securityHandler)) : nullptr;
    // A handler without a defineCryptFilter slot has nothing to ask, and the answer is then 1.
    answer = PD_SEC_EXT_SLOT(ext, defineCryptFilter) ? PDDocAskCryptFilter(doc, asked, 0) : 1;
  });
  return answer;
}

// Finds the Crypt entry in either form of Filter, a single name or an array, and reads Name from
// the parameters at the same position. Unlike the search in PDFileSpecCanOpenEmbedded, it returns
// Identity like other names and lets raises through.
ASAtom PDFileSpecGetEmbeddedCryptFilter(PDFileSpec spec) {
  const CosObj stream = PDFileSpecGetEmbeddedStream(spec);
  if (CosObjGetType(stream) != CosStream) return ASAtomNull;
  const CosObj filters = CosDictGet(stream, Atom("Filter"));
  CosObj params = CosDictGet(stream, Atom("DecodeParms"));
  if (CosObjGetType(filters) == CosArray) {
    ASInt32 i = 0;
    const ASInt32 n = CosArrayLength(filters);
    while (i < n && !IsCryptName(CosArrayGet(filters, i))) ++i;
    if (i == n || CosObjGetType(params) != CosArray) return ASAtomNull;
    params = CosArrayGet(params, i);
  } else if (!IsCryptName(filters)) {
    return ASAtomNull;
  }
  const CosObj name = CosDictGet(params, Atom("Name"));
  return CosObjGetType(params) == CosDict && CosObjGetType(name) == CosName ? CosNameValue(name)
                                                                            : ASAtomNull;
}

// Works out new Filter and DecodeParms values, copies the data decoded from the old stream into a
// new one with them, and hangs the new stream into EF. The two values are built together so that
// their positions keep matching. Null for either means the key is to be absent.
void PDFileSpecSetEmbeddedCryptFilter(PDFileSpec spec, ASAtom filter) {
  const CosObj old = PDFileSpecGetEmbeddedStream(spec);
  if (CosObjGetType(old) != CosStream) ASRaise(kASErrBadParm);
  CosDoc doc = CosObjGetDoc(old);
  const bool with = filter != ASAtomNull;
  const CosObj filters = CosDictGet(old, Atom("Filter"));
  const CosObj params = CosDictGet(old, Atom("DecodeParms"));
  CosObj newFilters = CosNewNull();
  CosObj newParams = CosNewNull();
  const CosType kind = CosObjGetType(filters);
  if (kind == CosArray) {
    // The arrays are copied before editing because the old stream is still read through its own
    // Filter and DecodeParms further down.
    newFilters = CosObjCopy(filters, doc, 0);
    const ASInt32 n = CosArrayLength(newFilters);
    ASInt32 i = 0;
    while (i < n && !IsCryptName(CosArrayGet(newFilters, i))) ++i;
    const bool paramArray = CosObjGetType(params) == CosArray;
    if (with) {
      CosArrayPut(newFilters, i, CosNewName(doc, 0, Atom("Crypt")));
      // Without a parameter array one is made, nulls up to the Crypt position.
      newParams = paramArray ? CosObjCopy(params, doc, 0) : CosNewArray(doc, 0, i + 1);
      CosArrayPut(newParams, i, NameParams(doc, filter));
    } else if (i < n) {
      CosArrayRemoveAt(newFilters, i);
      // With one parameter or none, removing the Crypt entry leaves nothing worth keeping, so
      // newParams stays null and DecodeParms is dropped. With [Crypt params, Flate params] and i =
      // 0, only the Flate params remain.
      if (paramArray && CosArrayLength(params) > 1) {
        newParams = CosObjCopy(params, doc, 0);
        if (i < CosArrayLength(newParams)) CosArrayRemoveAt(newParams, i);
      }
    } else {
      newParams = CosObjIsNull(params) ? params : CosObjCopy(params, doc, 0);
    }
  } else if (kind == CosName) {
    // A lone Crypt name is replaced when a filter is given. Without one both new values stay null,
    // and the stream is left with no filter at all.
    if (IsCryptName(filters)) {
      if (with) {
        newFilters = CosNewName(doc, 0, Atom("Crypt"));
        newParams = NameParams(doc, filter);
      }
    } else {
      const CosObj oldParams = CosObjIsNull(params) ? params : CosObjCopy(params, doc, 0);
      newFilters = CosNewArray(doc, 0, 2);
      newParams = CosNewArray(doc, 0, 2);
      ASInt32 at = 0;
      // The Crypt entry goes in front of the existing filter: FlateDecode becomes [Crypt
      // FlateDecode], and its old parameters move to index 1 to match.
      if (with) {
        CosArrayPut(newFilters, 0, CosNewName(doc, 0, Atom("Crypt")));
        CosArrayPut(newParams, 0, NameParams(doc, filter));
        at = 1;
      }
      CosArrayPut(newFilters, at, CosNewName(doc, 0, CosNameValue(filters)));
      CosArrayPut(newParams, at, oldParams);
    }
  } else if (with) {
    newFilters = CosNewName(doc, 0, Atom("Crypt"));
    newParams = NameParams(doc, filter);
  }

  const CosObj dict = CosObjCopy(CosStreamDict(old), doc, 0);
  PutOrRemove(dict, "Filter", newFilters);
  PutOrRemove(dict, "DecodeParms", newParams);
  // Reading decoded data undoes the old filters, so the new stream applies its own filters to
  // plain bytes and not to already encoded ones.
  std::unique_ptr<_t_ASStmRec, ASStmCloser> data(CosStreamOpenStm(old, kCosOpenDecoded));
  const CosObj fresh = CosNewStream(doc, 1, data.get(), 0, 1, dict, newParams, -1);
  data.reset();
  // Length depends on the new encoding, so it and the other size entries copied from the old
  // dictionary have to be written again. No monitor is passed, so this pass reports no progress.
  PDEmbeddedFileStreamSetParams(fresh, nullptr, nullptr);
  // The specification is switched over last. A raise in any earlier step leaves it pointing at the
  // old stream.
  CosDictPut(CosDictGet(spec, Atom("EF")), Atom("F"), fresh);
}

void PDDocApplyEFFToEmbeddedFiles(PDDoc doc, ASAtom filter, ASBool reencode) {
  std::set<ASUns32> done;
  for (const CosObj spec : EmbeddedFileSpecs(doc)) {
    const CosObj stream = PDFileSpecGetEmbeddedStream(spec);
    // A stream ID already in done is skipped, as is a specification whose EF/F is not a stream.
    if (CosObjGetType(stream) != CosStream || !done.insert(CosObjGetID(stream)).second) continue;
    if (reencode || PDFileSpecGetEmbeddedCryptFilter(spec) != filter) {
      PDFileSpecSetEmbeddedCryptFilter(spec, filter);
      // The specification now holds a new stream with another ID. Recording it stops a
      // specification that is listed both in the tree and on a page from being encoded a second
      // time when reencode is set.
      done.insert(CosObjGetID(PDFileSpecGetEmbeddedStream(spec)));
    }
  }
}

// ---- Finding attachments ----

ASBool PDDocFindEmbeddedFileByName(PDDoc doc, const char* name, ASInt32 length,
                                   PDFileSpec* spec) {
  // Stays 0 when the tree is missing, the name is unknown, the value is not a valid file
  // specification or something raises. The caller's spec is written only after validation.
  ASBool found = 0;
  ASCatchToCode([&] {
    const PDNameTree tree = PDDocGetNameTree(doc, Atom("EmbeddedFiles"));
    if (!PDNameTreeIsValid(tree)) return;
    CosObj value = CosNewNull();
    if (!PDNameTreeGet(tree, name, length, &value) || CosObjGetType(value) != CosDict) return;
    PDFileSpecValidateDict(value);
    if (spec) *spec = value;
    found = 1;
  });
  return found;
}

// Returns 0 only for an annotation that is not a dictionary; a bad FS raises through
// PDFileSpecValidateDict. Both callers in this module catch that raise.
ASBool PDAnnotGetAttachmentFileSpec(CosObj annot, PDFileSpec* spec) {
  if (CosObjGetType(annot) != CosDict) return 0;
  const CosObj fs = PDFileSpecValidateDict(CosDictGet(annot, Atom("FS")));
  if (spec) *spec = fs;
  return 1;
}

ASBool PDDocFindAttachmentByIndex(PDDoc doc, ASInt32 page, ASInt32 annot, PDFileSpec* spec) {
  ASBool found = 0;
  ASCatchToCode([&] {
    // The page is held for the whole lookup because the annotation array is reached through it. A
    // raise from a bad page number ends as 0.
    PDPageRef held(doc, page);
    const CosObj annots = CosDictGet(PDPageGetCosObj(held.Get()), Atom("Annots"));
    if (CosObjGetType(annots) != CosArray) return;
    const CosObj a = CosArrayGet(annots, annot);
    // Besides the right Subtype, the annotation must have a Rect, an entry the PDF standard
    // requires of annotations.
    if (CosObjGetType(a) != CosDict || !CosDictKnown(a, Atom("Rect"))) return;
    const CosObj subtype = CosDictGet(a, Atom("Subtype"));
    if (CosObjGetType(subtype) != CosName || CosNameValue(subtype) != Atom("FileAttachment"))
      return;
    found = PDAnnotGetAttachmentFileSpec(a, spec);
  });
  return found;
}

CPDFileAttachmentOpenParams::CPDFileAttachmentOpenParams() {
  size = kPDFileAttachmentOpenParamsVersion;
  name = nullptr;
  nameLength = 0;
  pageIndex = -1;
  annotIndex = -1;
}

// Delegating to the default constructor first sets name to null, which the assignment needs
// because it frees the old name.
CPDFileAttachmentOpenParams::CPDFileAttachmentOpenParams(const CPDFileAttachmentOpenParams& other)
    : CPDFileAttachmentOpenParams() {
  *this = other;
}

CPDFileAttachmentOpenParams& CPDFileAttachmentOpenParams::operator=(
    const CPDFileAttachmentOpenParams& other) {
  if (this == &other) return *this;
  char* copy = nullptr;
  if (other.nameLength > 0) {
    // The new block is allocated before any member changes, so a failed allocation leaves the
    // target as it was. It is zeroed, so a null name with a positive length still gives defined
    // bytes.
    copy = static_cast<char*>(ASCallocOrRaise(1, static_cast<ASSize>(other.nameLength)));
    if (other.name) std::memcpy(copy, other.name, static_cast<size_t>(other.nameLength));
  }
  annotName = other.annotName;
  destName = other.destName;
  ASFree(name);
  name = copy;
  nameLength = other.nameLength > 0 ? other.nameLength : 0;
  pageIndex = other.pageIndex;
  annotIndex = other.annotIndex;
  size = kPDFileAttachmentOpenParamsVersion;
  return *this;
}

CPDFileAttachmentOpenParams::~CPDFileAttachmentOpenParams() { ASFree(name); }

void CPDFileAttachmentOpenParams::SetName(const char* bytes, ASInt32 length) {
  char* copy = nullptr;
  if (bytes && length > 0) {
    // The block holds exactly length bytes with no terminator, so readers must use nameLength.
    // Copying before the old name is freed also allows bytes that point into the current name.
    copy = static_cast<char*>(ASMallocOrRaise(static_cast<ASSize>(length)));
    std::memcpy(copy, bytes, static_cast<size_t>(length));
  }
  ASFree(name);
  name = copy;
  nameLength = copy ? length : 0;
}

PDFileSpec PDFileSpecFromAttachmentOpenParams(PDDoc doc,
                                              const CPDFileAttachmentOpenParams& params) {
  // Tries the ways of naming an attachment in a fixed order: the embedded file name, then the
  // annotation name on a page, then the page and annotation indexes. A null object is returned
  // when nothing matches.
  PDFileSpec spec = CosNewNull();
  if (params.name) {
    if (!PDDocFindEmbeddedFileByName(doc, params.name, params.nameLength, &spec))
      spec = CosNewNull();
    // A given name is decisive: if the tree does not have it, the annotation fields are not tried.
    return spec;
  }
  if (params.size == kPDFileAttachmentOpenParamsVersion) {
    ASInt32 page = params.pageIndex;
    if (!params.destName.empty()) {
      ASCatchToCode([&] {
        const CosObj key =
            CosNewString(PDDocGetCosDoc(doc), 0, params.destName.data(),
                         static_cast<ASInt32>(params.destName.size()));
        const CosObj dest = PDViewDestResolve(key, doc);
        ASInt32 number = -1;
        PDViewDestGetAttr(PDViewDestFromCosObj(dest), &number, nullptr, nullptr, nullptr);
        // The destination's page replaces pageIndex only if it lies in the document. In a document
        // of 10 pages with pageIndex 2, a destination on page 5 gives 5, while one on page 12 or
        // one that cannot be resolved leaves 2.
        if (number >= 0 && number < PDDocGetNumPages(doc)) page = number;
      });
    }
    if (page >= 0 && !params.annotName.empty()) {
      bool found = false;
      ASCatchToCode([&] {
        PDPageRef held(doc, page);
        const CosObj annot = PDAnnots().pageFindAnnotByName(
            held.Get(), params.annotName.data(), static_cast<ASInt32>(params.annotName.size()));
        found = PDAnnotGetAttachmentFileSpec(annot, &spec) != 0;
      });
      if (found) return spec;
      spec = CosNewNull();
    }
  }
  // Also reached when the annotation name was not found. The lookup uses the record's own
  // pageIndex.
  if (!PDDocFindAttachmentByIndex(doc, params.pageIndex, params.annotIndex, &spec))
    spec = CosNewNull();
  return spec;
}

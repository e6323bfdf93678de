// Resources dictionaries merged one into another, and the distinct fonts, XObjects or colour
// spaces a content uses.
#include <unordered_set>
#include <vector>

#include "editing/images/pde_image.h"
#include "editing/pde_cos_objects.h"
#include "editing/pde_doc_records.h"
#include "editing/writer/pde_cos_copy.h"
#include "editing/writer/pde_res_names.h"

namespace {

// Merges one resources dictionary into another and lists the distinct fonts, XObjects or colour
// spaces of a content. PDEResourcesMerge runs RMMergeCategory on each source category, which
// creates the category if it is missing and then adds just the entries the destination lacks,
// passing values through RMValueFor. PDEContentGetResources is independent of the merge: it
// collects resources in first-use order, then filters them by kind.
ASAtom RMKey(const char* name) { return ASAtomFromString(name); }

// A value to be stored in the destination: a direct composite is copied into its document.
CosObj RMValueFor(CosObj value, CosDoc doc) {
  const CosType kind = CosObjGetType(value);
  // Indirect values other than names are stored as they are, so the destination refers to the same
  // object as the source. Names are rebuilt as direct names of the document.
  if (CosObjIsIndirect(value) || (kind != CosString && kind != CosDict && kind != CosArray))
    return kind == CosName ? CosNewName(doc, 0, CosNameValue(value)) : value;
  return PDECosObjCopy(doc, value, 0);
}

bool RMDictionaryCategory(ASAtom key) {
  for (const char* name :
       {"ColorSpace", "Font", "XObject", "ExtGState", "Pattern", "Shading", "Properties"})
    if (key == RMKey(name)) return true;
  return false;
}

struct RMMerge {
  CosObj dest;
  CosDoc doc;
};

ASBool RMMergeCategory(CosObj key, CosObj value, void* data) {
  auto* merge = static_cast<RMMerge*>(data);
  const ASAtom category = CosNameValue(key);
  const bool procSet = category == RMKey("ProcSet");
  CosObj into = CosDictGet(merge->dest, category);
  // Done for any category, known or not, so an unknown one ends up present but empty.
  if (CosObjIsNull(into)) {
    into = procSet ? CosNewArray(merge->doc, 0, 0) : CosNewDict(merge->doc, 0);
    CosDictPut(merge->dest, category, into);
  }
  // Taken from the category itself, since one that already existed may belong to another document
  // than the one given for new parts.
  CosDoc target = CosObjGetDoc(into);
  if (procSet) {
    if (CosObjGetType(into) != CosArray || CosObjGetType(value) != CosArray) return 1;
    const ASInt32 count = CosArrayLength(value);
    for (ASInt32 i = 0; i < count; ++i) {
      const CosObj name = CosArrayGet(value, i);
      if (CosObjGetType(name) != CosName) continue;
      bool known = false;
      // Read again for each name, so a name repeated in the source is added once: [/PDF] merged
      // with [/Text /Text] gives [/PDF /Text]. The length is also the index at which to append.
      const ASInt32 have = CosArrayLength(into);
      for (ASInt32 j = 0; j < have && !known; ++j) {
        const CosObj entry = CosArrayGet(into, j);
        known = CosObjGetType(entry) == CosName && CosNameValue(entry) == CosNameValue(name);
      }
      if (!known) CosArrayPut(into, have, RMValueFor(name, target));
    }
    return 1;
  }
  if (!RMDictionaryCategory(category) || CosObjGetType(into) != CosDict ||
      CosObjGetType(value) != CosDict)
    return 1;
  struct Entries {
    CosObj into;
    CosDoc doc;
  } entries{into, target};
  return CosObjEnum(
      value,
      [](CosObj name, CosObj entry, void* client) -> ASBool {
        auto* e = static_cast<Entries*>(client);
        CosObj existing;
        // On a clash the destination wins: if both have F0, its own F0 stays and the source's is
        // dropped, even if they differ.
        if (!CosDictFind(e->into, CosNameValue(name), &existing))
          CosDictPut(e->into, CosNameValue(name), RMValueFor(entry, e->doc));
        return 1;
      },
      &entries);
}

}  // namespace

ASBool PDEResourcesMerge(CosObj dest, CosDoc doc, CosObj source) {
  if (CosObjGetType(dest) != CosDict || CosObjGetType(source) != CosDict) ASRaise(kASErrBadParm);
  // Without a document, new categories are made in the destination's own.
  RMMerge merge{dest, doc ? doc : CosObjGetDoc(dest)};
  return CosObjEnum(source, RMMergeCategory, &merge);
}

namespace {

// Elements name XObjects as themselves (images, forms, PostScript), so an XObject is any of
// those, one per stream.
bool RMIsXObject(PDEObject object) {
  switch (PDEObjectGetType(object)) {
    case kPDEXObject:
    case kPDEForm:
    case kPDEPS:
      return true;
    case kPDEImage:
      // An image counts only if it is an XObject, which leaves out inline images.
      return PDEImageIsXObject(object) != 0;
    default:
      return false;
  }
}

}  // namespace

ASInt32 PDEContentGetResources(PDEContent content, ASInt32 kind, PDEObject* out) {
  PDECheckContent(content);
  if (kind < 0 || kind > 2) ASRaise(kASErrBadParm);
  struct Seen {
    std::unordered_set<PDEObject> set;
    std::vector<PDEObject> order;
  } seen;
  const ASInt32 count = PDEContentGetNumElems(content);
  for (ASInt32 i = 0; i < count; ++i)
    PDEElementEnumResources(
        PDEContentGetElem(content, i),
        [](PDEObject resource, PDEObject, void* client) -> ASBool {
          auto* s = static_cast<Seen*>(client);
          // The set tells whether the object is new, and the vector keeps the order of first use
          // that the set would lose.
          if (s->set.insert(resource).second) s->order.push_back(resource);
          return 1;
        },
        &seen);
  ASInt32 found = 0;
  // Two objects made from one XObject stream count once, as the first one seen; fonts and colour
  // spaces are told apart by object alone.
  std::vector<CosObj> streams;
  for (PDEObject object : seen.order) {
    const ASInt16 type = PDEObjectGetType(object);
    if (kind == 0 && type != kPDEFont) continue;
    if (kind == 2 && type != kPDEColorSpace) continue;
    if (kind == 1) {
      if (!RMIsXObject(object)) continue;
      const CosObj stream = PDEObjectGetCosObj(object);
      bool known = false;
      for (const CosObj& s : streams) known = known || CosObjEqual(s, stream);
      if (known) continue;
      streams.push_back(stream);
    }
    // The function does not know the size of `out`, so callers can ask with null first, make room
    // for the count returned and call again.
    if (out) out[found] = object;
    ++found;
  }
  return found;
}

// Filters and the Filter and DecodeParms values of a filter chain.
#include "editing/wrappers/pdf_filter.h"

// Keeps a filter's name and parameters in a shared body and turns a list of filters into the
// Filter and DecodeParms values of a stream, or reads a list from them. Both writers use the short
// form for none or one filter and an array for more, created in the document that ChainDoc finds.
// The entries of the two arrays belong together by position.
PDFFilter::PDFFilter(const PDFDoc& doc, CosObj name, CosObj decodeParms)
    : PDFSmartObj(new PDFFilterObj(doc, name, decodeParms)) {}

// The body is made first with two null objects and then receives its name, so the parameters stay
// the null object.
PDFFilter::PDFFilter(const PDFDoc& doc, ASAtom name)
    : PDFSmartObj(new PDFFilterObj(doc, CosNewNull(), CosNewNull())) {
  Body()->name = CosNewName(doc.GetCosDoc(), 0, name);
}

CosObj PDFFilter::GetName() const {
  const auto* body = Body();
  return body ? body->name : CosNewNull();
}

CosObj PDFFilter::GetDecodeParms() const {
  const auto* body = Body();
  return body ? body->decodeParms : CosNewNull();
}

CosDoc PDFFilter::GetCosDoc() const {
  const auto* body = Body();
  return body ? body->doc.GetCosDoc() : nullptr;
}

PDFFlateFilter::PDFFlateFilter(const PDFDoc& doc)
    : PDFFilter(doc, ASAtomFromString("FlateDecode")) {}

PDFFilterList::PDFFilterList(const PDFDoc& doc, const ASAtom* names, ASInt32 count) {
  // A null pointer gives an empty list whatever the count says.
  for (ASInt32 i = 0; names && i < count; ++i) Append(PDFFilter(doc, names[i]));
}

PDFFilterList::PDFFilterList(const PDFDoc& doc, CosObj filter, CosObj decodeParms) {
  // Everything but an array becomes a single entry, the null object included, so such a list
  // counts 1 and not 0.
  if (CosObjGetType(filter) != CosArray) {
    Append(PDFFilter(doc, filter, decodeParms));
    return;
  }
  // A DecodeParms value that is not an array cannot go with an array of filters; the filters
  // are read without parameters rather than failing the whole list.
  const bool parmsArray = CosObjGetType(decodeParms) == CosArray;
  const ASInt32 n = CosArrayLength(filter);
  for (ASInt32 i = 0; i < n; ++i)
    Append(PDFFilter(doc, CosArrayGet(filter, i),
                     parmsArray ? CosArrayGet(decodeParms, i) : CosNewNull()));
}

namespace {

// The document of the first filter that has one: the chain's arrays are made there.
CosDoc ChainDoc(const PDFFilterList& list) {
  // Empty handles and filters without a document are passed over, because a new array needs a
  // document to live in.
  for (PDFFilterIter it(list); it.HasMore();) {
    const PDFFilter filter = it.Next();
    if (filter.IsValid() && filter.GetCosDoc()) return filter.GetCosDoc();
  }
  return nullptr;
}

}  // namespace

CosObj PDFFilterList::GetFilterObj() const {
  const ASInt32 count = Count();
  if (count == 0) return CosNewNull();
  if (count == 1) {
    const PDFFilter filter = GetAt(0);
    return filter.IsValid() ? filter.GetName() : CosNewNull();
  }
  const CosDoc doc = ChainDoc(*this);
  if (!doc) return CosNewNull();
  return PDFFramed([&] {
    const CosObj array = CosNewArray(doc, 0, 2);
    ASInt32 stored = 0;
    for (PDFFilterIter it(*this); it.HasMore();) {
      const PDFFilter filter = it.Next();
      // The index moves only when a name is stored, so skipped handles leave no gap in the array.
      if (filter.IsValid()) CosArrayPut(array, stored++, filter.GetName());
    }
    if (stored > 0) return array;
    CosObjDestroy(array);
    return CosNewNull();
  });
}

CosObj PDFFilterList::GetDecodeParmsObj() const {
  const ASInt32 count = Count();
  if (count == 0) return CosNewNull();
  if (count == 1) return GetAt(0).GetDecodeParms();
  const CosDoc doc = ChainDoc(*this);
  if (!doc) return CosNewNull();
  return PDFFramed([&] {
    const CosObj array = CosNewArray(doc, 0, 2);
    ASInt32 index = 0;
    for (PDFFilterIter it(*this); it.HasMore();)
      CosArrayPut(array, index++, it.Next().GetDecodeParms());
    return array;
  });
}

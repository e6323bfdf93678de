// Making streams from data and filter chains, and reading them back.
#include "editing/wrappers/pdf_stream.h"

#include <memory>

#include "cos/cos_streams.h"
#include "support/streams/as_stm_adaptor.h"

namespace {

// True when a DecodeParms value holds any parameter dictionary.
bool HasParameters(CosObj parms) {
  // A single value that is not an array counts as parameters unless it is null; an array counts
  // only when at least one element is not null, so [null null] gives false.
  if (CosObjGetType(parms) != CosArray) return CosObjGetType(parms) != CosNull;
  const ASInt32 n = CosArrayLength(parms);
  for (ASInt32 i = 0; i < n; ++i)
    if (CosObjGetType(CosArrayGet(parms, i)) != CosNull) return true;
  return false;
}

// Without filters the attributes stay a null object and no dictionary is made. The source is only
// read from here; closing it stays with the caller.
CosObj CreateStream(const PDFDoc& doc, ASStm source, ASInt32 length, ASInt16 encode,
                    const PDFFilterList& filters) {
  return PDFFramed([&] {
    const CosDoc cosDoc = doc.GetCosDoc();
    CosObj dict = CosNewNull();
    if (filters.Count() > 0) {
      dict = CosNewDict(cosDoc, 0);
      const CosObj filter = filters.GetFilterObj();
      if (CosObjGetType(filter) != CosNull) CosDictPut(dict, ASAtomFromString("Filter"), filter);
      const CosObj parms = filters.GetDecodeParmsObj();
      // An array of nulls says nothing, so it is kept out of the dictionary, and since nothing
      // then holds it, it is destroyed here. A plain null value needs neither step.
      if (HasParameters(parms))
        CosDictPut(dict, ASAtomFromString("DecodeParms"), parms);
      else if (CosObjGetType(parms) == CosArray)
        CosObjDestroy(parms);
    }
    return CosNewStream(cosDoc, 1, source, -1, static_cast<ASUns16>(encode), dict, CosNewNull(),
                        length);
  });
}

using OwnedStm = std::unique_ptr<_t_ASStmRec, ASStmCloser>;

OwnedStm OpenMemory(const ASUns8* data, ASInt32 length) {
  // Null data passes only with length 0, which makes an empty stream; a length of -1, or null data
  // with length 5, is refused before anything is opened.
  if (length < 0 || (!data && length > 0)) throw PDFError(kASErrBadParm);
  OwnedStm stm(PDFFramed([&] { return ASMemStmOpenRead(data, length); }));
  if (!stm) throw PDFError(kASErrNoMemory);
  return stm;
}

}  // namespace

// A default-made PDFStm has a body whose stream is null, so there may be nothing to close.
PDFStmObj::~PDFStmObj() {
  if (stm) ASStmClose(stm);
}

PDFStm::PDFStm() : PDFSmartObj(new PDFStmObj) {}

namespace {

// Until the body holds the stream, no destructor would close it. The catch covers that gap and
// then passes the same exception on.
PDFStmObj* AdoptingBody(ASStm stream) {
  try {
    auto* body = new PDFStmObj;
    body->stm = stream;
    return body;
  } catch (...) {
    if (stream) ASStmClose(stream);
    throw;
  }
}

}  // namespace

PDFStm::PDFStm(ASStm stream) : PDFSmartObj(AdoptingBody(stream)) {}

// Null stands both for a wrapper without a body and for a body without a stream.
ASStm PDFStm::GetStm() const {
  const auto* body = PDFBodyOf<PDFStmObj>(body_);
  return body ? body->stm : nullptr;
}

PDFBuffer PDFStm::ReadBuffer(ASInt32 count) const { return PDFBuffer(GetStm(), count); }

PDFStream::PDFStream(const PDFDoc& doc, CosObj stream)
    : PDFSmartObj(new PDFStreamObj(stream, doc)) {}

PDFStream::PDFStream(const PDFDoc& doc, const PDFStm& source, ASInt32 length, ASInt16 encode,
                     const PDFFilterList& filters)
    : PDFSmartObj(new PDFStreamObj(CosNewNull(), doc)) {
  // The base is already built at this point, so a throw from CreateStream destroys it along with
  // its half-filled body.
  Body()->stream = CreateStream(doc, source.GetStm(), length, encode, filters);
}

PDFStream::PDFStream(const PDFDoc& doc, const ASUns8* data, ASInt32 length, ASInt16 encode,
                     const ASAtom* filterNames, ASInt32 filterCount)
    : PDFSmartObj(new PDFStreamObj(CosNewNull(), doc)) {
  const PDFFilterList filters(doc, filterNames, filterCount);
  // The reader is only lent to CreateStream and is closed on leaving the constructor, also when
  // CreateStream throws.
  const OwnedStm source = OpenMemory(data, length);
  Body()->stream = CreateStream(doc, source.get(), length, encode, filters);
}

PDFStream::PDFStream(const PDFDoc& doc, const ASUns8* data, ASInt32 length, ASInt16 encode,
                     const PDFFilter& filter)
    : PDFSmartObj(new PDFStreamObj(CosNewNull(), doc)) {
  const PDFFilterList filters(filter);
  const OwnedStm source = OpenMemory(data, length);
  Body()->stream = CreateStream(doc, source.get(), length, encode, filters);
}

CosObj PDFStream::GetCosObj() const {
  const auto* body = Body();
  return body ? body->stream : CosNewNull();
}

CosDoc PDFStream::GetCosDoc() const {
  const auto* body = Body();
  return body ? body->doc.GetCosDoc() : nullptr;
}

PDFStm PDFStream::OpenStm() const {
  const CosObj stream = GetCosObj();
  return PDFFramed([&] { return PDFStm(CosStreamOpenStm(stream, kCosOpenDecoded)); });
}

// Each call opens a fresh reader, so two calls with count 10 both give the first 10 decoded bytes;
// to read on, keep one PDFStm and call its ReadBuffer.
PDFBuffer PDFStream::ReadBuffer(ASInt32 count) const { return OpenStm().ReadBuffer(count); }

PDFFilterList PDFStream::GetFilters() const {
  const CosObj stream = GetCosObj();
  const ASAtom filterKey = ASAtomFromString("Filter");
  // The null test must come first: it keeps CosDictKnown from a null object, and as a missing body
  // also gives a null object, body cannot be null below.
  if (CosObjGetType(stream) == CosNull || !CosDictKnown(stream, filterKey)) return PDFFilterList();
  const auto* body = Body();
  return PDFFilterList(body->doc, CosDictGet(stream, filterKey),
                       CosDictGet(stream, ASAtomFromString("DecodeParms")));
}

// Object streams: the header of number and offset pairs, and the loading of every pending
// compressed object of a stream in one decoded pass into the stream's collection.
#include <algorithm>

#include "cos/cos_xref_private.h"

// Loads the objects that a document keeps inside an object stream. CosObjStmLoadObjects parses the
// header if the body has none yet, and the pairs are left in order of offset so that one forward
// pass over the decoded data reaches each object. Pending objects are parsed into their masters
// and joined to the collection that CosObjStmGetCollection finds or makes. ASIOStmSkipTo does the
// moving, and on data that cannot seek it reads and discards bytes, so there an offset already
// passed is an error.
void ASIOStmSkipTo(const ASIOStm& stream, ASInt64 offset) {
  if (stream->GetCaps() & kASIOStmCanSeek) {
    stream->SetPos(offset);
    return;
  }
  ASInt64 position = stream->Tell();
  if (position > offset) ASRaise(CosSyntaxError(kCosSynErrBadXRefStream));
  ASUns8 discard[1024];
  while (position < offset) {
    const ASInt32 ask = static_cast<ASInt32>(std::min<ASInt64>(sizeof discard, offset - position));
    stream->Read(discard, ask);
    if (stream->lastCount < ask) ASRaise(CosSyntaxError(kCosSynErrUnexpectedEOF));
    position += ask;
  }
}

namespace {

// Orders the pairs as read by offset; of pairs with one offset the one read last stays.
void SettleHeader(AS_vector<ObjectStreamBody::HeaderEntry>& header) {
  using Entry = ObjectStreamBody::HeaderEntry;
  // Stability keeps pairs of equal offset in the order read, and the loop then skips a pair whose
  // successor has the same offset. As offset and number, (10, 5), (0, 7), (10, 6) become (0, 7),
  // (10, 6).
  std::stable_sort(header.begin(), header.end(),
                   [](const Entry& a, const Entry& b) { return a.offset < b.offset; });
  size_t kept = 0;
  for (size_t i = 0; i < header.size(); ++i) {
    if (i + 1 < header.size() && header[i + 1].offset == header[i].offset) continue;
    header[kept++] = header[i];
  }
  header.resize(kept);
  header.shrink_to_fit();
}

}  // namespace

void CosObjStmParseHeader(ObjectStreamBody* body, CosTokenStream& tokens, CosObj objStm) {
  const ASUns32 n =
      static_cast<ASUns32>(CosIntegerValue(CosDictGet(objStm, ASAtomFromString("N"))));
  // N comes from the file: room grows with the pairs really read.
  body->header.reserve(std::min<ASUns32>(n, 1024));
  try {
    for (ASUns32 k = 0; k < n; ++k) {
      Token number, offset;
      tokens.Next(number);
      tokens.Next(offset);
      if (number.kind != kCosTokenInteger || offset.kind != kCosTokenInteger)
        ASRaise(CosSyntaxError(kCosSynErrUnexpectedToken));
      if (number.value.i32 < 0 || offset.value.i32 < 0)
        ASRaise(CosSyntaxError(kCosSynErrExpectedNonNegInt));
      // The file gives the number first, the entry holds the offset first: "12 0 13 40" becomes
      // {0, 12} and {40, 13}.
      body->header.push_back(
          {static_cast<ASUns32>(offset.value.i32), static_cast<ASUns32>(number.value.i32)});
    }
  } catch (...) {
    // The pairs read before the failure stay, as later loads use them.
    SettleHeader(body->header);
    throw;
  }
  SettleHeader(body->header);
}

CosObjCollection CosObjStmGetCollection(CosObj objStm) {
  CosDoc doc = CosObjGetDoc(objStm);
  const auto handle = [&](const CollectionRec& rec) {
    return CosObjCollection{0, 0, 1, static_cast<ASUns8>(doc->slot), rec.index};
  };
  // A collection that already lists the stream wins; next comes the one listing the stream that
  // Extends refers to, and only then is a new one made.
  for (const auto& rec : doc->collections)
    if (rec->objStms.count(objStm)) return handle(*rec);
  const CosObj extends = CosDictGet(objStm, ASAtomFromString("Extends"));
  if (!CosObjIsDirectScalar(extends) && extends.indirect) {
    const ASUns32 number = extends.value & kCosIndexMask;
    for (const auto& rec : doc->collections)
      for (const CosObj& stream : rec->objStms)
        if ((stream.value & kCosIndexMask) == number) return handle(*rec);
  }
  const CosObjCollection made = CosDocNewObjCollection(doc);
  CosCollectionRecOf(made)->AddObjStm(objStm);
  return made;
}

void CosObjStmLoadObjects(CosObj objStm) {
  if (!CosStreamIsObjStm(objStm)) ASRaise(CosError(kCosErrExpectedObjStm));
  CosDoc doc = CosObjGetDoc(objStm);
  ObjMaster* streamMaster = nullptr;
  StreamBody* stream = CosStreamBodyOf(objStm, &streamMaster);
  const CosObj firstObj = CosDictGet(objStm, ASAtomFromString("First"));
  const ASInt32 first = CosIntegerValue(firstObj);
  const CosObjCollection collection = CosObjStmGetCollection(objStm);
  ASIOStm data = CosStreamOpenIOStm(objStm, kCosOpenDecoded);
  CosTokenStream tokens(data);
  if (!stream->objStm) ASRaise(CosRecoverable(kCosErrExpectedObjStm));
  auto* body = static_cast<ObjectStreamBody*>(stream);
  if (body->header.empty()) CosObjStmParseHeader(body, tokens, objStm);
  if (first < 0) ASRaise(CosSyntaxError(kCosSynErrExpectedNonNegInt));
  tokens.Clear();
  ASIOStmSkipTo(data, first);
  MasterLock lock(streamMaster);
  const ASUns32 self = streamMaster->Index();
  ASUns32 i = 0;
  for (const auto& [offset, number] : body->header) {
    // The rank advances for skipped pairs too, as it must stay the position in the header that
    // objectStreamIndex is compared with.
    const ASUns32 rank = i++;
    if (number == 0 || number >= doc->indirectCount) continue;
    IndirectMaster* master = CosDocReadyMaster(doc, CosDocFileNumberToIndex(doc, number));
    if (master->objectStream != self) continue;
    if (master->objectStreamIndex != rank) ASRaise(CosSyntaxError(kCosSynErrBadXRefStream));
    // An object that was loaded or changed before must not be overwritten by the value in the
    // file.
    if (master->state != kCosMasterInObjStm) continue;
    const ASInt64 target = static_cast<ASInt64>(first) + offset;
    // Offsets count from First: with First 20 and offset 40 the object starts at 60. If the
    // previous object ended just there, the tokens go on without a move.
    if (tokens.PeekPosition() != target) {
      tokens.Clear();
      ASIOStmSkipTo(data, target);
    }
    ObjMasterSetFromParsed(master, tokens, true);
    master->flags |= kCosFlagFilled;
    master->state = kCosMasterChanged;
    // Being in this collection already counts as joined. A failure to join matters only for an
    // object that may be compressed.
    const bool joined =
        CosObjSetCollection(collection, master->GetCosObj()) ||
        (master->collection.valid && CosObjCollectionEqual(master->collection, collection));
    if (!joined && master->IsCompressible()) ASRaise(CosRecoverable(kCosErrCannotPerform));
  }
}

// Object streams written by a save: members' values after a header of number and offset pairs,
// under Flate, at most 200 members to a stream in a full save.
#include "cos/cos_mem_streams.h"
#include "cos/cos_savers.h"
#include "cos/cos_streams.h"
#include "support/streams/as_filter_flate.h"
#include "support/streams/as_stm_adaptor.h"
#include "support/streams/as_stm_record.h"
#include "support/streams/as_stm_formatter.h"

namespace {

ASAtom Key(const char* text) { return ASAtomFromString(text); }

CosObj CheckedStream(CosObj stream) {
  if (CosObjGetType(stream) != CosStream) ASRaise(CosError(kCosErrExpectedObjStm));
  return stream;
}

}  // namespace

CosObj CosNewObjStm(CosDoc doc) {
  CosObj dict = CosNewDict(doc, 0);
  CosDictPut(dict, Key("Type"), CosNewName(doc, 0, Key("ObjStm")));
  CosDictPut(dict, Key("N"), CosNewInteger(doc, 0, 0));
  CosDictPut(dict, Key("First"), CosNewInteger(doc, 0, 0));
  return CosNewStreamFromIOStm(doc, ASIOStm(), 0, 0, dict, CosNewNull(), 0, 0);
}

ObjStmMaker::ObjStmMaker(CosDoc doc)
    : doc_(doc),
      stream_(CosNewObjStm(doc)),
      // Each buffer is held by its stream at once, so a refused second one frees the first.
      bodyStm_(body_ = new CosMemOStm),
      headerStm_(header_ = new CosMemOStm) {}

ObjStmMaker::ObjStmMaker(CosObj stream)
    : doc_(CosObjGetDoc(CheckedStream(stream))),
      stream_(stream),
      // Each buffer is held by its stream at once, so a refused second one frees the first.
      bodyStm_(body_ = new CosMemOStm),
      headerStm_(header_ = new CosMemOStm) {}

void ObjStmMaker::AddObjectByNumber(ASUns32 number) { AddObject(CosDocGetObjByID(doc_, number)); }

void ObjStmMaker::AddObject(CosObj obj) {
  ObjMaster* master = CosObjLiveMaster(obj, true);
  if (!master || !obj.indirect) return;
  const CosType kind = CosObjGetRawType(obj);
  const bool spaced = kind == CosNull || kind == CosInteger || kind == CosInteger64 ||
                      kind == CosReal || kind == CosBoolean;
  const ASInt64 offset = bodyStm_->Tell() + (flag_ && spaced ? 1 : 0);
  ASIOStmPrintf(headerStm_, "%d %U ", static_cast<ASInt32>(CosObjGetFileNumber(obj)),
                static_cast<ASUns64>(offset));
  auto* indirect = static_cast<IndirectMaster*>(master);
  indirect->objectStreamIndex = count_++;
  indirect->objectStream = stream_.value & kCosIndexMask;
  CosObjWrite(obj, bodyStm_, nullptr, 0, &flag_);
}

CosObj ObjStmMaker::Finish() {
  header_->Drain();
  body_->Drain();
  const CosObj dict = CosStreamDict(stream_);
  CosObj fresh = CosNewDict(doc_, 0);
  CosDictPut(fresh, Key("Type"), CosNewName(doc_, 0, Key("ObjStm")));
  const CosObj extends = CosDictGet(dict, Key("Extends"));
  if (CosObjGetType(extends) == CosStream) CosDictPut(fresh, Key("Extends"), extends);
  CosDictPut(fresh, Key("First"),
             CosNewInteger64(doc_, 0, static_cast<ASInt64>(header_->bytes.size())));
  CosDictPut(fresh, Key("N"), CosNewInteger(doc_, 0, static_cast<ASInt32>(count_)));
  CosDictPut(fresh, Key("Filter"), CosNewName(doc_, 0, Key("FlateDecode")));
  auto* memory = new CosMemOStm;
  ASIOStm encoded(memory);
  {
    // The encoder is closed here, not by a release: its close writes the end of the data and
    // can fail, and a failure must not leave a cut stream standing as a finished one.
    ASStm face = ASStmFromASIOStm(encoded);
    if (!face) ASRaise(CosError(kCosErrFlateFilter));
    ASFlateParams params{1, {1, 1, 1, 8}, nullptr, 9};
    ASStm encoder = nullptr;
    const ASErrorCode opened =
        ASCatchToCode([&] { encoder = FlateEncodeFilterOpen(face, &params, nullptr, nullptr); });
    if (!encoder) {
      ASStmClose(face);
      ASRaise(opened ? opened : CosError(kCosErrFlateFilter));
    }
    try {
      for (const AS_vector<ASUns8>* part : {&header_->bytes, &body_->bytes}) {
        if (part->size() > UINT32_MAX) ASRaise(kASErrOverflow);
        const auto size = static_cast<uint32_t>(part->size());
        if (size > 0 && ASStmWrite(part->data(), 1, size, encoder) != size)
          ASRaise(CosError(kCosErrFlateFilter));
      }
    } catch (...) {
      ASCatchToCode([&] { ASStmClose(encoder); });
      throw;
    }
    if (ASStmClose(encoder) != 0) ASRaise(CosError(kCosErrFlateFilter));
  }
  memory->Drain();
  if (memory->bytes.size() > INT32_MAX) ASRaise(kASErrOverflow);
  const ASInt64 length = static_cast<ASInt64>(memory->bytes.size());
  ASIOStm data(new CosOwnedMemRdStm(std::move(memory->bytes)));
  CosStreamSetData(stream_, data, 0, 0, fresh, CosNewNull(), length, 1);
  return stream_;
}

void FullSaverRec::WriteObjStms(CosObjNumberSet* compressed) {
  constexpr ASUns32 kMembersPerStream = 200;
  // Writing members reads objects of the file's object streams, which can add collections.
  for (size_t c = 0; c < doc_->collections.size(); ++c) {
    const std::shared_ptr<CollectionRec> collection = doc_->collections[c];
    if (!collection || collection->members.empty()) continue;
    // A copy: the walk must not see the set change under it.
    const AS_vector<CosObj> members(collection->members.begin(), collection->members.end());
    CosObj first = CosNewNull();
    for (size_t at = 0; at < members.size(); at += kMembersPerStream) {
      ObjStmMaker maker(doc_);
      if (!CosObjIsNull(first)) CosDictPut(CosStreamDict(maker.Stream()), Key("Extends"), first);
      const size_t end = std::min(members.size(), at + kMembersPerStream);
      for (size_t i = at; i < end; ++i) {
        maker.AddObject(members[i]);
        const ASUns32 number = members[i].value & kCosIndexMask;
        MarkWritten(number);
        if (compressed) compressed->insert(number);
      }
      const CosObj stream = maker.Finish();
      if (CosObjIsNull(first)) first = stream;
      if (compressed) compressed->insert(stream.value & kCosIndexMask);
      WriteObjectByHandle(stream);
      collection->AddObjStm(stream);
    }
  }
}

void SaverRec::WriteChangedObjStms(const AS_map<ASUns32, CosObjNumberSet>& groups,
                                   CosObjNumberSet* into) {
  for (const auto& [index, members] : groups) {
    if (members.empty() || index >= doc_->collections.size() || !doc_->collections[index]) continue;
    CollectionRec* collection = doc_->collections[index].get();
    ObjStmMaker maker(doc_);
    if (CosObjGetType(collection->firstObjStm) == CosStream)
      CosDictPut(CosStreamDict(maker.Stream()), Key("Extends"), collection->firstObjStm);
    for (ASUns32 number : members) {
      maker.AddObject(CosDocIndirectMaster(doc_, number)->GetCosObj());
      MarkWritten(number);
      into->insert(number);
    }
    const CosObj stream = maker.Finish();
    into->insert(stream.value & kCosIndexMask);
    WriteObjectByHandle(stream);
    // The first stream of a collection becomes the one the later ones extend.
    collection->AddObjStm(stream);
  }
}

void CosObjCollectionClear(CosObjCollection collection) {
  CollectionRec* rec = CosCollectionRecOf(collection);
  if (rec->busy) ASRaise(CosError(kCosErrCannotPerform));
  struct Busy {
    CollectionRec* rec;
    ~Busy() { rec->busy = 0; }
  } busy{rec};
  rec->busy = 1;
  for (const CosObj& member : rec->members) {
    ObjMaster* master = CosObjLiveMaster(member, true);
    if (!master || !master->IsIndirectMaster()) continue;
    auto* indirect = static_cast<IndirectMaster*>(master);
    indirect->collection = CosObjCollection{};
    indirect->objectStream = 0;
  }
  rec->members.clear();
  rec->objStms.clear();
}

void CosDocClearObjCollections(CosDoc doc) {
  if (!CosDocUsesXRefStreams(doc) && !CosDocHasXRefStm(doc) && doc->collections.empty()) return;
  // Objects still in the file's object streams are read now, while those streams are known.
  for (ASUns32 n = 1; n < doc->indirectCount; ++n) {
    IndirectMaster* master = CosDocReadyMaster(doc, n);
    if (master && master->objectStream != 0) CosObjGetType(master->GetCosObj());
  }
  for (const auto& rec : doc->collections) {
    if (!rec) continue;
    CosObjCollection handle{0, 0, 1, static_cast<ASUns8>(doc->slot), rec->index};
    CosObjCollectionClear(handle);
  }
}

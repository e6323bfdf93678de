// Cross-reference streams: rows of three big-endian fields under Flate with the PNG Up predictor,
// the trailer's entries in the stream's dictionary, and Index for rows that are not one run.
#include <exception>

#include "cos/cos_mem_streams.h"
#include "cos/cos_savers.h"
#include "cos/cos_streams.h"
#include "support/streams/as_filter_flate.h"
#include "support/streams/as_stm_formatter.h"

namespace {

ASAtom Key(const char* text) { return ASAtomFromString(text); }

ASUns32 ByteWidth(ASUns64 value) {
  ASUns32 n = 0;
  for (; value != 0; value >>= 8) ++n;
  return n;
}

struct XRefRow {
  ASUns8 type;
  ASUns64 second;
  ASUns64 third;
};

}  // namespace

void CosDocPutTrailerEntries(CosDoc doc, CosObj dict, ASBool withInfo) {
  CosDictPut(dict, Key("Root"), CosDocGetRoot(doc));
  const CosObj encrypt = CosDocGetEncryptDict(doc);
  if (CosObjGetType(encrypt) == CosDict) CosDictPut(dict, Key("Encrypt"), encrypt);
  if (!withInfo) return;
  const CosObj info = CosDocGetInfoDict(doc);
  if (CosObjGetType(info) == CosDict) CosDictPut(dict, Key("Info"), info);
  if (doc->id1.empty() && doc->id2.empty()) return;
  CosObj ids = CosNewArray(doc, 0, 2);
  for (const AS_vector<ASUns8>* id : {&doc->id2, &doc->id1}) {
    CosObj s = CosNewString(doc, 0, reinterpret_cast<const char*>(id->data()),
                            static_cast<ASInt32>(id->size()));
    CosStringSetHexFlag(s, 1);
    CosArrayInsert(ids, CosArrayLength(ids), s);
  }
  CosDictPut(dict, Key("ID"), ids);
}

void CosXRefStmSetFlateParams(CosObj dict, ASInt32 columns) {
  CosDoc doc = CosObjGetDoc(dict);
  CosObj parms = CosNewDict(doc, 0);
  CosDictPut(parms, Key("Predictor"), CosNewInteger(doc, 0, 12));
  CosDictPut(parms, Key("Columns"), CosNewInteger(doc, 0, columns));
  CosDictPut(dict, Key("DecodeParms"), parms);
  CosDictPut(dict, Key("Filter"), CosNewName(doc, 0, Key("FlateDecode")));
}

// The rows of one cross-reference stream: each row goes straight to the encoder; only the runs of
// consecutive numbers are kept, and Index is put into the dictionary when the writer goes.
class XRefStreamDataWriter {
 public:
  // `dict` is the stream's dictionary (null for a writer that only scans the widths).
  XRefStreamDataWriter(CosDoc doc, CosObj dict, const CosOffsetTable& offsets, ASUns32 width2,
                       ASUns32 width3, ASInt64 ownOffset, ASUns32 own)
      : doc_(doc),
        width2_(width2),
        width3_(width3),
        ownOffset_(ownOffset),
        ownNumber_(own),
        dict_(dict),
        offsets_(offsets) {}
  XRefStreamDataWriter(const XRefStreamDataWriter&) = delete;
  XRefStreamDataWriter& operator=(const XRefStreamDataWriter&) = delete;
  // Puts Index unless the rows were one run from 0; nothing while an error unwinds.
  ~XRefStreamDataWriter() noexcept(false);

  // One row per member of the set in number order or, without one, per number of the document.
  void WriteRows(const ASIOStm& encoder, const CosObjNumberSet* set);
  void WriteRow(const ASIOStm& encoder, IndirectMaster* master);
  // The row of an object, for the width scan as well as for writing.
  XRefRow RowOf(IndirectMaster* master) const;

 private:
  ASUns32 last_ = 0;
  ASUns32 runLength_ = 0;
  ASUns32 runStart_ = 0;
  CosDoc doc_;
  ASUns32 width1_ = 1;
  ASUns32 width2_;
  ASUns32 width3_;
  AS_vector<ASUns32> indexPairs_;
  ASInt64 ownOffset_;
  ASUns32 ownNumber_;  // the stream's own row (by number: master blocks are looked up anew)
  CosObj dict_;
  const CosOffsetTable& offsets_;
  bool any_ = false;
  int uncaught_ = std::uncaught_exceptions();
};

namespace {

IndirectMaster* LoadedMaster(CosDoc doc, ASUns32 number) {
  IndirectMaster* master = CosDocIndirectMaster(doc, number);
  if (master->state == kCosMasterUninit) CosDocInitMasterBlock(doc, number);
  return master;
}

}  // namespace

XRefRow XRefStreamDataWriter::RowOf(IndirectMaster* master) const {
  const ASUns32 n = master->Index();
  if (n == ownNumber_) return XRefRow{1, static_cast<ASUns64>(ownOffset_), master->fileGeneration};
  if (master->state == kCosMasterFree || master->state == kCosMasterUninit)
    return XRefRow{0, master->value, n == 0 ? 0u : master->generation};
  const ASInt64 offset = n < offsets_.size() ? offsets_[n] : -1;
  if (offset < 0 && master->IsCompressed() && master->objectStream != 0)
    return XRefRow{2, master->objectStream, master->objectStreamIndex};
  if (offset < 0) ASRaise(CosError(kCosErrCannotPerform));
  return XRefRow{1, static_cast<ASUns64>(offset), master->fileGeneration};
}

void XRefStreamDataWriter::WriteRows(const ASIOStm& encoder, const CosObjNumberSet* set) {
  if (set) {
    for (ASUns32 n : *set) WriteRow(encoder, LoadedMaster(doc_, n));
  } else {
    const ASUns32 size = doc_->indirectCount;
    for (ASUns32 n = 0; n < size; ++n) WriteRow(encoder, LoadedMaster(doc_, n));
  }
}

void XRefStreamDataWriter::WriteRow(const ASIOStm& encoder, IndirectMaster* master) {
  const ASUns32 n = master->Index();
  const XRefRow row = RowOf(master);
  if (!any_) {
    runStart_ = n;
  } else if (n != last_ + 1) {
    indexPairs_.push_back(runStart_);
    indexPairs_.push_back(runLength_);
    runStart_ = n;
    runLength_ = 0;
  }
  any_ = true;
  ASUns8 bytes[17];
  ASUns32 k = 0;
  for (ASUns32 i = width1_; i-- > 0;) bytes[k++] = static_cast<ASUns8>(row.type >> (8 * i));
  for (ASUns32 i = width2_; i-- > 0;) bytes[k++] = static_cast<ASUns8>(row.second >> (8 * i));
  for (ASUns32 i = width3_; i-- > 0;) bytes[k++] = static_cast<ASUns8>(row.third >> (8 * i));
  ASIOStmWrite(encoder, bytes, static_cast<int32_t>(k));
  ++runLength_;
  last_ = n;
}

XRefStreamDataWriter::~XRefStreamDataWriter() noexcept(false) {
  if (std::uncaught_exceptions() != uncaught_) return;
  // A single run from 0 is what a reader assumes without Index.
  if (indexPairs_.empty() && runStart_ == 0) return;
  indexPairs_.push_back(runStart_);
  indexPairs_.push_back(runLength_);
  CosObj array = CosNewArray(doc_, 0, static_cast<ASInt32>(indexPairs_.size()));
  for (ASUns32 v : indexPairs_)
    CosArrayInsert(array, CosArrayLength(array), CosNewInteger(doc_, 0, static_cast<ASInt32>(v)));
  CosDictPut(dict_, Key("Index"), array);
}

ASInt64 SaverRec::WriteXrefStream(CosObjNumberSet* set, ASInt64 prevOffset) {
  const ASInt64 at = out_->Tell();
  const CosObj stream = CosNewEmptyStream(doc_);
  const ASUns32 own = stream.value & kCosIndexMask;
  if (set) set->insert(own);
  const ASUns32 size = doc_->indirectCount;

  CosObj dict = CosNewDict(doc_, 0);
  CosDictPut(dict, Key("Type"), CosNewName(doc_, 0, Key("XRef")));
  CosDictPut(dict, Key("Size"), CosNewInteger(doc_, 0, static_cast<ASInt32>(size)));
  if (prevOffset != 0) CosDictPut(dict, Key("Prev"), CosNewInteger64(doc_, 0, prevOffset));
  CosDocPutTrailerEntries(doc_, dict, 1);

  // Widths first, then the rows; only the runs are kept in memory.
  ASUns64 max2 = 0, max3 = 0;
  {
    XRefStreamDataWriter scan(doc_, CosNewNull(), offsets_, 0, 0, at, own);
    auto widen = [&](ASUns32 n) {
      const XRefRow row = scan.RowOf(LoadedMaster(doc_, n));
      max2 = std::max(max2, row.second);
      max3 = std::max(max3, row.third);
    };
    if (set) {
      for (ASUns32 n : *set) widen(n);
    } else {
      for (ASUns32 n = 0; n < size; ++n) widen(n);
    }
  }
  const ASUns32 w2 = ByteWidth(max2), w3 = ByteWidth(max3);
  const ASInt32 columns = static_cast<ASInt32>(1 + w2 + w3);
  CosXRefStmSetFlateParams(dict, columns);

  auto* memory = new CosMemOStm;
  ASIOStm encoded(memory);
  {
    XRefStreamDataWriter rows(doc_, dict, offsets_, w2, w3, at, own);
    ASFlateParams params{0, {12, columns, 1, 8}, nullptr, 9};
    ASIOStm encoder = FlateEncodeIOStm(encoded, &params, nullptr, nullptr);
    if (!encoder) ASRaise(CosError(kCosErrFlateFilter));
    rows.WriteRows(encoder, set);
    encoder->Flush();
  }
  memory->Drain();

  CosObj widths = CosNewArray(doc_, 0, 3);
  for (ASUns32 v : {1u, w2, w3})
    CosArrayInsert(widths, CosArrayLength(widths), CosNewInteger(doc_, 0, static_cast<ASInt32>(v)));
  CosDictPut(dict, Key("W"), widths);
  if (memory->bytes.size() > INT32_MAX) ASRaise(kASErrOverflow);
  const ASInt64 length = static_cast<ASInt64>(memory->bytes.size());
  ASIOStm data(new CosOwnedMemRdStm(std::move(memory->bytes)));
  CosStreamSetData(stream, data, 0, 0, dict, CosNewNull(), length, 1);
  WriteObject(CosDocIndirectMaster(doc_, own));
  return CosStreamGetWrittenDataPos(stream);
}

// Cross-reference streams: rows of three big-endian fields under Flate with the PNG Up predictor,
// the trailer's entries in the stream's dictionary, and Index for rows that are not one run.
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

ASInt64 SaverRec::WriteXrefStream(CosObjNumberSet* set, ASInt64 prevOffset) {
  const ASInt64 at = out_->Tell();
  const CosObj stream = CosNewEmptyStream(doc_);
  const ASUns32 own = stream.value & kCosIndexMask;
  if (set) set->insert(own);
  const ASUns32 size = doc_->indirectCount;
  auto rowOf = [&](ASUns32 n) {
    IndirectMaster* master = CosDocIndirectMaster(doc_, n);
    if (master->state == kCosMasterUninit) CosDocInitMasterBlock(doc_, n);
    if (n == own) return XRefRow{1, static_cast<ASUns64>(at), master->fileGeneration};
    if (master->state == kCosMasterFree || master->state == kCosMasterUninit)
      return XRefRow{0, master->value, n == 0 ? 0u : master->generation};
    const ASInt64 offset = NewOffset(n);
    if (offset < 0 && master->IsCompressed() && master->objectStream != 0)
      return XRefRow{2, master->objectStream, master->objectStreamIndex};
    if (offset < 0) ASRaise(CosError(kCosErrCannotPerform));
    return XRefRow{1, static_cast<ASUns64>(offset), master->fileGeneration};
  };
  // Widths first, then the rows; only the runs are kept in memory.
  ASUns64 max2 = 0, max3 = 0;
  auto scan = [&](ASUns32 n) {
    const XRefRow row = rowOf(n);
    max2 = std::max(max2, row.second);
    max3 = std::max(max3, row.third);
  };
  if (set) {
    for (ASUns32 n : *set) scan(n);
  } else {
    for (ASUns32 n = 0; n < size; ++n) scan(n);
  }
  const ASUns32 w2 = ByteWidth(max2), w3 = ByteWidth(max3);
  const ASInt32 columns = static_cast<ASInt32>(1 + w2 + w3);

  auto* memory = new CosMemOStm;
  ASIOStm encoded(memory);
  AS_vector<ASUns32> index;
  {
    ASFlateParams params{0, {12, columns, 1, 8}, nullptr, 9};
    ASIOStm encoder = FlateEncodeIOStm(encoded, &params, nullptr, nullptr);
    if (!encoder) ASRaise(CosError(kCosErrFlateFilter));
    ASUns32 runStart = 0, runLength = 0, last = 0;
    bool any = false;
    auto writeRow = [&](ASUns32 n) {
      const XRefRow row = rowOf(n);
      if (!any) {
        runStart = n;
      } else if (n != last + 1) {
        index.push_back(runStart);
        index.push_back(runLength);
        runStart = n;
        runLength = 0;
      }
      any = true;
      ASUns8 bytes[17];
      ASUns32 k = 0;
      bytes[k++] = row.type;
      for (ASUns32 i = w2; i-- > 0;) bytes[k++] = static_cast<ASUns8>(row.second >> (8 * i));
      for (ASUns32 i = w3; i-- > 0;) bytes[k++] = static_cast<ASUns8>(row.third >> (8 * i));
      ASIOStmWrite(encoder, bytes, static_cast<int32_t>(k));
      ++runLength;
      last = n;
    };
    if (set) {
      for (ASUns32 n : *set) writeRow(n);
    } else {
      for (ASUns32 n = 0; n < size; ++n) writeRow(n);
    }
    if (!(index.empty() && runStart == 0)) {
      index.push_back(runStart);
      index.push_back(runLength);
    } else {
      index.clear();
    }
    encoder->Flush();
  }
  memory->Drain();

  CosObj dict = CosNewDict(doc_, 0);
  CosDictPut(dict, Key("Type"), CosNewName(doc_, 0, Key("XRef")));
  CosDictPut(dict, Key("Size"), CosNewInteger(doc_, 0, static_cast<ASInt32>(size)));
  if (prevOffset != 0) CosDictPut(dict, Key("Prev"), CosNewInteger64(doc_, 0, prevOffset));
  CosDocPutTrailerEntries(doc_, dict, 1);
  CosXRefStmSetFlateParams(dict, columns);
  if (!index.empty()) {
    CosObj array = CosNewArray(doc_, 0, static_cast<ASInt32>(index.size()));
    for (ASUns32 v : index)
      CosArrayInsert(array, CosArrayLength(array), CosNewInteger(doc_, 0, static_cast<ASInt32>(v)));
    CosDictPut(dict, Key("Index"), array);
  }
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

// Classic cross-reference tables of full saves and updates: 20-byte entries, one per number.
#include <cstdio>

#include "cos/cos_savers.h"
#include "support/files/as_files.h"
#include "support/streams/as_stm_formatter.h"

namespace {

// Writes one entry of exactly 20 bytes. A free master keeps its own link and generation even if it
// is in `excluded`, because that case is tested first.
void WriteEntry(const ASIOStm& out, CosDoc doc, const CosOffsetTable& offsets, ASUns32 number,
                const CosObjNumberSet* excluded, ASUns32* previousExcluded) {
  IndirectMaster* master = CosDocIndirectMaster(doc, number);
  if (master->state == kCosMasterUninit) CosDocInitMasterBlock(doc, number);
  // 10 + 1 + 5 + 1 + 1 + 2 characters make 20; the last byte holds the terminator, which is not
  // written.
  char entry[21];
  if (master->state == kCosMasterFree || master->state == kCosMasterUninit) {
    std::snprintf(entry, sizeof entry, "%010u %05u f\r\n", static_cast<unsigned>(master->value),
                  static_cast<unsigned>(master->generation));
  } else if (excluded && excluded->count(number)) {
    // Excluded objects are chained backwards as free entries: with 4 and 9 excluded, entry 4 holds
    // 0 and entry 9 holds 4.
    std::snprintf(entry, sizeof entry, "%010u 65535 f\r\n", *previousExcluded);
    *previousExcluded = number;
  } else {
    const ASInt64 offset = number < offsets.size() ? offsets[number] : -1;
    // A live object that was given no offset raises, so no entry points nowhere.
    if (offset < 0) ASRaise(CosError(kCosErrCannotPerform));
    if (offset >= kCosTableOffsetLimit) ASRaise(kASErrFileTooBig);
    std::snprintf(entry, sizeof entry, "%010lld %05u n\r\n", static_cast<long long>(offset),
                  static_cast<unsigned>(master->fileGeneration));
  }
  ASIOStmWrite(out, entry, 20);
}

}  // namespace

// Returns the position of the first entry, not of the xref keyword.
ASInt64 FullSaverRec::WriteXrefTable(const CosObjNumberSet* excluded) {
  const ASUns32 size = doc_->indirectCount;
  ASIOStmPrintf(out_, "xref\n0 %d\n", static_cast<ASInt32>(size));
  const ASInt64 entries = out_->Tell();
  ASUns32 previousExcluded = 0;
  for (ASUns32 i = 0; i < size; ++i)
    WriteEntry(out_, doc_, offsets_, i, excluded, &previousExcluded);
  return entries;
}

void SaverRec::WriteXrefSection(const ASIOStm& out, CosDoc doc, const CosOffsetTable& offsets,
                                const CosObjNumberSet& entries, const CosObjNumberSet* excluded) {
  CosObjNumberSet all(entries);
  if (excluded) all.insert(excluded->begin(), excluded->end());
  ASIOStmPutString(out, "xref\n");
  // Kept across subsections, so the chain of excluded objects runs through the whole section.
  ASUns32 previousExcluded = 0;
  for (auto it = all.begin(); it != all.end();) {
    auto end = it;
    ASUns32 count = 0;
    // Finds the run of consecutive numbers from `it`, which needs the set in ascending order. {0,
    // 3, 4, 5} gives "0 1" and "3 3".
    for (ASUns32 expect = *it; end != all.end() && *end == expect; ++end, ++expect) ++count;
    ASIOStmPrintf(out, "%d %d\n", static_cast<ASInt32>(*it), static_cast<ASInt32>(count));
    for (; it != end; ++it) WriteEntry(out, doc, offsets, *it, excluded, &previousExcluded);
  }
}

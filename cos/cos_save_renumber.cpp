// Renumbering after a save that wrote objects under new numbers: the remap table a save fills
// and its application to the document once the save is committed.
#include "cos/cos_savers.h"

RemapTable::RemapTable(CosDoc doc) {
  if (!doc->remapTable) {
    doc->remapTable.reset(new CosRemapMap(), std::default_delete<CosRemapMap>(),
                          CosAllocator<CosRemapMap>());
  }
  map_ = doc->remapTable;
}

ASUns32& RemapTable::operator[](ASUns32 oldNumber) { return (*map_)[oldNumber]; }

ASInt32 CosDocClearRemapTable(CosDoc doc) {
  if (doc->remapTable) doc->remapTable->clear();
  return 0;
}

void CosDocRenumberForSave(CosDoc doc) {
  if (!doc->remapTable || doc->remapTable->empty()) return;
  const CosRemapMap& table = *doc->remapTable;
  const ASUns32 count = doc->indirectCount;
  ASUns64 next = static_cast<ASUns64>(table.size()) + 1;
  // New numbers come from the table or count up from past it; either kind must stay a number
  // the tables can hold.
  ASUns32 highest = count > 0 ? count - 1 : 0;
  for (const auto& [from, to] : table) highest = std::max(highest, to);
  if (next + count > kCosMaxIndex + 1ull || highest > kCosMaxIndex)
    ASRaise(CosError(kCosErrBadMasterIndex));
  AS_vector<ASUns32> translation(std::max<ASUns64>(count, highest + 1ull), 0);
  if (count > 0) {
    IndirectMaster* head = CosDocIndirectMaster(doc, 0);
    head->fileNumber = 0;
    head->fileGeneration = 0;
  }
  for (ASUns32 old = 1; old < count; ++old) {
    IndirectMaster* master = CosDocIndirectMaster(doc, old);
    const auto found = table.find(old);
    ASUns32 fresh;
    if (found != table.end()) {
      fresh = found->second;
    } else {
      fresh = static_cast<ASUns32>(next++);
    }
    if (fresh >= translation.size()) translation.resize(fresh + 1ull, 0);
    master->fileNumber = fresh;
    master->fileGeneration = 0;
    translation[fresh] = old;
  }
  doc->translation = std::move(translation);
  doc->remapTable->clear();
  doc->translating = 1;
}

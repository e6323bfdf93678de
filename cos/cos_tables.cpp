// Master tables: blocks of records made at their first lookup, growth, new objects, free lists,
// lookup by object number and the lazy initialisation of records from the base section.
#include <algorithm>
#include <cstring>

#include "cos/cos_private.h"

namespace {

// The records of a block are made all at once from the table's prototype.
template <class Block, class Master>
std::unique_ptr<Block> MakeBlock(CosDoc doc, bool indirect, ASUns32 blockNumber, ASUns32 perBlock) {
  auto block = std::unique_ptr<Block>(new Block());
  Master prototype;
  prototype.kindByte = static_cast<ASUns8>(kCosKindAny | (indirect ? kCosKindIndirectBit : 0));
  block->records.reserve(perBlock);
  for (ASUns32 s = 0; s < perBlock; ++s) block->records.push_back(prototype);
  for (ASUns32 s = 0; s < perBlock; ++s) {
    // Position fixes the index: with 100 records to a block, record 5 of block 2 gets index 205.
    // Lookup splits an index the same way.
    const ASUns32 index = blockNumber * perBlock + s;
    block->records[s].id = CosMakeIdentifier(index, indirect, doc->slot);
    if constexpr (std::is_same_v<Master, IndirectMaster>) block->records[s].fileNumber = index;
  }
  // Record 0 heads its table's free list. A value of 0 ends the list, so a new table starts with
  // an empty one.
  if (blockNumber == 0) {
    Master& head = block->records[0];
    head.state = kCosMasterFree;
    head.value = 0;
    head.generation = kCosFreeHeadGeneration;
    if constexpr (std::is_same_v<Master, IndirectMaster>)
      head.fileGeneration = kCosFreeHeadGeneration;
  }
  return block;
}

// The index is checked against count before the block vector is touched; CosDocMasterAt keeps that
// vector long enough for every index below count.
template <class Block, class Master, class Vector>
Master* Lookup(CosDoc doc, Vector& blocks, ASUns32 count, ASUns32 perBlock, bool indirect,
               ASUns32 index) {
  if (index >= count) ASRaise(CosError(kCosErrBadMasterIndex));
  CosDocNoteUse(doc);
  const ASUns32 b = index / perBlock;
  std::unique_ptr<Block>& block = blocks[b];
  if (!block) block = MakeBlock<Block, Master>(doc, indirect, b, perBlock);
  const CosGlobals& globals = doc->globals ? *doc->globals : CosGlobalsGet();
  // While hold is set the block keeps its old stamp, so lookups made then do not count as fresh
  // use.
  if (!globals.hold) block->stamp = globals.useStamp;
  return &block->records[index % perBlock];
}

}  // namespace

// Returns the record in whatever state it is in, possibly still kCosMasterUninit; callers that
// need the file's data must initialise it first.
IndirectMaster* CosDocIndirectMaster(CosDoc doc, ASUns32 index) {
  return Lookup<IndirectMasterBlock, IndirectMaster>(doc, doc->indirectBlocks, doc->indirectCount,
                                                     doc->indirectPerBlock, true, index);
}

DirectMaster* CosDocDirectMaster(CosDoc doc, ASUns32 slot) {
  return Lookup<DirectMasterBlock, DirectMaster>(doc, doc->directBlocks, doc->directCount,
                                                 doc->directPerBlock, false, slot);
}

// Initialises this one record only, whereas CosDocGetObjByID goes through CosDocInitMasterBlock
// and brings in the block's neighbours too.
IndirectMaster* CosDocReadyMaster(CosDoc doc, ASUns32 index) {
  IndirectMaster* master = CosDocIndirectMaster(doc, index);
  if (master->state == kCosMasterUninit) master->InitFromXref();
  return master;
}

// Grows the table when the index lies past its end, where a plain lookup would raise.
ObjMaster* CosDocMasterAt(CosDoc doc, ASUns32 index, ASUns16 indirect) {
  if (index > kCosMaxIndex) ASRaise(CosError(kCosErrBadMasterIndex));
  ASUns32& count = indirect ? doc->indirectCount : doc->directCount;
  if (index >= count) {
    const ASUns32 perBlock = indirect ? doc->indirectPerBlock : doc->directPerBlock;
    // Index 250 with 100 records to a block needs 250 / 100 + 1 = 3 blocks.
    const ASUns32 blocks = index / perBlock + 1;
    // Only the block vector grows here; records are made when a block is first looked up.
    if (indirect) {
      if (doc->indirectBlocks.size() < blocks) doc->indirectBlocks.resize(blocks);
    } else if (doc->directBlocks.size() < blocks) {
      doc->directBlocks.resize(blocks);
    }
    if (indirect && doc->translating) {
      // Numbers added after the translation was set up translate to themselves.
      const ASUns32 from = static_cast<ASUns32>(doc->translation.size());
      doc->translation.reserve(index + 1);
      for (ASUns32 j = from; j <= index; ++j) doc->translation.push_back(j);
    }
    // Raised last: if growing a vector throws, count still covers only indexes that Lookup can
    // reach.
    count = index + 1;
  }
  if (indirect) return CosDocIndirectMaster(doc, index);
  return CosDocDirectMaster(doc, index);
}

namespace {

// Walks the direct free list, threaded through value from record 0, and unlinks the first record
// it may reuse. Null tells CosDocNewMaster to append instead.
DirectMaster* TakeFreeDirect(CosDoc doc) {
  ObjMaster* previous = CosDocDirectMaster(doc, 0);
  ASUns64 next = previous->value;
  // The list cannot be longer than the table; a longer walk means a damaged list.
  for (ASUns32 steps = 0; next != 0 && next < doc->directCount && steps < doc->directCount;
       ++steps) {
    DirectMaster* candidate = CosDocDirectMaster(doc, static_cast<ASUns32>(next));
    // A record at this generation is passed over but stays linked. With the list 0, 7, 3 and
    // record 7 at this generation, record 3 is taken and 7 becomes the tail.
    if (candidate->generation == kCosFreeHeadGeneration) {
      previous = candidate;
      next = candidate->value;
      continue;
    }
    previous->value = candidate->value;
    previous->flags |= kCosFlagModified;
    candidate->value = 0;
    candidate->state = kCosMasterUninit;
    return candidate;
  }
  return nullptr;
}

}  // namespace

// Indirect objects get the next number at the end of the table and do not draw on the free list;
// direct ones reuse a freed slot first.
ObjMaster* CosDocNewMaster(CosDoc doc, ASUns16 indirect) {
  if (indirect) {
    const ASUns32 number = doc->indirectCount;
    auto* master = static_cast<IndirectMaster*>(CosDocMasterAt(doc, number, 1));
    master->fileNumber = number;
    master->fileGeneration = 0;
    CosDocSetDirty(doc, 1);
    return master;
  }
  if (DirectMaster* reused = TakeFreeDirect(doc)) return reused;
  return CosDocMasterAt(doc, doc->directCount, 0);
}

// Owns body from the moment of the call: if no record can be had, body is deleted before the error
// goes on, so the caller must not delete it.
ObjMaster* CosDocNewMasterWithBody(CosDoc doc, ASUns16 indirect, CosBody* body, ASInt32 kind) {
  ObjMaster* master;
  try {
    master = CosDocNewMaster(doc, indirect);
  } catch (...) {
    delete body;
    throw;
  }
  master->DropBody();
  // Only the indirect bit survives from the old kind byte; the rest comes from the new kind.
  master->kindByte =
      static_cast<ASUns8>((master->kindByte & kCosKindIndirectBit) | (kind & kCosKindMask));
  master->flags |= kCosFlagModified | kCosFlagFilled;
  master->body = body;
  master->state = kCosMasterChanged;
  return master;
}

// Pushes the record on the front of its table's list: with 4 first, freeing 9 stores 4 in record 9
// and 9 in the head. Body, state and generation are not touched here, and the record must not be
// on the list already, or the list would loop.
void CosDocFreeMaster(CosDoc doc, ObjMaster* master, ASBool quiet) {
  ObjMaster* head = master->IsIndirectMaster()
                        ? static_cast<ObjMaster*>(CosDocIndirectMaster(doc, 0))
                        : CosDocDirectMaster(doc, 0);
  // The head itself cannot be freed, since it would then link to itself.
  if (head == master) return;
  master->value = head->value;
  head->value = master->Index();
  if (!quiet) head->MarkModified();
}

// The top eight bits of an id give the document slot, one bit picks the table and the rest is the
// index. A stale id gives null instead of the error Lookup would raise.
ObjMaster* ObjMasterFromId(ASUns32 id) {
  CosDoc doc = CosGlobalsDocAt(id >> 24);
  if (!doc) return nullptr;
  const ASUns32 index = id & kCosIndexMask;
  if (id & kCosIndirectBit) {
    return index < doc->indirectCount ? CosDocIndirectMaster(doc, index) : nullptr;
  }
  return index < doc->directCount ? CosDocDirectMaster(doc, index) : nullptr;
}

// Without a translation the file number is the index, and only the range is checked.
ASUns32 CosDocFileNumberToIndex(CosDoc doc, ASUns32 fileNumber) {
  if (doc->translating) {
    if (fileNumber >= doc->translation.size()) ASRaise(CosError(kCosErrCannotPerform));
    return doc->translation[fileNumber];
  }
  if (fileNumber >= doc->indirectCount) ASRaise(CosError(kCosErrCannotPerform));
  return fileNumber;
}

// The record is made ready first because its file generation is known only once its entry has been
// read.
IndirectMaster* CosDocMasterByFileNumber(CosDoc doc, ASUns32 fileNumber, ASUns16 generation) {
  IndirectMaster* master = CosDocReadyMaster(doc, CosDocFileNumberToIndex(doc, fileNumber));
  if (master->fileGeneration != generation) ASRaise(CosError(kCosErrCannotPerform));
  return master;
}

// Out-of-range numbers and free records read as the null object; neither is an error.
CosObj CosDocGetObjByID(CosDoc doc, ASUns32 number) {
  if (number >= doc->indirectCount) return CosNewNull();
  IndirectMaster* master = CosDocIndirectMaster(doc, number);
  if (master->state == kCosMasterUninit) CosDocInitMasterBlock(doc, number);
  if (master->state == kCosMasterFree) return CosNewNull();
  return master->GetCosObj();
}

// Unlike CosDocGetObjByID, this raises for a file number outside the table, because the conversion
// does.
CosObj CosDocGetObjByFileNumber(CosDoc doc, ASUns32 fileNumber) {
  return CosDocGetObjByID(doc, CosDocFileNumberToIndex(doc, fileNumber));
}

namespace {

// Null means the document is not translating, so the callers can take number and generation
// straight from the handle. A direct handle or a closed document raises.
IndirectMaster* IndirectMasterOfHandle(CosObj obj) {
  if (!obj.indirect) ASRaise(CosError(kCosErrCannotPerform));
  CosDoc doc = CosGlobalsDocAt(obj.value >> 24);
  if (!doc) ASRaise(CosError(kCosErrCannotPerform));
  if (!doc->translating) return nullptr;
  return CosDocIndirectMaster(doc, obj.value & kCosIndexMask);
}

}  // namespace

ASUns32 CosObjGetFileNumber(CosObj obj) {
  IndirectMaster* master = IndirectMasterOfHandle(obj);
  return master ? master->fileNumber : obj.value & kCosIndexMask;
}

ASUns16 CosObjGetFileGeneration(CosObj obj) {
  IndirectMaster* master = IndirectMasterOfHandle(obj);
  return master ? master->fileGeneration : obj.generation;
}

// Returns 0 as soon as proc does, otherwise 1. It starts past the free list head and rereads the
// count each round, so objects that proc adds are visited too.
ASBool CosDocEnumIndirect(CosDoc doc, CosObjEnumProc proc, void* clientData) {
  if (!proc) ASRaise(CosRecoverable(kCosErrExpectedProc));
  for (ASUns32 n = 1; n < doc->indirectCount; ++n) {
    // A block never looked up holds only objects that would read as null or free: skip it
    // rather than make its records.
    const ASUns32 b = n / doc->indirectPerBlock;
    const ASUns32 blockStart = b * doc->indirectPerBlock;
    if (b < doc->indirectBlocks.size() && !doc->indirectBlocks[b] &&
        (doc->rebuilt || blockStart >= doc->baseObjectCount)) {
      // Moves to the block's last number and lets the loop step on: from 200 with 100 to a block,
      // n becomes 299 and then 300.
      n = blockStart + doc->indirectPerBlock - 1;
      continue;
    }
    CosObj obj = CosDocGetObjByID(doc, n);
    if (CosObjGetType(obj) == CosNull) continue;
    if (!proc(obj, CosNewNull(), clientData)) return 0;
  }
  return 1;
}

// Settles an uninitialised record in one of three ways: a null object past the base section, a
// free record in a rebuilt document, or whatever the loader makes of its cross-reference entry.
void IndirectMaster::InitFromXref() {
  CosDoc doc = Doc();
  if (!doc) ASRaise(CosError(kCosErrCannotPerform));
  if (Index() >= doc->baseObjectCount) {
    kindByte = kCosKindIndirectBit;  // a null object
    flags |= kCosFlagModified | kCosFlagFilled;
    state = kCosMasterChanged;
    return;
  }
  if (doc->rebuilt) {
    // An object that the rebuilding scan did not find does not exist.
    Reset();
    MarkFree();
    generation = kCosFreeHeadGeneration;
    return;
  }
  // Must come before the entry width and position are read below, since they describe the adopted
  // section.
  if (!doc->baseEntriesKnown) doc->loader->AdoptBaseSection(doc);
  MasterLock lock(this);
  const ASInt64 width = doc->baseEntryWidth;
  const ASInt64 windowBytes = doc->blockBytes;
  if (width <= 0 || !doc->baseInput) ASRaise(CosSyntaxError(kCosSynErrBadXRefEntry));
  // Entries have a fixed width, so the file number gives the place directly: entries from 1000,
  // width 20 and number 250 give 6000.
  const ASInt64 position = doc->baseEntriesPos + width * fileNumber;
  if (width > windowBytes) {
    // An entry wider than the window is read on its own.
    AS_vector<ASUns8> entry(static_cast<size_t>(width));
    doc->baseInput->SetPos(position);
    doc->baseInput->Read(entry.data(), static_cast<ASInt32>(width));
    if (doc->baseInput->lastCount != width) ASRaise(CosSyntaxError(kCosSynErrBadXRefEntry));
    doc->loader->DispatchEntry(doc, this, entry.data(), static_cast<ASUns32>(width));
    return;
  }
  // The window is shared by the document's records, so neighbouring entries usually need no
  // further read. An entry only partly inside counts as missing.
  if (position < doc->windowStart || position + width > doc->windowEnd) {
    // Windows start on entry boundaries. With 4096 bytes and width 20, whole is 4080; number 250
    // lies 5000 bytes in, so the window starts 4080 bytes after the first entry.
    const ASInt64 whole = (windowBytes / width) * width;
    const ASInt64 start = doc->baseEntriesPos + ((width * fileNumber) / whole) * whole;
    // Read into a separate buffer, so a failed or short read leaves the old window and its bounds
    // in agreement.
    AS_vector<ASUns8> fresh(static_cast<size_t>(windowBytes));
    doc->baseInput->SetPos(start);
    doc->baseInput->Read(fresh.data(), static_cast<ASInt32>(windowBytes));
    const ASInt32 got = doc->baseInput->lastCount;
    // A short read near the end of the file is accepted as long as this entry is complete.
    if (got < width || position + width > start + got)
      ASRaise(CosSyntaxError(kCosSynErrBadXRefEntry));
    std::memcpy(doc->windowBuffer, fresh.data(), static_cast<size_t>(got));
    doc->windowStart = start;
    doc->windowEnd = start + got;
  }
  doc->loader->DispatchEntry(doc, this, doc->windowBuffer + (position - doc->windowStart),
                             static_cast<ASUns32>(width));
}

// Initialises the records of the block that the base section covers; an index beyond them is
// initialised alone.
void CosDocInitMasterBlock(CosDoc doc, ASUns32 index) {
  const ASUns32 limit = std::min(doc->baseObjectCount, doc->indirectCount);
  if (index >= limit) {
    IndirectMaster* master = CosDocIndirectMaster(doc, index);
    if (master->state == kCosMasterUninit) master->InitFromXref();
    return;
  }
  const ASUns32 perBlock = doc->indirectPerBlock;
  const ASUns32 first = index / perBlock * perBlock;
  // With 100 to a block, index 250 and a limit of 280, the loop runs from 200 to 279.
  const ASUns32 end = std::min(first + perBlock, limit);
  for (ASUns32 j = first; j < end; ++j) {
    IndirectMaster* master = CosDocIndirectMaster(doc, j);
    if (master->state != kCosMasterUninit) continue;
    // Errors up to the requested record reach the caller. Beyond it the work is only reading
    // ahead, so an error there is dropped.
    if (j <= index) {
      master->InitFromXref();
    } else if (!CosDropErrors([&] { master->InitFromXref(); })) {
      break;  // later records stay uninitialised until they are asked for
    }
  }
}

ObjMasterIterator::ObjMasterIterator(CosDoc doc, ASUns32 first, ASUns32 end)
    : doc_(doc), index_(first), end_(end) {}

// The end is clamped at each call, as the table may have grown since. The record comes back
// initialised, or null once the range is used up.
IndirectMaster* ObjMasterIterator::Current() {
  const ASUns32 end = std::min(end_, doc_->indirectCount);
  if (index_ >= end) return nullptr;
  IndirectMaster* master = CosDocIndirectMaster(doc_, index_);
  if (master->state == kCosMasterUninit) CosDocInitMasterBlock(doc_, index_);
  return master;
}

DirectMasterIterator::DirectMasterIterator(CosDoc doc, ASUns32 first, ASUns32 end)
    : doc_(doc), index_(first), end_(end) {}

// Direct records have no cross-reference entry, so nothing is initialised here.
DirectMaster* DirectMasterIterator::Current() {
  const ASUns32 end = std::min(end_, doc_->directCount);
  return index_ < end ? CosDocDirectMaster(doc_, index_) : nullptr;
}

// On-demand loading, spilling of bodies to the document's spill stream, and purging under the
// thread's cache budget.
#include <algorithm>
#include <atomic>

#include "cos/cos_bodies_private.h"

namespace {

// Indexed by kind - CosString. A slot stays null until CosSetBodyMaker fills it, and LoadSpilled
// raises when it needs an empty one.
std::atomic<CosBodyMaker> gBodyMakers[3];

bool Spillable(ASUns8 kind) {
  return (kind >= CosString && kind <= CosArray) || kind > CosInteger64;
}

// The signed difference survives a wrap of the tick counter: with a deadline of 0x10 and a clock
// at 0xFFFFFFF0 it is -32, so not expired.
bool Expired(ASUns32 deadline) { return static_cast<ASInt32>(ASGetTicks() - deadline) >= 0; }


// A dictionary or array read from the file at an offset and never changed since reads the same
// from the file again. Purging it sends it back to the file instead of to the spill stream and
// frees the direct records its body made, so that a document read page after page keeps a direct
// table as large as its working set rather than one record for every direct object ever read.
// Only an untouched tree is reclaimed: a locked or held descendant, one that has left for another
// container, one whose body is not in memory or a hold on the document's direct records (a reader,
// such as a content run, keeping direct handles it cannot name) keeps the usual spill.
constexpr size_t kMaxReclaimedDescendants = 4096;

// Walks the tree with its own stack instead of recursion, so deep nesting cannot exhaust the call
// stack. It changes no record; after a false result, out may hold part of the tree and must not be
// used.
bool CollectDescendants(CosDoc doc, const ObjMaster& root, AS_vector<DirectMaster*>& out) {
  AS_vector<const ObjMaster*> pending{&root};
  while (!pending.empty()) {
    const ObjMaster* holder = pending.back();
    pending.pop_back();
    bool sound = true;
    auto visit = [&](CosObj value) {
      // Indirect values are separate objects and scalars have no record, so neither belongs to the
      // tree. Once sound is false, the remaining visits return at once, since the callback cannot
      // stop the enumeration.
      if (!sound || value.indirect || value.kind < CosString || value.kind > CosInteger64) return;
      const ASUns32 index = value.value & kCosIndexMask;
      if ((value.value >> 24) != doc->slot || index == 0 || index >= doc->directCount ||
          out.size() >= kMaxReclaimedDescendants) {
        sound = false;
        return;
      }
      DirectMaster* child = CosDocDirectMaster(doc, index);
      // The container must be the holder being walked; otherwise freeing the child would take it
      // away from another owner.
      if (child->generation != value.generation || child->container != holder->id ||
          child->lockCount > 0 || !child->InMemory() || CosDocAcquireCount(doc, child->id) > 0) {
        sound = false;
        return;
      }
      out.push_back(child);
      if (child->Kind() == CosDict || child->Kind() == CosArray) pending.push_back(child);
    };
    if (!holder->body) return false;
    if (holder->Kind() == CosDict)
      static_cast<const DictBody*>(holder->body)->ForEach([&](DictBody::Entry* e) { visit(e->value); });
    else if (holder->Kind() == CosArray)
      for (const CosObj& element : static_cast<ArrayBody*>(holder->body)->Elements()) visit(element);
    if (!sound) return false;
  }
  return true;
}

// Makes every check before its first change, so a false result leaves the master as it was and
// PurgeInto can go on to spill it.
bool ReturnToFile(IndirectMaster& master) {
  const ASUns8 kind = master.Kind();
  // Testing the root's flag also covers nested direct values: DirectMaster::MarkModified passes a
  // change up the container chain.
  if ((kind != CosDict && kind != CosArray) || !master.InMemory() ||
      (master.flags & kCosFlagModified) || !master.body)
    return false;
  if (master.location.type != kCosLocationOffset || master.objectStream != 0 ||
      master.IsCompressed())
    return false;
  CosDoc doc = master.Doc();
  if (!doc || doc->rebuilt || doc->translating || doc->updateFile || doc->directRecordHolds > 0)
    return false;
  AS_vector<DirectMaster*> descendants;
  if (!CollectDescendants(doc, master, descendants)) return false;
  // The descendants were collected first because they are found through this body. The state
  // changes after DropBody, which deletes a body only while the state still counts as in memory.
  master.DropBody();
  master.state = kCosMasterInFile;
  for (DirectMaster* child : descendants) {
    // FreeInto resets the body pointer without deleting anything, so the body has to go before it.
    child->DropBody();
    child->state = kCosMasterUninit;
    child->FreeInto(doc, true);
  }
  return true;
}
}  // namespace

void CosSetBodyMaker(ASInt32 kind, CosBodyMaker maker) {
  if (kind >= CosString && kind <= CosArray) gBodyMakers[kind - CosString].store(maker);
}

CosBody::~CosBody() {
  if (charged_) CosDocAdjustBodyMemory(doc, -static_cast<ASInt32>(charged_));
}

// Reports only the change since the last charge: a body that grew from 500 to 620 bytes adds 120.
// charged_ is set before the call because growth may start a purge, and a body destroyed there
// must give back the new figure.
void CosBody::Charge() {
  const ASUns32 now = Footprint();
  const ASInt64 delta = static_cast<ASInt64>(now) - charged_;
  charged_ = now;
  if (delta != 0)
    CosDocAdjustBodyMemory(doc,
                           static_cast<ASInt32>(std::clamp<ASInt64>(delta, INT32_MIN, INT32_MAX)));
}

void CosBody::SpillWrite(const ASIOStm&) { ASRaise(CosError(kCosErrMemoryManager)); }
void CosBody::SpillRead(const ASIOStm&) { ASRaise(CosError(kCosErrMemoryManager)); }

CosBody* ObjMaster::GetBody() {
  if (!InMemory()) Load();
  return body;
}

// Reads the body back from the position SpillBody left in value. The master is changed only after
// SpillRead succeeds, so an error leaves it spilled with its position intact.
void ObjMaster::LoadSpilled() {
  CosDoc doc = Doc();
  const ASUns8 kind = Kind();
  CosBodyMaker maker =
      kind >= CosString && kind <= CosArray ? gBodyMakers[kind - CosString].load() : nullptr;
  if (!doc || !maker) ASRaise(CosError(kCosErrMemoryManager));
  // The body may still sit in the output stream's buffer, where the input stream would not see it.
  CosDocGetSpillOutStream(doc)->Flush();
  ASIOStm in = CosDocGetSpillInStream(doc);
  in->SetPos(static_cast<ASInt64>(value));
  std::unique_ptr<CosBody> fresh(maker(doc, kind));
  {
    CosBody::SizeTracker tracker(fresh.get());
    fresh->SpillRead(in);
  }
  flags |= kCosFlagFilled;
  body = fresh.release();
  // Memory and spill stream now agree, so a later purge can drop the body without writing it
  // again.
  state = kCosMasterSpillCopy;
}

void DirectMaster::Load() {
  switch (state) {
    case kCosMasterSpillCopy:
    case kCosMasterChanged:
      return;
    case kCosMasterSpilled:
      LoadSpilled();
      return;
    case kCosMasterFree:
      ASRaise(CosError(kCosErrReplacedOrDestroyed));
    default:
      ASRaise(CosError(kCosErrMemoryManager));
  }
}

// Moves the record one step per pass until its body is in memory; a record in the uninitialized
// state first learns its location from InitFromXref, and a later pass loads it from there.
void IndirectMaster::Load() {
  for (;;) {
    const ASUns8 before = state;
    switch (state) {
      case kCosMasterSpillCopy:
      case kCosMasterChanged:
        return;
      case kCosMasterUninit:
        InitFromXref();
        break;
      case kCosMasterFree:
        ASRaise(CosError(kCosErrReplacedOrDestroyed));
      case kCosMasterInFile:
        Doc()->loader->LoadFromFile(Doc(), this);
        break;
      case kCosMasterInObjStm:
        Doc()->loader->LoadObjectStream(Doc(), this);
        // A damaged object stream may not list this object: stop instead of reloading it.
        if (state == kCosMasterInObjStm) ASRaise(CosSyntaxError(kCosSynErrBadXRefStream));
        break;
      case kCosMasterSpilled:
        LoadSpilled();
        break;
      default:
        ASRaise(CosError(kCosErrMemoryManager));
    }
    // A pass that did not change the state would repeat forever.
    if (state == before) ASRaise(CosError(kCosErrMemoryManager));
  }
}

// Writes the body to the spill stream but keeps it in memory. Errors are dropped, so callers learn
// of success from the state: kCosMasterSpillCopy means the write went through. With flush zero,
// the bytes may still be buffered and the caller must flush before dropping the body.
void ObjMaster::SpillBody(bool flush) {
  if (!Spillable(Kind())) return;
  CosDoc doc = Doc();
  if (!doc) return;
  MasterLock lock(this);
  const ASUns8 savedSpilling = doc->spilling;
  // While this is set, PurgeTable turns a hard purge into a soft one, so memory growth during the
  // write cannot start another spill in the middle of this one. The old value is restored
  // afterwards because spills can nest.
  doc->spilling = 1;
  // A body whose bytes did not reach the spill file stays in memory in state 5.
  CosDropErrors([&] {
    ASIOStm out = CosDocGetSpillOutStream(doc);
    const ASInt64 position = out->Tell();
    CosBody* present = GetBody();
    present->SpillWrite(out);
    if (flush) out->Flush();
    if (out->status & kASIOStmFailed) ASRaise(kASErrStmIO);
    // Flags, value and state change only after the write, so a failed one keeps the record as it
    // was, with its body the valid copy.
    flags |= kCosFlagFilled;
    value = static_cast<ASUns64>(position);
    state = kCosMasterSpillCopy;
  });
  doc->spilling = savedSpilling;
}

void ObjMaster::Purge() { PurgeInto(nullptr); }

// Takes the body out of memory by the cheapest route: back to the file, dropping a body already
// spilled, or spilling it first. With a batch, a changed body stays in memory until Finish has
// flushed the stream.
void ObjMaster::PurgeInto(CosSpillBatch* batch) {
  if (lockCount > 0 || !Spillable(Kind())) return;
  // Only a record held in memory (a spill copy or changed) can go back to the file.
  if (IsIndirectMaster() && ReturnToFile(*static_cast<IndirectMaster*>(this))) return;
  switch (state) {
    case kCosMasterFree:
      ASRaise(CosError(kCosErrReplacedOrDestroyed));
    case kCosMasterSpillCopy:
      DropBody();
      state = kCosMasterSpilled;
      return;
    case kCosMasterChanged:
      if (batch) {
        batch->Spill(*this);
        return;
      }
      SpillBody();
      // SpillBody reports no error; dropping the body without this test would lose its only copy
      // after a failed write.
      if (state == kCosMasterSpillCopy) {
        DropBody();
        state = kCosMasterSpilled;
      }
      return;
    case kCosMasterSpilled:
      return;
    default:
      ASRaise(CosError(kCosErrMemoryManager));
  }
}

namespace {

ObjMaster* MasterOfLiveHandle(CosObj obj) {
  if (CosObjIsDirectScalar(obj) || !CosGlobalsDocAt(obj.value >> 24)) return nullptr;
  ObjMaster* master = CosObjLiveMaster(obj, false);
  return master && master->state != kCosMasterUninit ? master : nullptr;
}

}  // namespace

void CosObjPurge(CosObj obj) {
  if (ObjMaster* master = MasterOfLiveHandle(obj)) master->Purge();
}

void CosObjSpillBody(CosObj obj) {
  if (ObjMaster* master = MasterOfLiveHandle(obj)) master->SpillBody();
}

// Keeps the document's total, saturating at 0 and UINT32_MAX, and purges when it passes the budget
// by half the slack. With a budget of 8 MiB the slack is 1 MiB: 9 MiB held is over the 8.5 MiB
// trigger, so 2 MiB is asked for, aiming at 7 MiB. The gap keeps small growth from purging again
// at once.
void CosDocAdjustBodyMemory(CosDoc doc, ASInt32 delta) {
  if (!doc || delta == 0) return;
  if (delta < 0) {
    // Widened before negating, because -INT32_MIN does not fit 32 bits.
    const ASUns32 drop = static_cast<ASUns32>(-static_cast<ASInt64>(delta));
    doc->bodyMemory = doc->bodyMemory > drop ? doc->bodyMemory - drop : 0;
    return;
  }
  const ASUns64 grown = static_cast<ASUns64>(doc->bodyMemory) + static_cast<ASUns32>(delta);
  doc->bodyMemory = static_cast<ASUns32>(std::min<ASUns64>(grown, UINT32_MAX));
  CosGlobals* globals = CosGlobalsFind();
  if (!globals || globals->hold) return;
  const ASUns64 budget = globals->budget;
  const ASUns64 slack = std::min<ASUns64>(budget / 2, 0x100000);
  const ASUns64 held = doc->bodyMemory;
  if (held > budget + slack / 2)
    CosDocPurgeBodies(doc, static_cast<ASUns32>(slack + held - budget), 1);
}

void CosSpillBatch::Spill(ObjMaster& master) {
  // Taken before SpillBody overwrites flags and value, which Finish needs to undo the spill.
  const Waiting entry{&master, master.id, master.generation, master.flags, master.value};
  master.SpillBody(false);
  if (master.state == kCosMasterSpillCopy) waiting_.push_back(entry);
}

// Flushes once for the whole batch, then drops the bodies. The result tells whether the last entry
// lost its body, which is what PurgePass needs to judge its last record.
bool CosSpillBatch::Finish() {
  if (waiting_.empty()) return false;
  bool written = false;
  CosDropErrors([&] {
    ASIOStm out = CosDocGetSpillOutStream(doc_);
    out->Flush();
    written = !(out->status & kASIOStmFailed);
  });
  bool lastDropped = false;
  for (const Waiting& w : waiting_) {
    ObjMaster& master = *w.master;
    lastDropped = false;
    // Only a record still holding the spill copy it was given.
    if (master.id != w.id || master.generation != w.generation ||
        master.state != kCosMasterSpillCopy)
      continue;
    // The bytes may not have reached the file, so the body in memory becomes the valid copy again,
    // with its earlier flags and value.
    if (!written) {
      master.state = kCosMasterChanged;
      master.flags = w.flags;
      master.value = w.value;
    } else if (master.lockCount == 0) {
      master.DropBody();
      master.state = kCosMasterSpilled;
      lastDropped = true;
    }
  }
  waiting_.clear();
  return lastDropped;
}

namespace {

enum : int { kDirectSoft = 0, kDirectHard = 1, kIndirectSoft = 2, kIndirectHard = 3 };

// Visits blocks in rising stamp order from the watermark and stops after the first block whose
// last purge lowered the memory held. The watermark stays at that block's stamp, so the next pass
// resumes there.
template <class Vector>
bool PurgePass(CosDoc doc, Vector& blocks, ASUns32 count, ASUns32 perBlock, bool hard,
               const AS_map<ASInt32, ASUns32>& byStamp, ASInt32& watermark) {
  for (auto it = byStamp.lower_bound(watermark); it != byStamp.end(); ++it) {
    watermark = it->first;
    if (doc->purgeSuppressed) continue;
    auto& block = blocks[it->second];
    if (!block) continue;
    const ASUns32 first = it->second * perBlock;
    // The last block may be partly used: with 250 records at 100 per block, block 2 starts at 200
    // and has 50.
    const ASUns32 n = std::min(perBlock, count - first);
    // Whether the last body purged lowered the memory held, once its spill is written.
    bool lowered = false, lastWaits = false;
    CosSpillBatch batch(doc);
    for (ASUns32 s = 0; s < n; ++s) {
      ObjMaster& master = block->records[s];
      if (master.lockCount > 0 || !Spillable(master.Kind())) continue;
      if (master.state != kCosMasterSpillCopy && !(hard && master.state == kCosMasterChanged))
        continue;
      const ASUns32 before = doc->bodyMemory;
      const ASUns8 state = master.state;
      CosDropErrors([&] { master.PurgeInto(&batch); });
      // A body just spilled into the batch is still in memory, so the comparison below cannot see
      // its release; Finish gives the answer instead.
      lastWaits = state == kCosMasterChanged && master.state == kCosMasterSpillCopy;
      lowered = doc->bodyMemory < before;
    }
    const bool lastDropped = batch.Finish();
    if (lastWaits) lowered = lastDropped;
    if (lowered) return true;
  }
  // Nothing more was gained, so the next search begins with blocks stamped from now on.
  watermark = CosGlobalsGet().useStamp;
  return false;
}

template <class Vector>
void PurgeTable(CosDoc doc, Vector& blocks, ASUns32 count, ASUns32 perBlock, ASInt32* watermarks,
                ASUns32 amount, ASUns32 deadline, bool hard) {
  CosHoldScope hold;
  hard = hard && !doc->spilling;
  ASInt32& watermark = watermarks[hard ? 1 : 0];
  AS_map<ASInt32, ASUns32> byStamp;
  for (ASUns32 b = 0; b < blocks.size(); ++b)
    if (blocks[b]) byStamp.emplace(blocks[b]->stamp, b);
  const ASUns32 start = doc->bodyMemory;
  // The inner minimum yields 0 freed, not a huge unsigned number, if memory grew during the purge.
  while (start - std::min(start, doc->bodyMemory) < amount && !Expired(deadline)) {
    if (!PurgePass(doc, blocks, count, perBlock, hard, byStamp, watermark)) break;
  }
}

}  // namespace

// Tries indirect objects first, then direct ones for the rest under the same deadline: if 1000
// bytes are asked for and 600 freed, the second table is asked for 400. Any drop counts as
// success, even below amount. After a failure, calls return 0 until 3600 ticks have passed.
ASBool CosDocPurgeBodies(CosDoc doc, ASUns32 amount, ASBool hard) {
  const ASUns32 now = ASGetTicks();
  if (doc->lastFailedPurge != 0 && now - doc->lastFailedPurge < 3600) return 0;
  const ASUns32 deadline = now + 300;
  const ASUns32 start = doc->bodyMemory;
  PurgeTable(doc, doc->indirectBlocks, doc->indirectCount, doc->indirectPerBlock,
             &doc->watermarks[kIndirectSoft], amount, deadline, hard != 0);
  const ASUns32 freed = start - std::min(start, doc->bodyMemory);
  if (freed < amount && !Expired(deadline)) {
    PurgeTable(doc, doc->directBlocks, doc->directCount, doc->directPerBlock,
               &doc->watermarks[kDirectSoft], amount - freed, deadline, hard != 0);
  }
  if (doc->bodyMemory < start) {
    doc->lastFailedPurge = 0;
    return 1;
  }
  // Zero means no failed purge, so a clock reading of 0 is stored as 1.
  doc->lastFailedPurge = std::max<ASUns32>(ASGetTicks(), 1);
  return 0;
}

// While a hold exists, ReturnToFile refuses, so purging does not free direct records. Slot and
// serial number are kept instead of the pointer, because the document may close before the hold
// ends.
CosDirectRecordsHold::CosDirectRecordsHold(CosDoc doc) {
  if (!doc) return;
  slot_ = doc->slot;
  serial_ = CosDocGetSerialNumber(doc);
  ++doc->directRecordHolds;
  held_ = true;
}

CosDirectRecordsHold::~CosDirectRecordsHold() {
  if (!held_) return;
  CosDoc doc = CosGlobalsDocAt(slot_);
  // The serial number keeps a late release from lowering the count of another document that now
  // uses the slot.
  if (doc && CosDocGetSerialNumber(doc) == serial_ && doc->directRecordHolds > 0)
    --doc->directRecordHolds;
}

void CosRaiseCacheBudget(ASInt32 bytes) {
  CosGlobals& globals = CosGlobalsGet();
  if (bytes > 0 && static_cast<ASUns32>(bytes) > globals.budget)
    globals.budget = static_cast<ASUns32>(bytes);
}

// Walks over the revisions of a document's file, newest first: where an object lies, what
// changed since a revision, which objects older revisions still use, reverting objects to the
// file and cutting the newest revisions off.
#include "cos/cos_document.h"
#include "cos/cos_xref_private.h"

namespace {

// Finds the newest entry of one object.
class LMXlocator final : public XrefEntryHandler {
 public:
  LMXlocator(CosDoc owner, ASUns32 index, ASUns16 generation)
      : XrefEntryHandler(owner), target(index), targetGeneration(generation) {}
  // The entry has a number of the file while the target is an index of the document, so the number
  // is bounded and then mapped before the comparison. True goes on with the walk; false ends it at
  // the match.
  bool InUse(ASUns32 n, ASInt64 at, ASUns32 g) override {
    if (n >= doc->indirectCount || CosDocFileNumberToIndex(doc, n) != target ||
        g != targetGeneration)
      return true;
    found = 1;
    offset = at;
    return false;
  }
  // An object inside an object stream has generation 0, so a target of another generation cannot
  // match. The stream's number is also turned into an index, as CosDocGetObjByID takes it in
  // FilePosition.
  bool Compressed(ASUns32 n, ASUns64 s, ASUns64) override {
    if (n >= doc->indirectCount || CosDocFileNumberToIndex(doc, n) != target ||
        targetGeneration != 0 || s >= doc->indirectCount)
      return true;
    found = 1;
    compressed = 1;
    objStm = CosDocFileNumberToIndex(doc, static_cast<ASUns32>(s));
    return false;
  }

  ASUns32 target;
  ASUns16 targetGeneration;
  ASUns8 found = 0;
  ASInt64 offset = 0;
  ASUns8 compressed = 0;
  ASUns32 objStm = 0;
};

// Walks newest first until the locator finds its object; errors of the walk are dropped.
void Locate(CosDoc doc, LMXlocator& locator) {
  // The first match is the newest entry, so the search stops there. A section whose walk fails is
  // left, and the next older one is still tried.
  CosDocForEachSection(doc, [&](XrefSectionRec* section) {
    CosDropErrors([&] { section->Walk(locator); });
    return !locator.found;
  });
}

IndirectMaster* LiveIndirect(CosObj obj) {
  if (CosObjIsDirectScalar(obj) || !obj.indirect) return nullptr;
  ObjMaster* master = CosObjLiveMaster(obj, true);
  return master && master->IsIndirectMaster() ? static_cast<IndirectMaster*>(master) : nullptr;
}

// The position of an object's data start in the file, or -1.
ASInt64 FilePosition(CosObj obj, int depth) {
  IndirectMaster* master = LiveIndirect(obj);
  // A modified object no longer corresponds to its bytes in the file. Depth 0 is the object and
  // depth 1 its object stream; the limit ends the recursion when damaged data puts an object
  // stream inside another.
  if (!master || (master->flags & kCosFlagModified) || depth > 1) return -1;
  // The master still knows its offset while it is not loaded, which spares the walk over the
  // sections.
  if (master->state == kCosMasterInFile && master->location.type == kCosLocationOffset)
    return master->location.offset;
  CosDoc doc = master->Doc();
  LMXlocator locator(doc, master->Index(), master->generation);
  Locate(doc, locator);
  if (!locator.found) return -1;
  if (!locator.compressed) return locator.offset;
  // A compressed object has no offset of its own; the position of the stream that holds it stands
  // for it.
  return FilePosition(CosDocGetObjByID(doc, locator.objStm), depth + 1);
}

template <class Range>
ASBool InRanges(CosObj obj, const Range* ranges, ASInt32 count) {
  if (count % 2 != 0 || !ranges || CosObjIsDirectScalar(obj) || !obj.indirect)
    ASRaise(kASErrBadParm);
  ASInt64 position = -1;
  // An object whose position cannot be found, through an error or otherwise, counts as outside the
  // ranges.
  CosDropErrors([&] { position = FilePosition(obj, 0); });
  if (position < 0) return 0;
  for (ASInt32 i = 0; i + 1 < count; i += 2) {
    // One common signed type for both instances of the template: comparing the signed position
    // directly with ASUns64 bounds would mix signed and unsigned.
    const auto a = static_cast<long double>(ranges[i]);
    const auto b = static_cast<long double>(ranges[i + 1]);
    // Both bounds are exclusive: the pair 100, 200 accepts the positions 101 to 199.
    if (a < position && position < b) return 1;
  }
  return 0;
}

// Used in two roles: in seen it marks numbers whose entry has been dealt with, in newer those that
// the sections after the given position have in use.
struct SeenRecord {
  ASUns8 seen = 0;
  ASUns16 generation = 0;
  ASUns8 inUse = 0;
};

// Compares the sections on both sides of a file position. Say object 12 has entries on both sides
// and object 40 only on the newer one: both get a mark in newer, the older entry of 12 moves it to
// changed, and 40 keeps its mark and is reported as added.
class EnumModificationWalker final : public XrefEntryHandler {
 public:
  explicit EnumModificationWalker(CosDoc owner)
      : XrefEntryHandler(owner), seen(owner->indirectCount), newer(owner->indirectCount) {}
  bool InUse(ASUns32 n, ASInt64, ASUns32 g) override {
    // The newest entry of a number is met first and decides; older ones are passed over until the
    // marks are cleared.
    if (n >= seen.size() || seen[n].seen) return true;
    seen[n] = {1, static_cast<ASUns16>(g), 1};
    IndirectMaster* master = CosDocReadyMaster(doc, n);
    const bool freeNow = master->state == kCosMasterFree;
    if (newerPart) {
      if (!freeNow) newer[n] = {1, static_cast<ASUns16>(g), 1};
      return true;
    }
    // The older part had the object in use, but it is free now or its number serves another
    // generation, so the old object is gone.
    if (freeNow || g != master->generation) {
      deleted.push_back({n, g});
    } else if (newer[n].seen) {
      // Taking the mark back keeps the object from being reported as added too.
      newer[n].seen = 0;
      changed.push_back({n, g});
    } else if (master->flags & kCosFlagModified) {
      changed.push_back({n, g});
    }
    return true;
  }
  bool Compressed(ASUns32 n, ASUns64, ASUns64) override { return InUse(n, 0, 0); }
  // A free entry gives the generation for the next use, so the last one used is one less: 3 is
  // noted as 2. The mark keeps older in-use entries of the number from being counted.
  bool Free(ASUns32 n, ASUns64, ASUns32 g) override {
    if (n < seen.size() && !seen[n].seen) seen[n] = {1, static_cast<ASUns16>(g - 1), 0};
    return true;
  }

  AS_vector<SeenRecord> seen;
  AS_vector<SeenRecord> newer;
  AS_vector<CosObjNumberGeneration> changed, deleted;
  ASUns16 newerPart = 1;
};

CosObjNumberGeneration* CopyList(const AS_vector<CosObjNumberGeneration>& list, ASUns32* count) {
  *count = static_cast<ASUns32>(list.size());
  if (list.empty()) return nullptr;
  // The caller gets ownership of the array; an empty list gives null with a count of 0.
  auto* out = static_cast<CosObjNumberGeneration*>(
      ASMallocOrRaise(ASMulSizeOrRaise(list.size(), sizeof(CosObjNumberGeneration))));
  std::copy(list.begin(), list.end(), out);
  return out;
}

// Pulls every object the cut revisions hold into memory, marked modified.
class Touch final : public XrefEntryHandler {
 public:
  using XrefEntryHandler::XrefEntryHandler;
  // Passes over entries of another generation, objects that are free now and those already
  // modified, whose state in memory must not be replaced by the file's.
  bool InUse(ASUns32 n, ASInt64, ASUns32 g) override {
    IndirectMaster* master = CosDocReadyMaster(doc, CosDocFileNumberToIndex(doc, n));
    if (g != master->fileGeneration || master->state == kCosMasterFree ||
        (master->flags & kCosFlagModified))
      return true;
    if (!master->InMemory()) {
      // Loading reads from the document's stream, so the position is put back for the section walk
      // that is under way.
      const ASInt64 position = doc->docStream->Tell();
      master->Load();
      doc->docStream->SetPos(position);
    }
    master->MarkModified();
    return true;
  }
};

// Points each stream object at its newest place in the file. The bits remember the numbers already
// met, so an older section cannot set an outdated offset.
class StreamFinder final : public XrefEntryHandler {
 public:
  using XrefEntryHandler::XrefEntryHandler;
  bool InUse(ASUns32 n, ASInt64 offset, ASUns32) override {
    if (bits.Test(n)) return true;
    bits.Set(n, true);
    IndirectMaster* master = CosDocReadyMaster(doc, CosDocFileNumberToIndex(doc, n));
    if (master->Kind() != CosStream) return true;
    // The body in memory is given up, with its children detached while it still exists, and the
    // object is read again from the new offset when needed.
    if (master->InMemory()) {
      if (auto* body = static_cast<StreamBody*>(master->body)) body->DetachChildren();
      master->DropBody();
    }
    master->location = {kCosLocationOffset, offset};
    master->state = kCosMasterInFile;
    return true;
  }
  // A number whose newest entry is free or compressed is marked too; otherwise an older in-use
  // entry would bring a former offset back.
  bool Free(ASUns32 n, ASUns64, ASUns32) override {
    bits.Set(n, true);
    return true;
  }
  bool Compressed(ASUns32 n, ASUns64, ASUns64) override {
    bits.Set(n, true);
    return true;
  }
  BoolVector bits;
};

}  // namespace

// Tells whether the object starts inside one of the ranges, given as pairs of bounds; it does not
// return the position.
ASBool CosObjGetFilePosition(CosObj obj, const ASInt32* ranges, ASInt32 count) {
  return InRanges(obj, ranges, count);
}

ASBool CosObjGetFilePosition64(CosObj obj, const ASUns64* ranges, ASInt32 count) {
  return InRanges(obj, ranges, count);
}

ASBool CosObjRevertToFile(CosObj* obj) {
  if (!obj || CosObjIsDirectScalar(*obj) || !obj->indirect)
    ASRaise(CosError(kCosErrExpectedIndirect));
  IndirectMaster* master = LiveIndirect(*obj);
  if (!master) return 0;
  CosDoc doc = master->Doc();
  // Searches with the generation the object has in the file, which may differ from its present
  // one. The search comes before anything is discarded, so an object without an entry returns 0
  // unchanged.
  LMXlocator locator(doc, master->Index(), master->fileGeneration);
  Locate(doc, locator);
  if (!locator.found) return 0;
  CosObjDestroyTree(master->GetCosObj(), 0);
  {
    MasterLock lock(master);
    const ASUns8 kind = master->Kind();
    if (kind >= CosString && kind <= CosStream && master->InMemory()) master->DropBody();
  }
  master->lockCount = 0;
  // The kind is open again until the object is loaded, since the file's version may be of another
  // kind than the one dropped.
  master->kindByte = static_cast<ASUns8>(ASUns8{kCosKindIndirectBit} | kCosKindAny);
  master->generation = master->fileGeneration;
  if (locator.compressed) {
    // The object goes back into its object stream, to be loaded from there again.
    master->objectStream = locator.objStm;
    master->state = kCosMasterInObjStm;
  } else {
    master->location = {kCosLocationOffset, locator.offset};
    master->state = kCosMasterInFile;
  }
  master->flags &= static_cast<ASUns8>(~kCosFlagModified);
  *obj = CosDocGetObjByID(doc, master->Index());
  return 1;
}

void CosDocEnumModifications(CosDoc doc, CosDocModificationsRec* record) {
  if (!CosDocNewestSection(doc)) return;
  AS_vector<CosObjNumberGeneration> added;
  Obj size;
  const Obj& trailer = CosDocNewestSection(doc)->trailer;
  // Numbers from the newest trailer's Size upward are not in the file yet: with Size 50 and 53
  // objects, 50, 51 and 52 are examined, and those in use and modified count as added.
  const ASUns32 from = trailer->Find(CTesselStringAtom("Size"), size) && size->IsNotNull()
                           ? size->GetUns32()
                           : doc->indirectCount;
  for (ASUns32 n = from; n < doc->indirectCount; ++n) {
    IndirectMaster* master = CosDocIndirectMaster(doc, n);
    if (master->state != kCosMasterFree && master->state != kCosMasterUninit &&
        (master->flags & kCosFlagModified))
      added.push_back({master->fileNumber, master->generation});
  }
  EnumModificationWalker walker(doc);
  CosDocForEachSection(doc, [&](XrefSectionRec* section) {
    // Sections below the given position belong to the older state. The marks are cleared so that
    // numbers already met in newer sections are looked at again there.
    if (section->offset < static_cast<ASInt64>(record->position)) {
      walker.newerPart = 0;
      for (SeenRecord& r : walker.seen) r = SeenRecord{};
    }
    section->Walk(walker);
    return true;
  });
  for (ASUns32 n = 0; n < walker.newer.size(); ++n)
    if (walker.newer[n].seen) added.push_back({n, walker.newer[n].generation});
  record->added = CopyList(added, &record->addedCount);
  record->changed = CopyList(walker.changed, &record->changedCount);
  record->deleted = CopyList(walker.deleted, &record->deletedCount);
}

// Removes the given number of newest revisions. It first finds the section to keep and the cut,
// then loads what the cut would lose, and only then shortens the file; each early return leaves
// the document as it was.
void CosDocRollBack(CosDoc doc, const ASIOStm& output, ASFile file, ASInt32 revisions) {
  if ((doc->saveFlags & 0x02) || revisions <= 0 || !doc->docStream) return;
  XrefSectionRec* newest = CosDocNewestSection(doc);
  if (!newest) return;
  XrefSectionRec* kept = nullptr;
  ASInt32 k = revisions;
  // Counts the sections newer than the one kept, beginning with the newest itself. With one
  // section lacking a tail between the newest and the kept one it ends at 2, and both are walked
  // by Touch.
  ASUns32 passed = 1;
  AS_vector<XrefSectionRec*> seen{newest};
  for (XrefSectionRec* s = newest->previous; s && !kept; s = s->previous, ++passed) {
    // A chain of sections that comes back to itself has no reliable end, so nothing is cut.
    for (XrefSectionRec* t : seen)
      if (t == s) return;
    seen.push_back(s);
    // A section without a tail does not close a revision and does not count toward the number
    // asked for.
    if (!s->tail) continue;
    if (k == 1) {
      kept = s;
      break;
    }
    --k;
  }
  if (!kept) return;
  // The revision ends after its "%%EOF" and line end: one byte more only when the end position
  // stands between the CR and the LF of a CR LF.
  ASInt64 cut = kept->tail->endPos;
  // With CR at 999 and LF at 1000 the cut moves from 1000 to 1001. If the bytes cannot be read, it
  // stays where it was.
  CosDropErrors([&] {
    ASUns8 around[2] = {};
    doc->docStream->SetPos(cut - 1);
    doc->docStream->Read(around, 2);
    if (doc->docStream->lastCount == 2 && around[0] == '\r' && around[1] == '\n') ++cut;
  });
  // Asked before any object is touched, so a refusal has no effects. The cut is measured from the
  // document's header, hence headerOffset is added for the file.
  if (cut <= 0x7FFFFFFF && file &&
      !ASFileCanSetEOF(file, static_cast<ASUns32>(cut + doc->headerOffset)))
    return;
  Touch touch(doc);
  ASUns32 walked = 0;
  // This must come before the file is shortened, because the objects are loaded from the bytes
  // about to go.
  CosDocForEachSection(doc, [&](XrefSectionRec* section) {
    if (walked++ >= passed) return false;
    section->Walk(touch);
    return true;
  });
  if (output) output->SetPos(cut);
  if (file) ASFileSetEOF(file, cut + doc->headerOffset);
  // From here on walks over the sections start at the kept one.
  doc->newestSection = kept;
  doc->newestSectionOffset = kept->start;
}

// One finder serves all sections, so its bits carry over from newer to older ones.
void CosDocRelocateStreams(CosDoc doc) {
  StreamFinder finder(doc);
  CosDocForEachSection(doc, [&](XrefSectionRec* section) {
    section->Walk(finder);
    return true;
  });
}

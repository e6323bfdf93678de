// Updates appended to a document's file: the incremental update in the kind of the file's newest
// section (classic table, cross-reference stream or both), and the auto-save update.
#include "cos/cos_document.h"
#include "cos/cos_savers.h"
#include "support/streams/as_stm_formatter.h"

namespace {

// Appends changed objects and a new cross-reference section behind a document's existing bytes.
// Both savers first check that an update is possible, then choose objects by the state and flags
// of their masters. IncrSaverRec sorts them into plain objects and members of object streams, and
// Run passes both groups to the writer that suits the file's newest section. IncrAutoSaverRec
// takes only modified objects and lists them in a classic table. Offsets are gathered as objects
// are written, so a section follows the objects it lists.
bool IsUsed(const IndirectMaster* master) {
  return master->state != kCosMasterFree && master->state != kCosMasterUninit;
}

// Read from the file or made here, and given a value, a body or freed since.
bool Settled(const IndirectMaster* master) {
  // Freed objects count as settled although they hold no value, because their numbers must still
  // reach the new section as free entries.
  return master->state != kCosMasterUninit &&
         ((master->flags & kCosFlagFilled) != 0 || master->state == kCosMasterFree);
}

bool Modified(const IndirectMaster* master) { return (master->flags & kCosFlagModified) != 0; }

// The object stream the file held the object in still belongs to the object's collection.
bool CollectionHoldsStream(CosDoc doc, const IndirectMaster* master) {
  const CosObjCollection handle = master->collection;
  // An index outside the table or an empty slot means that no collection holds the stream, so the
  // object needs a new place.
  if (handle.index >= doc->collections.size()) return false;
  const auto& rec = doc->collections[handle.index];
  const CosObj stream{CosStream, 1, 0, CosMakeIdentifier(master->objectStream, true, doc->slot)};
  return rec && rec->objStms.count(stream) != 0;
}

// The end of the file: where an update starts.
void MoveToEnd(const ASIOStm& out, ASFile file) {
  // Without a file the position stays where the caller left the stream.
  if (file) out->Seek(0, kASIOStmFromEnd);
}

}  // namespace

void CosDocCheckUpdatePossible(CosDoc doc) {
  const bool versionChanged =
      doc->versionMajor != doc->fileVersionMajor || doc->versionMinor != doc->fileVersionMinor;
  // An update leaves the old bytes in place, so it cannot encrypt them anew. A changed version
  // blocks it as well, unless kCosSaveKeepVersion is set.
  if (doc->cryptChanged || doc->rebuilt ||
      (versionChanged && (doc->saveFlags & kCosSaveKeepVersion) == 0))
    ASRaise(CosError(kCosErrNeedFullSave));
}

// ---- Incremental update ------------------------------------------------------------------------

IncrSaverRec::IncrSaverRec(CosDoc doc, const ASIOStm& out, ASFile file, ASProgressMonitorC* monitor,
                           ObjOffsetFunction* offsetProc, const char* header, ASInt32 rollback)
    : SaverRec(doc, out, file, monitor, offsetProc, header), rollback_(rollback) {}

// Adds the roots of earlier revisions to the marking done by MarkReachable, so objects that only
// those revisions use survive garbage collection. The roots are pushed in reverse because the
// pending list is a stack: the first root collected is the first one walked.
void IncrSaverRec::PushExtraRoots() {
  if (rollback_ <= 0) return;
  std::vector<CosObj> roots;
  CosDocCollectOldRoots(doc_, rollback_, &roots);
  for (auto it = roots.rbegin(); it != roots.rend(); ++it) MarkAndPush(*it);
}

void IncrSaverRec::ClassifyChanges(CosObjNumberSet* plain,
                                   AS_map<ASUns32, CosObjNumberSet>* compress) {
  for (ObjMasterIterator it(doc_, 0); IndirectMaster* master = it.Current(); it.Next()) {
    if (!Settled(master)) continue;
    const ASUns32 number = master->Index();
    const bool compressed = master->IsCompressed();
    // A modified object is written in any case; only its destination depends on whether it is
    // compressed now.
    if (Modified(master)) {
      if (compressed)
        (*compress)[master->collection.index].insert(number);
      else
        plain->insert(number);
    } else if (master->objectStream != 0) {
      if (!compressed)
        plain->insert(number);
      else if (!CollectionHoldsStream(doc_, master))
        (*compress)[master->collection.index].insert(number);
    } else if (compressed) {
      (*compress)[master->collection.index].insert(number);
    }
  }
}

void IncrSaverRec::Run() {
  // The check runs before the first byte is written, so a refused update leaves the output as it
  // was.
  CosDocCheckUpdatePossible(doc_);
  CosObjNumberSet plain;
  AS_map<ASUns32, CosObjNumberSet> groups;
  ClassifyChanges(&plain, &groups);
  const bool classic = !CosDocUsesXRefStreams(doc_) && !CosDocHasXRefStm(doc_);
  // The early return is for classic files only; the other two kinds append a section even without
  // changes.
  if (classic && plain.empty() && groups.empty()) {
    // A table without entries is no valid section: nothing changed, nothing is appended.
    startxrefOffset = entriesOffset = doc_->newestSectionOffset;
    return;
  }
  MoveToEnd(out_, file_);
  // The update starts on a line of its own.
  ASIOStmWrite(out_, "\n", 1);
  if (CosDocUsesXRefStreams(doc_) && !CosDocHasXRefStm(doc_))
    WriteStreamUpdate(plain, groups);
  else if (CosDocHasXRefStm(doc_))
    WriteHybridUpdate(plain, groups);
  else
    WriteClassicUpdate(plain, groups);
}

void IncrSaverRec::WriteStreamUpdate(CosObjNumberSet& plain,
                                     const AS_map<ASUns32, CosObjNumberSet>& groups) {
  // Plain objects and changed object streams go out first, and WriteChangedObjStms adds to the
  // same set, so the one cross-reference stream covers both. It links back to the newest section.
  WriteObjectSet(plain);
  WriteChangedObjStms(groups, &plain);
  startxrefOffset = out_->Tell();
  entriesOffset = WriteXrefStream(&plain, doc_->newestSectionOffset);
  CosWriteStartXref(out_, startxrefOffset);
}

void IncrSaverRec::WriteHybridUpdate(CosObjNumberSet& plain,
                                     const AS_map<ASUns32, CosObjNumberSet>& groups) {
  CosObjNumberSet compressed;
  WriteChangedObjStms(groups, &compressed);
  const ASInt64 streamAt = out_->Tell();
  WriteXrefStream(&compressed, 0);
  // Numbers covered by the cross-reference stream leave the plain set, so they are not also
  // written as plain objects. With compressed {7} and plain {3, 7}, only 3 is written below.
  for (ASUns32 number : compressed) plain.erase(number);
  WriteObjectSet(plain);
  const ASInt64 tableAt = out_->Tell();
  WriteXrefSection(out_, doc_, offsets_, plain, &compressed);
  entriesOffset = tableAt;
  ASIOStmPrintf(out_, "trailer\n<</Size %d/Prev %U", static_cast<ASInt32>(doc_->indirectCount),
                static_cast<ASUns64>(doc_->newestSectionOffset));
  ASUns16 flag = 1;
  CosWriteTrailerEntries(out_, doc_, 1, 0, &flag);
  ASIOStmPutString(out_, ">>\n");
  // The table links to the old newest section, and the final section links to the table, so a
  // reader comes from the end of the file through both to the older entries.
  WriteHybridFinalSection(tableAt, streamAt);
}

void IncrSaverRec::WriteClassicUpdate(CosObjNumberSet& plain,
                                      const AS_map<ASUns32, CosObjNumberSet>& groups) {
  // A classic table cannot point into an object stream, so members of collections are written as
  // ordinary objects. Plain {2} and a group {5, 6} become {2, 5, 6}.
  for (const auto& [index, members] : groups) plain.insert(members.begin(), members.end());
  WriteObjectSet(plain);
  startxrefOffset = out_->Tell();
  entriesOffset = startxrefOffset;
  WriteXrefSection(out_, doc_, offsets_, plain, nullptr);
  CosWriteTrailer(out_, doc_, 1, kCosTrailerPrev, doc_->newestSectionOffset);
  CosWriteStartXref(out_, startxrefOffset);
}

// ---- Auto-save update --------------------------------------------------------------------------

IncrAutoSaverRec::IncrAutoSaverRec(CosDoc doc, const ASIOStm& out, ASFile file,
                                   ASProgressMonitorC* monitor, const char* header)
    : SaverRec(doc, out, file, monitor, nullptr, header) {}

void IncrAutoSaverRec::Run() {
  CosDocCheckUpdatePossible(doc_);
  // Every committed save clears the modified marks, so a modified object changed since then.
  CosObjNumberSet changed;
  for (ObjMasterIterator it(doc_, 0); IndirectMaster* master = it.Current(); it.Next())
    if (Settled(master) && Modified(master)) changed.insert(master->Index());
  // Without changes nothing is appended, and the offset of the last auto-save stays valid.
  if (changed.empty()) return;
  MoveToEnd(out_, file_);
  WriteHeader();
  for (ASUns32 number : changed) {
    IndirectMaster* master = CosDocIndirectMaster(doc_, number);
    // Freed objects have no body to write but stay in the set, so the table lists them as free.
    if (IsUsed(master)) WriteObject(master);
  }
  startxrefOffset = out_->Tell();
  entriesOffset = startxrefOffset;
  WriteXrefSection(out_, doc_, offsets_, changed, nullptr);
  if ((doc_->saveFlags & kCosSaveAutoPrev) != 0)
    CosWriteTrailer(out_, doc_, 1, kCosTrailerPrev, doc_->autoSaveOffset);
  else
    CosWriteTrailer(out_, doc_, 1, 0, 0);
  CosWriteStartXref(out_, startxrefOffset);
  // Set only after the whole section is written. The next auto-save uses it for Prev when
  // kCosSaveAutoPrev is set.
  doc_->autoSaveOffset = startxrefOffset;
}

// The savers' shared steps, the garbage collector and the full save.
#include "cos/cos_savers.h"

#include "cos/cos_bodies_private.h"
#include "cos/cos_save_enumerators.h"
#include "support/files/as_files.h"
#include "support/streams/as_stm_adaptor.h"
#include "support/streams/as_stm_formatter.h"
#include "support/text/as_progress.h"

namespace {

// Writes a document's objects for the different kinds of save and removes those no longer in use.
// WriteObject notes an object's offset for the cross-reference data and marks its number in
// written_, so overlapping passes write it once. CollectGarbage marks what can be reached from the
// roots, frees the rest and rebuilds the free chain. FullSaverRec then chooses among three file
// layouts, which share the header, the object passes and the closing steps. The document's current
// output points at the saver's stream for as long as the saver lives.
bool IsUsed(const IndirectMaster* master) {
  return master->state != kCosMasterFree && master->state != kCosMasterUninit;
}

}  // namespace

// The bitmap and the offsets start out sized for the objects known now, with -1 for an object that
// has not been written. Objects made later in the save are handled in WriteObject, which grows the
// offsets.
SaverRec::SaverRec(CosDoc doc, const ASIOStm& out, ASFile file, ASProgressMonitorC* monitor,
                   ObjOffsetFunction* offsetProc, const char* header)
    : doc_(doc),
      out_(out),
      file_(file),
      monitor_(monitor),
      offsetProc_(offsetProc),
      header_(header),
      written_(doc->indirectCount),
      offsets_(doc->indirectCount, -1),
      savedOutput_(doc->currentOutput) {
  // Strings and stream data written here are encrypted under the document's keys.
  doc->currentOutput = out;
}

// Puts back the output that was current before, so savers must end in the reverse order of their
// creation.
SaverRec::~SaverRec() { doc_->currentOutput = savedOutput_; }

void SaverRec::Step() {
  if (monitor_) monitor_->Step();
}

void SaverRec::WriteHeader() {
  // A header given by the caller is written as it is, without looking at or raising the document's
  // version.
  if (header_ && *header_) {
    ASIOStmPutString(out_, header_);
  } else {
    ASInt16 major = 1, minor = 0;
    CosDocGetVersion(doc_, &major, &minor);
    ASInt16 wanted = minor;
    if (CosDocIsDirty(doc_) && wanted < 6) wanted = 6;
    if (major == 1 && wanted < 2) wanted = 2;
    // The document is raised along with the header so that both state the same version. An
    // unchanged 1.0 document, for example, is written as 1.2.
    if (wanted != minor) CosDocRequireMinorVersion(doc_, wanted);
    ASIOStmPrintf(out_, "%%PDF-%d.%d", static_cast<ASInt32>(major), static_cast<ASInt32>(wanted));
  }
  // The four bytes above 127 in this comment line mark the file as binary for tools that guess
  // from its first bytes. The length is 8: a return, the percent sign, the four bytes and the line
  // end.
  ASIOStmWrite(out_, "\r%\342\343\317\323\r\n", 8);
}

void SaverRec::MarkWritten(ASUns32 number) { written_.Set(number, true); }

// Besides clearing the mark, this flags the object as modified, so a later update picks it up
// again.
void SaverRec::UnmarkWritten(ASUns32 number) {
  written_.Set(number, false);
  if (number < doc_->indirectCount) CosDocIndirectMaster(doc_, number)->MarkModified();
}

void SaverRec::WriteObject(IndirectMaster* master) {
  const ASUns32 number = master->Index();
  // Makes repeated calls harmless: the save procedure and the pass over all objects can both name
  // the same object.
  if (written_.Test(number)) return;
  const CosObj obj = master->GetCosObj();
  // With ten offsets and object 12, the list grows to 13 entries, and the skipped numbers get -1.
  if (offsets_.size() <= number) offsets_.resize(number + 1, -1);
  // The offset must be taken before the object is written, because it has to point at the object's
  // first byte.
  offsets_[number] = out_->Tell();
  ASUns16 flag = 0;
  CosObjWrite(obj, out_, offsetProc_, 1, &flag);
  if (flag) ASIOStmWrite(out_, " ", 1);
  Step();
  written_.Set(number, true);
}

void SaverRec::WriteObjectByHandle(CosObj obj) {
  // Handles that are dead or direct are ignored; only an indirect object has a number and an
  // offset of its own.
  ObjMaster* master = CosObjLiveMaster(obj, true);
  if (!master || !obj.indirect) return;
  WriteObject(static_cast<IndirectMaster*>(master));
}

void SaverRec::WriteAllObjects() {
  // The walk starts at 1 because object 0 is the head of the free chain. Objects written earlier
  // are passed over inside WriteObject, and unused ones only advance the progress.
  for (ObjMasterIterator it(doc_, 1); IndirectMaster* master = it.Current(); it.Next()) {
    if (IsUsed(master))
      WriteObject(master);
    else
      Step();
  }
}

void SaverRec::WriteObjectSet(const CosObjNumberSet& set) {
  for (ASUns32 number : set) {
    // Numbers past the document's count have no master to look up.
    if (number >= doc_->indirectCount) continue;
    IndirectMaster* master = CosDocIndirectMaster(doc_, number);
    if (IsUsed(master))
      WriteObject(master);
    else
      Step();
  }
}

// Lets a C callback act as a save function. The lambda captures nothing, so it converts to a plain
// function pointer, and the writer travels as its first argument. That writer is valid only during
// the call.
void ObjSaveFnFromProc::operator()(ObjWriteFunction& write) {
  if (!proc_) return;
  proc_(
      data_, [](ObjWriteFunction* writer, CosObj obj) { (*writer)(obj); }, &write);
}

ASInt64 SaverCopyFileToStream(ASFileSys fileSys, ASPathName path, const ASIOStm& out) {
  ASFile file = nullptr;
  const ASErrorCode code = ASFileSysOpenFile64(fileSys, path, kASFileModeRead, &file);
  if (code != 0) ASRaise(code);
  ASFileClasses::File holder(file, true);
  // The length is fixed before the copy starts, and the result is the count ASIOStmCopy gives.
  const ASInt64 length = ASFileGetEOF(file);
  return ASIOStmCopy(length, ASFileIStmNew(file, 4096), out);
}

void SaverRec::WriteHybridFinalSection(ASInt64 tableAt, ASInt64 streamAt) {
  startxrefOffset = out_->Tell();
  // An empty table whose trailer carries the links. Readers that know XRefStm look in the stream
  // before following Prev and so find the compressed objects; older readers ignore that key and go
  // on to the table.
  ASIOStmPrintf(out_, "xref\n0 0\ntrailer\n<</Size %d/Prev %U/XRefStm %U",
                static_cast<ASInt32>(doc_->indirectCount), static_cast<ASUns64>(tableAt),
                static_cast<ASUns64>(streamAt));
  ASUns16 flag = 1;
  CosWriteTrailerEntries(out_, doc_, 1, 0, &flag);
  ASIOStmPutString(out_, ">>\n");
  CosWriteStartXref(out_, startxrefOffset);
}

// ---- Garbage collection ------------------------------------------------------------------------

void SaverRec::MarkAndPush(CosObj obj) {
  const CosType kind = CosObjGetType(obj);
  if (kind != CosDict && kind != CosArray && kind != CosStream) {
    // Simple values contain no references, so an indirect one is marked but not pushed. An
    // indirect null is not marked and so counts as unused.
    if (obj.indirect && kind != CosNull) reachable_.Set(obj.value & kCosIndexMask, true);
    return;
  }
  if (obj.indirect) {
    const ASUns32 number = obj.value & kCosIndexMask;
    // Stops cycles such as a page and its parent naming each other: an indirect container is
    // pushed at most once. Direct containers have no number and are pushed whenever they are met.
    if (reachable_.Test(number)) return;
    reachable_.Set(number, true);
  }
  // Grows in steps of 1024 once fewer than 102 slots are free. With a capacity of 1024 that
  // happens at size 923, since 923 + 102 is 1025.
  if (pending_.size() + 102 > pending_.capacity()) pending_.reserve(pending_.capacity() + 1024);
  pending_.push_back(obj);
}

namespace {

using PushFn = std::function<void(CosObj)>;

// The unmarked walks hand each element or value first.
ASBool PushChild(CosObj child, CosObj, void* clientData) {
  (*static_cast<PushFn*>(clientData))(child);
  return 1;
}

}  // namespace

void SaverRec::MarkReachable() {
  pending_.clear();
  pending_.reserve(1024);
  MarkAndPush(CosDocGetRoot(doc_));
  MarkAndPush(CosDocGetInfoDict(doc_));
  MarkAndPush(CosDocGetEncryptDict(doc_));
  // Objects that someone still holds count as roots even if nothing in the document refers to
  // them.
  for (const auto& [id, count] : doc_->acquireCounts) {
    if (count == 0) continue;
    if (ObjMaster* master = ObjMasterFromId(id)) MarkAndPush(master->GetCosObj());
  }
  PushExtraRoots();
  PushFn push = [this](CosObj value) { MarkAndPush(value); };
  // An explicit stack takes the place of recursion, so deeply nested documents do not exhaust the
  // call stack.
  while (!pending_.empty()) {
    const CosObj obj = pending_.back();
    pending_.pop_back();
    Step();
    switch (CosObjGetType(obj)) {
      case CosArray:
        CosArrayEnumUnmarked(obj, PushChild, &push);
        break;
      case CosDict:
        CosDictEnumUnmarked(obj, PushChild, &push);
        break;
      case CosStream:
        // Only the dictionary of a stream is followed, since its data holds no object references.
        CosDictEnumUnmarked(CosStreamDict(obj), PushChild, &push);
        break;
      default:
        break;
    }
  }
}

void SaverRec::CollectGarbage() {
  CosHoldScope hold;
  pending_.clear();
  // Shrinking to 0 first drops the bits of an earlier run; growing again then starts with every
  // bit clear.
  reachable_.Resize(0, false);
  reachable_.Resize(doc_->indirectCount, false);
  if (monitor_) {
    monitor_->SetDuration(
        static_cast<ASInt32>(std::min<ASUns64>(2ull * doc_->indirectCount, INT32_MAX)));
    monitor_->SetTextFromCode(CosMessage(kCosMsgRemovingUnused));
  }
  MarkReachable();
  const ASUns32 count = doc_->indirectCount;
  // The object streams are listed before anything is destroyed, so the sweep can recognise them.
  CosIndObjSet objStms;
  ObjStmInDocE streams(doc_);
  for (CosObj stream; streams.Next(&stream);) objStms.insert(stream);
  AS_vector<CosObj> keptObjStms;
  for (ASUns32 n = 1; n < count; ++n) {
    IndirectMaster* master = CosDocIndirectMaster(doc_, n);
    if (reachable_.Test(n)) {
      // Forgets which object stream the file held the object in. ClassifyChanges then treats an
      // object that is still compressed as one that needs a new place.
      master->objectStream = 0;
    } else if (master->InMemory()) {
      // Object streams go last: members may still need them while the others go.
      const CosObj obj = master->GetCosObj();
      if (objStms.count(obj)) {
        keptObjStms.push_back(obj);
      } else {
        CosObjDestroyTree(obj, 1);
        Step();
      }
    } else if (master->state != kCosMasterFree) {
      // Never read: freed without reading it.
      master->Reset();
      master->MarkModified();
      master->MarkFree();
      Step();
    }
  }
  for (const CosObj& stream : keptObjStms) {
    // Destroying another tree may already have taken this stream along, so it is checked again
    // first.
    if (CosObjLiveMaster(stream, false)) CosObjDestroyTree(stream, 1);
    Step();
  }
  // Marked entries kept nothing alive; their direct values go now.
  if (doc_->marks) {
    // The loop runs over a copy, so dropping entries cannot disturb it if the document's marks
    // change meanwhile.
    const auto indices = doc_->marks->indices;
    for (const auto& [id, marked] : indices) {
      ObjMaster* master = ObjMasterFromId(id);
      if (master && CosObjGetType(master->GetCosObj()) == CosArray)
        CosArrayDropMarked(master->GetCosObj(), marked);
    }
    const auto keys = doc_->marks->keys;
    for (const auto& [id, marked] : keys) {
      ObjMaster* master = ObjMasterFromId(id);
      if (!master) continue;
      const CosObj obj = master->GetCosObj();
      const CosType kind = CosObjGetType(obj);
      if (kind == CosDict) CosDictDropMarked(obj, marked);
      if (kind == CosStream) CosDictDropMarked(CosStreamDict(obj), marked);
    }
  }
  // The free chain, rebuilt to run in ascending order from object 0.
  IndirectMaster* head = CosDocIndirectMaster(doc_, 0);
  // Object 0 starts as an empty chain, with value 0 pointing back to itself.
  head->Reset();
  head->MarkModified();
  head->generation = kCosFreeHeadGeneration;
  head->MarkFree();
  head->value = 0;
  // Going down and inserting each number at the head gives ascending order. With 3, 5 and 8 free,
  // 8 gets value 0, 5 gets 8, 3 gets 5 and the head ends at 3. With a count of 0 or 1 the loop
  // does not run.
  for (ASUns32 n = count > 0 ? count - 1 : 0; n >= 1; --n) {
    IndirectMaster* master = CosDocIndirectMaster(doc_, n);
    // A number without an object becomes a free entry, so that it joins the chain too.
    if (master->state == kCosMasterUninit) {
      master->Reset();
      master->MarkFree();
    }
    if (master->state != kCosMasterFree) continue;
    master->MarkModified();
    master->value = head->value;
    head->value = n;
  }
}

// ---- Full save ---------------------------------------------------------------------------------

FullSaverRec::FullSaverRec(CosDoc doc, const ASIOStm& out, ASFile file, ASProgressMonitorC* monitor,
                           ObjOffsetFunction* offsetProc, ObjSaveFunction* saveProc,
                           const char* header, ASUns8 writeXref)
    : SaverRec(doc, out, file, monitor, offsetProc, header),
      saveProc_(saveProc),
      writeXref_(writeXref) {}

// Called by the save procedure to write chosen objects ahead of the rest. Compressed objects are
// left to the later steps.
void FullSaverRec::operator()(CosObj obj) {
  ObjMaster* master = CosObjLiveMaster(obj, true);
  if (!master || !obj.indirect) return;
  auto* indirect = static_cast<IndirectMaster*>(master);
  if (indirect->IsCompressed() || written_.Test(indirect->Index())) return;
  WriteObject(indirect);
}

void FullSaverRec::Run() {
  CosObj any;
  // One compressed object is enough to need a cross-reference stream. Without writeXref_ the plain
  // layout is used even then, and such objects are written singly.
  const bool compressed = CompObjInDocE(doc_).Next(&any);
  if (compressed && writeXref_ && (doc_->saveFlags & kCosSaveHybrid) != 0)
    WriteHybrid();
  else if (compressed && writeXref_)
    WriteWithXrefStream();
  else
    WritePlain();
}

void FullSaverRec::WriteHybrid() {
  WriteHeader();
  if (saveProc_) (*saveProc_)(*this);
  CosObjNumberSet compressed;
  // Object streams come before the pass over all objects, which does not test for compression and
  // skips only what is already marked as written.
  WriteObjStms(&compressed);
  const ASInt64 streamAt = out_->Tell();
  entriesOffset = WriteXrefStream(&compressed, 0);
  WriteAllObjects();
  const ASInt64 tableAt = out_->Tell();
  // A classic table has ten digits for an offset. The table lies behind all the objects it lists,
  // so this one test covers their offsets too.
  if (tableAt >= kCosTableOffsetLimit) ASRaise(kASErrFileTooBig);
  WriteXrefTable(&compressed);
  const ASInt32 size = static_cast<ASInt32>(doc_->indirectCount);
  ASUns16 flag = 0;
  ASIOStmPrintf(out_, "trailer\n<</Size %d", size);
  flag = 1;
  CosWriteTrailerEntries(out_, doc_, 0, 0, &flag);
  ASIOStmPutString(out_, ">>\n");
  // The table and trailer have moved the end of the file, and the final section starts here, so
  // the limit is tested again.
  if (out_->Tell() >= kCosTableOffsetLimit) ASRaise(kASErrFileTooBig);
  WriteHybridFinalSection(tableAt, streamAt);
}

void FullSaverRec::WriteWithXrefStream() {
  WriteHeader();
  if (saveProc_) (*saveProc_)(*this);
  WriteObjStms(nullptr);
  WriteAllObjects();
  startxrefOffset = out_->Tell();
  // No separate trailer follows, since the dictionary of the cross-reference stream carries those
  // entries.
  entriesOffset = WriteXrefStream(nullptr, 0);
  CosWriteStartXref(out_, startxrefOffset);
}

void FullSaverRec::WritePlain() {
  WriteHeader();
  if (saveProc_) (*saveProc_)(*this);
  WriteAllObjects();
  startxrefOffset = out_->Tell();
  // Without cross-reference data only the trailer and the end mark are written, and entriesOffset
  // is left as it was.
  if (!writeXref_) {
    CosWriteTrailer(out_, doc_, 0, 0, 0);
    ASIOStmPutString(out_, "%%EOF\n");
    out_->Flush();
    return;
  }
  // Offsets too large for a table are stored in a cross-reference stream, whose fields can be
  // wider. The hybrid layout cannot do this and raises, because it needs the table.
  if (startxrefOffset >= kCosTableOffsetLimit) {
    entriesOffset = WriteXrefStream(nullptr, 0);
  } else {
    entriesOffset = WriteXrefTable(nullptr);
    CosWriteTrailer(out_, doc_, 1, 0, 0);
  }
  CosWriteStartXref(out_, startxrefOffset);
}

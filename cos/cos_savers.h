// Savers: one save of a document written to an output stream, with the cross-reference tables
// that let a reader find the objects. Each object's new offset is kept by the saver, apart from
// where the document reads it, so a save that is not committed leaves the document as it was.
#pragma once

#include "cos/cos_private.h"
#include "cos/cos_write.h"

class ASProgressMonitorC;

// Asked by a client's save procedure to write an object now.
class ObjWriteFunction {
 public:
  virtual ~ObjWriteFunction() = default;
  virtual void operator()(CosObj obj) = 0;
};

// Called once at the start of a full save, so a client can write chosen objects first.
class ObjSaveFunction {
 public:
  virtual ~ObjSaveFunction() = default;
  virtual void operator()(ObjWriteFunction& write) = 0;
};

// Client procedures behind the save procedure: `write` forwards to the writer it is given.
using CosObjWriteProc = void (*)(ObjWriteFunction* writer, CosObj obj);
using CosObjSaveProc = void (*)(void* clientData, CosObjWriteProc write, ObjWriteFunction* writer);
class ObjSaveFnFromProc : public ObjSaveFunction {
 public:
  ObjSaveFnFromProc(CosObjSaveProc proc, void* clientData) : proc_(proc), data_(clientData) {}
  void operator()(ObjWriteFunction& write) override;

 private:
  CosObjSaveProc proc_;
  void* data_;
};

// An ordered set of indirect objects by the number they carry in the saved file.
using CosObjNumberSet = std::set<ASUns32, std::less<ASUns32>, CosAllocator<ASUns32>>;

// Classic tables: "%010d %05d f\r\n" and "%010d %05d n\r\n" entries of 20 bytes. Offsets come
// from `offsets` (by object number; a negative one means not written). An offset that needs more
// than 10 digits raises 0x400A0019.
using CosOffsetTable = AS_vector<ASInt64>;
// The first offset that a table entry's 10 digits cannot hold.
constexpr ASInt64 kCosTableOffsetLimit = 10000000000LL;

class CosMemOStm;

// Builds one object stream: members are written after a header of "number offset " pairs.
class ObjStmMaker : public ASAlloc {
 public:
  explicit ObjStmMaker(CosDoc doc);
  // Fills an existing stream object; raises 0x4001002B when `stream` is not a stream.
  explicit ObjStmMaker(CosObj stream);
  ObjStmMaker(const ObjStmMaker&) = delete;
  ObjStmMaker& operator=(const ObjStmMaker&) = delete;
  void AddObject(CosObj obj);
  void AddObjectByNumber(ASUns32 number);
  // Encodes the data and sets First, N and the filter; returns the stream.
  CosObj Finish();
  CosObj Stream() const { return stream_; }

 private:
  CosDoc doc_;
  CosObj stream_;
  CosMemOStm* body_ = nullptr;
  CosMemOStm* header_ = nullptr;
  ASIOStm bodyStm_;
  ASIOStm headerStm_;
  ASUns16 flag_ = 0;
  ASUns32 count_ = 0;
};
// Dissolves a collection: members keep their values and lose their object-stream places.
// Raises 0x40010017 while the collection is being walked.
void CosObjCollectionClear(CosObjCollection collection);
// Reads every object still in an object stream of the file, then clears every collection.
void CosDocClearObjCollections(CosDoc doc);
// A new indirect stream of Type ObjStm, N and First 0, and no data.
CosObj CosNewObjStm(CosDoc doc);

class SaverRec : public ASAlloc {
 public:
  // `file` is the file under the output (null when there is none); `monitor` may be null.
  SaverRec(CosDoc doc, const ASIOStm& out, ASFile file, ASProgressMonitorC* monitor,
           ObjOffsetFunction* offsetProc, const char* header);
  SaverRec(CosDoc doc, const ASIOStm& out, ObjOffsetFunction* offsetProc, const char* header)
      : SaverRec(doc, out, nullptr, nullptr, offsetProc, header) {}
  ~SaverRec() override;
  SaverRec(const SaverRec&) = delete;
  SaverRec& operator=(const SaverRec&) = delete;

  virtual void Run() = 0;
  // Drops unreachable objects and rebuilds the free chain in ascending order.
  virtual void CollectGarbage();
  virtual void MarkReachable();
  virtual void PushExtraRoots() {}

  void WriteHeader();
  void WriteObject(IndirectMaster* master);
  void WriteObjectByHandle(CosObj obj);
  void WriteAllObjects();
  // Every object of the set; free ones count as progress only.
  void WriteObjectSet(const CosObjNumberSet& set);
  // One new object stream per collection index of `groups`, written at once; members and
  // streams join `into`.
  void WriteChangedObjStms(const AS_map<ASUns32, CosObjNumberSet>& groups, CosObjNumberSet* into);
  // A cross-reference stream over the numbers of `set` (its own number joins it) or, without
  // one, over every number; written at the current position. Returns its data's offset.
  ASInt64 WriteXrefStream(CosObjNumberSet* set, ASInt64 prevOffset);
  // The table of an update: "xref\n" and one subsection per run of consecutive numbers of
  // entries and excluded; excluded numbers are listed as free with generation 65535.
  static void WriteXrefSection(const ASIOStm& out, CosDoc doc, const CosOffsetTable& offsets,
                               const CosObjNumberSet& entries, const CosObjNumberSet* excluded);
  void MarkWritten(ASUns32 number);
  void UnmarkWritten(ASUns32 number);
  bool IsWritten(ASUns32 number) { return written_.Test(number); }
  ASInt64 NewOffset(ASUns32 number) const {
    return number < offsets_.size() ? offsets_[number] : -1;
  }

  ASInt64 startxrefOffset = 0;
  ASInt64 entriesOffset = 0;

 protected:
  void MarkAndPush(CosObj obj);
  // One progress step.
  void Step();
  // The last section of a hybrid file: an empty table whose trailer points to the classic table
  // and the cross-reference stream; it becomes the startxref offset.
  void WriteHybridFinalSection(ASInt64 tableAt, ASInt64 streamAt);

  CosDoc doc_;
  ASIOStm out_;
  ASFile file_;
  ASProgressMonitorC* monitor_;
  ObjOffsetFunction* offsetProc_;
  const char* header_;
  BoolVector written_;
  BoolVector reachable_;
  CosOffsetTable offsets_;
  AS_vector<CosObj> pending_;
  ASIOStm savedOutput_;
};

// Save flags, kept in the document's save flags while a save runs.
enum : ASUns32 {
  kCosSaveCollectGarbage = 0x01,
  kCosSaveFull = 0x02,
  kCosSaveCommit = 0x04,
  kCosSaveHybrid = 0x10,  // a classic table beside the cross-reference stream of a full save
  kCosSaveNoForcedXref = 0x20,
  kCosSaveWriteXref = 0x40,
  kCosSaveKeepVersion = 0x80,  // an update may carry a version raised since the file was written
  kCosSaveAuto = 0x1000,
  kCosSaveAutoPrev = 0x2000,
};

class FullSaverRec : public SaverRec, public ObjWriteFunction {
 public:
  FullSaverRec(CosDoc doc, const ASIOStm& out, ASFile file, ASProgressMonitorC* monitor,
               ObjOffsetFunction* offsetProc, ObjSaveFunction* saveProc, const char* header,
               ASUns8 writeXref);
  FullSaverRec(CosDoc doc, const ASIOStm& out, ObjOffsetFunction* offsetProc,
               ObjSaveFunction* saveProc, const char* header, ASUns8 writeXref)
      : FullSaverRec(doc, out, nullptr, nullptr, offsetProc, saveProc, header, writeXref) {}
  // Hybrid with the document's save flag 0x10.
  void Run() override;
  // A compressed object is left for its object stream.
  void operator()(CosObj obj) override;

 protected:
  void WritePlain();
  void WriteWithXrefStream();
  // The single-section table of a full save, "xref\n0 n\n" and one entry per number; returns the
  // position of its first entry.
  ASInt64 WriteXrefTable(const CosObjNumberSet* excluded);
  // Object streams and a cross-reference stream over them, then the plain objects and a
  // classic table that lists the compressed ones as free, and a last section with XRefStm.
  void WriteHybrid();
  // Packs every collection's members into new object streams, 200 members to a stream at
  // most; what went in (members and streams) joins `compressed` when given.
  void WriteObjStms(CosObjNumberSet* compressed);

  ObjSaveFunction* saveProc_;
  ASUns8 writeXref_;
};

// Raises 0x4001001A when an update cannot carry the document's changes: changed encryption,
// objects found by the scan, or a version raised without the keep-version save flag.
void CosDocCheckUpdatePossible(CosDoc doc);

// Appends an update to the document's file, in the kind of the file's newest section; the
// output's positions are offsets in that file.
class IncrSaverRec : public SaverRec {
 public:
  IncrSaverRec(CosDoc doc, const ASIOStm& out, ASFile file, ASProgressMonitorC* monitor,
               ObjOffsetFunction* offsetProc, const char* header, ASInt32 rollback);
  IncrSaverRec(CosDoc doc, const ASIOStm& out, ObjOffsetFunction* offsetProc, const char* header)
      : IncrSaverRec(doc, out, nullptr, nullptr, offsetProc, header, 0) {}
  // Raises 0x4001001A when only a full save will do.
  void Run() override;
  // With a rollback count, what the kept revisions describe survives garbage collection.
  void PushExtraRoots() override;

 protected:
  // Splits what changed into plain objects and, by collection index, objects to compress.
  void ClassifyChanges(CosObjNumberSet* plain, AS_map<ASUns32, CosObjNumberSet>* compress);
  void WriteStreamUpdate(CosObjNumberSet& plain, const AS_map<ASUns32, CosObjNumberSet>& groups);
  void WriteHybridUpdate(CosObjNumberSet& plain, const AS_map<ASUns32, CosObjNumberSet>& groups);
  // A classic table can reference only plain objects: the objects to compress go plain too.
  void WriteClassicUpdate(CosObjNumberSet& plain, const AS_map<ASUns32, CosObjNumberSet>& groups);

  ASInt32 rollback_;
};

// Appends the objects changed since the last save with a classic table, offsets counted from the
// file's start; the document keeps this update's offset for the next one's Prev.
class IncrAutoSaverRec : public SaverRec {
 public:
  IncrAutoSaverRec(CosDoc doc, const ASIOStm& out, ASFile file, ASProgressMonitorC* monitor,
                   const char* header);
  void Run() override;
};

// Copies the whole file at `path` (opened read-only on its file system) into `out`; the count.
ASInt64 SaverCopyFileToStream(ASFileSys fileSys, ASPathName path, const ASIOStm& out);

// The trailer's entries in a cross-reference stream's dictionary.
void CosDocPutTrailerEntries(CosDoc doc, CosObj dict, ASBool withInfo);
// Filter FlateDecode with the PNG Up predictor over rows of `columns` bytes.
void CosXRefStmSetFlateParams(CosObj dict, ASInt32 columns);

// The plan of a linearized save, which the optimisation layer derives; this layer only hands it
// on to the linearized saver.
class LinParams : public ASAlloc {};

// Old object number to new one, held by the document while a save renumbers.
class RemapTable {
 public:
  explicit RemapTable(CosDoc doc);
  // The new number of an old one; an absent one is inserted as 0.
  ASUns32& operator[](ASUns32 oldNumber);
  bool Active() const { return map_ && !map_->empty(); }

 private:
  std::shared_ptr<CosRemapMap> map_;
};
// Replaces the document's remap table by an empty one; answers 0.
ASInt32 CosDocClearRemapTable(CosDoc doc);
// After a committed renumbering save: every object takes its new number (objects outside the
// table the next free ones), lookups by number go through the translation from then on.
void CosDocRenumberForSave(CosDoc doc);

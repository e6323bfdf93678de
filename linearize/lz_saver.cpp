// The linearized saver. Both parts are serialised once, into temporary files; the layout loop
// then only rewrites the regions whose size depends on offsets known at the end (the
// linearization dictionary, the first-page section, the hint stream, the main section) and
// copies the temporary files again, growing a reservation that proved too small.
#include "linearize/lz_saver.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "cos/cos_private.h"
#include "linearize/lz_hints.h"
#include "linearize/lz_number.h"
#include "linearize/lz_private.h"
#include "linearize/lz_xref.h"
#include "support/files/as_file_classes.h"
#include "support/files/as_files.h"
#include "support/streams/as_stm_adaptor.h"
#include "support/streams/as_stm_formatter.h"
#include "support/text/as_progress.h"

using lz::Atom;

namespace {

ASInt64 gDictReserve = 0;
ASInt64 gSectionReserve = 0;
int gLastAttempts = 0;

// A reservation that proved too small: what was written, 2 % more, at least 10 bytes more.
ASInt64 Grown(ASInt64 written) {
  return written + std::max<ASInt64>(10, static_cast<ASInt64>(static_cast<double>(written) * 0.02 +
                                                              0.5));
}

ASUns32 Fits32(ASInt64 value) {
  if (value < 0 || value > 0xFFFFFFFFll) ASRaise(kASErrOverflow);
  return static_cast<ASUns32>(value);
}

// Stands in for the client's offset function while the parts go to their temporary files, and
// hands every notification on, made absolute, once the final layout is known.
class ObjOffsetFunctionProxy : public ObjOffsetFunction {
 public:
  struct ObjCallbackInfo {
    CosObj obj;
    ASUns8 firstPart;
    ASInt64 offset;
    ASInt64 length;
  };
  explicit ObjOffsetFunctionProxy(ObjOffsetFunction* replaced) : replaced(replaced) {}
  void operator()(CosObj obj, ASInt64 start, ASInt64 length) override {
    if (replaced) calls.push_back({obj, firstPart, start, length});
  }
  void FixUp(ASInt64 firstBase, ASInt64 mainBase) const {
    if (!replaced) return;
    for (const ObjCallbackInfo& c : calls)
      (*replaced)(c.obj, c.offset + (c.firstPart ? firstBase : mainBase), c.length);
  }

  ObjOffsetFunction* replaced;
  ASUns8 firstPart = 0;
  AS_vector<ObjCallbackInfo> calls;
};

// One part's serialised objects, in a file of the thread's temporary file system.
class TempPart {
 public:
  TempPart() {
    ASFileSys fs = ASGetTempFileSys();
    if (!fs) fs = ASGetRamFileSys();
    ASFileClasses::TempPathName path(fs, ASFileClasses::PathName());
    file_ = ASFileClasses::File(path, kASFileModeRead | kASFileModeWrite | kASFileModeCreate, true,
                                true);
    out = ASFileOStmNew(ASFileClassesGetHandle(file_), 4096);
  }
  void Finish() {
    out->Flush();
    if (out->status & kASIOStmFailed) ASRaise(kASErrFileWrite);
    length = out->Tell();
    out = ASIOStm();
  }
  void CopyTo(const ASIOStm& to) const {
    if (length == 0) return;
    ASIOStm in = ASFileIStmNew(ASFileClassesGetHandle(file_), 4096);
    if (ASIOStmCopy(length, in, to) != length) ASRaise(kASErrFileWrite);
  }

 private:
  // Closed after the stream on it.
  ASFileClasses::File file_;

 public:
  ASIOStm out;
  ASInt64 length = 0;
};

void EnterCompressed(ASUns32 number, ASUns32 stream, ASUns32 index, void* data) {
  static_cast<XRefMaker*>(data)->Entry(number) = {kXRefCompressed, stream, index};
}

}  // namespace

void LinSaverRec::SetFirstReservations(ASInt64 dict, ASInt64 section) {
  gDictReserve = dict;
  gSectionReserve = section;
}

int LinSaverRec::LastAttempts() { return gLastAttempts; }

// One run of the saver: the parts, then the layout loop of the plan's form.
class LinSaverRec::Pass {
 public:
  explicit Pass(LinSaverRec& saver)
      : s_(saver),
        lin_(saver.lin_),
        doc_(saver.doc_),
        proxy_(saver.offsetProc_),
        savedOutput_(saver.out_),
        translating_(saver.doc_->translating) {
    s_.offsetProc_ = &proxy_;
  }
  ~Pass() {
    s_.offsetProc_ = proxy_.replaced;
    s_.out_ = savedOutput_;
    doc_->currentOutput = savedOutput_;
    // The objects keep the numbers of the file they came from; a committed save renumbers them.
    doc_->translating = translating_;
    doc_->sourceNumbers = nullptr;
    for (const CosSourceNumber& n : saved_) {
      IndirectMaster* master = CosDocIndirectMaster(doc_, n.index);
      master->fileNumber = n.number;
      master->fileGeneration = n.generation;
    }
  }
  Pass(const Pass&) = delete;
  Pass& operator=(const Pass&) = delete;

  void Run() {
    ASProgressMonitorC* monitor = s_.monitor_;
    LinPreparePart(lin_, lin_.firstPartOrder, monitor);
    LinPreparePart(lin_, lin_.mainPart, monitor);
    LinResolveSharedRefs(lin_);
    LinNumberAll(lin_, monitor);
    ApplyNumbers();

    f_ = static_cast<ASUns32>(lin_.firstPartFirstNumber);
    h_ = static_cast<ASUns32>(lin_.hintStreamNumber);
    last_ = static_cast<ASUns32>(std::max(lin_.firstPartOrder.lastNumber, lin_.hintStreamNumber));
    if (h_ < f_) ASRaise(kASErrGeneral);
    linNumber_ = NewNumber(lin_.linDict);
    const bool streams = lin_.form == kLinFormStreams;
    XRefMaker mainMaker(doc_, 0,
                        streams ? static_cast<ASUns32>(lin_.mainPart.lastNumber) + 1 : f_);
    XRefMaker firstMaker(doc_, f_, last_ + 1);
    XRefMaker hybrid(doc_, 0, last_ + 1);
    if (streams) mainMaker.Entry(0) = {kXRefFree, 0, 0};
    LinBuildObjStms(lin_, lin_.mainPart, EnterCompressed, streams ? &mainMaker : &hybrid, monitor);
    LinBuildObjStms(lin_, lin_.firstPartOrder, EnterCompressed, streams ? &firstMaker : &hybrid,
                    monitor);
    const bool withHybrid = !streams && !CosObjIsNull(lin_.firstPartOrder.xrefStream);
    if (withHybrid) hybrid.BuildStream(lin_.firstPartOrder.xrefStream, lin_.form, true);

    proxy_.firstPart = 1;
    WritePart(lin_.firstPartOrder, first_, firstMaker, withHybrid);
    proxy_.firstPart = 0;
    WritePart(lin_.mainPart, main_, mainMaker, false);

    const ASIOStm& out = s_.out_;
    out->Seek(0, kASIOStmFromStart);
    s_.WriteHeader();
    header_ = out->Tell();
    if (streams)
      StreamLayout(mainMaker, firstMaker);
    else
      TableLayout(mainMaker, firstMaker, withHybrid ? NewNumber(lin_.firstPartOrder.xrefStream) : 0);

    out->Seek(end_, kASIOStmFromStart);
    out->Flush();
    if (out->status & kASIOStmFailed) ASRaise(kASErrFileWrite);
    proxy_.FixUp(firstBase_, mainBase_);
  }

 private:
  ASUns32 NewNumber(CosObj obj) const {
    return CosObjIsIndirect(obj) ? LinNewNumber(doc_, CosObjGetID(obj)) : 0;
  }

  // The objects are written under their new numbers: references and headers, and the keys of
  // encrypted strings and streams, follow. Stream data is read while the objects are written:
  // the document is told the numbers its file holds the data under, to decrypt it with.
  void ApplyNumbers() {
    RemapTable remap(doc_);
    AS_vector<std::pair<ASUns32, ASUns32>> pairs;
    for (const auto& [from, to] : *doc_->remapTable) {
      if (from == 0 || from >= doc_->indirectCount || to == 0) continue;
      CosObjLiveMaster(CosDocGetObjByID(doc_, from), true);
      pairs.emplace_back(from, to);
    }
    saved_.reserve(pairs.size());
    translating_ = doc_->translating;
    doc_->translating = 1;
    for (const auto& [from, to] : pairs) {
      IndirectMaster* master = CosDocIndirectMaster(doc_, from);
      saved_.push_back({from, master->fileNumber, master->fileGeneration});
      master->fileNumber = to;
      master->fileGeneration = 0;
    }
    // In index order, as the renumbering table is.
    doc_->sourceNumbers = &saved_;
  }

  // Serialises a part into its temporary file, entering each object as relative to the file.
  void WritePart(LinPart& part, TempPart& into, XRefMaker& maker, bool withXRefStream) {
    s_.out_ = into.out;
    doc_->currentOutput = into.out;
    const ASUns32 linOld = CosObjIsIndirect(lin_.linDict) ? CosObjGetID(lin_.linDict) : 0;
    const ASUns32 hintOld = CosObjIsIndirect(lin_.hintStream) ? CosObjGetID(lin_.hintStream) : 0;
    const auto write = [&](CosObj obj) {
      const ASInt64 before = into.out->Tell();
      s_.WriteObjectByHandle(obj);
      const ASInt64 after = into.out->Tell();
      maker.Entry(NewNumber(obj)) = {kXRefRelative, Fits32(before), Fits32(after - before)};
    };
    if (withXRefStream && !CosObjIsNull(part.xrefStream)) write(part.xrefStream);
    for (const LinCollectionP& c : part.collections) {
      c->startOffset = static_cast<ASInt32>(Fits32(into.out->Tell()));
      for (ObjInfo o : c->order) {
        // Written in place by the layout.
        if (o->number == linOld || o->number == hintOld) continue;
        write(CosDocGetObjByID(doc_, o->number));
      }
      c->length = static_cast<ASInt32>(Fits32(into.out->Tell() - c->startOffset));
    }
    into.Finish();
    s_.out_ = savedOutput_;
    doc_->currentOutput = savedOutput_;
  }

  // Absolute starts of the collections and the offset and length of every object, then the hint
  // tables from them, as if the hint stream were absent.
  void ComputeHints(ASInt64 firstBase, ASInt64 mainBase, const XRefMaker& firstMaker,
                    const XRefMaker& mainMaker) {
    for (const LinCollectionP& c : lin_.mainPart.collections)
      c->absoluteStart = static_cast<ASInt32>(Fits32(mainBase + c->startOffset));
    const auto& firsts = lin_.firstPartOrder.collections;
    for (size_t i = 1; i < firsts.size(); ++i)
      firsts[i]->absoluteStart = static_cast<ASInt32>(Fits32(firstBase + firsts[i]->startOffset));
    lin_.offsets.assign(static_cast<size_t>(std::max(lin_.nextNumber, 1)), 0);
    lin_.lengths.assign(lin_.offsets.size(), 0);
    for (const auto& [maker, base] : {std::pair{&firstMaker, firstBase}, {&mainMaker, mainBase}})
      for (const auto& [number, e] : maker->entries) {
        if (number >= lin_.offsets.size()) continue;
        if (e.kind == kXRefAbsolute) {
          lin_.offsets[number] = e.first;
        } else if (e.kind == kXRefRelative) {
          lin_.offsets[number] = Fits32(base + e.first);
        } else {
          continue;
        }
        lin_.lengths[number] = e.second;
      }
    LinSetHintStreamData(lin_);
  }

  // An object written at the current position outside the parts; its length.
  ASInt64 WriteHere(CosObj obj) {
    const ASIOStm& out = s_.out_;
    const ASInt64 at = out->Tell();
    ASUns16 flag = 0;
    CosObjWrite(obj, out, nullptr, 1, &flag);
    if (flag) ASIOStmWrite(out, " ", 1);
    return out->Tell() - at;
  }

  // n spaces at `at`.
  void Spaces(ASInt64 at, ASInt64 n) {
    const ASIOStm& out = s_.out_;
    out->Seek(at, kASIOStmFromStart);
    char spaces[256];
    std::memset(spaces, ' ', sizeof spaces);
    for (ASInt64 left = n; left > 0;) {
      const auto chunk = static_cast<int32_t>(std::min<ASInt64>(left, sizeof spaces));
      ASIOStmWrite(out, spaces, chunk);
      left -= chunk;
    }
  }
  // n - 1 spaces and a line feed at `at`.
  void Reserve(ASInt64 at, ASInt64 n) {
    Spaces(at, n - 1);
    ASIOStmWrite(s_.out_, "\n", 1);
  }

  // The linearization dictionary at the file's first object position; its length.
  ASInt64 WriteLinDict(ASInt64 fileLength, ASInt64 mainStart, ASInt64 t) {
    const ASUns32 page0 = LinNewNumber(
        doc_, static_cast<const PageCollection*>(lin_.firstPage.get())->pageObjNum);
    const ASInt64 values[] = {1, fileLength, page0, mainStart, lin_.pageCount, t};
    static const char* const kKeys[] = {"Linearized", "L", "O", "E", "N", "T"};
    for (size_t i = 0; i < 6; ++i) CosDictPut(lin_.linDict, Atom(kKeys[i]),
                                              CosNewInteger64(doc_, 0, values[i]));
    const CosObj h = CosNewArray(doc_, 0, 2);
    CosArrayInsert(h, 0, CosNewInteger64(doc_, 0, hintAt_));
    CosArrayInsert(h, 1, CosNewInteger64(doc_, 0, hintLength_));
    CosDictPut(lin_.linDict, Atom("H"), h);
    const ASIOStm& out = s_.out_;
    out->Seek(header_, kASIOStmFromStart);
    if (doc_->currentOutput && (doc_->currentOutput->status & kASIOStmFailed))
      ASRaise(kASErrFileWrite);
    char text[256];
    const int n = std::snprintf(
        text, sizeof text,
        "%u 0 obj <</Linearized 1/L %lld/O %u/E %lld/N %d/T %lld/H [ %lld %lld]>>\nendobj\n",
        linNumber_, static_cast<long long>(fileLength), page0, static_cast<long long>(mainStart),
        lin_.pageCount, static_cast<long long>(t), static_cast<long long>(hintAt_),
        static_cast<long long>(hintLength_));
    ASIOStmWrite(out, text, n);
    s_.Step();
    return n;
  }

  // The reserved regions, the hint stream and both parts at their places.
  void LayOutParts(XRefMaker& mainMaker, XRefMaker& firstMaker, ASInt64 r1, ASInt64 r2) {
    const ASIOStm& out = s_.out_;
    Reserve(header_, r1);
    mainMaker.Restart();
    firstMaker.Restart();
    firstMaker.Reserve(out, r2);
    const ASInt64 p = out->Tell();
    ComputeHints(p, p + first_.length, firstMaker, mainMaker);
    hintAt_ = p;
    hintLength_ = WriteHere(lin_.hintStream);
    firstMaker.Entry(h_) = {kXRefAbsolute, Fits32(hintAt_), Fits32(hintLength_)};
    firstBase_ = out->Tell();
    first_.CopyTo(out);
    mainBase_ = out->Tell();
    main_.CopyTo(out);
  }

  // Writes the linearization dictionary; false (with the reservation grown) when it did not fit.
  // Else the first-page section is set up: the dictionary in its reserved region, the first part
  // at its base, Prev the main section, no startxref line of its own.
  bool DictFits(ASInt64* r1, ASInt64 t, XRefMaker& firstMaker, ASInt64 mainStart) {
    const ASInt64 written = WriteLinDict(end_, mainBase_, t);
    if (written > *r1) {
      *r1 = Grown(written);
      return false;
    }
    firstMaker.Entry(linNumber_) = {kXRefAbsolute, Fits32(header_), Fits32(*r1)};
    firstMaker.base = firstBase_;
    firstMaker.writePrev = true;
    firstMaker.prev = mainStart;
    firstMaker.overrideStartxref = true;
    firstMaker.startxrefValue = 0;
    return true;
  }

  void TableLayout(XRefMaker& mainMaker, XRefMaker& firstMaker, ASUns32 hybridNumber) {
    const ASIOStm& out = s_.out_;
    ASInt64 r1 = gDictReserve > 0 ? gDictReserve : 100;
    ASInt64 r2 = gSectionReserve > 0 ? gSectionReserve : (static_cast<ASInt64>(last_ - f_) + 10) * 20;
    for (int attempt = 1;; ++attempt) {
      gLastAttempts = attempt;
      LayOutParts(mainMaker, firstMaker, r1, r2);
      mainMaker.base = mainBase_;
      mainMaker.overrideStartxref = true;
      mainMaker.startxrefValue = firstMaker.start;
      mainMaker.WriteMainTable(out, static_cast<ASUns32>(lin_.mainPart.lastDirectNumber));
      end_ = out->Tell();
      if (!DictFits(&r1, mainMaker.firstEntryPos - 1, firstMaker, mainMaker.start)) continue;
      firstMaker.WriteFirstPageTable(out, last_ - f_ + 1, hybridNumber);
      if (firstMaker.lastLength > r2) {
        r2 = Grown(firstMaker.lastLength);
        continue;
      }
      break;
    }
    Results(firstMaker, mainMaker, mainMaker.firstEntryPos);
  }

  void StreamLayout(XRefMaker& mainMaker, XRefMaker& firstMaker) {
    const ASIOStm& out = s_.out_;
    const CosObj mainStream = lin_.mainPart.xrefStream;
    const CosObj firstStream = lin_.firstPartOrder.xrefStream;
    if (CosObjIsNull(mainStream) || CosObjIsNull(firstStream)) ASRaise(kASErrGeneral);
    const ASInt64 n = static_cast<ASInt64>(last_ - f_) + 1;
    ASInt64 r1 = gDictReserve > 0 ? gDictReserve : 100;
    ASInt64 r2 = gSectionReserve > 0 ? gSectionReserve : 3 * n + 256;
    ASInt64 previousEnd = 0;
    for (int attempt = 1;; ++attempt) {
      gLastAttempts = attempt;
      LayOutParts(mainMaker, firstMaker, r1, r2);
      const ASInt64 x = out->Tell();
      mainMaker.start = x;
      mainMaker.base = mainBase_;
      mainMaker.Entry(NewNumber(mainStream)) = {kXRefAbsolute, Fits32(x), 0};
      mainMaker.BuildStream(mainStream, 2, false);
      WriteHere(mainStream);
      ASIOStmPrintf(out, "startxref\n%U\n%%%%EOF\n", static_cast<ASUns64>(firstMaker.start));
      end_ = out->Tell();
      if (end_ < previousEnd) ClearTail(end_, previousEnd);
      previousEnd = end_;
      if (!DictFits(&r1, x - 1, firstMaker, x)) continue;
      firstMaker.Entry(NewNumber(firstStream)) = {kXRefAbsolute, Fits32(firstMaker.start),
                                                  Fits32(r2)};
      firstMaker.BuildStream(firstStream, 2, true);
      out->Seek(firstMaker.start, kASIOStmFromStart);
      const ASInt64 length = WriteHere(firstStream);
      firstMaker.lastLength = length;
      if (length > r2) {
        r2 = Grown(length);
        continue;
      }
      break;
    }
    Results(firstMaker, mainMaker, mainMaker.start);
  }

  // A shorter layout after a longer one: the file is cut back, or the stale tail blanked.
  void ClearTail(ASInt64 from, ASInt64 to) {
    const ASIOStm& out = s_.out_;
    out->Flush();
    ASErrorCode code = s_.file_ ? 0 : kASErrGeneral;
    if (!code) code = ASCatchToCode([&] { ASFileSetEOF(s_.file_, from); });
    if (code == kASErrNoMemory) ASRaise(code);
    if (code) Spaces(from, to - from);
    out->Seek(from, kASIOStmFromStart);
  }

  void Results(const XRefMaker& firstMaker, const XRefMaker& mainMaker, ASInt64 entries) {
    lin_.results[0] = static_cast<ASInt32>(Fits32(firstMaker.start));
    lin_.results[1] = static_cast<ASInt32>(Fits32(firstMaker.firstEntryPos));
    lin_.results[2] = static_cast<ASInt32>(Fits32(firstMaker.reservedEnd));
    lin_.results[3] = static_cast<ASInt32>(Fits32(mainMaker.start));
    lin_.results[4] = static_cast<ASInt32>(Fits32(entries - 1));
    lin_.results[5] = static_cast<ASInt32>(Fits32(end_));
    s_.startxrefOffset = firstMaker.start;
    s_.entriesOffset = entries;
  }

  LinSaverRec& s_;
  LinC& lin_;
  CosDoc doc_;
  ObjOffsetFunctionProxy proxy_;
  ASIOStm savedOutput_;
  AS_vector<CosSourceNumber> saved_;
  ASUns8 translating_ = 0;
  TempPart first_;
  TempPart main_;
  ASUns32 f_ = 0;
  ASUns32 h_ = 0;
  ASUns32 last_ = 0;  // the first part's last number
  ASUns32 linNumber_ = 0;
  ASInt64 header_ = 0;
  ASInt64 hintAt_ = 0;
  ASInt64 hintLength_ = 0;
  ASInt64 firstBase_ = 0;
  ASInt64 mainBase_ = 0;
  ASInt64 end_ = 0;
};

void LinSaverRec::Run() {
  if (monitor_)
    monitor_->SetDuration(
        static_cast<ASInt32>(std::min<ASUns64>(3ull * doc_->indirectCount, INT32_MAX)));
  const ASErrorCode code = ASCatchToCode([&] {
    Pass pass(*this);
    pass.Run();
  });
  lin_.offsets.clear();
  lin_.lengths.clear();
  if (code) {
    CosDocClearRemapTable(doc_);
    ASRaise(code);
  }
}

void LinSaverRec::CollectObjects() {
  SaverRec::MarkReachable();
  for (const LinPart* part : {&lin_.firstPartOrder, &lin_.mainPart})
    for (const LinCollectionP& c : part->collections)
      for (ObjInfo m : c->members)
        if (m->number > 0 && m->number < doc_->indirectCount) reachable_.Set(m->number, true);
}

SaverRec* LinNewSaver(CosDoc doc, const ASIOStm& out, ASFile file, ASProgressMonitorC* monitor,
                      ObjOffsetFunction* offsetProc, ObjSaveFunction* saveProc, const char* header,
                      LinParams* lin) {
  auto* plan = dynamic_cast<_t_CosLin*>(lin);
  if (!plan) ASRaise(kASErrBadParm);
  return new LinSaverRec(doc, out, file, monitor, offsetProc, saveProc, header, plan->lin);
}

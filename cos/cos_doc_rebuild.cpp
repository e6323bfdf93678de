// The sequential scan of a damaged file (or of a file with another header marker): every object
// definition, table and trailer found from the first byte to the last.
#include <cstring>

#include "cos/cos_xref_private.h"

namespace {

bool IsNonNegative(const Token& t) { return t.kind == kCosTokenInteger && t.value.i32 >= 0; }

class Scan {
 public:
  explicit Scan(CosDoc doc) : doc_(doc), stream_(doc->docStream), tokens_(stream_, 0) {}
  void Run();

 private:
  IndirectMaster* Master(ASInt64 number) {
    if (number <= 0 || number > kCosMaxIndex) ASRaise(CosError(kCosErrBadMasterIndex));
    return static_cast<IndirectMaster*>(CosDocMasterAt(doc_, static_cast<ASUns32>(number), 1));
  }
  void Register(ASInt32 number, ASInt32 generation, ASInt64 position);
  void Definition(const Token& t1);
  void SkipTable();
  void SkipStreamData(ASInt64 afterKeyword, const Obj& dict);
  void LineScan();
  void Finish();

  CosDoc doc_;
  ASIOStm stream_;
  CosTokenStream tokens_;
  bool first_ = true;
  bool linearized_ = false;
  Obj last_, previous_, firstPage_;
};

void Scan::Register(ASInt32 number, ASInt32 generation, ASInt64 position) {
  if (generation < 0 || generation > 65535) ASRaise(CosSyntaxError(kCosSynErrBadObjLabel));
  IndirectMaster* master = Master(number);
  if (master->lockCount > 0) ASRaise(CosError(kCosErrCannotPerform));
  master->DropBody();
  master->Reset();
  master->generation = static_cast<ASUns16>(generation);
  master->fileGeneration = static_cast<ASUns16>(generation);
  master->location = {kCosLocationOffset, position};
  master->state = kCosMasterInFile;
}

// From line start to line start until "endstream" or "endobj" begins a line and a line end
// follows; the stream is left at that line.
void Scan::LineScan() {
  for (;;) {
    const ASInt64 at = stream_->Tell();
    char bytes[10] = {};
    stream_->Read(bytes, 10);
    const ASInt32 got = stream_->lastCount;
    auto endsWith = [&](const char* word, ASInt32 n) {
      return got > n && std::memcmp(bytes, word, static_cast<size_t>(n)) == 0 &&
             (bytes[n] == '\r' || bytes[n] == '\n');
    };
    stream_->SetPos(at);
    if (endsWith("endstream", 9) || endsWith("endobj", 6)) return;
    if (!CosSkipLine(stream_)) ASRaise(CosError(kCosErrRebuildFailed));
  }
}

void Scan::SkipStreamData(ASInt64 afterKeyword, const Obj& dict) {
  tokens_.Clear();
  stream_->SetPos(afterKeyword);
  Obj length;
  const bool known = dict->IsNotNull() && dict->Find(CTesselStringAtom("Length"), length) &&
                     (length->GetKind() == CosInteger || length->GetKind() == CosInteger64);
  if (known) {
    ASUns8 c = 0;
    do {
      stream_->Read(&c, 1);
      if (stream_->lastCount != 1) ASRaise(CosSyntaxError(kCosSynErrNoEOLAfterStream));
    } while (c == ' ' || c == '\t');
    if (c == '\r') {
      const ASInt64 at = stream_->Tell();
      stream_->Read(&c, 1);
      if (stream_->lastCount != 1 || c != '\n') stream_->SetPos(at);
    } else if (c != '\n') {
      ASRaise(CosSyntaxError(kCosSynErrNoEOLAfterStream));
    }
    const ASInt64 dataStart = stream_->Tell();
    const ASInt64 n = length->GetInt64();
    bool confirmed = false;
    if (n >= 0 && dataStart + n <= CosDocStreamSize(doc_)) {
      CosDropErrors([&] {
        tokens_.Seek(dataStart + n);
        Token t;
        tokens_.Next(t);
        confirmed = CosTokenIsKeyword(t, "endstream");
      });
    }
    if (confirmed) return;
    tokens_.Clear();
    stream_->SetPos(dataStart);
  } else {
    CosSkipLine(stream_);
  }
  LineScan();
  tokens_.Clear();
  Token t;
  tokens_.Next(t);
  if (!CosTokenIsKeyword(t, "endstream")) tokens_.PushBack(t);
}

void Scan::Definition(const Token& t1) {
  Token t2, t3;
  tokens_.Next(t2);
  if (!IsNonNegative(t2)) {
    tokens_.PushBack(t2);
    return;
  }
  tokens_.Next(t3);
  if (!CosTokenIsKeyword(t3, "obj")) {
    tokens_.PushBack(t3);
    tokens_.PushBack(t2);
    return;
  }
  Register(t1.value.i32, t2.value.i32, t1.position);
  const bool firstObject = first_;
  first_ = false;
  Obj value = CosParseObject(tokens_, true);
  if (value->GetKind() == kObjectReference) ASRaise(CosSyntaxError(kCosSynErrIllegalIndirectRef));
  if (firstObject && value->GetKind() == CosDict) {
    Obj flag;
    if (value->Find(CTesselStringAtom("Linearized"), flag) &&
        (flag->GetKind() == CosInteger || flag->GetKind() == CosReal) && flag->GetReal() <= 1.0)
      linearized_ = true;
  }
  Token t4;
  tokens_.Next(t4);
  if (CosTokenIsKeyword(t4, "endobj")) return;
  if (value->GetKind() == CosDict && CosTokenIsKeyword(t4, "stream")) {
    SkipStreamData(t4.position + 6, value);
    Token t5;
    tokens_.Next(t5);
    if (!CosTokenIsKeyword(t5, "endobj")) tokens_.PushBack(t5);
    return;
  }
  ASRaise(CosSyntaxError(kCosSynErrBadObjLabel));
}

void Scan::SkipTable() {
  for (;;) {
    Token a, b;
    tokens_.Next(a);
    if (!IsNonNegative(a)) {
      tokens_.PushBack(a);
      return;
    }
    tokens_.Next(b);
    if (!IsNonNegative(b)) {
      tokens_.PushBack(b);
      tokens_.PushBack(a);
      return;
    }
    for (ASInt64 k = 0; k < b.value.i32; ++k) {
      Token o, g, f;
      tokens_.Next(o);
      tokens_.Next(g);
      tokens_.Next(f);
      const bool fits = (IsNonNegative(o) || (o.kind == kCosTokenInteger64 && o.value.i64 >= 0)) &&
                        IsNonNegative(g) &&
                        (CosTokenIsKeyword(f, "n") || CosTokenIsKeyword(f, "f"));
      if (!fits) {
        tokens_.PushBack(f);
        tokens_.PushBack(g);
        tokens_.PushBack(o);
        return;
      }
      const ASInt64 number = static_cast<ASInt64>(a.value.i32) + k;
      if (number == 0) continue;
      IndirectMaster* master = Master(number);
      if (CosTokenIsKeyword(f, "f")) {
        if (master->lockCount > 0) continue;
        master->DropBody();
        master->Reset();
        master->MarkFree();
        master->generation = master->fileGeneration = static_cast<ASUns16>(g.value.i32);
      } else if (master->state == kCosMasterInFile) {
        master->generation = master->fileGeneration = static_cast<ASUns16>(g.value.i32);
      } else if (master->state == kCosMasterUninit || master->state == kCosMasterFree) {
        // A table entry alone does not make an object exist.
        master->MarkFree();
        master->generation = master->fileGeneration = static_cast<ASUns16>(g.value.i32 + 1);
      }
    }
  }
}

void Scan::Run() {
  doc_->baseEntriesKnown = 0;
  doc_->baseEntriesPos = 0;
  for (;;) {
    bool end = false;
    bool stop = false;
    try {
      ASExceptionScope frame;
      Token t;
      tokens_.Next(t);
      if (t.kind == kCosTokenEnd) {
        end = true;
      } else if (t.kind == kCosTokenInteger) {
        Definition(t);
      } else if (CosTokenIsKeyword(t, "xref")) {
        SkipTable();
      } else if (CosTokenIsKeyword(t, "trailer")) {
        previous_ = last_;
        last_ = CosParseObject(tokens_, false);
        if (linearized_ && !firstPage_->IsNotNull()) {
          if (!last_->IsNotNull()) {
            stop = true;
            ASRaise(CosError(kCosErrRebuildFailed));
          }
          firstPage_ = last_;
        }
      } else if (CosTokenIsKeyword(t, "stream")) {
        SkipStreamData(t.position + 6, Obj());
      }
    } catch (...) {
      const ASErrorCode code = ASErrorFromCurrentException();
      if (code == kASErrFileBytesNotReady || code == kASErrFileStopped || stop) throw;
      tokens_.Clear();
      if (!CosSkipLine(stream_)) end = true;
    }
    first_ = first_ && !end;
    if (end) break;
  }
  Finish();
}

void Scan::Finish() {
  const Obj trailer = linearized_ ? firstPage_ : last_;
  if (trailer->GetKind() != CosDict) ASRaise(CosError(kCosErrRebuildFailed));
  const bool idSet = CosDocSetIDFromParsedArray(doc_, trailer);
  Obj probe;
  if (!idSet && trailer->Find(CTesselStringAtom("ID"), probe) &&
      trailer->Find(CTesselStringAtom("Encrypt"), probe))
    ASRaise(CosSyntaxError(kCosSynErrIllegalIndirectRef));
  doc_->encrypt = CosDocTrailerValue(doc_, trailer, "Encrypt");
  doc_->root = CosDocTrailerValue(doc_, trailer, "Root");
  doc_->info = CosDocTrailerValue(doc_, trailer, "Info");
  if (CosObjIsNull(doc_->root) && previous_->GetKind() == CosDict)
    doc_->root = CosDocTrailerValue(doc_, previous_, "Root");
  if (!idSet) CosDocSetIDFromArray(doc_, CosDocTrailerValue(doc_, trailer, "ID"));
  doc_->trailerSize = doc_->indirectCount;

  IndirectMaster* head = CosDocIndirectMaster(doc_, 0);
  head->MarkFree();
  head->generation = head->fileGeneration = kCosFreeHeadGeneration;
  head->value = 0;
  for (ASUns32 n = doc_->indirectCount - 1; n >= 1; --n) {
    // Records of blocks never made were never seen; they read as free when first looked up.
    const ASUns32 b = n / doc_->indirectPerBlock;
    if (!doc_->indirectBlocks[b]) {
      n = b * doc_->indirectPerBlock;
      if (n == 0) break;
      continue;
    }
    IndirectMaster* master = CosDocIndirectMaster(doc_, n);
    if (master->state == kCosMasterFree) {
      master->flags |= kCosFlagModified;
      master->value = head->value;
      head->value = n;
    } else if (master->state == kCosMasterUninit) {
      master->Reset();
      master->flags |= kCosFlagModified;
      master->MarkFree();
    }
  }
}

}  // namespace

void CosDocRebuild(CosDoc doc) {
  Scan scan(doc);
  scan.Run();
}

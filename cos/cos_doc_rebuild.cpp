// The sequential scan of a damaged file (or of a file with another header marker): every object
// definition, table and trailer found from the first byte to the last.
#include <algorithm>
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
  void Trailer(const Obj& trailer);
  Obj TrailerFragment(ASInt64 at);
  void ReadObjectStreams();
  void ListObjects(ASUns32 streamNumber, ASInt64 position);
  void Finish();

  CosDoc doc_;
  ASIOStm stream_;
  CosTokenStream tokens_;
  bool first_ = true;
  bool linearized_ = false;
  Obj last_, previous_, firstPage_;
  // What a file cut before its last trailer still tells: the entries of the newest trailer that
  // ends early, and the last catalog defined.
  Obj fragment_;
  ASInt32 catalog_ = 0;
  ASInt32 catalogGeneration_ = 0;
  // The object streams defined, in file order: where they start, for newest-wins among the
  // objects they hold and those defined on their own.
  struct FoundStream {
    ASUns32 number;
    ASInt64 position;
  };
  AS_vector<FoundStream> objectStreams_;
  AS_vector<ASUns32> streamNumbers_;  // their numbers, sorted
};

bool IsName(const Obj& value, const char* name) {
  return value->GetKind() == CosName && std::strcmp(value->GetName().c_str(), name) == 0;
}

// A file error means the bytes are not there yet or the transfer stopped: the scan cannot go on.
bool IsFileError(ASErrorCode code) {
  return code == kASErrFileBytesNotReady || code == kASErrFileStopped;
}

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

// The stream is left where its data end: at "endstream", or where the next object starts when
// "endstream" is missing.
void Scan::LineScan() {
  const ASInt64 end = CosFindStreamEnd(stream_, stream_->Tell());
  if (end < 0) ASRaise(CosError(kCosErrRebuildFailed));
  stream_->SetPos(end);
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
  Token t;
  tokens_.Next(t);
  // An object without a value: it loads as null.
  if (CosTokenIsKeyword(t, "endobj")) return;
  tokens_.PushBack(t);
  Obj value = CosParseObject(tokens_, true);
  if (value->GetKind() == kObjectReference) ASRaise(CosSyntaxError(kCosSynErrIllegalIndirectRef));
  if (firstObject && value->GetKind() == CosDict) {
    Obj flag;
    if (value->Find(CTesselStringAtom("Linearized"), flag) &&
        (flag->GetKind() == CosInteger || flag->GetKind() == CosReal) && flag->GetReal() <= 1.0)
      linearized_ = true;
  }
  Obj type;
  if (value->GetKind() == CosDict && value->Find(CTesselStringAtom("Type"), type) &&
      IsName(type, "Catalog")) {
    catalog_ = t1.value.i32;
    catalogGeneration_ = t2.value.i32;
  }
  Token t4;
  tokens_.Next(t4);
  if (CosTokenIsKeyword(t4, "endobj")) return;
  if (value->GetKind() == CosDict && CosTokenIsKeyword(t4, "stream")) {
    // A cross-reference stream's dictionary is its revision's trailer.
    if (IsName(type, "XRef")) Trailer(value);
    if (IsName(type, "ObjStm"))
      objectStreams_.push_back({static_cast<ASUns32>(t1.value.i32), t1.position});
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

void Scan::Trailer(const Obj& trailer) {
  previous_ = last_;
  last_ = trailer;
  if (linearized_ && !firstPage_->IsNotNull()) {
    if (!last_->IsNotNull()) ASRaise(CosError(kCosErrRebuildFailed));
    firstPage_ = last_;
  }
}

// The entries of a trailer dictionary that the file cuts short, up to the last one known to be
// whole (a reference, or a value that another key or the dictionary's end follows).
Obj Scan::TrailerFragment(ASInt64 at) {
  Obj fragment(new DictObject());
  tokens_.Seek(at);
  Token t;
  tokens_.Next(t);
  if (!CosTokenIsKeyword(t, "<<")) return Obj();
  for (;;) {
    Token key;
    tokens_.Next(key);
    if (key.kind != kCosTokenText || key.Text()[0] != '/') break;
    Obj value;
    Token after;
    try {
      ASExceptionScope frame;
      value = CosParseObject(tokens_, true);
      tokens_.Next(after);
    } catch (...) {
      if (IsFileError(ASErrorFromCurrentException())) throw;
      break;
    }
    const bool whole = value->GetKind() == kObjectReference ||
                       (after.kind == kCosTokenText &&
                        (after.Text()[0] == '/' || CosTokenIsKeyword(after, ">>")));
    if (!whole) break;
    fragment.Entry(CTesselStringAtom(key.Text() + 1)) = value;
    if (CosTokenIsKeyword(after, ">>")) break;
    tokens_.PushBack(after);
  }
  return fragment->Length() > 0 ? fragment : Obj();
}

void Scan::Run() {
  doc_->baseEntriesKnown = 0;
  doc_->baseEntriesPos = 0;
  for (;;) {
    bool end = false;
    bool stop = false;
    // Where the token being handled starts (until it is read, where reading it starts): after
    // an error the scan goes on at the next line from there, so that nothing the failed token
    // swallowed (a stray bracket of inserted bytes, a stream without its end) is lost.
    ASInt64 started = tokens_.PeekPosition();
    try {
      ASExceptionScope frame;
      Token t;
      tokens_.Next(t);
      started = t.position;
      if (t.kind == kCosTokenEnd) {
        end = true;
      } else if (t.kind == kCosTokenInteger) {
        Definition(t);
      } else if (CosTokenIsKeyword(t, "xref")) {
        SkipTable();
      } else if (CosTokenIsKeyword(t, "trailer")) {
        const ASInt64 dictAt = tokens_.PeekPosition();
        Obj trailer;
        try {
          ASExceptionScope parse;
          trailer = CosParseObject(tokens_, false);
        } catch (...) {
          if (IsFileError(ASErrorFromCurrentException())) throw;
          // A trailer the file cuts short: what it holds may still name the catalog.
          if (Obj fragment = TrailerFragment(dictAt); fragment->IsNotNull()) fragment_ = fragment;
          throw;
        }
        stop = linearized_ && !firstPage_->IsNotNull() && !trailer->IsNotNull();
        Trailer(trailer);
      } else if (CosTokenIsKeyword(t, "stream")) {
        SkipStreamData(t.position + 6, Obj());
      } else if (t.kind == kCosTokenString) {
        // Text in no object: whatever it ran over is read again from the next line.
        tokens_.Clear();
        stream_->SetPos(started);
        if (!CosSkipLine(stream_)) end = true;
      }
    } catch (...) {
      const ASErrorCode code = ASErrorFromCurrentException();
      if (IsFileError(code) || stop) throw;
      tokens_.Clear();
      stream_->SetPos(started);
      if (!CosSkipLine(stream_)) end = true;
    }
    first_ = first_ && !end;
    if (end) break;
  }
  Finish();
}

// The objects an object stream holds become compressed objects of it, unless a definition later
// in the file (an update of them) or a later object stream holds them too: the newest wins, as
// the scan's order makes it for objects defined on their own.
void Scan::ListObjects(ASUns32 streamNumber, ASInt64 position) {
  IndirectMaster* stream = Master(streamNumber);
  // A later definition of the number replaced the stream.
  if (stream->location.type != kCosLocationOffset || stream->location.offset != position) return;
  const CosObj handle = stream->GetCosObj();
  if (CosObjGetType(handle) != CosStream || !CosStreamIsObjStm(handle)) return;
  StreamBody* body = CosStreamBodyOf(handle, nullptr);
  if (!body->objStm) return;
  auto* objStm = static_cast<ObjectStreamBody*>(body);
  if (objStm->header.empty()) {
    ASIOStm data = CosStreamOpenIOStm(handle, kCosOpenDecoded);
    CosTokenStream tokens(data);
    // Data damaged part way still list the objects named before the damage.
    CosDropErrors([&] { CosObjStmParseHeader(objStm, tokens, handle); });
  }
  ASUns32 rank = 0;
  for (const auto& [offset, number] : objStm->header) {
    const ASUns32 index = rank++;
    if (number == 0 || number > kCosMaxIndex) continue;
    // An object stream is never itself held in one.
    if (std::binary_search(streamNumbers_.begin(), streamNumbers_.end(), number)) continue;
    IndirectMaster* master = Master(number);
    const bool definedLater = master->objectStream == 0 &&
                              master->location.type == kCosLocationOffset &&
                              master->location.offset > position;
    if (definedLater || master->lockCount > 0) continue;
    master->DropBody();
    master->Reset();
    master->objectStream = stream->Index();
    master->objectStreamIndex = index;
    master->state = kCosMasterInObjStm;
  }
}

void Scan::ReadObjectStreams() {
  for (const FoundStream& found : objectStreams_) streamNumbers_.push_back(found.number);
  std::sort(streamNumbers_.begin(), streamNumbers_.end());
  for (const FoundStream& found : objectStreams_) {
    try {
      ASExceptionScope frame;
      ListObjects(found.number, found.position);
    } catch (...) {
      // A damaged object stream holds nothing the scan can use; the others still count.
      if (IsFileError(ASErrorFromCurrentException())) throw;
    }
  }
}

void Scan::Finish() {
  Obj trailer = linearized_ ? firstPage_ : last_;
  // No whole trailer: the newest cut one, else nothing but the last catalog found.
  if (trailer->GetKind() != CosDict) trailer = fragment_;
  if (trailer->GetKind() != CosDict && catalog_ > 0) trailer = Obj(new DictObject());
  if (trailer->GetKind() != CosDict) ASRaise(CosError(kCosErrRebuildFailed));
  // The object streams of an encrypted file can be read only once the security layer knows the
  // key; they stay unread (what they hold stays missing).
  Obj encrypted;
  if (!trailer->Find(CTesselStringAtom("Encrypt"), encrypted)) ReadObjectStreams();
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
  if (CosObjIsNull(doc_->root) && catalog_ > 0) {
    Obj reference(new IndirectReference(catalog_, static_cast<ASUns16>(catalogGeneration_)));
    doc_->root = reference->ToCosObj(doc_, false, stream_);
  }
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

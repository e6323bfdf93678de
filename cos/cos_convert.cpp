// Conversion of parse trees into a document's objects: masters and bodies, references, the
// decryption context of strings, and the Length check of streams in rebuilt documents.
#include <cstring>
#include <optional>

#include "cos/cos_xref_private.h"

namespace {

// Turns parsed object trees into a document's objects. Object::ToCosObj enters Convert, which
// recurses through arrays and dictionaries and hands streams and references to functions of their
// own. An indirect string, container or stream is filled into the master found by its object
// number, while the parts below it are converted as direct objects. The DecryptContext opened for
// the outer object has to be in force before those parts are converted. CosParseInlineImageDict
// builds its tree from tokens and sends it down the same path.
bool TypeIs(const Object& dict, const char* name) {
  Obj type;
  if (!dict.Find(CTesselStringAtom("Type"), type) || type->GetKind() != CosName) return false;
  const char* text = type->GetName().c_str();
  return text && std::strcmp(text, name) == 0;
}

IndirectMaster* ReceivingMaster(CosDoc doc, const Object& object) {
  IndirectMaster* master =
      CosDocMasterByFileNumber(doc, static_cast<ASUns32>(object.objNum), object.generation);
  if (master->state == kCosMasterFree) ASRaise(CosSyntaxError(kCosSynErrBadForeignRef));
  return master;
}

// A loaded container's master holds its body before the entries are converted into it. When the
// conversion stops half way the master goes back to what it was, so the next use reads the
// object again instead of taking the partial body for the whole object.
class FillGuard {
 public:
  // Build this before MasterFor installs the new body, because it records the fields that Install
  // overwrites. A direct object gets a fresh master, so there is nothing to record.
  FillGuard(CosDoc doc, const Object& object, bool indirect) {
    if (!indirect) return;
    master_ = ReceivingMaster(doc, object);
    if (master_->InMemory()) {
      master_ = nullptr;  // its body goes on install: there is nothing to go back to
      return;
    }
    state_ = master_->state;
    kind_ = master_->kindByte;
    flags_ = master_->flags;
    value_ = master_->value;
  }
  ~FillGuard() {
    if (!master_ || done_) return;
    master_->DropBody();
    master_->state = state_;
    master_->kindByte = kind_;
    master_->flags = flags_;
    master_->value = value_;
  }
  FillGuard(const FillGuard&) = delete;
  FillGuard& operator=(const FillGuard&) = delete;
  void Done() { done_ = true; }

 private:
  IndirectMaster* master_ = nullptr;
  ASUns8 state_ = 0, kind_ = 0, flags_ = 0;
  ASUns64 value_ = 0;
  bool done_ = false;
};

// Gives the master its new body in state 5; a body it held before goes.
void Install(ObjMaster* master, ASInt32 kind, CosBody* body) {
  master->DropBody();
  master->kindByte = static_cast<ASUns8>((master->kindByte & kCosKindIndirectBit) | kind);
  master->body = body;
  master->state = kCosMasterChanged;
  master->flags |= kCosFlagFilled;
}

// Takes over body: when the lookup for an indirect object raises, the body is deleted here. A
// direct object gets a new master, an indirect one has its existing master refilled.
ObjMaster* MasterFor(CosDoc doc, const Object& object, bool indirect, CosBody* body, ASInt32 kind) {
  if (!indirect) return CosDocNewMasterWithBody(doc, 0, body, kind);
  IndirectMaster* master;
  try {
    master = ReceivingMaster(doc, object);
  } catch (...) {
    delete body;
    throw;
  }
  Install(master, kind, body);
  return master;
}

// True when "endstream" stands at the position, skipping comments.
bool EndstreamAt(const ASIOStm& file, ASInt64 position) {
  file->SetPos(position);
  CosToken token;
  ASAtom atom = ASAtomNull;
  CosReadKeywordAtomQuiet(file, 1, token, &atom);
  return token.kind == kCosTokenText && std::strcmp(token.Text(), "endstream") == 0;
}

// The distance from the data start to where the data end ("endstream", or the next object).
ASInt64 ScanForEndstream(const ASIOStm& file, ASInt64 dataStart) {
  const ASInt64 end = CosFindStreamEnd(file, dataStart);
  if (end < 0) ASRaise(CosSyntaxError(kCosSynErrNoEndStream));
  return end - dataStart;
}

CosObj Convert(const Object& object, CosDoc doc, bool indirect, const ASIOStm& stream,
               ASUns32 depth);

CosObj ConvertStream(const StreamObject& object, CosDoc doc, const ASIOStm& stream, ASUns32 depth) {
  const bool objStm = TypeIs(*object.dict, "ObjStm");
  const bool xref = TypeIs(*object.dict, "XRef");
  ASFile file = object.stream ? object.stream->GetASFile() : nullptr;
  if (!file) ASRaise(CosSyntaxError(kCosSynErrStreamIllegal));
  IndirectMaster* master = ReceivingMaster(doc, object);
  MasterLock lock(master);
  // Opened before the dictionary is converted, because a direct string opens no context of its own
  // and is decrypted under this one.
  DecryptContext context(doc, master, true,
                         CosDocSourceIsForeign(doc, xref ? 1 : 0, 0, stream) ? 1 : 0);
  CosObj dict = Convert(*object.dict, doc, false, stream, depth + 1);
  const CosObj lengthObj = CosDictGet(dict, ASAtomFromString("Length"));
  ASInt64 length;
  // In a rebuilt document Length counts only when "endstream" follows the data. With data at 1000
  // and Length 50 the word is looked for at 1050; if it is missing and the data are found to end
  // at 1072, Length becomes 72. A negative or non-integer Length goes straight to the scan.
  if (doc->rebuilt) {
    const ASInt32 kind = CosObjGetRawType(lengthObj);
    length = kind == CosInteger || kind == CosInteger64 ? CosInteger64Value(lengthObj) : -1;
    const ASIOStm& source = object.stream;
    const bool confirmed = length >= 0 && EndstreamAt(source, object.dataStart + length);
    if (!confirmed) {
      length = ScanForEndstream(source, object.dataStart);
      CosDictPut(dict, ASAtomFromString("Length"), CosNewInteger64(doc, 0, length));
      CosDocSetDirty(doc, 1);
      ++doc->lengthRepairs;
    }
  } else {
    length = CosInteger64Value(lengthObj);
  }
  if (length < 0) ASRaise(kASErrOverflow);
  CosStreamDataSource data;
  data.file = file;
  data.bufferSize = 4096;
  // The document's own stream needs the header offset added: offset 12 and data start 1000 give
  // 1012. Other sources, and documents with an update file, use the position as it is.
  const ASInt64 base = object.stream == doc->docStream && !doc->updateFile ? doc->headerOffset : 0;
  data.start = base + object.dataStart;
  data.length = length;
  // The master gets its body only now, after the dictionary and Length are settled. An error
  // raised earlier leaves its old contents alone, so no FillGuard is needed here.
  Install(master, CosStream,
          StreamBodyNew(doc, data, object.dataStart, dict, objStm, false, CosNewNull(), false));
  master->SetCompressible(false);
  CosObjSetContainer(dict, master->GetCosObj(), 0);
  static_cast<StreamBody*>(master->body)->dict = dict;
  return master->GetCosObj();
}

// The target is not converted here; the result is a handle or null. Null stands for number 0, a
// number past the table and, while translating, a generation other than the master's: 7 1 R gives
// null when that master has file generation 0.
CosObj ConvertReference(const Object& object, CosDoc doc) {
  const ASUns32 number = static_cast<ASUns32>(object.objNum);
  if (number == 0) return CosNewNull();
  if (doc->translating) {
    if (number >= doc->translation.size()) return CosNewNull();
    IndirectMaster* master = CosDocReadyMaster(doc, CosDocFileNumberToIndex(doc, number));
    return master->fileGeneration == object.generation ? master->GetCosObj() : CosNewNull();
  }
  if (number >= doc->indirectCount) return CosNewNull();
  CosObj obj;
  obj.kind = kCosKindAny;
  obj.indirect = 1;
  obj.generation = object.generation;
  obj.value = CosMakeIdentifier(number, true, doc->slot);
  return obj;
}

CosObj Convert(const Object& object, CosDoc doc, bool indirect, const ASIOStm& stream,
               ASUns32 depth) {
  // Each level of nesting adds one to depth, so this bounds the recursion and the machine stack it
  // uses.
  if (depth > kCosMaxParseDepth) ASRaise(CosSyntaxError(kCosSynErrBadObject));
  switch (object.GetKind()) {
    case CosNull: {
      if (!indirect) return CosNewNull();
      ObjMaster* master = CosDocNewMaster(doc, 1);
      master->kindByte = static_cast<ASUns8>(ASUns8{kCosKindIndirectBit} | CosNull);
      master->value = 0;
      master->flags |= kCosFlagModified | kCosFlagFilled;
      master->state = kCosMasterChanged;
      return master->GetCosObj();
    }
    case CosInteger:
      return CosNewInteger(doc, indirect, object.GetInt32());
    case CosInteger64:
      return CosNewInteger64(doc, indirect, object.GetInt64());
    case CosBoolean:
      return CosNewBoolean(doc, indirect, object.GetBool() ? 1 : 0);
    case CosReal:
      return CosNewFloat(doc, indirect, static_cast<const RealObject&>(object).value);
    case CosName:
      return CosNewNameFromStringAtom(doc, indirect, object.GetName());
    case kObjectReference:
      return ConvertReference(object, doc);
    case CosString: {
      ObjMaster* target = indirect ? ReceivingMaster(doc, object) : nullptr;
      std::optional<DecryptContext> context;
      if (indirect)
        context.emplace(doc, target, true, CosDocSourceIsForeign(doc, 0, 0, stream) ? 1 : 0);
      const AS_vector<ASUns8>& raw = static_cast<const StringObject&>(object).bytes;
      if (raw.size() > INT32_MAX) ASRaise(kASErrOverflow);
      const AS_vector<ASUns8> plain = CosStringDecryptForRead(raw, doc);
      auto* body = new StringBody(doc, reinterpret_cast<const char*>(plain.data()),
                                  static_cast<ASInt32>(plain.size()));
      return MasterFor(doc, object, indirect, body, CosString)->GetCosObj();
    }
    case CosArray: {
      const auto& array = static_cast<const ArrayObject&>(object);
      const ASUns32 n = array.Length();
      // The order of these locals matters. The guard records the master before MasterFor changes
      // it, and being declared first it is destroyed last, after the context and the lock are
      // gone.
      FillGuard guard(doc, object, indirect);
      ObjMaster* master = MasterFor(doc, object, indirect, ArrayBody::Make(doc, n), CosArray);
      MasterLock lock(master);
      std::optional<DecryptContext> context;
      if (indirect)
        context.emplace(doc, master, true,
                        CosDocSourceIsForeign(doc, 0, master->id, stream) ? 1 : 0);
      const CosObj self = master->GetCosObj();
      // Entries go into a container that is already installed. If converting the fourth of five
      // raises, three are in place, and the guard drops them when the master is indirect and was
      // not in memory before.
      for (ASUns32 i = 0; i < n; ++i)
        CosArrayInsert(self, static_cast<ASInt32>(i),
                       Convert(*array.elements[i], doc, false, stream, depth + 1));
      guard.Done();
      return self;
    }
    case CosDict: {
      const auto& dict = static_cast<const DictObject&>(object);
      const bool xref = TypeIs(dict, "XRef");
      FillGuard guard(doc, object, indirect);
      ObjMaster* master =
          MasterFor(doc, object, indirect, new DictBody(doc, dict.impl->Size()), CosDict);
      MasterLock lock(master);
      std::optional<DecryptContext> context;
      // A direct dictionary of type XRef opens a context too. This covers the dictionary of a
      // cross-reference stream, which ConvertStream converts as a direct object.
      if (indirect || xref)
        context.emplace(doc, master, true,
                        CosDocSourceIsForeign(doc, xref ? 1 : 0, master->id, stream) ? 1 : 0);
      const CosObj self = master->GetCosObj();
      dict.impl->ForEach([&](const CTesselStringAtom& key, const Obj& value) {
        const CosObj converted = Convert(*value, doc, false, stream, depth + 1);
        CosDictPutByNameObj(self, CosNewNameFromStringAtom(doc, 0, key), converted);
      });
      guard.Done();
      return self;
    }
    case CosStream:
      return ConvertStream(static_cast<const StreamObject&>(object), doc, stream, depth);
    default:
      ASRaise(CosSyntaxError(kCosSynErrUnknownToken));
  }
}

}  // namespace

CosObj Object::ToCosObj(CosDoc doc, bool indirect, const ASIOStm& stream) const {
  return Convert(*this, doc, indirect, stream, 0);
}

CosObj CosParseInlineImageDict(CosDoc doc, const ASIOStm& stream) {
  CosTokenStream tokens(stream);
  Obj dict(new DictObject());
  // No master is named, since an inline image has no object number. PDF encrypts the surrounding
  // content stream as a whole, not the strings inside it.
  DecryptContext context(doc, nullptr, false, CosDocSourceIsForeign(doc, 0, 0, stream) ? 1 : 0);
  Token token;
  for (;;) {
    tokens.Next(token);
    if (token.kind != kCosTokenText) ASRaise(CosSyntaxError(kCosSynErrDictKeyNotName));
    // The length test keeps out a token with a zero byte after ID, which strcmp alone would
    // accept.
    if (std::strcmp(token.Text(), "ID") == 0 && token.TextLength() == 2)
      return dict->ToCosObj(doc, false, stream);
    if (token.Text()[0] != '/') ASRaise(CosSyntaxError(kCosSynErrDictKeyNotName));
    const CTesselStringAtom key(token.Text() + 1);
    Obj value = CosParseObject(tokens, false);
    // A null value adds no entry, as PDF treats a null entry like a missing one.
    if (value->IsNotNull()) dict.Entry(key) = value;
  }
}

// Cross-reference sections: classic tables and cross-reference streams read into one record,
// walked entry by entry into visitors, completed newest first and adopted for direct lookup.
#include <cstring>

#include "cos/cos_support_filters.h"
#include "cos/cos_xref_private.h"
#include "support/core/as_warnings.h"

namespace {

[[noreturn]] void Syntax(ASUns32 number) { ASRaise(CosSyntaxError(number)); }

// A null value counts as missing, so a trailer whose Prev is null ends the chain just as one
// without Prev does.
bool FindEntry(const Obj& dict, const char* key, Obj& out) {
  return dict->Find(CTesselStringAtom(key), out) && out->IsNotNull();
}

// Records the shape of a table into the table.
class Skipper final : public XrefEntryHandler {
 public:
  Skipper(CosDoc owner, XrefSectionRec* table) : XrefEntryHandler(owner), table_(table) {}
  bool Subsection(ASUns32 first, ASUns32 count) override {
    // Walk raises `subsections` before it announces a subsection, so 1 means the first. Later
    // subsections leave first and count alone, and AdoptForLookup refuses a section that has more
    // than one.
    if (table_->subsections == 1) {
      table_->first = first;
      table_->count = count;
    }
    return true;
  }
  bool SectionAt(ASInt64 position) override {
    table_->start = position;
    return true;
  }
  bool Trailer(const Obj& object) override {
    table_->trailer = object;
    return true;
  }
  bool EntriesAt(ASInt64 position) override {
    table_->entriesPos = position;
    table_->located = 1;
    return true;
  }

 private:
  XrefSectionRec* table_;
};

// Sections hold file numbers, which must be mapped to the document's own index before they select
// a master. Compressed maps the number of the object stream in the same way.
IndirectMaster* EntryMaster(CosDoc doc, ASUns32 number) {
  return CosDocIndirectMaster(doc, CosDocFileNumberToIndex(doc, number));
}

}  // namespace

void CosXrefWarning(CosDoc doc, ASUns32 code) {
  if (ASHasExternalWarningHandler()) ASExternalWarningDispatch(2, code, doc, 1, 0, nullptr);
}

void CosObjectWarning(CosDoc doc, ASUns32 code, ASUns32 number, ASUns32 generation) {
  if (ASHasExternalWarningHandler())
    ASExternalWarningDispatch(2, code, doc, number, generation, nullptr);
}

namespace {

// Each warning once per section, however often the section is walked.
void SectionWarning(XrefSectionRec* section, ASUns32 code) {
  // One bit per code, so codes must stay below 32; code 3 sets the value 8. The bit is set before
  // the dispatch, so a handler that causes another walk does not get the same warning again.
  if (section->warned & (1u << code)) return;
  section->warned |= 1u << code;
  CosXrefWarning(section->doc, code);
}

}  // namespace

// ---- Visitors --------------------------------------------------------------------------------

bool XrefEntryHandler::Other(ASUns32, const AS_vector<ASUns64>&) { Syntax(kCosSynErrNoXRef); }

// Fills a master from an in-use entry. Number 0 heads the free list and can never be in use, so it
// raises; an offset of 0 cannot hold an object, so the entry is stored as free.
bool Completer::InUse(ASUns32 n, ASInt64 offset, ASUns32 g) {
  if (n == 0) Syntax(kCosSynErrBadXRefEntry);
  if (offset == 0) return Free(n, 0, kCosFreeHeadGeneration);
  IndirectMaster* master = EntryMaster(doc, n);
  // The first entry to reach a master wins. Sections are walked newest first, so an older section
  // cannot overwrite what a newer one has set, and a repeated number within one section keeps its
  // first entry.
  if (master->state != kCosMasterUninit) return true;
  master->generation = static_cast<ASUns16>(g);
  master->fileGeneration = static_cast<ASUns16>(g);
  master->location = {kCosLocationOffset, offset};
  master->state = kCosMasterInFile;
  return true;
}

bool Completer::Free(ASUns32 n, ASUns64, ASUns32 g) {
  IndirectMaster* master = EntryMaster(doc, n);
  if (master->state != kCosMasterUninit) return true;
  // Object 0 gets the head generation whatever the file says; other numbers keep the entry's own,
  // cut to 16 bits.
  const ASUns16 generation = n == 0 ? kCosFreeHeadGeneration : static_cast<ASUns16>(g);
  master->generation = generation;
  master->fileGeneration = generation;
  master->MarkFree();
  CosDocFreeMaster(doc, master, 1);
  return true;
}

bool Completer::Compressed(ASUns32 n, ASUns64 s, ASUns64 i) {
  IndirectMaster* master = EntryMaster(doc, n);
  if (master->state != kCosMasterUninit) return true;
  // Checked before the casts below, which would otherwise cut a large number down to a
  // valid-looking one. It comes after the state test, so a bad row for an object that a newer
  // section has already set is ignored.
  if (s == 0 || s > UINT32_MAX || i > UINT32_MAX) Syntax(kCosSynErrBadXRefStream);
  master->generation = 0;
  master->fileGeneration = 0;
  master->objectStreamIndex = static_cast<ASUns32>(i);
  master->objectStream = CosDocFileNumberToIndex(doc, static_cast<ASUns32>(s));
  master->state = kCosMasterInObjStm;
  return true;
}

// A row of an unknown type makes the object free instead of raising as the base handler does, so
// one such row does not stop the completion.
bool Completer::Other(ASUns32 n, const AS_vector<ASUns64>&) {
  return Free(n, 0, kCosFreeHeadGeneration);
}

// ---- Sections --------------------------------------------------------------------------------

XrefSectionRec::XrefSectionRec(CosDoc owner, ASInt64 at)
    : doc(owner), own(owner), offset(at), start(at) {}

XrefSectionRec::~XrefSectionRec() = default;

// DecodeEntry, which tables and streams implement differently, leaves its result in the shared
// `fields`, so each call overwrites the last. The type in fields[0] gives the others their
// meaning: for type 1 offset and generation, for type 2 object stream and index within it.
bool XrefSectionRec::DispatchEntry(XrefEntryHandler& handler, const ASUns8* bytes, ASUns32 number) {
  DecodeEntry(bytes);
  switch (fields[0]) {
    case 1:
      // A stream field can be 8 bytes wide, so its value may not fit the signed offset; without
      // this test it would turn negative.
      if (fields[1] > static_cast<ASUns64>(INT64_MAX)) Syntax(kCosSynErrBadXRefEntry);
      return handler.InUse(number, static_cast<ASInt64>(fields[1]),
                           static_cast<ASUns32>(fields[2]));
    case 0:
      return handler.Free(number, fields[1], static_cast<ASUns32>(fields[2]));
    case 2:
      return handler.Compressed(number, fields[1], fields[2]);
    default:
      return handler.Other(number, fields);
  }
}

bool XrefSectionRec::DispatchOwn(const ASUns8* bytes, ASUns32 number) {
  return DispatchEntry(own, bytes, number);
}

// Publishes the section's layout in the document. Callers first make sure of a single run from
// number 0, because only then does entry n start at entriesPos + n * entrySize; in a table entry 7
// starts 140 bytes in.
void XrefSectionRec::UseAsDirectTable() {
  doc->baseSection = this;
  doc->baseObjectCount = count;
  doc->baseEntryWidth = entrySize;
  doc->baseEntriesPos = entriesPos;
  doc->baseInput = Input();
  doc->baseEntriesKnown = 1;
  doc->windowStart = doc->windowEnd = 0;
}

// Returns -1 when there is no Prev. A negative value in the file raises, so it cannot pass for the
// end of the chain.
ASInt64 XrefSectionRec::PrevOffset() const {
  Obj prev;
  if (!FindEntry(trailer, "Prev", prev)) return -1;
  const ASInt64 value = prev->GetInt64();
  if (value < 0) ASRaise(kASErrOverflow);
  return value;
}

// ---- Tables ----------------------------------------------------------------------------------

XrefTable::XrefTable(CosDoc owner, ASInt64 at, ASInt64 keyword) : XrefSectionRec(owner, at) {
  start = keyword;
  entrySize = 20;
  fieldCount = 3;
  fields.assign(3, 0);
  entryBytes.assign(20, 0);
  Skipper skipper(doc, this);
  // This first walk also decodes each entry, so a malformed one already raises while the table is
  // being constructed.
  Walk(skipper);
  dataStart = entriesPos;
}

// Starts again from `offset` on each call, so a section can be walked many times with different
// handlers. A handler that returns false ends the walk at once, and the trailer is then not read.
bool XrefTable::Walk(XrefEntryHandler& handler) {
  const ASIOStm stream = doc->docStream;
  CosTokenStream tokens(stream, offset);
  Token t;
  tokens.Next(t);
  if (!CosTokenIsKeyword(t, "xref")) Syntax(kCosSynErrBadXRefHeader);
  if (!handler.SectionAt(t.position)) return false;
  subsections = 0;
  bool reported = false;
  for (;;) {
    Token t1, t2;
    tokens.Next(t1);
    if (CosTokenIsKeyword(t1, "trailer")) {
      // With no subsection there is no first entry to report, so the trailer's position stands in
      // for it and the table still counts as located.
      if (!reported) {
        SectionWarning(this, 3);
        if (!handler.EntriesAt(t1.position)) return false;
      }
      tokens.Clear();
      Obj parsed = CosParseObject(tokens, false);
      if (!handler.Trailer(parsed)) return false;
      // Errors in the tail are dropped, since entries and trailer have been delivered by then.
      CosDropErrors([&] { CosDocReadTail(doc, tokens); });
      return true;
    }
    tokens.Next(t2);
    if (t1.kind != kCosTokenInteger || t2.kind != kCosTokenInteger || t1.value.i32 < 0 ||
        t2.value.i32 < 0)
      Syntax(kCosSynErrBadXRefHeader);
    ++subsections;
    const ASUns32 first = static_cast<ASUns32>(t1.value.i32);
    const ASUns32 n = static_cast<ASUns32>(t2.value.i32);
    if (n != 0 && !handler.Subsection(first, n)) return false;
    // Entries are read as raw bytes, not tokens, so the white space after the count is skipped by
    // hand. The first other byte is put back by seeking to where it was read.
    for (;;) {
      const ASInt64 at = stream->Tell();
      ASUns8 c = 0;
      stream->Read(&c, 1);
      if (stream->lastCount != 1) Syntax(kCosSynErrNoXRef);
      if (!CosIsWhiteByte(c)) {
        stream->SetPos(at);
        break;
      }
    }
    if (!reported) {
      reported = true;
      if (!handler.EntriesAt(stream->Tell())) return false;
    }
    // Counted in 64 bits, so that first + n cannot wrap around.
    for (ASUns64 number = first; number < static_cast<ASUns64>(first) + n; ++number) {
      stream->Read(entryBytes.data(), 20);
      if (stream->lastCount != 20) Syntax(kCosSynErrNoXRef);
      if (!DispatchEntry(handler, entryBytes.data(), static_cast<ASUns32>(number))) return false;
    }
  }
}

void XrefTable::DecodeEntry(const ASUns8* bytes) {
  const ASUns8* p = bytes;
  // Tolerates entries that begin up to two bytes late. Two is the limit: p[17], the last byte
  // looked at, is then bytes[19], the end of the 20-byte entry. "0000000017 00007 n" gives type 1,
  // offset 17 and generation 7.
  for (int skipped = 0; skipped < 2 && static_cast<ASInt8>(*p) <= 0x20; ++skipped) ++p;
  auto digit = [](ASUns8 c) {
    if (c < '0' || c > '9') Syntax(kCosSynErrBadXRefEntry);
    return static_cast<ASInt64>(c - '0');
  };
  const bool negative = p[0] == '-';
  ASInt64 offsetField = 0;
  for (int i = negative ? 1 : 0; i < 10; ++i) offsetField = offsetField * 10 + digit(p[i]);
  if (p[10] != ' ') Syntax(kCosSynErrBadXRefEntry);
  ASInt64 generation = 0;
  for (int i = 11; i < 16; ++i) generation = generation * 10 + digit(p[i]);
  if (p[16] != ' ') Syntax(kCosSynErrBadXRefEntry);
  ASUns64 type;
  if (p[17] == 'n')
    type = 1;
  else if (p[17] == 'f')
    type = 0;
  else
    Syntax(kCosSynErrBadXRefEntry);
  fields[0] = type;
  fields[1] = static_cast<ASUns64>(offsetField);
  fields[2] = static_cast<ASUns64>(generation);
  // A negative offset such as "-000000001" is not fatal: the entry becomes free, with a warning.
  // The rest of the entry must still be well formed, as the checks above have already run.
  if (negative) {
    fields[0] = 0;
    fields[1] = 0;
    fields[2] = kCosFreeHeadGeneration;
    SectionWarning(this, 1);
  }
}

// Runs after the table's own walk and before any older section, so the stream fills only masters
// that the table has left unset.
void XrefTable::FollowXRefStm() {
  Obj at;
  if (!FindEntry(trailer, "XRefStm", at)) return;
  doc->hybrid = 1;
  const ASInt64 position = at->GetInt64();
  if (position < 0) ASRaise(kASErrOverflow);
  XrefSectionRec* stream = CosDocGetSection(doc, position);
  Completer completer(doc);
  stream->Walk(completer);
}

XrefSectionRec* XrefTable::CompleteOne() {
  // Sections with a Prev, and the first-page section, are copied entry by entry into the masters.
  // The oldest section, without Prev, is not walked into them but adopted for direct lookup.
  if (this == doc->firstPageSection || PrevOffset() >= 0) {
    Completer completer(doc);
    Walk(completer);
    FollowXRefStm();
    if (this == doc->firstPageSection) return nullptr;
    XrefSectionRec* older = CosDocGetSection(doc, PrevOffset());
    // A chain must stay of one kind: a table's Prev may not lead to a stream, nor a stream's to a
    // table.
    if (older->IsStream()) Syntax(kCosSynErrBadXRefStream);
    return older;
  }
  AdoptForLookup();
  return nullptr;
}

void XrefTable::AdoptForLookup() {
  Skipper skipper(doc, this);
  Walk(skipper);
  // A table that starts at another number, such as "1 5", is read as if it started at 0, with a
  // warning.
  if (first != 0) SectionWarning(this, 2);
  first = 0;
  if (subsections > 1) Syntax(kCosSynErrNoXRef);
  Obj size;
  // A missing Size counts as 0, so the limit below then applies to any table that has entries.
  const ASUns32 trailerSize = FindEntry(trailer, "Size", size) ? size->GetUns32() : 0;
  if (count > trailerSize) {
    if (count > kCosMaxIndex) Syntax(kCosSynErrNoXRef);
    CosDocMasterAt(doc, count, 1);
  }
  UseAsDirectTable();
}

// ---- Streams ---------------------------------------------------------------------------------

XrefStream::XrefStream(CosDoc owner, ASInt64 at, ASInt64 objectStart) : XrefSectionRec(owner, at) {
  start = objectStart;
  Read();
}

void XrefStream::Read() {
  CosTokenStream tokens(doc->docStream, offset);
  Obj object = CosParseIndirectObject(tokens);
  if (object->GetKind() != CosStream) Syntax(kCosSynErrBadXRefStream);
  const Obj dict = object->GetDict();
  Obj type;
  if (!FindEntry(dict, "Type", type) || type->GetKind() != CosName) Syntax(kCosSynErrExpectedName);
  if (std::strcmp(type->GetName().c_str(), "XRef") != 0) Syntax(kCosSynErrBadXRefStream);
  dataStart = static_cast<StreamObject*>(object.get())->dataStart;
  trailer = dict;

  Obj w;
  if (!FindEntry(dict, "W", w) || w->GetKind() != CosArray) Syntax(kCosSynErrExpectedArray);
  fieldCount = w->Length();
  if (fieldCount == 0) Syntax(kCosSynErrBadXRefStream);
  widths.clear();
  entrySize = 0;
  // A field holds at most 64 bits; a wider one is damage, never a width cut to 8 bits.
  for (ASUns32 i = 0; i < fieldCount; ++i) {
    const ASUns32 width = w->Element(i)->GetUns32();
    if (width > 8) Syntax(kCosSynErrBadXRefStream);
    widths.push_back(static_cast<ASUns8>(width));
    entrySize += width;
  }
  // An entry of no bytes would make every object of the section from nothing.
  if (entrySize == 0) Syntax(kCosSynErrBadXRefStream);
  // At least three fields, because DispatchEntry reads up to fields[2] even when W has fewer
  // columns.
  fields.assign(std::max<ASUns32>(fieldCount, 3), 0);
  entryBytes.assign(entrySize, 0);

  Obj sizeObj;
  if (!FindEntry(dict, "Size", sizeObj)) Syntax(kCosSynErrExpectedNonNegInt);
  size = sizeObj->GetUns32();
  firsts.clear();
  counts.clear();
  Obj index;
  if (FindEntry(dict, "Index", index)) {
    if (index->GetKind() != CosArray) Syntax(kCosSynErrExpectedArray);
    const ASUns32 n = index->Length();
    if (n % 2 != 0) Syntax(kCosSynErrBadXRefStream);
    for (ASUns32 i = 0; i < n; i += 2) {
      firsts.push_back(index->Element(i)->GetUns32());
      counts.push_back(index->Element(i + 1)->GetUns32());
    }
  } else {
    // Without Index the rows are one run from 0 to Size - 1.
    firsts.push_back(0);
    counts.push_back(size);
  }
  subsections = static_cast<ASUns32>(firsts.size());
  first = firsts.empty() ? 0 : firsts[0];
  count = counts.empty() ? 0 : counts[0];
  total = 0;
  for (ASUns32 c : counts) total += c;

  Obj filter;
  if (FindEntry(dict, "Filter", filter)) {
    if (filter->GetKind() != CosName || std::strcmp(filter->GetName().c_str(), "FlateDecode") != 0)
      Syntax(kCosSynErrBadXRefStream);
    Obj parms;
    if (!FindEntry(dict, "DecodeParms", parms)) FindEntry(dict, "DP", parms);
    // Predictor 1, 1 column, 1 color and 8 bits hold for each key that DecodeParms leaves out.
    ASPredictorParams predictor{1, 1, 1, 8};
    if (parms->IsNotNull()) {
      if (parms->GetKind() != CosDict) Syntax(kCosSynErrBadXRefStream);
      Obj v;
      if (FindEntry(parms, "Predictor", v)) predictor.predictor = v->GetInt32();
      if (FindEntry(parms, "Columns", v)) predictor.columns = v->GetInt32();
      if (FindEntry(parms, "Colors", v)) predictor.colors = v->GetInt32();
      if (FindEntry(parms, "BitsPerComponent", v)) predictor.bitsPerComponent = v->GetInt32();
      const ASInt32 p = predictor.predictor, b = predictor.bitsPerComponent;
      if (!(p == 1 || p == 2 || (p >= 10 && p <= 15)) || predictor.columns < 1 ||
          predictor.colors < 1 || !(b == 1 || b == 2 || b == 4 || b == 8 || b == 16))
        ASRaise(CosError(kCosErrFlateFilter));
    }
    // Counted in 64 bits: the product must fit what a memory stream can hold.
    ASUns64 wanted = 0;
    if (__builtin_mul_overflow(total, ASUns64{entrySize}, &wanted) ||
        wanted > static_cast<ASUns64>(INT32_MAX))
      Syntax(kCosSynErrBadXRefStream);
    doc->docStream->SetPos(dataStart);
    ASIOStm decoder = ASFlateDecodeStmNew(doc->docStream, predictor);
    decoded.clear();
    ASUns8 chunk[4096];
    // Decodes just the bytes the rows need and ignores what follows. 2000 rows of 5 bytes want
    // 10000, asked for as 4096, 4096 and 1808 when each read is full. Too little data raises
    // below.
    while (decoded.size() < wanted) {
      const ASUns64 ask = std::min<ASUns64>(sizeof chunk, wanted - decoded.size());
      decoder->Read(chunk, static_cast<int32_t>(ask));
      const ASInt32 got = decoder->lastCount;
      if (got <= 0) break;
      decoded.insert(decoded.end(), chunk, chunk + got);
    }
    if (decoded.size() < wanted) ASRaise(kASErrGeneral);
    input = ASIOMemRdStmNew(decoded.data(), static_cast<int32_t>(decoded.size()));
    // Positions count from the start of `input`: the decoded bytes here, the whole document stream
    // in the unfiltered case.
    entriesPos = 0;
  } else {
    // The rows must lie within the stream's own data when its Length says where that ends.
    Obj length;
    ASUns64 rows = 0;
    // Without an integer Length this check is skipped, and missing rows show up in Walk as a short
    // read.
    if (dict->Find(CTesselStringAtom("Length"), length) &&
        (length->GetKind() == CosInteger || length->GetKind() == CosInteger64) &&
        (__builtin_mul_overflow(total, ASUns64{entrySize}, &rows) || length->GetInt64() < 0 ||
         rows > static_cast<ASUns64>(length->GetInt64())))
      Syntax(kCosSynErrBadXRefStream);
    input = doc->docStream;
    entriesPos = dataStart;
  }
  located = 1;

  Obj length;
  if (dict->Find(CTesselStringAtom("Length"), length) && length->GetKind() == CosInteger) {
    // Optional work on a section that is already complete: if Length does not lead to endstream
    // and endobj, the tail is left unread and no error gets out.
    CosDropErrors([&] {
      tokens.Seek(dataStart + length->GetInt64());
      Token t1, t2;
      tokens.Next(t1);
      tokens.Next(t2);
      if (CosTokenIsKeyword(t1, "endstream") && CosTokenIsKeyword(t2, "endobj"))
        CosDocReadTail(doc, tokens);
    });
  }
}

bool XrefStream::Walk(XrefEntryHandler& handler) {
  const ASIOStm in = input;
  const ASInt64 saved = in->Tell();
  // Unfiltered rows are read from the document's own stream, so its position is put back on every
  // way out, raises included. Errors are dropped because a destructor must not throw.
  struct Restore {
    ASIOStm in;
    ASInt64 at;
    ~Restore() {
      CosDropErrors([&] { in->SetPos(at); });
    }
  } restore{in, saved};
  in->SetPos(entriesPos);
  subsections = 0;
  for (size_t i = 0; i < firsts.size(); ++i) {
    ++subsections;
    if (!handler.Subsection(firsts[i], counts[i])) return false;
    const ASUns64 end = static_cast<ASUns64>(firsts[i]) + counts[i];
    for (ASUns64 number = firsts[i]; number < end; ++number) {
      if (number > kCosMaxIndex) Syntax(kCosSynErrBadXRefStream);
      in->Read(entryBytes.data(), static_cast<int32_t>(entrySize));
      if (in->lastCount != static_cast<ASInt32>(entrySize)) Syntax(kCosSynErrBadXRefStream);
      if (!DispatchEntry(handler, entryBytes.data(), static_cast<ASUns32>(number))) return false;
    }
  }
  return handler.Trailer(trailer);
}

// Fields are big-endian. With W [1 2 1] the bytes 01 02 0F 00 give type 1, offset 527 and
// generation 0.
void XrefStream::DecodeEntry(const ASUns8* bytes) {
  size_t at = 0;
  std::fill(fields.begin(), fields.end(), 0);
  for (ASUns32 f = 0; f < fieldCount; ++f) {
    ASUns64 value = 0;
    for (ASUns32 b = 0; b < widths[f]; ++b) value = (value << 8) | bytes[at++];
    fields[f] = value;
  }
  // A type column of width 0 means type 1 for all rows.
  if (widths[0] == 0) fields[0] = 1;
  // Types 0 to 2 need three columns; with fewer, only unknown types get through, to Other.
  if (fields[0] < 3 && fieldCount < 3) Syntax(kCosSynErrBadXRefStream);
}

XrefSectionRec* XrefStream::CompleteOne() {
  if (this == doc->firstPageSection || PrevOffset() >= 0) {
    Completer completer(doc);
    Walk(completer);
    if (this == doc->firstPageSection) return nullptr;
    XrefSectionRec* older = CosDocGetSection(doc, PrevOffset());
    if (!older->IsStream()) Syntax(kCosSynErrBadXRefStream);
    return older;
  }
  AdoptForLookup();
  return nullptr;
}

void XrefStream::AdoptForLookup() {
  if (!located) Read();
  // Stricter than for tables, where a wrong start is corrected: Index [0 50 60 5] with Size 65
  // raises here.
  if (first != 0 || count != size || subsections > 1) Syntax(kCosSynErrNoXRef);
  UseAsDirectTable();
}

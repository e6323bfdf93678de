// Inside the object layer: cross-reference sections, revision tails, the visitors that walk them,
// and the loader that reaches a document's file through them. No other module includes this
// header.
#pragma once

#include <memory>

#include "cos/cos_parser.h"
#include "cos/cos_streams_private.h"

class XrefSectionRec;

// Visitor of a section's entries; false from any operation stops the walk of that section.
class XrefEntryHandler : public ASAlloc {
 public:
  explicit XrefEntryHandler(CosDoc owner) : doc(owner) {}
  ~XrefEntryHandler() override = default;
  virtual bool InUse(ASUns32, ASInt64, ASUns32) { return true; }
  virtual bool Free(ASUns32, ASUns64, ASUns32) { return true; }
  virtual bool Compressed(ASUns32, ASUns64, ASUns64) { return true; }
  // Raises 0x20020005.
  virtual bool Other(ASUns32 number, const AS_vector<ASUns64>& fields);
  virtual bool Subsection(ASUns32, ASUns32) { return true; }
  virtual bool SectionAt(ASInt64) { return true; }
  virtual bool Trailer(const Obj&) { return true; }
  virtual bool EntriesAt(ASInt64) { return true; }

  CosDoc doc;
};

// Settles unsettled masters; the first entry to reach an object wins.
class Completer : public XrefEntryHandler {
 public:
  using XrefEntryHandler::XrefEntryHandler;
  bool InUse(ASUns32 n, ASInt64 offset, ASUns32 g) override;
  bool Free(ASUns32 n, ASUns64 next, ASUns32 g) override;
  bool Compressed(ASUns32 n, ASUns64 s, ASUns64 i) override;
  bool Other(ASUns32 n, const AS_vector<ASUns64>& fields) override;
};

// The tail of a revision: "startxref", its offset and "%%EOF".
struct EOFSectionRec : public ASAlloc {
  ~EOFSectionRec() override = default;
  ASInt64 startxrefPos = 0;
  ASInt64 xrefOffset = 0;
  ASInt64 endPos = 0;
  XrefSectionRec* section = nullptr;
};

class XrefSectionRec : public ASAlloc {
 public:
  XrefSectionRec(CosDoc owner, ASInt64 at);
  ~XrefSectionRec() override;
  virtual bool IsStream() const = 0;
  virtual bool Walk(XrefEntryHandler& handler) = 0;
  virtual void DecodeEntry(const ASUns8* bytes) = 0;
  // Walks this section into the masters and returns the previous section (null for the oldest,
  // which is adopted for lookup instead).
  virtual XrefSectionRec* CompleteOne() = 0;
  virtual void AdoptForLookup() = 0;
  bool DispatchEntry(XrefEntryHandler& handler, const ASUns8* bytes, ASUns32 number);
  bool DispatchOwn(const ASUns8* bytes, ASUns32 number);
  void UseAsDirectTable();
  virtual ASIOStm Input() const = 0;
  // The Prev of the trailer, -1 when none; raises 0x4000000C when negative.
  ASInt64 PrevOffset() const;

  CosDoc doc;
  Completer own;
  EOFSectionRec* tail = nullptr;
  Obj trailer;
  XrefSectionRec* previous = nullptr;
  ASInt64 offset;
  ASInt64 start;
  ASInt64 dataStart = 0;
  ASInt64 entriesPos = 0;
  ASUns8 located = 0;
  ASUns32 first = 0;
  ASUns32 count = 0;
  ASUns32 subsections = 0;
  ASUns64 total = 0;
  ASUns32 fieldCount = 0;
  AS_vector<ASUns64> fields;
  ASUns32 entrySize = 0;
  AS_vector<ASUns8> entryBytes;
  ASUns32 warned = 0;  // warning codes already sent for this section, one bit each
};

class XrefTable final : public XrefSectionRec {
 public:
  XrefTable(CosDoc owner, ASInt64 at, ASInt64 keyword);
  bool IsStream() const override { return false; }
  bool Walk(XrefEntryHandler& handler) override;
  void DecodeEntry(const ASUns8* bytes) override;
  XrefSectionRec* CompleteOne() override;
  void AdoptForLookup() override;
  ASIOStm Input() const override { return doc->docStream; }
  void FollowXRefStm();
};

class XrefStream final : public XrefSectionRec {
 public:
  XrefStream(CosDoc owner, ASInt64 at, ASInt64 objectStart);
  bool IsStream() const override { return true; }
  bool Walk(XrefEntryHandler& handler) override;
  void DecodeEntry(const ASUns8* bytes) override;
  XrefSectionRec* CompleteOne() override;
  void AdoptForLookup() override;
  ASIOStm Input() const override { return input; }
  void Read();

  ASUns32 size = 0;
  AS_vector<ASUns32> firsts;
  AS_vector<ASUns32> counts;
  AS_vector<ASUns8> widths;
  AS_vector<ASUns8> decoded;  // the inflated entries, when the stream is filtered
  ASIOStm input;
};

using XrefMap = AS_map<ASUns64, std::unique_ptr<XrefSectionRec>>;
using EOFMap = AS_map<ASUns64, std::unique_ptr<EOFSectionRec>>;

// The loader of a document opened from its file: it owns the sections and tails read so far.
class CosFileLoader final : public CosDocLoader {
 public:
  void AdoptBaseSection(CosDoc doc) override;
  void DispatchEntry(CosDoc doc, IndirectMaster* master, const ASUns8* entry,
                     ASUns32 width) override;
  void LoadFromFile(CosDoc doc, IndirectMaster* master) override;
  void LoadObjectStream(CosDoc doc, IndirectMaster* master) override;

  XrefMap sections;
  EOFMap tails;
};

// The document's file loader, installed on first use.
CosFileLoader& CosDocFileLoader(CosDoc doc);
inline XrefSectionRec* CosDocNewestSection(CosDoc doc) {
  return static_cast<XrefSectionRec*>(doc->newestSection);
}
XrefSectionRec* CosDocGetSection(CosDoc doc, ASInt64 offset);
XrefSectionRec* CosDocFindNewestSection(CosDoc doc);
// Where the tail before the last "%%EOF" among the last 1024 bytes starts; -1 without one.
ASInt64 CosFindTailStart(const ASIOStm& stream, ASInt64 length);
EOFSectionRec* CosDocReadTail(CosDoc doc, CosTokenStream& tokens);
void CosDocLinkTails(CosDoc doc);
// Walks the chain from the newest section, each section once, newest first.
template <class Proc>
void CosDocForEachSection(CosDoc doc, Proc&& proc) {
  AS_vector<XrefSectionRec*> seen;
  for (XrefSectionRec* s = CosDocNewestSection(doc); s; s = s->previous) {
    for (XrefSectionRec* t : seen)
      if (t == s) return;
    seen.push_back(s);
    if (!proc(s)) return;
  }
}
// The identifiers from a parsed trailer whose ID holds two direct strings; false otherwise.
bool CosDocSetIDFromParsedArray(CosDoc doc, const Obj& trailer);
// A trailer entry converted into the document's objects; null when absent.
CosObj CosDocTrailerValue(CosDoc doc, const Obj& trailer, const char* key);
// The sequential scan that locates every object definition and the last trailer.
void CosDocRebuild(CosDoc doc);
// The length of the document stream, which counts from the header marker.
inline ASInt64 CosDocStreamSize(CosDoc doc) {
  if (doc->docFile) return ASFileGetEOF(doc->docFile) - doc->headerOffset;
  return ASIOStmGetSize(doc->docStream);
}
// The external warning of kind 2 with a code, when handlers are registered.
void CosXrefWarning(CosDoc doc, ASUns32 code);
// Warning code of an object with no value between "obj" and "endobj", read as null.
constexpr ASUns32 kCosWarnEmptyObject = 6;
// The external warning of kind 2 with a code about one object, its number and generation.
void CosObjectWarning(CosDoc doc, ASUns32 code, ASUns32 number, ASUns32 generation);
// Warning code of an object read without the dictionary entries whose key or value was damaged.
constexpr ASUns32 kCosWarnDroppedEntries = 7;

// Parses the next object (without a label when fromObjStm) into the master.
void ObjMasterSetFromParsed(IndirectMaster* master, CosTokenStream& tokens, bool fromObjStm);

// Object streams.
void CosObjStmLoadObjects(CosObj objStm);
CosObjCollection CosObjStmGetCollection(CosObj objStm);
void CosObjStmParseHeader(ObjectStreamBody* body, CosTokenStream& tokens, CosObj objStm);
void ASIOStmSkipTo(const ASIOStm& stream, ASInt64 offset);

// Separate update files ("%PDFUpdate-1.6"): their tables applied over an open document, the
// newest entry of each object winning; and the roots that kept revisions still describe.
#include <cstring>

#include "cos/cos_document.h"
#include "cos/cos_xref_private.h"

namespace {

// Applies the entries of an update file; every object taken is remembered, so the newest wins.
class Updater final : public XrefEntryHandler {
 public:
  Updater(CosDoc owner, const ASIOStm& update) : XrefEntryHandler(owner), stream_(update) {}
  // Takes one object from the update file: readies its master, parses the body at the offset,
  // detaches the result from the file position and marks the number as taken.
  bool InUse(ASUns32 n, ASInt64 offset, ASUns32 g) override {
    // Object 0 heads the free list and can never be in use.
    if (n == 0) ASRaise(CosSyntaxError(kCosSynErrBadXRefEntry));
    if (offset == 0) return Free(n, 0, kCosFreeHeadGeneration);
    // Tables are walked newest first, so the first entry seen for a number is the one to keep and
    // later ones are passed over.
    if (taken_.Test(n)) return true;
    IndirectMaster* master = Master(n);
    master->generation = master->fileGeneration = static_cast<ASUns16>(g);
    // Parsing the body moves the shared stream, so Restore puts the position back on every way
    // out, including a raise.
    const ASInt64 saved = stream_->Tell();
    struct Restore {
      ASIOStm stream;
      ASInt64 at;
      ~Restore() {
        CosDropErrors([&] { stream->SetPos(at); });
      }
    } restore{stream_, saved};
    CosTokenStream tokens(stream_, offset);
    ObjMasterSetFromParsed(master, tokens, false);
    const CosObj obj = master->GetCosObj();
    if (master->Kind() == CosStream) {
      // The data is opened raw, so it is set back in the same encoded form together with the
      // stream's existing dictionary.
      const ASIOStm own = CosStreamOpenIOStm(obj, kCosOpenRawNoExternal);
      CosStreamSetData(obj, own, 0, 0, CosStreamDict(obj), CosNewNull(), -1, 0);
    } else {
      master->SpillBody();
    }
    // Marked only after parsing and storing have succeeded.
    taken_.Set(n, true);
    return true;
  }
  bool Free(ASUns32 n, ASUns64, ASUns32 g) override {
    if (taken_.Test(n)) return true;
    IndirectMaster* master = Master(n);
    master->DropBody();
    master->Reset();
    // Object 0 gets the head generation whatever its entry says; other numbers take the generation
    // given in the entry.
    master->generation = master->fileGeneration =
        n == 0 ? kCosFreeHeadGeneration : static_cast<ASUns16>(g);
    master->MarkFree();
    CosDocFreeMaster(doc, master, 1);
    taken_.Set(n, true);
    return true;
  }
  bool Compressed(ASUns32 n, ASUns64 s, ASUns64 i) override {
    if (taken_.Test(n)) return true;
    // Both fields arrive as 64-bit values and are checked before the casts below could cut them.
    // Object 0 cannot be an object stream.
    if (s == 0 || s > kCosMaxIndex || i > UINT32_MAX)
      ASRaise(CosSyntaxError(kCosSynErrBadXRefStream));
    IndirectMaster* master = Master(n);
    // Entries of this type carry no generation, since objects inside object streams have
    // generation 0. Nothing is parsed here: only the containing stream and the position in it are
    // recorded.
    master->generation = master->fileGeneration = 0;
    master->objectStreamIndex = static_cast<ASUns32>(i);
    master->objectStream = CosDocFileNumberToIndex(doc, static_cast<ASUns32>(s));
    master->state = kCosMasterInObjStm;
    taken_.Set(n, true);
    return true;
  }
  // An entry of an unknown type makes the object free, so a reference to it reads as null.
  bool Other(ASUns32 n, const AS_vector<ASUns64>&) override {
    return Free(n, 0, kCosFreeHeadGeneration);
  }

 private:
  IndirectMaster* Master(ASUns32 n) {
    // Entries carry file numbers, which are turned into the document's own indexes before a master
    // is looked up.
    IndirectMaster* master = CosDocReadyMaster(doc, CosDocFileNumberToIndex(doc, n));
    // A locked master is in use by a caller further up, so its contents must not be replaced.
    if (master->lockCount > 0) ASRaise(CosError(kCosErrCannotPerform));
    return master;
  }
  ASIOStm stream_;
  BoolVector taken_;
};

// Lists the objects older revisions describe with their current generation.
class GCRootPusher final : public XrefEntryHandler {
 public:
  GCRootPusher(CosDoc owner, std::vector<CosObj>* list) : XrefEntryHandler(owner), list_(list) {}
  bool InUse(ASUns32 n, ASInt64, ASUns32 g) override {
    if (n >= doc->indirectCount) return true;
    IndirectMaster* master = CosDocReadyMaster(doc, CosDocFileNumberToIndex(doc, n));
    // The generation must match the current one: if object 7 was freed and reused as generation 1,
    // an old entry for generation 0 does not describe the present object and is skipped.
    if (master->state != kCosMasterFree && g == master->fileGeneration)
      list_->push_back(master->GetCosObj());
    return true;
  }

 private:
  std::vector<CosObj>* list_;
};

// The offset of the update file's newest table, or -1.
ASInt64 UpdateTableOffset(const ASIOStm& stream, ASInt64 length) {
  const ASInt64 start = CosFindTailStart(stream, length);
  if (start < 0) return -1;
  CosTokenStream tokens(stream, start);
  Token t1, t2, t3;
  tokens.Next(t1);
  tokens.Next(t2);
  tokens.Next(t3, 0);
  // The offset may be a 32-bit or 64-bit integer token. Any other kind becomes 0, which the test
  // below rejects.
  ASInt64 offset = t2.kind == kCosTokenInteger     ? t2.value.i32
                   : t2.kind == kCosTokenInteger64 ? t2.value.i64
                                                   : 0;
  if (!CosTokenIsKeyword(t1, "startxref") || offset <= 0 || offset >= length ||
      !CosTokenIsKeyword(t3, "%%EOF"))
    return -1;
  CosTokenStream at(stream, offset);
  Token keyword;
  at.Next(keyword);
  // Only a classic table starting with the xref keyword is accepted.
  return CosTokenIsKeyword(keyword, "xref") ? offset : -1;
}

}  // namespace

// Returns 0, with the document untouched, when the file does not look like an update. Once the
// tables are being applied, damage raises instead.
ASBool CosDocApplyUpdateFile(CosDoc doc, ASFile update) {
  if (!doc || !update) ASRaise(kASErrBadParm);
  const ASIOStm stream = ASFileIStmNew(update, 4096);
  char marker[14] = {};
  stream->SetPos(0);
  stream->Read(marker, 14);
  // The marker has no room for a terminator, so it is compared by length, and a short read is
  // refused.
  if (stream->lastCount != 14 || std::memcmp(marker, "%PDFUpdate-1.6", 14) != 0) return 0;
  const ASInt64 length = ASFileGetEOF(update);
  if (length < 12) return 0;
  ASInt64 offset = -1;
  // An error while looking for the tail leaves offset at -1 and counts as not being an update
  // file.
  CosDropErrors([&] { offset = UpdateTableOffset(stream, length); });
  if (offset < 0) return 0;

  // Puts the document's own stream and flag back on return and on a raise alike.
  struct Swap {
    CosDoc doc;
    ASIOStm saved;
    ASUns8 flag;
    ~Swap() {
      doc->docStream = saved;
      doc->updateFile = flag;
    }
  } swap{doc, doc->docStream, doc->updateFile};
  // XrefTable receives the document but no stream, so the swap has to come before the first table
  // is built.
  doc->docStream = stream;
  doc->updateFile = 1;
  Updater updater(doc, stream);
  AS_vector<ASInt64> visited;
  for (ASInt64 at = offset; at >= 0;) {
    // Each table names the previous one, and a damaged chain such as 900, 400, 900 would never
    // end, so a repeated offset raises.
    for (ASInt64 seen : visited)
      if (seen == at) ASRaise(CosError(kCosErrNeedRebuild));
    visited.push_back(at);
    CosTokenStream tokens(stream, at);
    Token keyword;
    tokens.Next(keyword);
    if (!CosTokenIsKeyword(keyword, "xref")) ASRaise(CosSyntaxError(kCosSynErrBadXRefHeader));
    XrefTable table(doc, at, keyword.position);
    // Only the newest trailer sets the table size, encryption, root and info; older ones must not
    // overwrite them.
    if (at == offset) {
      Obj size;
      if (table.trailer->Find(CTesselStringAtom("Size"), size) && size->IsNotNull()) {
        const ASUns32 count = size->GetUns32();
        if (count > kCosMaxIndex + 1) ASRaise(CosError(kCosErrBadMasterIndex));
        // Size is one more than the highest object number, so a Size of 120 asks for master 119.
        // Being above indirectCount, count is at least 1 and the subtraction cannot wrap.
        if (count > doc->indirectCount) CosDocMasterAt(doc, count - 1, 1);
      }
      doc->encrypt = CosDocTrailerValue(doc, table.trailer, "Encrypt");
      doc->root = CosDocTrailerValue(doc, table.trailer, "Root");
      doc->info = CosDocTrailerValue(doc, table.trailer, "Info");
    }
    table.Walk(updater);
    at = table.PrevOffset();
  }
  return 1;
}

void CosDocCollectOldRoots(CosDoc doc, ASInt32 revisionsToSkip, std::vector<CosObj>* list) {
  if ((doc->saveFlags & 0x02) || revisionsToSkip <= 0 || !doc->docStream || !list) return;
  ASInt32 k = revisionsToSkip;
  GCRootPusher pusher(doc, list);
  CosDocForEachSection(doc, [&](XrefSectionRec* section) {
    if (k > 0) {
      // Only a section with a tail ends a revision. With k at 2, sections with tail, without, and
      // with tail are all skipped, and the fourth is the first one walked.
      if (section->tail) --k;
      return true;
    }
    section->Walk(pusher);
    return true;
  });
}

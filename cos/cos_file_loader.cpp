// The loader of documents opened from a file: base-section entries, objects parsed at their
// file offsets and objects held in object streams.
#include "cos/cos_xref_private.h"

namespace {

// Loading an object is not a change: the modified flag and the dirty state stay as they were.
class QuietLoad {
 public:
  // Takes its copies before the load touches anything, so it has to be constructed ahead of the
  // conversion. Only the modified bit of the flags is remembered, not the whole byte.
  QuietLoad(CosDoc doc, ObjMaster* master)
      : doc_(doc),
        master_(master),
        dirty_(doc->dirty),
        stamp_(doc->changeStamp),
        modified_(master->flags & kCosFlagModified) {}
  // Also runs when the load raises. Just the modified bit is put back, so other flags set during
  // the load, such as the filled flag, survive.
  ~QuietLoad() {
    master_->flags = static_cast<ASUns8>((master_->flags & ~kCosFlagModified) | modified_);
    // After a repair the document keeps its new dirty state and change stamp, although the
    // object's own modified bit was still restored above.
    if (!repaired) {
      doc_->dirty = dirty_;
      doc_->changeStamp = stamp_;
    }
  }
  QuietLoad(const QuietLoad&) = delete;
  QuietLoad& operator=(const QuietLoad&) = delete;
  // Set by the owner of the scope once the load has succeeded; a load that raises leaves it false,
  // and the document's state is rolled back.
  bool repaired = false;

 private:
  CosDoc doc_;
  ObjMaster* master_;
  ASUns8 dirty_;
  ASUns32 stamp_;
  ASUns8 modified_;
};

// Loads nest when a Length or an object stream lives in another object; a file whose objects
// lead back into themselves would nest without end.
constexpr ASUns32 kMaxLoadDepth = 64;

// Counts one level of nesting for as long as it lives. The counter belongs to the document, so
// loads from file offsets and from object streams add up: 64 may be open at once and the next one
// raises.
class LoadDepth {
 public:
  explicit LoadDepth(CosDoc doc) : doc_(doc) {
    // The test comes before the increment because a constructor that raises gets no destructor
    // call; counting first would leave the level taken for good.
    if (doc->loadDepth >= kMaxLoadDepth) ASRaise(CosError(kCosErrTooComplex));
    ++doc->loadDepth;
  }
  ~LoadDepth() { --doc_->loadDepth; }
  LoadDepth(const LoadDepth&) = delete;
  LoadDepth& operator=(const LoadDepth&) = delete;

 private:
  CosDoc doc_;
};

}  // namespace

// Parses one object into a temporary tree and then moves it into the master. Null and scalars are
// written straight into the master's kind and value; strings, containers and streams are built by
// ToCosObj. A parse error or a wrong label raises before the master has been altered here.
void ObjMasterSetFromParsed(IndirectMaster* master, CosTokenStream& tokens, bool fromObjStm) {
  CosDoc doc = master->Doc();
  if (!doc) ASRaise(CosError(kCosErrCannotPerform));
  Obj parsed;
  // The counter belongs to the token stream and may already be above zero, so only a difference
  // across this parse counts as a warning for this object.
  const ASUns32 droppedBefore = tokens.DroppedEntries();
  if (fromObjStm) {
    // Objects in an object stream carry no "number generation obj" label, so the identity is
    // copied from the master.
    parsed = CosParseObject(tokens, false);
    parsed->objNum = static_cast<ASInt32>(master->fileNumber);
    parsed->generation = master->fileGeneration;
  } else {
    bool empty = false;
    parsed = CosParseIndirectObject(tokens, &empty);
    // The label found at the offset must name the object that was asked for. With a wrong offset,
    // "12 0 obj" could otherwise be loaded as object 7.
    if (static_cast<ASUns32>(parsed->objNum) != master->fileNumber ||
        parsed->generation != master->fileGeneration)
      ASRaise(CosSyntaxError(kCosSynErrBadObjLabel));
    if (empty)
      CosObjectWarning(doc, kCosWarnEmptyObject, master->fileNumber, master->fileGeneration);
  }
  if (tokens.DroppedEntries() != droppedBefore)
    CosObjectWarning(doc, kCosWarnDroppedEntries, master->fileNumber, master->fileGeneration);
  const ASInt32 kind = parsed->GetKind();
  auto setScalar = [&](ASInt32 k, ASUns64 value) {
    master->kindByte = static_cast<ASUns8>(kCosKindIndirectBit | k);
    master->value = value;
  };
  switch (kind) {
    case CosNull:
      master->kindByte = static_cast<ASUns8>(ASUns8{kCosKindIndirectBit} | CosNull);
      break;
    case CosInteger:
      // Going through the unsigned 32-bit type keeps the upper half of the value clear: -1 is
      // stored as 0x00000000FFFFFFFF, not sign-extended.
      setScalar(CosInteger, static_cast<ASUns32>(parsed->GetInt32()));
      break;
    case CosInteger64:
      setScalar(CosInteger64, static_cast<ASUns64>(parsed->GetInt64()));
      break;
    case CosBoolean:
      setScalar(CosBoolean, parsed->GetBool() ? 1 : 0);
      break;
    case CosReal: {
      // A temporary direct real is made just to obtain the encoded value that handles use; names
      // below go the same way.
      const CosObj real = CosNewFloat(doc, 0, static_cast<const RealObject&>(*parsed).value);
      setScalar(CosReal, real.value);
      break;
    }
    case CosName:
      setScalar(CosName, CosNewNameFromStringAtom(doc, 0, parsed->GetName()).value);
      break;
    // An indirect object whose whole body is a reference, such as "5 0 R", is refused instead of
    // being followed.
    case kObjectReference:
      ASRaise(CosSyntaxError(kCosSynErrIllegalIndirectRef));
    default: {
      QuietLoad quiet(doc, master);
      const ASUns32 repairs = doc->lengthRepairs;
      parsed->ToCosObj(doc, true, tokens.Stream());
      // Only the Length repair of a rebuilt document leaves the document dirty.
      quiet.repaired = doc->lengthRepairs != repairs;
      // Leaves before the two assignments at the end, which are for null and scalars only.
      return;
    }
  }
  master->flags |= kCosFlagFilled;
  master->state = kCosMasterChanged;
}

void CosFileLoader::AdoptBaseSection(CosDoc doc) {
  auto* base = static_cast<XrefSectionRec*>(doc->baseSection);
  if (!base) ASRaise(CosSyntaxError(kCosSynErrNoXRef));
  base->AdoptForLookup();
}

// Hands a raw entry to the base section. Its width must equal the section's own entry size, since
// the bytes would be split into the wrong fields otherwise.
void CosFileLoader::DispatchEntry(CosDoc doc, IndirectMaster* master, const ASUns8* entry,
                                  ASUns32 width) {
  auto* base = static_cast<XrefSectionRec*>(doc->baseSection);
  if (!base || width != base->entrySize) ASRaise(CosSyntaxError(kCosSynErrBadXRefEntry));
  base->DispatchOwn(entry, master->fileNumber);
}

// Works only for a master whose location is a file offset; other location types and negative
// offsets raise before any read.
void CosFileLoader::LoadFromFile(CosDoc doc, IndirectMaster* master) {
  if (master->location.type != kCosLocationOffset || master->location.offset < 0)
    ASRaise(CosSyntaxError(kCosSynErrBadObjLabel));
  LoadDepth depth(doc);
  CosTokenStream tokens(doc->docStream, master->location.offset);
  ObjMasterSetFromParsed(master, tokens, false);
}

void CosFileLoader::LoadObjectStream(CosDoc doc, IndirectMaster* master) {
  LoadDepth depth(doc);
  // The containing stream must be an existing index and not the object itself, which would need
  // itself loaded first.
  if (master->objectStream >= doc->indirectCount || master->objectStream == master->Index())
    ASRaise(CosSyntaxError(kCosSynErrBadXRefStream));
  // An object stream is never itself compressed.
  IndirectMaster* stream = CosDocReadyMaster(doc, master->objectStream);
  // Tested after the stream's master was made ready, when its state is known. The type check that
  // follows needs the handle, so it comes last.
  if (stream->state == kCosMasterInObjStm || stream->state == kCosMasterFree)
    ASRaise(CosSyntaxError(kCosSynErrBadXRefStream));
  const CosObj handle = stream->GetCosObj();
  if (CosObjGetType(handle) != CosStream) ASRaise(CosSyntaxError(kCosSynErrBadXRefStream));
  CosObjStmLoadObjects(handle);
}

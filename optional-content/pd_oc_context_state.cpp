// A context's group states, intents and modes: made from the document's record, kept in step with
// groups added later, initialised off, on, as a copy or from a configuration.
#include "document/pd_doc.h"
#include "optional-content/pd_oc_context.h"
#include "support/core/as_errors.h"

namespace {

// Holds what a context knows of its document's groups: one record per group index, a running count
// of those that are on, the intents served as a bit set, and the drawing modes. A sync compares
// serials with the document's record and appends groups added since, so methods that index the
// records sync first or check the range. Initialisation turns all groups off or on, copies another
// context or applies a configuration, then resets the section stack. Changes to states, intents
// and modes raise the change count that callers poll.
ASAtom Atom(const char* name) { return ASAtomFromString(name); }

}  // namespace

// ---- Intent sets ----

CachedIntent::CachedIntent(const CachedIntent& other) { *this = other; }

// The bits sit in word while count is 1, and in an owned array of count words above that.
CachedIntent& CachedIntent::operator=(const CachedIntent& other) {
  if (this == &other) return *this;
  if (other.count == 1) {
    Reset();
    word = other.word;
    return *this;
  }
  // The new array is allocated before the old one is released, so a failed allocation leaves this
  // set unchanged.
  auto* copy =
      static_cast<ASUns32*>(ASMallocOrRaise(ASMulSizeOrRaise(other.count, sizeof(ASUns32))));
  for (ASUns32 i = 0; i < other.count; ++i) copy[i] = other.words[i];
  Reset();
  count = other.count;
  words = copy;
  return *this;
}

CachedIntent::~CachedIntent() {
  if (count > 1) ASFree(words);
}

void CachedIntent::Reset() {
  if (count > 1) ASFree(words);
  count = 1;
  // Bit 0 stands for all intents, so a reset set serves everything rather than nothing.
  word = 1;
}

void CachedIntent::SetSingle(ASUns32 index) {
  Reset();
  word = 1u << (index % 32);
}

void CachedIntent::SetFromAtomList(const ASAtom* list, OCProperties* properties) {
  Reset();
  // A null list therefore means all intents, while an empty list goes on to clear the word and
  // ends as the empty set.
  if (!list || !properties) return;
  ASUns32 largest = 0;
  ASUns32 n = 0;
  // The first pass finds the largest index so that storage is sized once; the second sets the
  // bits.
  for (; list[n] != ASAtomNull; ++n) {
    const ASUns32 index = properties->IntentIndex(list[n]);
    if (index > largest) largest = index;
  }
  word = 0;
  if (largest >= 32) {
    // A largest index of 40 gives 40 / 32 + 1 = 2 words, and its bit is bit 8 of words[1].
    const ASUns32 wordCount = largest / 32 + 1;
    auto* bits = static_cast<ASUns32*>(ASCallocOrRaise(wordCount, sizeof(ASUns32)));
    // Changed only after the allocation succeeded; otherwise the destructor would free an array
    // that was never made.
    count = wordCount;
    words = bits;
  }
  for (ASUns32 i = 0; i < n; ++i) {
    const ASUns32 index = properties->IntentIndex(list[i]);
    ASUns32& target = count == 1 ? word : words[index / 32];
    target |= 1u << (index % 32);
  }
}

ASBool CachedIntent::Has(ASUns32 index) const {
  // Asking for all intents is true of any set that is not empty. The reverse does not hold: a set
  // with only bit 0 answers 0 for index 5, so MatchesAtomList tests bit 0 itself.
  if (index == 0) return !IsEmpty();
  return (Word(index / 32) >> (index % 32)) & 1u;
}

ASBool CachedIntent::Intersects(const CachedIntent& other) const {
  const bool mineAll = Word(0) & 1u;
  const bool otherAll = other.Word(0) & 1u;
  // All intents meet any set with something in it, but an empty set meets nothing.
  if (mineAll && !other.IsEmpty()) return 1;
  if (otherAll && !IsEmpty()) return 1;
  // Words beyond the shorter set have no counterpart, so they cannot match.
  const ASUns32 common = count < other.count ? count : other.count;
  for (ASUns32 i = 0; i < common; ++i)
    if (Word(i) & other.Word(i)) return 1;
  return 0;
}

ASBool CachedIntent::MatchesAtomList(const ASAtom* list, OCProperties* properties) const {
  if (!list) return 0;
  if ((Word(0) & 1u) && list[0] != ASAtomNull) return 1;
  if (!properties) return 0;
  for (ASUns32 i = 0; list[i] != ASAtomNull; ++i)
    if (Has(properties->IntentIndex(list[i]))) return 1;
  return 0;
}

ASAtom* CachedIntent::ToAtomList(OCProperties* properties) const {
  const ASUns32 limit = properties ? properties->IntentCount() : 0;
  // Two extra slots leave room for the "All" entry and the terminator even when the limit is 0.
  auto* list = static_cast<ASAtom*>(
      ASMallocOrRaise(ASMulSizeOrRaise(static_cast<ASSize>(limit) + 2, sizeof(ASAtom))));
  ASUns32 n = 0;
  if (Word(0) & 1u) {
    list[n++] = Atom("All");
  } else {
    for (ASUns32 index = 1; index < limit; ++index)
      if (Has(index)) list[n++] = properties->IntentAtomAt(index);
  }
  list[n] = ASAtomNull;
  return list;
}

// ---- Contexts ----

_t_PDOCContext::_t_PDOCContext(_t_PDDoc* owner, ASBool documentContext)
    : doc(owner), isDocContext(documentContext ? 1 : 0) {
  OCProperties* properties = Properties();
  if (!properties) ASRaise(kASErrBadParm);
  syncedSerial = properties->GetOCGSerial();
  serial = properties->NextContextSerial();
  const ASInt32 limit = properties->GetOCGIndexLimit();
  // Groups start on and without overrides; onCount must match the records from here on.
  states.assign(static_cast<ASSize>(limit), OCGStateRec{1, 0});
  onCount = limit;
  if (isDocContext) {
    try {
      Init(3, nullptr, properties->GetDefaultConfig());
    } catch (...) {
      // The destructor does not run when a constructor throws, so the cache is deleted by hand.
      delete visCache;
      throw;
    }
  }
  ResetStack();
}

_t_PDOCContext::~_t_PDOCContext() {
  ResetStack();
  delete visCache;
}

OCProperties* _t_PDOCContext::Properties() const { return PDDocGetOCProperties(doc); }

void _t_PDOCContext::Sync() {
  OCProperties* properties = Properties();
  if (!properties || syncedSerial == properties->GetOCGSerial()) return;
  ++changeCount;
  const auto limit = static_cast<ASSize>(properties->GetOCGIndexLimit());
  if (limit > states.size()) {
    // New groups start on, so the count grows by as many as are added: from 3 records to a limit
    // of 5 it rises by 2. Existing records keep their state.
    onCount += static_cast<ASInt32>(limit - states.size());
    states.resize(limit, OCGStateRec{1, 0});
  }
  syncedSerial = properties->GetOCGSerial();
}

void _t_PDOCContext::Init(ASInt32 mode, _t_PDOCContext* other, _t_PDOCConfig* config) {
  // Comes first so that the loops below reach every group the document has now.
  Sync();
  ++changeCount;
  initMode = static_cast<ASUns8>(mode);
  initConfig = nullptr;
  if (mode == 2) {
    if (other) CopyFrom(other);
  } else if (mode == 3) {
    if (config) InitFromConfig(config);
    drawNonOC = 1;
  } else if (mode == 0 || mode == 1) {
    for (OCGStateRec& rec : states) rec = {static_cast<ASUns16>(mode == 1), 0};
    drawNonOC = 1;
    onCount = mode == 1 ? static_cast<ASInt32>(states.size()) : 0;
  }
  // Sections opened under the old states no longer apply.
  ResetStack();
}

void _t_PDOCContext::CopyFrom(_t_PDOCContext* other) {
  if (other == this) return;
  // States are matched by group index, which has meaning only within one document.
  if (other->doc != doc) ASRaise(kPDOCErrOtherDoc);
  Sync();
  other->Sync();
  CachedIntent copiedIntents(other->intents);
  states = other->states;
  intents = copiedIntents;
  onCount = other->onCount;
  drawMode = other->drawMode;
  drawNonOC = other->drawNonOC;
  initMode = other->initMode;
  initConfig = other->initConfig;
  // View overrides came along inside the state records. Open sections, the visibility cache, the
  // serial and the reference count stay this context's own.
  clientFlags = other->clientFlags;
}

void _t_PDOCContext::InitFromConfig(_t_PDOCConfig* config) {
  Sync();
  OCProperties* properties = Properties();
  const ASInt32 base = config->GetBaseState();
  // With any other base state the groups keep the states they had, and only the two lists below
  // change them.
  if (base == 0 || base == 1) {
    for (OCGStateRec& rec : states) rec = {static_cast<ASUns16>(base), 0};
    onCount = base == 1 ? static_cast<ASInt32>(states.size()) : 0;
  }
  CosObj on;
  CosObj off;
  config->GetStateArrays(&on, &off, nullptr);
  const struct {
    CosObj array;
    ASUns16 state;
  } lists[] = {{on, 1}, {off, 0}};
  // The off list is applied second, so a group in both lists ends off.
  for (const auto& list : lists) {
    if (!CosObjIsArray(list.array)) continue;
    const ASInt32 length = CosArrayLength(list.array);
    for (ASInt32 i = 0; i < length; ++i) {
      const CosObj element = CosArrayGet(list.array, i);
      if (CosObjIsNull(element)) continue;
      if (_t_PDOCG* ocg = properties->FindOCG(element)) SetOCGState(ocg, list.state);
    }
  }
  ASAtom* atoms = config->GetIntents();
  // The error is caught so that the atom list is freed before it is raised again.
  const ASErrorCode code = ASCatchToCode([&] { intents.SetFromAtomList(atoms, properties); });
  ASFree(atoms);
  if (code) ASRaise(code);
  // Recorded last, so a failure on the way leaves no configuration noted.
  initConfig = config;
}

ASUns16 _t_PDOCContext::GetOCGState(const _t_PDOCG* ocg) const {
  // A group of another document, or one this context has not seen, counts as on.
  if (!ocg || ocg->doc != doc || ocg->index < 0 || static_cast<ASSize>(ocg->index) >= states.size())
    return 1;
  return states[static_cast<ASSize>(ocg->index)].state;
}

void _t_PDOCContext::SetOCGState(const _t_PDOCG* ocg, ASUns16 state) {
  if (!ocg || ocg->doc != doc || ocg->index < 0) return;
  // An index past the end may belong to a group added since the last sync, so the range is tested
  // again after syncing; if it is still outside, the call does nothing.
  if (static_cast<ASSize>(ocg->index) >= states.size()) Sync();
  if (static_cast<ASSize>(ocg->index) >= states.size()) return;
  OCGStateRec& rec = states[static_cast<ASSize>(ocg->index)];
  const ASUns16 value = state ? 1 : 0;
  // Returning here keeps onCount exact, since the step below must count only real flips.
  if (rec.state == value) return;
  ++changeCount;
  rec.state = value;
  onCount += value ? 1 : -1;
}

ASBool _t_PDOCContext::GetViewOverride(const _t_PDOCG* ocg, ASAtom event) {
  Sync();
  // For events other than View the answer is 0, whatever is stored.
  if (event != Atom("View") || !ocg || ocg->doc != doc || ocg->index < 0 ||
      static_cast<ASSize>(ocg->index) >= states.size())
    return 0;
  return states[static_cast<ASSize>(ocg->index)].viewOverride;
}

void _t_PDOCContext::SetViewOverride(const _t_PDOCG* ocg) {
  Sync();
  if (ocg && ocg->doc == doc && ocg->index >= 0 && static_cast<ASSize>(ocg->index) < states.size())
    states[static_cast<ASSize>(ocg->index)].viewOverride = 1;
}

void _t_PDOCContext::ClearViewOverride(const _t_PDOCG* ocg) {
  Sync();
  if (ocg && ocg->doc == doc && ocg->index >= 0 && static_cast<ASSize>(ocg->index) < states.size())
    states[static_cast<ASSize>(ocg->index)].viewOverride = 0;
}

void _t_PDOCContext::ClearViewOverrides() {
  Sync();
  for (OCGStateRec& rec : states) rec.viewOverride = 0;
}

void _t_PDOCContext::SetIntents(const ASAtom* list) {
  intents.SetFromAtomList(list, Properties());
  // Counted even when the new intents equal the old ones.
  ++changeCount;
}

ASAtom* _t_PDOCContext::GetIntents() const { return intents.ToAtomList(Properties()); }

void _t_PDOCContext::StoreDrawNonOC(ASUns16 flag) {
  drawNonOC = flag;
  ++changeCount;
}

void _t_PDOCContext::StoreDrawMode(ASUns8 mode) {
  // Stored as given; PDOCContextSetDrawMode limits the value before it gets here.
  drawMode = mode;
  ++changeCount;
}

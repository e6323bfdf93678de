// Structure-aware extraction of a tagged page: the page plays through the content machine while a
// stack of states follows its marked content; each string goes to the glyph collector with the
// state on top, ActualText of structure elements goes to the finder as text of its own.
#include <set>

#include "document/pd_catalog.h"
#include "document/pd_page.h"
#include "imaging/draw/pd_draw.h"
#include "imaging/draw/pd_page_draw.h"
#include "imaging/ip_machine.h"
#include "optional-content/structure/pds_structure.h"
#include "support/core/as_errors.h"
#include "text-extraction/wxe_struct_tree.h"
#include "text-extraction/wxe_tagged_state.h"

namespace {

// The machine's client kinds the walk listens to.
enum : ASInt32 {
  kOpShowText = 1,
  kOpShowTextArray = 2,
  kOpBMC = 10,
  kOpEMC = 12,
  kOpBDC = 13,
};

// Turns a literal into its atom, so tags and names are compared as atoms and not as strings.
ASAtom Atom(const char* s) { return ASAtomFromString(s); }

// Gives the null object for anything that is not a plain dictionary, so lookups can be chained
// without checks. That includes streams, which is why StreamOf reads Subtype with
// CosDictGetByString directly.
CosObj Entry(CosObj dict, const char* key) {
  return CosObjGetType(dict) == CosDict ? CosDictGetByString(dict, key) : CosNewNull();
}

bool IsName(CosObj obj, const char* name) {
  return CosObjGetType(obj) == CosName && CosNameValue(obj) == Atom(name);
}

// The element the stream's ParentTree array holds at mcid; the null object when there is none.
CosObj ElementOfMCID(CosObj stream, ASInt32 mcid) {
  // MCIDs are numbered per content stream, so the array comes from the stream that is playing,
  // page or form. Only the upper bound is checked here; the caller must pass mcid >= 0.
  const CosObj array = PDSParentTreeLookup(stream, Atom("StructParents"));
  if (CosObjGetType(array) != CosArray || mcid >= CosArrayLength(array)) return CosNewNull();
  const CosObj element = CosArrayGet(array, mcid);
  return CosObjGetType(element) == CosDict ? element : CosNewNull();
}

// The object whose content plays: a form while one runs, else the page.
CosObj StreamOf(void* machine, CosObj pageDict) {
  // A null machine, or a current resource owner that is not a form stream, gives the page
  // dictionary.
  auto* m = static_cast<IPMachine*>(machine);
  if (m && m->current && CosObjGetType(m->current->resourceOwner) == CosStream &&
      IsName(CosDictGetByString(m->current->resourceOwner, "Subtype"), "Form"))
    return m->current->resourceOwner;
  return pageDict;
}

// State shared by one whole FindFirstRef recursion. lastPage and lastStream outlive the element
// that set them, so a reference that names no page takes the last one seen. mcid and stream mean
// something only when found is true.
struct FirstRef {
  CosObj page;  // the page being extracted
  CosObj lastPage = CosNewNull();
  CosObj lastStream = CosNewNull();
  std::set<CosObj, CosObjLess> visited;
  bool found = false;
  ASInt32 mcid = -1;
  CosObj stream = CosNewNull();
};

// Depth first through K for the element's first marked-content reference on the page; elements
// met twice are skipped, so a K cycle ends.
void FindFirstRef(CosObj element, FirstRef* s) {
  if (s->found || CosObjGetType(element) != CosDict || !s->visited.insert(element).second) return;
  const CosObj k = Entry(element, "K");
  const bool isArray = CosObjGetType(k) == CosArray;
  // A K that is not an array is treated as an array of one. A missing K then yields one null kid,
  // which the last else branch skips.
  const ASInt32 n = isArray ? CosArrayLength(k) : 1;
  for (ASInt32 i = 0; i < n && !s->found; ++i) {
    const CosObj kid = isArray ? CosArrayGet(k, i) : k;
    ASInt32 mcid = -1;
    // A bare integer is an MCID in the page's own content, so the element's Pg serves as both page
    // and stream.
    if (CosObjGetType(kid) == CosInteger) {
      const CosObj pg = Entry(element, "Pg");
      if (!CosObjEqual(pg, CosNewNull())) s->lastPage = s->lastStream = pg;
      mcid = CosIntegerValue(kid);
    } else if (CosObjGetType(kid) == CosDict) {
      const CosObj type = Entry(kid, "Type");
      if (IsName(type, "OBJR")) continue;
      if (!IsName(type, "MCR")) {
        FindFirstRef(kid, s);
        continue;
      }
      const CosObj pg = Entry(kid, "Pg");
      const CosObj stm = Entry(kid, "Stm");
      if (CosObjGetType(pg) == CosDict) s->lastPage = pg;
      // Stm names the stream that holds the MCID, often a form, while the page test below still
      // goes by Pg. Without Stm the content is the page's own.
      if (CosObjGetType(stm) == CosStream)
        s->lastStream = stm;
      else if (CosObjGetType(pg) == CosDict)
        s->lastStream = pg;
      // A reference without an integer MCID gets -1 and can still end the search, but it equals no
      // MCID that BlockStarts compares, since those are 0 or more.
      const CosObj m = Entry(kid, "MCID");
      mcid = CosObjGetType(m) == CosInteger ? CosIntegerValue(m) : -1;
    } else {
      continue;
    }
    // References on other pages are passed over, so an element that runs over from an earlier page
    // is judged by its first piece on this one.
    if (CosObjEqual(s->lastPage, s->page)) {
      s->found = true;
      s->mcid = mcid;
      s->stream = s->lastStream;
    }
  }
}

ASInt32 Listener(IPMachine* machine, ASInt32 op, void* clientData);

// The walk is handed &walk.data and Listener casts that pointer back to Walk, so data has to stay
// the first member.
struct Walk {
  PDWalkElementData data;  // first: the walk stores the matrix of what it plays here
  WXEStateMap* map;
  PDWordFinder finder;
  bool stopped;
};

ASInt32 Listener(IPMachine* machine, ASInt32 op, void* clientData) {
  auto* walk = static_cast<Walk*>(clientData);
  // After a failure or a stop request no further event may reach the state map, whose stacks may
  // no longer match the nesting.
  if (walk->stopped) return 0;
  // Refreshed at every event, before the switch, so text shown inside a form is collected with
  // that form's matrix and not the previous one.
  walk->finder->formMatrix = walk->data.matrix;
  ASBool go = true;
  switch (op) {
    case kOpShowText:
    case kOpShowTextArray:
      go = walk->map->Text(machine, op);
      break;
    case kOpBMC:
    case kOpEMC:
    case kOpBDC: {
      const CosObj props =
          op == kOpBDC && machine->clientProperties ? *machine->clientProperties : CosNewNull();
      go = walk->map->MarkedContent(machine, op, op == kOpEMC ? ASAtomNull : machine->clientTag,
                                    props);
      break;
    }
    default:
      break;
  }
  if (!go) walk->stopped = true;
  return go ? 1 : 0;
}

// Plain function for the consume callback; context must be the WXEStateMap that Text stored there.
void ConsumeInto(void* context, PDWordAccessControl* state) {
  static_cast<WXEStateMap*>(context)->ConsumeTop(state);
}

}  // namespace

PDWordAccessControl WXEInitialState() { return PDWordAccessControl{24, -1, 0, 0, 0, ASAtomNull}; }

PDWordAccessControl WXEBaseStateObject::Top() const {
  return states_.empty() ? WXEInitialState() : states_.back();
}

// Works through the virtual Pop and Push, so a derived class's bookkeeping takes part. An empty
// stack raises the underflow error from Pop.
void WXEBaseStateObject::ConsumeTop(PDWordAccessControl* out) {
  PDWordAccessControl top{};
  Pop(&top);
  top.flags &= ~(kWXEAccessFirstUse | kWXEAccessBlockStart);
  top.breakKind = 0;
  Push(top);
  if (out) *out = top;
}

ASInt32 WXEBaseStateObject::Push(const PDWordAccessControl& state) {
  states_.push_back(state);
  return Count();
}

// The check comes first because pop_back on an empty vector is undefined; the raise leaves the
// stack unchanged.
void WXEBaseStateObject::Pop(PDWordAccessControl* out) {
  if (states_.empty()) ASRaise(kWXEErrStateUnderflow);
  if (out) *out = states_.back();
  states_.pop_back();
}

// The finder doubles as the client data given to proc. An MCID of -1 in lastBlock_ means that no
// linked sequence has been seen yet. roleMap_ is copied here, so the finder must have its role map
// before the map is constructed.
WXEStateMap::WXEStateMap(PDDoc doc, PDPage page, PDWordFinderStructItemFn proc, PDWordFinder finder)
    : WXEBaseStateObject(doc, page, proc, finder), finder_(finder) {
  lastBlock_ = {ASAtomNull, -1, CosNewNull()};
  pageDict_ = page ? PDPageGetCosObj(page) : CosNewNull();
  if (finder_) roleMap_ = finder_->roleMap;
}

ASInt32 WXEStateMap::Push(const PDWordAccessControl& state) {
  const ASInt32 depth = WXEBaseStateObject::Push(state);
  depths_.push_back(depth);
  // Depths start at 1, so 0 matches none of them and the new top counts as not yet consumed.
  lastConsumed_ = 0;
  return depth;
}

void WXEStateMap::Pop(PDWordAccessControl* out) {
  if (!depths_.empty() && Count() == depths_.back() + 1) depths_.pop_back();
  WXEBaseStateObject::Pop(out);
}

void WXEStateMap::ConsumeTop(PDWordAccessControl* out) {
  const ASInt32 d = depths_.empty() ? 0 : depths_.back();
  if (d == 0 || d == lastConsumed_) {
    WXEBaseStateObject::ConsumeTop(out);
    return;
  }
  // Right after a push d equals Count(), so at depth 3 this is 3 - 3 + 1 = 1 and just the top is
  // cleared. The states are edited in place because the base version's Pop and Push would alter
  // depths_ and lastConsumed_.
  const ASInt32 n = Count() - d + 1;
  for (ASInt32 i = 0; i < n && i < Count(); ++i) {
    PDWordAccessControl& s = states_[states_.size() - 1 - i];
    s.flags &= ~(kWXEAccessFirstUse | kWXEAccessBlockStart);
    s.breakKind = 0;
  }
  lastConsumed_ = d;
  if (out) *out = Top();
}

// Errors are caught here and kept in pending_, and false makes Listener stop the walk.
// WXEExtractTaggedPage raises the kept code once the walk has returned.
ASBool WXEStateMap::MarkedContent(void* machine, ASInt32 kind, ASAtom tag, CosObj properties) {
  const ASErrorCode code = ASCatchToCode([&] { HandleMarked(machine, kind, tag, properties); });
  if (code) {
    pending_ = code;
    return false;
  }
  return true;
}

void WXEStateMap::HandleMarked(void* machine, ASInt32 kind, ASAtom tag, CosObj properties) {
  // A new sequence starts from copies of the enclosing state and container, so it inherits what it
  // does not override: a BDC without an MCID inside one with MCID 5 keeps 5, and flags carry
  // inward too.
  PDWordAccessControl s = Top();
  _t_WXEContainerRec c =
      containers_.empty() ? _t_WXEContainerRec{ASAtomNull, -1} : containers_.back();
  const CosObj stream = StreamOf(machine, pageDict_);
  if (kind == kOpBDC) {
    const CosObj m = Entry(properties, "MCID");
    // A missing, non-integer or negative MCID skips the lookup, and element stays the null object.
    const ASInt32 mcid = CosObjGetType(m) == CosInteger ? CosIntegerValue(m) : -1;
    CosObj element = CosNewNull();
    bool lookupFailed = false;
    if (mcid >= 0) {
      // A broken ParentTree or S leaves the sequence with what was set so far; the page goes on.
      lookupFailed = ASCatchToCode([&] {
                       element = ElementOfMCID(stream, mcid);
                       if (CosObjGetType(element) != CosDict) return;
                       s.mcid = c.mcid = mcid;
                       c.tag = tag;
                       tag = s.structType = ASAtomNull;
                       const ASAtom type = PDSElementGetType(element);
                       if (type != ASAtomNull) tag = s.structType = type;
                     }) != 0;
    }
    // After a failed lookup ActualText and block starts are skipped, but the sequence is still
    // pushed below, so its EMC finds a matching entry.
    if (!lookupFailed) {
      // DeliverActualText may overwrite t with the element's type; tag is kept apart for the name
      // tests below. For a linked sequence tag already holds the structure type, while c.tag keeps
      // the operator's tag.
      ASAtom t = tag;
      if (DeliverActualText(properties, mcid, element, &t)) s.flags |= kWXEAccessDelivered;
      if (CosObjGetType(element) == CosDict && BlockStarts(t, mcid, element, stream)) {
        s.flags |= kWXEAccessBlockStart;
        s.breakKind = 1;
      }
    }
  }
  switch (kind) {
    case kOpBMC:
    case kOpBDC:
      if (tag == Atom("ReversedChars")) s.flags |= kWXEAccessReversed;
      if (kind == kOpBDC && tag == Atom("TagSuspect"))
        s.flags |= kWXEAccessArtifact | kWXEAccessSuspect;
      if (tag == Atom("Artifact")) {
        s.flags |= kWXEAccessArtifact;
        c.tag = tag;
        s.structType = ASAtomNull;
        if (kind == kOpBDC && IsName(Entry(properties, "Type"), "Printing"))
          s.flags |= kWXEAccessDelivered;
      }
      // Both stacks grow and shrink together, on top of the initial state pushed before the walk.
      // Hence Count() is one more than the open sequences, and an EMC must never remove that last
      // state.
      containers_.push_back(c);
      Push(s);
      break;
    case kOpEMC:
      // The machine reports only some BDC tags but every EMC: an EMC without its sequence means
      // the nesting cannot be followed, and the page is left to the content path.
      if (containers_.empty() || Count() <= 1) ASRaise(kASErrGeneral);
      containers_.pop_back();
      Pop(nullptr);
      break;
    default:
      break;
  }
}

void WXEStateMap::Deliver(CosObj string, ASAtom type) {
  ASInt32 length = 0;
  const char* bytes = CosStringValue(string, &length);
  ASText text = ASTextFromPDFText(bytes, length);
  // The new sequence is not pushed yet, so Top() is the enclosing state. Only this copy is marked;
  // the stack keeps its flags.
  PDWordAccessControl copy = Top();
  copy.flags |= kWXEAccessActualTextCopy;
  copy.structType = type;
  const ASFixedRect empty{0, 0, 0, 0};
  // The callback may raise, so its error is held until the text has been destroyed and then raised
  // again.
  const ASErrorCode code = ASCatchToCode(
      [&] { proc_(nullptr, 0, text, &empty, &copy, -1, nullptr, nullptr, clientData_); });
  ASTextDestroy(text);
  if (code) ASRaise(code);
}

bool WXEStateMap::DeliverActualText(CosObj properties, ASInt32 mcid, CosObj element, ASAtom* t) {
  if (mcid >= 0) {
    // An MCID that leads to no element raises; MarkedContent catches that and the walk ends.
    if (CosObjGetType(element) != CosDict) ASRaise(kWXEErrNotElement);
    *t = PDSElementGetType(element);
    // Each element's ActualText is considered once per map. An element split over MCIDs 3 and 7
    // hands its text over at 3; at 7 only the sequence's own property list is looked at.
    if (considered_.insert(element).second) {
      const CosObj text = Entry(element, "ActualText");
      if (CosObjGetType(text) == CosString) {
        Deliver(text, *t);
        return true;
      }
    }
  }
  const CosObj text = Entry(properties, "ActualText");
  if (CosObjGetType(text) != CosString) return false;
  Deliver(text, *t);
  return true;
}

// Climbs the P links, starting with the element itself, to the first one whose standard type is
// not inline: a Span in a P gives the P. Types without a standard type are passed over. The
// visited set ends a P cycle, and the null object means none was found.
CosObj WXEStateMap::BlockAncestor(CosObj element) const {
  std::set<CosObj, CosObjLess> visited;
  for (CosObj e = element; CosObjGetType(e) == CosDict && visited.insert(e).second;
       e = Entry(e, "P")) {
    if (IsName(Entry(e, "Type"), "StructTreeRoot")) break;
    const CosObj s = Entry(e, "S");
    if (CosObjGetType(s) != CosName || !roleMap_) continue;
    ASAtom standard = ASAtomNull;
    if (roleMap_->Classify(CosNameValue(s), &standard) && roleMap_->GetCategory(standard) != 3)
      return e;
  }
  return CosNewNull();
}

// Tells whether a linked sequence opens a new block, and records it as the last one whatever the
// answer. If a P holds MCIDs 4 and 6 with another block between them, 4 starts the P, but 6 does
// not, because the P's first reference on the page is 4.
bool WXEStateMap::BlockStarts(ASAtom type, ASInt32 mcid, CosObj element, CosObj stream) {
  const CosObj ancestor = BlockAncestor(element);
  bool starts = false;
  const ASAtom artifact = Atom("Artifact");
  if (lastBlock_.mcid == -1) {
    starts = true;
  } else if (CosObjEqual(ancestor, lastBlock_.ancestor)) {
    // Within one block only the step from an artifact back to real content counts as a start.
    starts = type != artifact && lastBlock_.type == artifact;
  } else {
    FirstRef ref;
    ref.page = pageDict_;
    // With a null ancestor the search returns at once with found false, so no start is reported.
    FindFirstRef(ancestor, &ref);
    starts = ref.found && ref.mcid == mcid && CosObjEqual(ref.stream, stream);
  }
  lastBlock_ = {type, mcid, ancestor};
  return starts;
}

ASBool WXEStateMap::Text(void* machine, ASInt32 kind) {
  WXETextStateSource source{};
  // The collector gets a copy of the top state plus a callback, through which it can clear the
  // first-use marks on the stack itself.
  source.state = Top();
  source.consume = &ConsumeInto;
  source.context = this;
  bool linked = false;
  for (const _t_WXEContainerRec& c : containers_) linked = linked || c.mcid >= 0;
  // Text with no structure type and no linked sequence around it is marked as an artifact, in the
  // copy only.
  if (source.state.structType == ASAtomNull && source.state.mcid == -1 && !linked)
    source.state.flags |= kWXEAccessArtifact;
  ASInt32 go = 1;
  const ASErrorCode code =
      ASCatchToCode([&] { go = WXETextShownWithState(machine, kind, finder_, &source); });
  if (code) {
    pending_ = code;
    return false;
  }
  return go != 0;
}

void WXEExtractTaggedPage(PDDoc doc, PDPage page, PDWordFinderStructItemFn proc,
                          PDWordFinder finder) {
  if (!finder || !PDDocIsTagged(doc)) return;
  // Created once and kept on the finder for later pages.
  if (!finder->roleMap) finder->roleMap = new WXERoleMap(doc);
  WXEStateMap map(doc, page, proc, finder);
  // Gives text outside all marked content a state, and is the bottom entry that HandleMarked's EMC
  // check protects.
  map.Push(WXEInitialState());
  Walk walk{};
  walk.data.matrix = {1, 0, 0, 1, 0, 0};
  walk.map = &map;
  walk.finder = finder;
  WXEKeepPageSections(page);
  // The walk needs every sequence's tag and MCID, which compiled content keeps only for a few tags.
  PDPageWalkElements(page, nullptr, &walk.data, kPDWalkPageContent, 0, &Listener,
                     kPDDrawEveryMarkedContent);
  // Appearances play with the page's state; their forms are not matched to the structure.
  if (!walk.stopped && !finder->config.pageContentOnly)
    PDPageWalkElements(page, nullptr, &walk.data, kPDWalkAppearances, 0, &Listener,
                       kPDDrawEveryMarkedContent);
  // Raised only here, after the walks have returned, so the error does not pass through the
  // content machine.
  if (map.Pending()) ASRaise(map.Pending());
}

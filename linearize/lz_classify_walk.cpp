// The walking machinery of the classification: reads that leave out marked entries, the
// pre-pass over marked entries, registration, visiting and sharing, the iterative traversal,
// the descent and the embedded files of file specifications.
#include <algorithm>

#include "cos/cos_streams.h"
#include "document/pd_catalog.h"
#include "linearize/lz_classify.h"
#include "linearize/lz_private.h"

using lz::Atom;

namespace {

// A string is not in this list, but a direct one is still not followed: ShouldFollow turns it down
// as no container.
bool IsScalar(CosType kind) {
  return kind == CosNull || kind == CosBoolean || kind == CosName || kind == CosReal ||
         kind == CosInteger;
}

bool IsContainer(CosType kind) { return kind == CosDict || kind == CosArray || kind == CosStream; }

// The name of a dictionary's Type, or null.
ASAtom TypeOf(CosObj obj) {
  // Reads the entry directly, not through Get, so a marked Type still counts. A stream gives null
  // here, even if its dictionary has a Type.
  if (CosObjGetType(obj) != CosDict) return ASAtomNull;
  const CosObj type = CosDictGet(obj, Atom("Type"));
  return CosObjGetType(type) == CosName ? CosNameValue(type) : ASAtomNull;
}

bool IsPageTreeDict(CosObj obj) {
  const ASAtom type = TypeOf(obj);
  return type != ASAtomNull && (type == Atom("Page") || type == Atom("Pages"));
}

// Must name the same categories as SectionRefs: VisitObj dereferences that result without a null
// test whenever this returns true.
bool InSection(ASInt32 category) {
  return category == kLinCatForm || category == kLinCatStructure || category == kLinCatRenditions ||
         category == kLinCatMediaClips;
}

// These categories make an object page-owned while pages are walked. For outlines and the first
// part RegisterObj records the flag, but it does not change the collection.
bool PageOwnedCategory(ASInt32 category) {
  return category == kLinCatPage || category == kLinCatThread || category == kLinCatOutline ||
         category == kLinCatAppearance || category == kLinCatFirstPart;
}

}  // namespace

PDLinStateRec::PDLinStateRec(PDDoc doc, const PDDocSaveParamsRec* params, LinC* plan, ASInt32 form,
                             PDLinMonitor* monitor)
    : monitor_(monitor),
      plan_(plan),
      doc_(doc),
      cosDoc_(PDDocGetCosDoc(doc)),
      catalog_(CosDocGetRoot(cosDoc_)),
      openAction_(CosNewNull()),
      params_(params),
      form_(form) {
  openAction_ = PDDocGetOpenAction(doc);
  openActionIndirect_ = CosObjIsIndirect(openAction_) ? 1 : 0;
  pageMode_ = PDDocGetPageMode(doc);
}

PDLinStateRec::~PDLinStateRec() = default;

// ---- Reads with exclusions ---------------------------------------------------------------

bool PDLinStateRec::Excluded(CosObj value) const {
  // unreachableFlag_ stays 0 until FindUnreachableMarked has finished, so nothing is excluded by
  // number before then.
  return unreachableFlag_ && CosObjIsIndirect(value) && unreachable_.count(CosObjGetID(value)) != 0;
}

// A key's mark hides a direct value alone. An indirect value under a marked key is still returned
// when its object can also be reached by an unmarked path, since only numbers left in unreachable_
// are held back. Streams are read through their dictionary; other kinds give null.
CosObj PDLinStateRec::Get(CosObj dict, const char* key) const {
  const CosType kind = CosObjGetType(dict);
  if (kind != CosDict && kind != CosStream) return CosNewNull();
  const CosObj value = CosDictGet(dict, Atom(key));
  if (CosObjIsNull(value)) return value;
  if (CosObjIsIndirect(value)) return Excluded(value) ? CosNewNull() : value;
  if (hasMarks_ && CosDictIsKeyMarked(kind == CosStream ? CosStreamDict(dict) : dict, key))
    return CosNewNull();
  return value;
}

CosObj PDLinStateRec::ArrayGet(CosObj array, ASInt32 index) const {
  const CosObj value = CosArrayGet(array, index);
  if (CosObjIsNull(value)) return value;
  if (CosObjIsIndirect(value)) return Excluded(value) ? CosNewNull() : value;
  if (hasMarks_ && CosArrayIsIndexMarked(array, index)) return CosNewNull();
  return value;
}

// An excluded array element stays in the list as a null value, while an excluded dictionary entry
// is left out. Callers must therefore expect null values. Array entries have a null key.
void PDLinStateRec::Entries(CosObj obj, EntryList* out) {
  out->clear();
  CosType kind = CosObjGetType(obj);
  if (kind == CosStream) {
    MakeLengthDirect(obj);
    obj = CosStreamDict(obj);
    kind = CosObjGetType(obj);
  }
  if (kind == CosArray) {
    const ASInt32 n = CosArrayLength(obj);
    out->reserve(static_cast<size_t>(std::max(n, 0)));
    for (ASInt32 i = 0; i < n; ++i) out->push_back(Entry{CosNewNull(), ArrayGet(obj, i)});
    return;
  }
  if (kind != CosDict) return;
  struct Collect {
    const PDLinStateRec* self;
    CosObj dict;
    EntryList* out;
  } collect{this, obj, out};
  CosObjEnum(
      obj,
      [](CosObj key, CosObj value, void* data) -> ASBool {
        auto* c = static_cast<Collect*>(data);
        if (CosObjIsIndirect(value)) {
          // Returning 1 goes on with the next entry, so a skipped one does not end the
          // enumeration.
          if (c->self->Excluded(value)) return 1;
        } else if (c->self->hasMarks_ && CosObjGetType(key) == CosName &&
                   CosDictIsKeyMarked(c->dict, ASAtomGetString(CosNameValue(key)))) {
          return 1;
        }
        c->out->push_back(Entry{key, value});
        return 1;
      },
      &collect);
}

// ---- Marked entries ------------------------------------------------------------------------

void PDLinStateRec::FindUnreachableMarked() {
  // Collects every indirect value that stands under a mark, then walks from the catalog through
  // unmarked entries and takes out each number it reaches. If object 12 is marked in one
  // dictionary but unmarked in another that is reached, it is erased; what remains can be reached
  // through marks alone.
  CosDocEnumMarkedValues(
      cosDoc_,
      [](CosObj value, void* data) {
        if (CosObjIsIndirect(value)) static_cast<LMXSet*>(data)->insert(CosObjGetID(value));
      },
      &unreachable_);
  StackOCosObjs stack;
  stack.reserve(2000);
  huge_boolvector seen;
  if (!CosObjIsNull(catalog_)) stack.push_back(catalog_);
  // Once the set is empty nothing more can be erased, so the walk may stop early.
  while (!stack.empty() && !unreachable_.empty()) {
    const CosObj obj = stack.back();
    stack.pop_back();
    if (CosObjIsIndirect(obj)) {
      const ASUns32 id = CosObjGetID(obj);
      // Direct objects have no number to test, but a loop must pass through an indirect object, so
      // this is enough to end the walk.
      if (seen.Test(id)) continue;
      seen.Set(id);
      unreachable_.erase(id);
    }
    // The unreachable set is not in force yet: only the marks decide what is followed.
    CosObj holder = obj;
    CosType kind = CosObjGetType(obj);
    if (kind == CosStream) {
      holder = CosStreamDict(obj);
      kind = CosDict;
    }
    if (kind == CosArray) {
      const ASInt32 n = CosArrayLength(holder);
      for (ASInt32 i = 0; i < n; ++i) {
        const CosObj value = CosArrayGet(holder, i);
        if (IsScalar(CosObjGetType(value)) && !CosObjIsIndirect(value)) continue;
        if (CosArrayIsIndexMarked(holder, i)) continue;
        stack.push_back(value);
      }
    } else if (kind == CosDict) {
      // A marked key hides its value here whether it is direct or not.
      struct Push {
        CosObj dict;
        StackOCosObjs* stack;
      } push{holder, &stack};
      CosObjEnum(
          holder,
          [](CosObj key, CosObj value, void* data) -> ASBool {
            auto* p = static_cast<Push*>(data);
            if (!CosObjIsIndirect(value) && IsScalar(CosObjGetType(value))) return 1;
            if (CosObjGetType(key) == CosName &&
                CosDictIsKeyMarked(p->dict, ASAtomGetString(CosNameValue(key))))
              return 1;
            p->stack->push_back(value);
            return 1;
          },
          &push);
    }
  }
  // From here on the reading helpers leave these objects out.
  unreachableFlag_ = unreachable_.empty() ? 0 : 1;
}

// ---- Registration, visiting, sharing -------------------------------------------------------

ObjInfo PDLinStateRec::RegisterObj(CosObj obj, ASInt32 category) {
  // Callers make sure that obj is indirect and has no record yet. A second call would replace the
  // record in the map while the old one stayed in its collection.
  if (monitor_) monitor_->Step();
  const ASUns32 number = CosObjGetID(obj);
  ObjInfo info = plan_->NewObjInfo();
  info->number = number;
  info->kind = CosObjGetType(obj);
  info->category = category;
  info->inPages = inPages_;
  info->page = page_;
  // The whole conjunction is the condition of the choice. An image's alternates get 0 here even
  // during a page walk.
  info->pageOwned = inPages_ && !insideAlternates_ && PageOwnedCategory(category) ? 1 : 0;
  objMap_[number] = info;
  LinC& p = *plan_;
  LinCollection* to = nullptr;
  switch (category) {
    case kLinCatPage:
    case kLinCatAppearance:
    case kLinCatThread:
      // A page-owned object goes to the first part or to the collection of page_. The others, such
      // as alternates, go to the general collection, or to the threads collection for that
      // category.
      if (info->pageOwned)
        to = inFirstPart_ ? p.firstPart.get() : p.pages[static_cast<size_t>(page_)].get();
      else
        to = category == kLinCatThread ? p.threads.get() : p.other.get();
      break;
    case kLinCatFirstContent:
      to = p.firstPage.get();
      break;
    case kLinCatPageTree:
      to = p.other.get();
      break;
    case kLinCatThumb:
      to = p.thumbs.get();
      break;
    case kLinCatThreadInfo:
      to = p.threads.get();
      break;
    case kLinCatOutline:
      to = p.outlines.get();
      break;
    case kLinCatForm:
      to = p.interactiveForm.get();
      break;
    case kLinCatStructure:
      to = p.structure.get();
      break;
    case kLinCatDests:
      to = p.namedDests.get();
      break;
    case kLinCatPageLabels:
      to = p.pageLabels.get();
      break;
    case kLinCatRenditions:
      to = p.renditions.get();
      break;
    case kLinCatMediaClips:
      to = p.mediaClips.get();
      break;
    case kLinCatEmbeddedFile:
      // AddEmbeddedFile appends a collection just before registering, so the last one belongs to
      // the file in hand.
      to = p.embeddedFiles.empty() ? nullptr : p.embeddedFiles.back().get();
      break;
    case kLinCatFirstPart:
      to = p.firstPart.get();
      break;
    case kLinCatInfo:
      to = p.info.get();
      break;
    default:
      break;
  }
  if (to) to->Add(info);
  return info;
}

// Objects of the first page and of the first part are written before every other page: they
// stay where they are when other pages use them.
bool PDLinStateRec::StaysInFront(ObjInfo info) const {
  return info->owner == plan_->firstPage.get() || info->owner == plan_->firstPart.get();
}

// Callers set the shared flag whether or not the object moves, so a shared object need not be in
// the shared collection.
void PDLinStateRec::MoveToShared(ObjInfo info) {
  if (!StaysInFront(info)) plan_->shared->Add(info);
}

LinSORefList* PDLinStateRec::SectionRefs() {
  switch (category_) {
    case kLinCatForm:
      return &plan_->formRefs;
    case kLinCatStructure:
      return &plan_->structRefs;
    case kLinCatRenditions:
      return &plan_->renditionRefs;
    case kLinCatMediaClips:
      return &plan_->mediaClipRefs;
    default:
      return nullptr;
  }
}

// An object appears once per list. A repeated call changes nothing, so the numerator given first
// stays.
void PDLinStateRec::AddSORef(LinSORefList& list, ObjInfo info, ASUns8 numerator) {
  for (const LinSORefRec& ref : list)
    if (ref.obj->number == info->number) return;
  list.push_back(LinSORefRec(info, numerator));
}

// The category argument matters on the first visit alone, when the object is registered. Later
// visits leave its category as it is and decide whether it has become shared, judging document
// sections by category_ instead.
void PDLinStateRec::VisitObj(CosObj obj, ASInt32 category) {
  if (CosObjIsNull(obj) || !CosObjIsIndirect(obj)) return;
  if (CosObjGetType(obj) == CosStream) MakeLengthDirect(obj);
  ObjInfo info = objMap_.Get(CosObjGetID(obj));
  if (!info) {
    RegisterObj(obj, category);
    // Called after registration and just once per object, so a file specification that leads back
    // to itself is found in the map.
    VisitFileSpec(obj);
    return;
  }
  // An embedded file stays in its own collection, however many places refer to it.
  if (info->category == kLinCatEmbeddedFile) return;
  // The first part is written ahead of every page: no page refers to it as a shared object.
  if (info->owner == plan_->firstPart.get()) return;
  if (inPages_) {
    if (!info->inPages) return;
    if (info->page != page_) {
      if (info->category == kLinCatPage || info->category == kLinCatAppearance) {
        // Suppose an object registered on page 2 is met on page 5: both pages get a reference with
        // numerator 8, meaning no use found so far, and the object moves to the shared ones. Met
        // again on page 7, it is already flagged, so page 7 alone gets a new reference.
        if (!info->shared) {
          AddSORef(plan_->Page(info->page)->soRefs, info, 8);
          info->shared = 1;
        }
        AddSORef(plan_->Page(page_)->soRefs, info, 8);
        MoveToShared(info);
      } else if (info->category == kLinCatThumb) {
        info->shared = 1;
        plan_->sharedThumbs->Add(info);
      }
    }
  }
  // A document section uses an object that a page registered. The open action is exempt, and so
  // are categories other than page and appearance.
  if (info->inPages && (!inPages_ || info->page != page_) && InSection(category_) &&
      !CosObjEqual(obj, openAction_) &&
      (info->category == kLinCatPage || info->category == kLinCatAppearance)) {
    // The page that registered the object needs a reference once the object leaves its collection.
    // The flag is tested here before it is set below, so this happens on the first sharing.
    if (!info->shared) AddSORef(plan_->Page(info->page)->soRefs, info, 8);
    AddSORef(*SectionRefs(), info, 0);
    info->shared = 1;
    MoveToShared(info);
  }
}

void PDLinStateRec::MarkShared(CosObj obj) {
  if (CosObjIsNull(obj) || !CosObjIsIndirect(obj)) return;
  ObjInfo info = objMap_.Get(CosObjGetID(obj));
  // Nothing is registered here, so a Visit pass over the same objects has to come first.
  if (!info) return;
  if (info->owner == plan_->firstPart.get()) return;
  // Used by the current page alone so far: it stays the page's own object. A second page, or a
  // document-level section, makes it shared when it reaches it.
  if (inPages_ && info->inPages && info->page == page_ && !InSection(category_)) return;
  info->shared = 1;
  MoveToShared(info);
  if ((info->category == kLinCatPage || info->category == kLinCatAppearance) && inPages_)
    AddSORef(plan_->Page(page_)->soRefs, info, 8);
  if (LinSORefList* refs = SectionRefs()) AddSORef(*refs, info, 0);
}

// ---- Traversal -----------------------------------------------------------------------------

bool PDLinStateRec::ShouldFollow(CosObj child) {
  // Answers whether the walk goes below child, and registers or visits an indirect child on the
  // way. Direct containers are followed each time; they have no number to remember.
  const CosType kind = CosObjGetType(child);
  if (!CosObjIsIndirect(child)) return IsContainer(kind);
  // Stopping at page dictionaries keeps a link or destination from drawing another page's objects
  // into this walk.
  if (kind == CosDict && TypeOf(child) == Atom("Page")) return false;
  // These categories visit objects that already have a record, so that VisitObj can note page
  // objects used by the section. The others stop at a registered object: an outline walk ends at
  // an object that page 3 registered, while a form walk goes on and adds it to the form's
  // references.
  const bool always = category_ == kLinCatForm || category_ == kLinCatAppearance ||
                      category_ == kLinCatRenditions || category_ == kLinCatMediaClips ||
                      (category_ == kLinCatStructure && CosObjGetID(child) != structRoot_);
  if (always) {
    VisitObj(child, category_);
  } else {
    if (objMap_.Get(CosObjGetID(child))) return false;
    VisitObj(child, category_);
  }
  // For the categories above, the record no longer stops a loop, so the marks of this traversal
  // must.
  return IsContainer(kind) && !visited_.Marked(CosObjGetID(child));
}

void PDLinStateRec::PushChild(CosObj key, CosObj child) {
  if (!CosObjIsIndirect(child) && IsScalar(CosObjGetType(child))) return;
  // Unless the document opens with its outlines shown, structure links of outline items are not
  // followed; otherwise structure elements would be registered as outline objects.
  if (category_ == kLinCatOutline && pageMode_ != kLinPageModeUseOutlines &&
      CosObjGetType(key) == CosName) {
    const ASAtom name = CosNameValue(key);
    if (name == Atom("SE") || name == Atom("StructElem")) return;
  }
  // Pruned before the follow test, so nothing below child is visited ahead of the repair.
  if (category_ == kLinCatOutline) PruneOwnerDest(child);
  if (!ShouldFollow(child)) return;
  // Marked when pushed, not when popped, so an object referred to twice is stacked once.
  if (CosObjIsIndirect(child)) visited_.Mark(CosObjGetID(child));
  if (stack_.size() == stack_.capacity()) stack_.reserve(stack_.capacity() + 1024);
  stack_.push_back(child);
}

// The root is not registered, so callers visit it themselves. stack_ is cleared at the start and
// visited_ at the end, so a call must not be made from within another traversal, nor while a
// descent relies on its marks.
void PDLinStateRec::TraverseFrom(CosObj obj, ASInt32 category) {
  if (CosObjIsNull(obj)) return;
  const ASInt32 saved = category_;
  category_ = category;
  try {
    stack_.clear();
    if (stack_.capacity() < 1024) stack_.reserve(1024);
    if (CosObjIsIndirect(obj)) visited_.Mark(CosObjGetID(obj));
    stack_.push_back(obj);
    EntryList entries;
    while (!stack_.empty()) {
      const CosObj top = stack_.back();
      stack_.pop_back();
      // Done before the entries are read, so references turned to null here are not followed.
      DropLostPageRefs(top);
      Entries(top, &entries);
      const bool skipParent = !CosObjIsNull(skipParentOf_) && CosObjEqual(top, skipParentOf_);
      for (const Entry& e : entries) {
        if (skipParent && CosObjGetType(e.key) == CosName && CosNameValue(e.key) == Atom("Parent"))
          continue;
        PushChild(e.key, e.value);
      }
    }
  } catch (...) {
    visited_.Clear();
    stack_.clear();
    category_ = saved;
    throw;
  }
  visited_.Clear();
  category_ = saved;
}

// ---- Descent -------------------------------------------------------------------------------

// Post-order walk below an object: each entry's value is entered first, then handed to the
// procedure when indirect. An indirect object is entered once per path: its number stays
// marked while the walk is below it. The frames live on the heap, so depth costs no machine
// stack.
void PDLinStateRec::Descend(CosObj root, EntryProc proc, bool enterRoot) {
  // Visit and the other procedure keep separate records of finished subtrees: a subtree already
  // visited must still be entered when its objects are to be marked as shared.
  const int which = proc == &PDLinStateRec::Visit ? 0 : 1;
  struct Frame {
    CosObj obj;
    bool indirect;
    EntryList entries;
    size_t next;
    size_t alternatesEnd;  // entries before this index come from an image's Alternates
    ASUns8 savedAlternates;
    CosObj pending;  // the value whose subtree is being walked
  };
  AS_vector<Frame> frames;
  // A frame for obj, or false when obj is not entered.
  auto open = [&](CosObj obj, bool enter) -> bool {
    const bool indirect = CosObjIsIndirect(obj) != 0;
    if (enter && indirect) {
      const ASUns32 id = CosObjGetID(obj);
      // The first test stops loops on the current path, the second skips a subtree finished
      // earlier in the same context.
      if (visited_.Marked(id) || Descended(which).Test(id)) return false;
      visited_.Mark(id);
      visited_.Push();
    }
    frames.push_back(
        Frame{obj, enter && indirect, EntryList(), 0, 0, insideAlternates_, CosNewNull()});
    Frame& f = frames.back();
    const CosObj subtype = Get(obj, "Subtype");
    if (CosObjGetType(obj) == CosStream && CosObjGetType(subtype) == CosName &&
        CosNameValue(subtype) == Atom("Image")) {
      const CosObj alternates = Get(obj, "Alternates");
      if (!CosObjIsNull(alternates)) {
        VisitObj(alternates, category_);
        // The alternates count when at least one element has an image stream with a positive
        // Length. Otherwise they are walked as an ordinary entry of the image.
        bool usable = false;
        if (CosObjGetType(alternates) == CosArray) {
          const ASInt32 n = CosArrayLength(alternates);
          for (ASInt32 i = 0; i < n && !usable; ++i) {
            const CosObj element = ArrayGet(alternates, i);
            if (CosObjGetType(element) != CosDict) continue;
            const CosObj image = Get(element, "Image");
            if (CosObjGetType(image) != CosStream) continue;
            const CosObj subtype = Get(image, "Subtype");
            const CosObj length = Get(image, "Length");
            usable = CosObjGetType(subtype) == CosName && CosNameValue(subtype) == Atom("Image") &&
                     CosObjGetType(length) == CosInteger && CosIntegerValue(length) > 0;
          }
        }
        if (usable) {
          // Placed ahead of the image's own entries, so their objects are registered while the
          // flag is set and do not become the page's own. Without this, the ordinary Alternates
          // entry could register them first.
          Entries(alternates, &f.entries);
          f.alternatesEnd = f.entries.size();
          insideAlternates_ = 1;
        }
      }
    }
    // Entries empties its output, so the image's own entries need a second list before they are
    // appended.
    EntryList own;
    Entries(obj, &own);
    f.entries.insert(f.entries.end(), own.begin(), own.end());
    return true;
  };
  auto close = [&]() {
    Frame& f = frames.back();
    insideAlternates_ = f.savedAlternates;
    if (f.indirect) {
      visited_.Pop();
      Descended(which).Set(CosObjGetID(f.obj));
    }
    frames.pop_back();
  };
  try {
    if (!open(root, enterRoot)) return;
    while (!frames.empty()) {
      Frame& f = frames.back();
      // The subtree of the pending value is finished when control returns to this frame, so the
      // value itself is handed over now. The root is never pending, so callers must handle it
      // themselves.
      if (!CosObjIsNull(f.pending)) {
        const CosObj done = f.pending;
        f.pending = CosNewNull();
        if (CosObjIsIndirect(done)) (this->*proc)(done);
      }
      // Comes after the pending value is handled, so the last alternate still sees the flag. With
      // three alternate entries, the flag is restored when next is 3 and the third is done, before
      // the entry at index 3 is taken.
      if (f.next == f.alternatesEnd && f.alternatesEnd != 0) insideAlternates_ = f.savedAlternates;
      if (f.next >= f.entries.size()) {
        close();
        continue;
      }
      // Copied, and f is not used after open: adding a frame may move the one f refers to.
      const Entry e = f.entries[f.next++];
      // Page tree nodes are neither entered nor handed to the procedure.
      if (CosObjIsNull(e.value) || IsPageTreeDict(e.value) || IsPageTreeDict(e.key)) continue;
      f.pending = e.value;
      // The result can be ignored. If the value is not entered, it is still pending and goes to
      // the procedure on the next round, so a known object is visited again without repeating its
      // subtree.
      open(e.value, true);
    }
  } catch (...) {
    while (!frames.empty()) close();
    throw;
  }
}

huge_boolvector& PDLinStateRec::Descended(int which) {
  // A subtree finished for one page must be entered again for the next, or its use there would go
  // unnoticed. Both sets are therefore emptied when the category, the page or the page phase
  // changes.
  if (descendedCategory_ != category_ || descendedPage_ != page_ || descendedInPages_ != inPages_) {
    descended_[0].Clear();
    descended_[1].Clear();
    descendedCategory_ = category_;
    descendedPage_ = page_;
    descendedInPages_ = inPages_;
  }
  return descended_[which];
}

// The flag affects the category of obj alone; objects below it are visited with category_.
void PDLinStateRec::VisitAndDescend(CosObj obj, ASBool flag) {
  VisitObj(obj, flag ? kLinCatFirstContent : kLinCatPage);
  EnumWith(obj, &PDLinStateRec::Visit);
}

void PDLinStateRec::DescendKeyShared(CosObj dict, const char* key) {
  if (CosObjIsNull(dict)) return;
  const CosObj value = Get(dict, key);
  if (CosObjIsNull(value)) return;
  const bool indirect = CosObjIsIndirect(value) != 0;
  if (indirect) {
    // EnumWith leaves out its root, so the value is marked as shared here and its number is put on
    // the path by hand.
    MarkShared(value);
    visited_.Mark(CosObjGetID(value));
    visited_.Push();
  }
  try {
    EnumWith(value, &PDLinStateRec::MarkShared);
  } catch (...) {
    if (indirect) visited_.Pop();
    throw;
  }
  if (indirect) visited_.Pop();
}

// ---- File specifications -------------------------------------------------------------------

void PDLinStateRec::VisitFileSpec(CosObj dict) {
  if (CosObjGetType(dict) != CosDict) return;
  const ASAtom type = TypeOf(dict);
  if (type != Atom("Filespec") && type != Atom("FileSpec") && type != Atom("F")) return;
  // A specification without an EF dictionary embeds nothing and is left as an ordinary object.
  if (CosObjGetType(Get(dict, "EF")) != CosDict) return;
  // One at a time: specifications met while one is handled wait for it to finish.
  pendingFileSpecs_.push_back({dict, category_});
  if (inFileSpec_) return;
  inFileSpec_ = true;
  const ASInt32 saved = category_;
  try {
    while (!pendingFileSpecs_.empty()) {
      // Taken as a copy before the pop, since handling it may add to the same list. The category
      // stored with it is the one in force where it was met.
      const auto [spec, category] = pendingFileSpecs_.back();
      pendingFileSpecs_.pop_back();
      category_ = category;
      HandleFileSpec(spec);
    }
  } catch (...) {
    // Leftover entries must not be handled by a later, unrelated call.
    pendingFileSpecs_.clear();
    inFileSpec_ = false;
    category_ = saved;
    throw;
  }
  inFileSpec_ = false;
  category_ = saved;
}

void PDLinStateRec::HandleFileSpec(CosObj dict) {
  const CosObj ef = Get(dict, "EF");
  if (CosObjIsIndirect(ef)) {
    // Two specifications may share one EF object; its files are added for the first alone.
    if (objMap_.Get(CosObjGetID(ef))) return;
    VisitObj(ef, category_);
  }
  // The files are added before the general walk, which would otherwise register them under the
  // current category. A stream under a key not listed gets no collection of its own and is visited
  // by that walk.
  for (const char* key : {"F", "Mac", "DOS", "Unix"}) AddEmbeddedFile(Get(ef, key));
  EnumWith(ef, &PDLinStateRec::Visit);
}

void PDLinStateRec::AddEmbeddedFile(CosObj stream) {
  if (CosObjGetType(stream) != CosStream || !CosObjIsIndirect(stream)) return;
  const ASUns32 number = CosObjGetID(stream);
  // A stream named under two keys is added once, and one that already has a record keeps its
  // place.
  if (objMap_.Get(number)) return;
  // The collection has to exist before RegisterObj, which adds to the last one. Nested
  // specifications wait in the pending list, so no other file's collection is appended until this
  // one's walk is over.
  plan_->embeddedFiles.push_back(LinCollectionP(new EmbeddedFileCollection(plan_->doc, number)));
  const ASInt32 saved = category_;
  // Visit reads this, so new objects below the stream join the file's collection.
  category_ = kLinCatEmbeddedFile;
  try {
    RegisterObj(stream, kLinCatEmbeddedFile);
    EnumWith(stream, &PDLinStateRec::Visit);
  } catch (...) {
    category_ = saved;
    throw;
  }
  category_ = saved;
}

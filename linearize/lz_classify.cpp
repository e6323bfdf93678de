// The order of the classification: the first part, each page, the document-level sections, and
// the two parts of the file built from the collections.
#include "linearize/lz_classify.h"

#include <cstring>

#include "cos/cos_streams.h"
#include "document/pd_page.h"
#include "document/pd_services.h"
#include "document/pd_thread.h"
#include "linearize/lz_private.h"
#include "support/streams/as_stm_adaptor.h"

using lz::Atom;

namespace {

// Restores a value on every exit.
template <class T>
class Restore {
 public:
  // Keeps a reference to the slot, so the slot must outlive this object. The saved value is a
  // copy, and restoring in the destructor covers exceptions too.
  explicit Restore(T& slot) : slot_(slot), saved_(slot) {}
  ~Restore() { slot_ = saved_; }
  Restore(const Restore&) = delete;
  Restore& operator=(const Restore&) = delete;

 private:
  T& slot_;
  T saved_;
};

// Holds an acquired page and releases it on every exit.
class PageHold {
 public:
  PageHold(PDDoc doc, ASInt32 index) : page_(PDDocAcquirePage(doc, index)) {}
  ~PageHold() {
    // The catch keeps an error raised by the release from leaving the destructor, which would end
    // the program.
    if (page_) ASCatchToCode([&] { PDPageRelease(page_); });
  }
  PageHold(const PageHold&) = delete;
  PageHold& operator=(const PageHold&) = delete;
  PDPage get() const { return page_; }

 private:
  PDPage page_;
};

}  // namespace

// Run has set page_ to 0 and inPages_ to 1, so what is registered here counts as used by the first
// page. The repairs come first, so that the walks below see the repaired objects.
void PDLinStateRec::VisitFirstPart() {
  Restore<bool> firstPart(inFirstPart_);
  inFirstPart_ = true;
  NormalizePageTree();
  if (openActionIndirect_) PruneDestination(CosNewNull(), openAction_, true);

  CosObj linDict = CosNewDict(cosDoc_, 1);
  CosDictPut(linDict, Atom("L"), CosNewInteger(cosDoc_, 0, 0));
  plan_->linDict = linDict;
  VisitObj(linDict, kLinCatFirstPart);

  VisitObj(CosDocGetEncryptDict(cosDoc_), kLinCatFirstPart);
  VisitObj(catalog_, kLinCatFirstPart);
  if (openActionIndirect_) VisitObj(openAction_, kLinCatFirstPart);
  // TraverseFrom registers what lies below its root but not the root itself, hence the VisitObj
  // before it. VisitObj does nothing for a null or direct object, so the pair suits both kinds.
  TraverseFrom(openAction_, kLinCatFirstPart);

  ASStm empty = ASMemStmOpenRead(nullptr, 0);
  CosObj hints;
  try {
    hints = CosNewStream(cosDoc_, 1, empty, 0, 0, CosNewDict(cosDoc_, 0), CosNewNull(), 0);
  } catch (...) {
    ASStmClose(empty);
    throw;
  }
  ASStmClose(empty);
  plan_->hintStream = hints;
  VisitObj(hints, kLinCatFirstPart);

  PDDocSetBeadThreads(doc_);
  // This has to come before the pages are visited, since VisitPage walks each page's B array.
  if (PDDocBeadsNeedPageArrays(doc_)) PDDocAddBeadsToPages(doc_);
  VisitThreads();

  // Just the form dictionary itself is registered here; VisitDocumentSections walks its contents
  // later under the form category.
  VisitObj(Get(catalog_, "AcroForm"), kLinCatPage);
  const CosObj structRoot = Get(catalog_, "StructTreeRoot");
  if (CosObjIsIndirect(structRoot)) {
    VisitObj(structRoot, kLinCatStructure);
    // With the number known, ShouldFollow stops at a reference back to the registered root instead
    // of visiting it again.
    structRoot_ = CosObjGetID(structRoot);
  }
  const CosObj markInfo = Get(catalog_, "MarkInfo");
  VisitObj(markInfo, kLinCatPage);
  TraverseFrom(markInfo, kLinCatPage);
  const CosObj names = Get(catalog_, "Names");
  if (CosObjIsIndirect(names)) VisitObj(names, kLinCatPage);
  const CosObj javaScript = Get(names, "JavaScript");
  VisitObj(javaScript, kLinCatPage);
  TraverseFrom(javaScript, kLinCatPage);
  for (const char* key : {"ViewerPreferences", "OCProperties"}) {
    const CosObj value = Get(catalog_, key);
    VisitObj(value, kLinCatPage);
    TraverseFrom(value, kLinCatPage);
  }
  // The category picks the collection, so the dictionary goes to the info collection although the
  // first part is being walked.
  VisitObj(CosDocGetInfoDict(cosDoc_), kLinCatInfo);
}

void PDLinStateRec::VisitThreads() {
  const CosObj threads = Get(catalog_, "Threads");
  if (CosObjIsNull(threads)) return;
  VisitObj(threads, kLinCatThread);
  if (CosObjGetType(threads) != CosArray) return;
  const ASInt32 n = CosArrayLength(threads);
  for (ASInt32 i = 0; i < n; ++i) {
    const CosObj thread = ArrayGet(threads, i);
    VisitObj(thread, kLinCatThread);
    if (CosObjGetType(thread) != CosDict) continue;
    const CosObj info = Get(thread, "I");
    VisitObj(info, kLinCatThreadInfo);
    TraverseFrom(info, kLinCatThreadInfo);
  }
}

// The first visit to an object fixes its category, so the order matters: thumbnail and annotation
// appearances are taken before the general walks, and the last TraverseFrom picks up what is left
// as plain page objects.
void PDLinStateRec::VisitPage(ASInt32 index) {
  Restore<ASInt32> page(page_);
  page_ = index;
  PageHold hold(doc_, index);
  const CosObj dict = hold.get() ? PDPageGetCosObj(hold.get()) : CosNewNull();
  if (CosObjIsNull(dict)) return;
  PageCollection* collection = plan_->Page(index);

  VisitObj(dict, kLinCatPage);
  if (CosObjIsIndirect(dict)) collection->pageObjNum = CosObjGetID(dict);
  if (index == 0) firstPageDict_ = dict;

  const CosObj thumb = Get(dict, "Thumb");
  if (!CosObjIsNull(thumb)) {
    ++collection->thumbCount;
    VisitObj(thumb, kLinCatThumb);
    {
      // Visit, called for each object below the thumbnail, takes its category from category_
      // rather than from an argument, so the member is switched for this walk.
      Restore<ASInt32> category(category_);
      category_ = kLinCatThumb;
      EnumWith(thumb, &PDLinStateRec::Visit);
    }
    DescendKeyShared(thumb, "ColorSpace");
  }

  // The first pass over Annots registers annotations and appearances and prunes links. The full
  // walk waits until the end of the method; done here, it could reach the page's resources and
  // contents before their own steps.
  VisitAnnotArray(dict, "Annots", false);
  VisitAnnotArray(dict, "B", true);

  const CosObj resources = Get(dict, "Resources");
  if (CosObjIsIndirect(resources)) VisitObj(resources, kLinCatPage);
  if (CosObjGetType(resources) == CosDict) {
    EntryList entries;
    Entries(resources, &entries);
    for (const Entry& e : entries)
      if (CosObjIsIndirect(e.value) && CosObjGetType(e.value) == CosDict) {
        // An entry that leads to a page tree node is not registered as a resource of this page.
        const CosObj type = CosDictGet(e.value, Atom("Type"));
        const bool tree = CosObjGetType(type) == CosName && (CosNameValue(type) == Atom("Page") ||
                                                             CosNameValue(type) == Atom("Pages"));
        if (!tree) VisitObj(e.value, kLinCatPage);
      }
  }

  const CosObj contents = Get(dict, "Contents");
  if (!CosObjIsNull(contents)) {
    if (index == 0 && !LastAnnotIsTrapNet(dict) && PDDocGetClientFlags(doc_) == 0)
      SplitFirstPageContents(contents, resources);
    else
      VisitAndDescend(contents, 0);
  }

  if (!CosObjIsNull(resources)) {
    const bool indirect = CosObjIsIndirect(resources) != 0;
    if (indirect) {
      // EnumWith does not mark its root, so the number is marked here; otherwise a path leading
      // back to the resources would enter them again.
      visited_.Mark(CosObjGetID(resources));
      visited_.Push();
    }
    try {
      // This must precede the two shared descents: MarkShared ignores objects that have no record
      // yet.
      EnumWith(resources, &PDLinStateRec::Visit);
      DescendKeyShared(resources, "Font");
      DescendKeyShared(resources, "ColorSpace");
    } catch (...) {
      if (indirect) visited_.Pop();
      throw;
    }
    if (indirect) visited_.Pop();
  }

  VisitAnnotArray(dict, "Annots", true);
  TraverseFrom(dict, kLinCatPage);
}

// Tests the last annotation alone; an empty or absent array gives false.
bool PDLinStateRec::LastAnnotIsTrapNet(CosObj page) const {
  const CosObj annots = Get(page, "Annots");
  if (CosObjGetType(annots) != CosArray || CosArrayLength(annots) == 0) return false;
  const CosObj last = ArrayGet(annots, CosArrayLength(annots) - 1);
  const CosObj subtype = Get(last, "Subtype");
  return CosObjGetType(subtype) == CosName && CosNameValue(subtype) == Atom("TrapNet");
}

// With walk set, each element is traversed as page content. Without it, elements of Annots get
// their appearance registered under its own category and their link pruned, while other arrays
// just have their elements registered.
void PDLinStateRec::VisitAnnotArray(CosObj page, const char* key, bool walk) {
  const CosObj array = Get(page, key);
  if (CosObjGetType(array) != CosArray) return;
  if (CosObjIsIndirect(array)) VisitObj(array, kLinCatPage);
  const bool annots = std::strcmp(key, "Annots") == 0;
  const ASInt32 n = CosArrayLength(array);
  for (ASInt32 i = 0; i < n; ++i) {
    const CosObj element = ArrayGet(array, i);
    if (CosObjIsNull(element)) continue;
    if (CosObjIsIndirect(element)) VisitObj(element, kLinCatPage);
    if (walk) {
      // An annotation's Parent (its field) is not followed from the page. It is passed over
      // rather than taken out of the dictionary, so nothing is left to put back.
      Restore<CosObj> skip(skipParentOf_);
      if (annots) skipParentOf_ = element;
      TraverseFrom(element, kLinCatPage);
    } else if (annots) {
      const CosObj appearance = Get(element, "AP");
      if (!CosObjIsNull(appearance)) {
        if (CosObjIsIndirect(appearance)) VisitObj(appearance, kLinCatAppearance);
        TraverseFrom(appearance, kLinCatAppearance);
        DescendKeyShared(element, "AP");
      }
      PruneLink(element);
    }
  }
}

// Runs with inPages_ at 0, so new objects go to the section's collection, and plain ones to the
// collection for other objects. A page object met again by the form, structure, rendition or media
// clip walk becomes shared.
void PDLinStateRec::VisitDocumentSections() {
  const auto visitAndTraverse = [this](CosObj obj, ASInt32 category) {
    if (CosObjIsNull(obj)) return;
    VisitObj(obj, category);
    TraverseFrom(obj, category);
  };
  visitAndTraverse(Get(catalog_, "Outlines"), kLinCatOutline);
  TraverseFrom(Get(catalog_, "AcroForm"), kLinCatForm);
  TraverseFrom(Get(catalog_, "StructTreeRoot"), kLinCatStructure);
  const CosObj names = Get(catalog_, "Names");
  visitAndTraverse(Get(names, "Renditions"), kLinCatRenditions);
  visitAndTraverse(Get(names, "MediaClips"), kLinCatMediaClips);
  // The catalog's own Dests is taken here just when there is no Names dictionary; otherwise the
  // catalog walk below reaches it as ordinary objects.
  const CosObj dests = CosObjIsNull(names) ? Get(catalog_, "Dests") : Get(names, "Dests");
  visitAndTraverse(dests, kLinCatDests);
  // Comes after the three name trees above, so their objects already have their own categories and
  // this walk stops at them.
  TraverseFrom(names, kLinCatPage);
  visitAndTraverse(Get(catalog_, "PageLabels"), kLinCatPageLabels);
  TraverseFrom(catalog_, kLinCatPage);
  visitAndTraverse(CosDocGetInfoDict(cosDoc_), kLinCatPage);
}

// Needs the final contents of the collections, since empty ones are left out. The outlines go to
// one part or the other, never to both.
void PDLinStateRec::BuildParts() {
  LinC& p = *plan_;
  p.outlinesFirst = pageMode_ == kLinPageModeUseOutlines ? 1 : 0;
  LinPart& first = p.firstPartOrder;
  first.collections.reserve(5);
  first.AddIfNotEmpty(p.firstPart);
  first.AddIfNotEmpty(p.firstPage);
  if (p.outlinesFirst) {
    // Later pages may refer to outline objects as they do to the first page's: their object
    // streams are looked up the same way.
    p.outlines->recordObjStms = 1;
    first.AddIfNotEmpty(p.outlines);
  }

  LinPart& main = p.mainPart;
  main.collections.reserve(p.embeddedFiles.size() + p.pages.size() + 15);
  // Starts at 1, since the first page goes with the first part.
  for (size_t i = 1; i < p.pages.size(); ++i) main.AddIfNotEmpty(p.pages[i]);
  main.AddIfNotEmpty(p.shared);
  // Numerators run from 0 to 8, and 8 is 1000 in binary, so three bits would not hold them.
  p.numeratorBits = 4;
  if (!p.outlinesFirst) main.AddIfNotEmpty(p.outlines);
  for (const LinCollectionP* c : {&p.threads, &p.interactiveForm, &p.structure, &p.renditions,
                                  &p.mediaClips, &p.thumbs, &p.sharedThumbs})
    main.AddIfNotEmpty(*c);
  for (const LinCollectionP& c : p.embeddedFiles) main.AddIfNotEmpty(c);
  for (const LinCollectionP* c : {&p.namedDests, &p.pageLabels, &p.other, &p.info})
    main.AddIfNotEmpty(*c);
}

void PDLinStateRec::Run() {
  // Must be set before the walks, because Get, ArrayGet and Entries look at key and index marks
  // just when this is true.
  hasMarks_ = CosDocHasMarks(cosDoc_) != 0;
  if (hasMarks_) FindUnreachableMarked();
  if (monitor_) monitor_->NextPhase();
  page_ = 0;
  inPages_ = 1;
  VisitFirstPart();
  const ASInt32 pages = PDDocGetNumPages(doc_);
  for (ASInt32 i = 0; i < pages && i < plan_->pageCount; ++i) VisitPage(i);
  inPages_ = 0;
  VisitDocumentSections();
  // Placement by users needs every object registered, the parts need the final placement, and the
  // numerator pass works on the references that result.
  FitToUsers();
  BuildParts();
  if (monitor_) monitor_->NextPhase();
  DivisorCalc(*this, doc_).Run();
}

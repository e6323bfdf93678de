// Optional content in editable content: element OC entries, the walk with a working context, the
// visibility queries, and flattening of contents, pages and documents.
#include "editing/pde_oc_content.h"

#include <algorithm>
#include <vector>

#include "annotations/pd_page_annots.h"
#include "document/pd_doc.h"
#include "document/pd_page.h"
#include "document/pd_perm.h"
#include "imaging/page_content_cache.h"
#include "optional-content/pd_oc_groups.h"
#include "support/core/as_errors.h"
#include "support/core/as_functable.h"

namespace pde_oc {

// Reads and changes the optional-content marks of image, form and container elements, and works
// out which elements are drawn under a given context. The queries share one walk, which keeps its
// own stack of open contents and a private context copy, and hands each element with its drawn
// state to a handler. Flattening does not use the walk: it removes hidden elements and strips the
// marks of the rest, content by content, and is applied to pages and then to a whole document.
// Form contents are reached through gFormProcs, which must be set first; until then forms count as
// having no inner content.
ASAtom OCKey(const char* name) { return ASAtomFromString(name); }

// Shared by all threads and not owned. While it is null, InnerContent answers null for forms.
const PDEOCFormProcs* gFormProcs = nullptr;

// The XObject dictionary of an image or form element; null for an inline image, or while the
// element type has no Cos object.
CosObj XObjectDictOf(PDEElement element) {
  CosObj dict = CosNewNull();
  if (ASCatchToCode([&] { dict = PDEObjectGetCosObj(element); }) != 0) return CosNewNull();
  // Only a stream counts as an XObject here; an error above or another kind of Cos object gives
  // the null object, which callers read as unmarked.
  return CosObjGetType(dict) == CosStream ? dict : CosNewNull();
}

// The contents an element holds: a container's or group's, a form's when forms hand it out.
PDEContent InnerContent(PDEElement element) {
  switch (PDEObjectGetType(element)) {
    case kPDEContainer:
      return PDEContainerGetContent(reinterpret_cast<PDEContainer>(element));
    case kPDEGroup:
      return PDEGroupGetContent(element);
    case kPDEForm:
      return gFormProcs && gFormProcs->getContent ? gFormProcs->getContent(element) : nullptr;
    default:
      return nullptr;
  }
}

// The property dictionary of an OC container (not inline, Type OCG or OCMD), else null.
CosObj OCContainerDict(PDEElement element) {
  // The cast is unchecked, so callers must have seen the type kPDEContainer first.
  auto* container = reinterpret_cast<PDEContainer>(element);
  if (PDEContainerGetTag(container) != OCKey("OC")) return CosNewNull();
  CosObj dict = CosNewNull();
  ASBool isInline = 0;
  PDEContainerGetDict(container, &dict, &isInline);
  // An inline dictionary is refused even when its Type would fit.
  if (isInline || !CosObjIsDictOrStream(dict)) return CosNewNull();
  const CosObj type = CosDictGet(dict, OCKey("Type"));
  if (CosObjGetType(type) != CosName) return CosNewNull();
  const ASAtom name = CosNameValue(type);
  return name == OCKey("OCG") || name == OCKey("OCMD") ? dict : CosNewNull();
}

// Unlike XObjectDictOf, which answers null, a change without a dictionary to write to raises, with
// a separate error for images.
CosObj XObjectDictForChange(PDEElement element) {
  const CosObj dict = XObjectDictOf(element);
  if (CosObjIsNull(dict)) {
    if (PDEObjectGetType(element) == kPDEImage) ASRaise(kPDEOCErrNotXObjectImage);
    ASRaise(kASErrBadParm);
  }
  return dict;
}

// The mark is stored as a Cos object inside dict, so both must belong to the same document.
void CheckSameDocument(PDOCMD ocmd, CosObj dict) {
  if (PDOCGetDoc(ocmd) != OCCosObjGetPDDoc(dict)) ASRaise(kPDOCErrOtherDoc);
}

// ---- Walk handlers ----

class FindFirstElemData : public PDEElemHandler {
 public:
  explicit FindFirstElemData(PDEElement wanted) : wanted_(wanted) {}
  ASBool Visit(PDEElement element, ASBool drawn, PDOCContext) override {
    if (element != wanted_) return 1;
    found = 1;
    // The parameter hides the field of the same name, hence the explicit this. Returning 0 below
    // ends the walk at the first match.
    this->drawn = drawn;
    return 0;
  }
  ASUns16 found = 0;
  ASUns16 drawn = 0;

 private:
  PDEElement wanted_;
};

// Collects the drawn state of each occurrence, since one element can be met more than once.
// Counting goes on past the array: with 3 occurrences and a length of 2, two states are written
// and count ends at 3, which tells the caller the size needed.
class FindAllElemInstancesData : public PDEElemHandler {
 public:
  FindAllElemInstancesData(PDEElement wanted, ASBool* states, ASInt32 length)
      : wanted_(wanted), states_(states), length_(length) {}
  ASBool Visit(PDEElement element, ASBool drawn, PDOCContext) override {
    if (element != wanted_) return 1;
    if (states_ && count < length_) states_[count] = drawn;
    ++count;
    return 1;
  }
  ASInt32 count = 0;

 private:
  PDEElement wanted_;
  ASBool* states_;
  ASInt32 length_;
};

// Stops at the first occurrence and, when it is hidden, takes the list of marks in force at that
// moment. The list must be fetched inside Visit, because the working context is released when the
// walk ends.
class MakePDEElemVisibleData : public PDEElemHandler {
 public:
  explicit MakePDEElemVisibleData(PDEElement wanted) : wanted_(wanted) {}
  ~MakePDEElemVisibleData() override { ASFree(list); }
  ASBool Visit(PDEElement element, ASBool drawn, PDOCContext working) override {
    if (element != wanted_) return 1;
    found = 1;
    alreadyVisible = drawn ? 1 : 0;
    if (!drawn) list = working->GetOCMDStack();
    return 0;
  }
  ASUns16 found = 0;
  ASUns16 alreadyVisible = 0;
  PDOCMD* list = nullptr;  // owned

 private:
  PDEElement wanted_;
};

// ---- Flattening ----

// One pass over a content's own elements; contents to look into next are queued.
// A content waiting to be flattened, with the form it is written back to (null: none).
struct FlattenItem {
  PDEContent content;
  PDEElement form;
};

// Only a form travels with its content, so that setContent can be called for it later; the
// contents of containers and groups are queued with a null form.
void Enqueue(std::vector<FlattenItem>* queue, PDEElement element) {
  if (PDEContent inner = InnerContent(element))
    queue->push_back({inner, PDEObjectGetType(element) == kPDEForm ? element : nullptr});
}

// Handles one level and leaves inner contents to the queue. Mode 2 removes every marked element,
// mode 0 removes those that are hidden in the context, and other modes keep the elements and strip
// their marks.
void FlattenPass(PDEContent content, PDOCContext context, ASUns8 mode,
                 std::vector<FlattenItem>* queue) {
  const ASInt32 count = PDEContentGetNumElems(content);
  // Removal waits until the loop is done, so the count and the indexes stay right while elements
  // are being examined.
  std::vector<ASInt32> doomed;
  for (ASInt32 i = 0; i < count; ++i) {
    PDEElement element = PDEContentGetElem(content, i);
    if (!element) continue;
    PDOCMD ocmd = PDEElementGetOCMD(element);
    // Unmarked forms and containers can still hold marked content, which must not outlive the
    // groups that hide it.
    if (!ocmd) {
      Enqueue(queue, element);
      continue;
    }
    if (mode == 2 || (mode == 0 && !PDOCMDIsCurrentlyVisible(ocmd, context))) {
      doomed.push_back(i);
      continue;
    }
    // Marks nested in a drawn element would outlive the groups too, also when every section is
    // drawn.
    Enqueue(queue, element);
    PDEElementRemoveOCMD(element);
  }
  // Goes from the highest index down. With 1 and 3 doomed, removing 1 first would shift element 3
  // to index 2 and the wrong one would go next.
  for (auto it = doomed.rbegin(); it != doomed.rend(); ++it) PDEContentRemoveElem(content, *it);
}

}  // namespace pde_oc

// ---- Element OC entries ----

PDOCMD PDEElementGetOCMD(PDEElement element) {
  using namespace pde_oc;
  if (!element) return nullptr;
  switch (PDEObjectGetType(element)) {
    case kPDEImage:
    case kPDEForm: {
      const CosObj dict = XObjectDictOf(element);
      return CosObjIsNull(dict) ? nullptr : PDOCDictGetOCMD(dict);
    }
    case kPDEContainer: {
      const CosObj dict = OCContainerDict(element);
      return CosObjIsNull(dict) ? nullptr : PDOCMDFromCosObj(dict);
    }
    default:
      // Groups and plain elements carry no mark of their own; what hides them comes from the
      // elements around them.
      return nullptr;
  }
}

// For an image or form the mark goes into the XObject's own dictionary, so it applies wherever
// that XObject is used. The document and permission checks come before the write, so a refusal
// changes nothing.
void PDEElementSetOCMD(PDEElement element, PDOCMD ocmd) {
  using namespace pde_oc;
  if (!element || !ocmd) ASRaise(kASErrBadParm);
  switch (PDEObjectGetType(element)) {
    case kPDEImage:
    case kPDEForm: {
      const CosObj dict = XObjectDictForChange(element);
      CheckSameDocument(ocmd, dict);
      PDOCCheckModifyPerm(OCCosObjGetPDDoc(dict), 0);
      CosDictPut(dict, OCKey("OC"), PDOCGetCosObj(ocmd));
      return;
    }
    case kPDEContainer: {
      auto* container = reinterpret_cast<PDEContainer>(element);
      // A container that is already an OC container gets the new dictionary in place of the old
      // one. One with another purpose keeps its own tag and dictionary, and its content is wrapped
      // in a new OC container inside it.
      if (!CosObjIsNull(OCContainerDict(element))) {
        const CosObj dict = PDOCGetCosObj(ocmd);
        if (CosObjIsDictOrStream(dict)) PDEContainerSetDict(container, CosObjGetDoc(dict), dict, 0);
        return;
      }
      PDEContent content = PDEContainerGetContent(container);
      if (!content) {
        content = PDEContentCreate();
        PDEContainerSetContent(container, content);
        // Drops the reference from creation; the container holds the content from here on.
        PDERelease(content);
      }
      // For an empty content the last index is -1, so nothing is moved and an empty OC container
      // is added.
      PDEContentWrapInOCContainer(ocmd, PDEContentGetNumElems(content) - 1, content, 0);
      return;
    }
    default:
      return;
  }
}

void PDEElementRemoveOCMD(PDEElement element) {
  using namespace pde_oc;
  if (!element) ASRaise(kASErrBadParm);
  switch (PDEObjectGetType(element)) {
    case kPDEImage:
    case kPDEForm: {
      const CosObj dict = XObjectDictForChange(element);
      PDOCCheckModifyPerm(OCCosObjGetPDDoc(dict), 0);
      CosDictRemove(dict, OCKey("OC"));
      return;
    }
    case kPDEContainer:
      // The container and its elements stay; without a dictionary, OCContainerDict no longer
      // recognises it as marked.
      if (!CosObjIsNull(OCContainerDict(element)))
        PDEContainerSetDict(reinterpret_cast<PDEContainer>(element), nullptr, CosNewNull(), 0);
      return;
    default:
      return;
  }
}

// Moves the elements first to last into a new OC container put in their place. For A B C D with
// first 1 and last 2, B and C are added to the inner content, the container K goes in after index
// 0 to give A K B C D, and then indexes 3 and 2 are removed, leaving A K D.
void PDEContentWrapInOCContainer(PDOCMD ocmd, ASInt32 last, PDEContent content, ASInt32 first) {
  using namespace pde_oc;
  if (!ocmd || !content) ASRaise(kASErrBadParm);
  const CosObj dict = PDOCGetCosObj(ocmd);
  if (!CosObjIsDictOrStream(dict)) ASRaise(kPDOCErrNotAllowed);
  const ASInt32 count = PDEContentGetNumElems(content);
  // Out-of-range ends are clamped, so a large last simply means up to the final element.
  if (first < 0) first = 0;
  if (last >= count) last = count - 1;
  PDEContainer container = PDEContainerCreate(OCKey("OC"), &dict, 0);
  const ASErrorCode code = ASCatchToCode([&] {
    PDEContent inner = PDEContentCreate();
    // The error is held back until the inner content is released, then raised again so that the
    // outer catch can release the container as well.
    const ASErrorCode filled = ASCatchToCode([&] {
      for (ASInt32 i = first; i <= last; ++i)
        PDEContentAddElem(inner, 0x7fffffff, PDEContentGetElem(content, i));
      PDEContainerSetContent(container, inner);
    });
    PDERelease(inner);
    if (filled) ASRaise(filled);
    PDEContentAddElem(content, first - 1, reinterpret_cast<PDEElement>(container));
    // The moved elements now sit after the container.
    for (ASInt32 i = last; i >= first; --i) PDEContentRemoveElem(content, i + 1);
  });
  PDERelease(container);
  if (code) ASRaise(code);
}

// ---- Walk ----

namespace {
// One open level of the walk. The count is taken when the level opens, so a handler must not add
// or remove elements during the walk.
struct PDEContentStackElem {
  PDEContent content;  // one reference
  ASInt32 count;
  ASInt32 next;
};
}  // namespace

void PDEContentWalkWithOC(PDEContent content, PDOCContext context, PDEElemHandler* handler) {
  using namespace pde_oc;
  if (!content || !context || !handler) ASRaise(kASErrBadParm);
  // The walk pushes and pops marks on this copy, so the caller's context keeps its own stack.
  PDOCContext working = PDOCContextNewCopy(context);
  std::vector<PDEContentStackElem> stack;
  // Refuses a content that is already open further up, which stops a form that draws itself from
  // looping forever. The same content may still be opened again after it has closed, so repeated
  // uses are all visited. The reference keeps the content alive while its level is open.
  auto open = [&](PDEContent inner) {
    for (const PDEContentStackElem& level : stack)
      if (level.content == inner) return false;
    PDEAddRef(inner);
    stack.push_back({inner, PDEContentGetNumElems(inner), 0});
    return true;
  };
  const ASErrorCode code = ASCatchToCode([&] {
    // Clears marks inherited from the caller, so only the nesting inside this content decides what
    // is drawn.
    PDOCContextResetOCStack(working);
    open(content);
    while (!stack.empty()) {
      // This reference must not be used after open has run or the level is popped, since both can
      // invalidate it.
      PDEContentStackElem& top = stack.back();
      PDEElement element = top.next < top.count ? PDEContentGetElem(top.content, top.next++) : nullptr;
      if (!element) {
        PDEContent done = top.content;
        stack.pop_back();
        PDERelease(done);
        // For a nested level, this undoes the push made when its owning element was met, so the
        // mark covers the whole inner content and ends with it.
        PDOCContextPopOCMD(working);
        continue;
      }
      ASBool drawn = 0;
      bool closeAfterVisit = false;
      switch (PDEObjectGetType(element)) {
        case kPDEImage: {
          const CosObj dict = XObjectDictOf(element);
          // An image without an XObject dictionary has no mark of its own and follows the sections
          // open around it.
          drawn = CosObjIsNull(dict) ? PDOCContextIsDrawing(working)
                                     : PDOCContextXObjectIsVisible(working, dict);
          break;
        }
        case kPDEForm:
        case kPDEContainer:
        case kPDEGroup: {
          // Pushed even when the element has no mark and the value is null, so that each opened
          // element has exactly one pop to match.
          PDOCContextPushOCMD(working, PDEElementGetOCMD(element));
          PDEContent inner = InnerContent(element);
          // A section without a level is closed once the element has been visited.
          closeAfterVisit = !inner || !open(inner);
          // Asked after the push, so the element's own mark counts towards its drawn state.
          drawn = PDOCContextIsDrawing(working);
          break;
        }
        default:
          drawn = PDOCContextIsDrawing(working);
          break;
      }
      // Leaves the loop with levels still open; their references are released after the catch, as
      // they are when an error ends the walk.
      if (!handler->Visit(element, drawn, working)) break;
      // Comes after the visit, so that the handler still finds this element's mark on the working
      // stack.
      if (closeAfterVisit) PDOCContextPopOCMD(working);
    }
  });
  for (const PDEContentStackElem& level : stack) PDERelease(level.content);
  PDOCContextRelease(working);
  if (code) ASRaise(code);
}

// ---- Queries ----

ASBool PDEElementIsCurrentlyVisible(PDEElement element, PDEContent content, PDOCContext context) {
  using namespace pde_oc;
  if (!element) ASRaise(kASErrBadParm);
  // Without a content, only the element's own mark can be judged; sections around it are not
  // known.
  if (!content) return PDOCMDIsCurrentlyVisible(PDEElementGetOCMD(element), context);
  FindFirstElemData find(element);
  PDEContentWalkWithOC(content, context, &find);
  // The first occurrence decides, and an element that is not found in the content counts as not
  // visible.
  return find.found && find.drawn;
}

ASInt32 PDEElementGetAllVisibilities(PDEElement element, PDEContent content, PDOCContext context,
                                     ASBool* states, ASInt32 length) {
  using namespace pde_oc;
  if (!element || !content) return 0;
  FindAllElemInstancesData find(element, states, length);
  PDEContentWalkWithOC(content, context, &find);
  return find.count;
}

ASBool PDEElementMakeVisible(PDEElement element, PDEContent content, PDOCContext context) {
  using namespace pde_oc;
  if (!element || !content) return 0;
  MakePDEElemVisibleData find(element);
  PDEContentWalkWithOC(content, context, &find);
  if (!find.found) return 0;
  if (find.alreadyVisible) return 1;
  // The list still belongs to find, which frees it on return, after this call has used it.
  return PDOCMDsMakeContentVisible(find.list, context);
}

// ---- Flattening ----

ASBool PDEContentFlattenOC(PDEContent content, PDOCContext context) {
  using namespace pde_oc;
  if (!content || !context) ASRaise(kASErrBadParm);
  // Tells whether the content had elements on entry, not whether a mark was found, so
  // PDPageFlattenOC stores a page even if nothing in it was marked.
  const ASBool any = PDEContentGetNumElems(content) > 0;
  const ASUns8 mode = PDOCContextGetDrawMode(context);
  // Contents are taken one at a time from a queue, so deep nesting costs no stack; each is
  // flattened once, also when a form draws itself.
  std::vector<FlattenItem> queue{{content, nullptr}};
  std::vector<PDEContent> seen;
  while (!queue.empty()) {
    const FlattenItem next = queue.back();
    queue.pop_back();
    // Tested when an item is taken out, because the same content can be queued several times
    // before its first turn.
    if (std::find(seen.begin(), seen.end(), next.content) != seen.end()) continue;
    seen.push_back(next.content);
    FlattenPass(next.content, context, mode, &queue);
    if (next.form && gFormProcs && gFormProcs->setContent &&
        PDEContentGetNumElems(next.content) > 0)
      gFormProcs->setContent(next.form, next.content);
  }
  return any;
}

ASBool PDPageFlattenOC(PDPage page, PDOCContext context) {
  using namespace pde_oc;
  if (!page || !context) ASRaise(kASErrBadParm);
  void* client = ASGetHostExtension();
  ASBool changed = 0;
  if (PDEContent content = PageContentAcquire(page, client)) {
    const ASErrorCode code = ASCatchToCode([&] {
      // A content that could not be stored must stop the document's flattening before its
      // groups go, or what they hide would show.
      if (PDEContentFlattenOC(content, context)) {
        PageContentStoreNow(page, client);
        changed = 1;
      }
    });
    // Releases the page's content before an error goes on, so a failed flattening does not leave
    // it acquired.
    PageContentRelease(page, client);
    if (code) ASRaise(code);
  }
  // Annotations are looked at even without content: a hidden one must not show once the
  // document's optional content is gone.
  const CosObj pageDict = PDPageGetCosObj(page);
  CosObj annots = CosDictGet(pageDict, OCKey("Annots"));
  // Runs from the end because a removal shifts later entries down: removing index 1 of 3 moves the
  // old index 2 into its place, and that one has already been handled. If Annots is not an array,
  // the start is -1 and the loop is skipped.
  for (ASInt32 i = CosObjGetType(annots) == CosArray ? CosArrayLength(annots) - 1 : -1; i >= 0;
       --i) {
    // Read again on each turn, since removing an annotation may have changed the page's entry; the
    // type and length are then tested afresh.
    annots = CosDictGet(pageDict, OCKey("Annots"));
    if (CosObjGetType(annots) != CosArray || i >= CosArrayLength(annots)) continue;
    const CosObj annot = CosArrayGet(annots, i);
    if (!CosObjIsDictOrStream(annot) || CosObjIsNull(CosDictGet(annot, OCKey("OC")))) continue;
    // A visible annotation stays but loses its mark, while a hidden one leaves the page.
    if (PDAnnotIsOCVisible(annot, context))
      PDAnnotRemoveOC(annot);
    else
      PDPageRemoveAnnot(page, i);
    changed = 1;
  }
  return changed;
}

ASBool PDDocFlattenOC(_t_PDDoc* doc, PDOCContext context) {
  if (!doc) return 0;
  // A refused permission answers 0, the same as a document in which no page changed.
  if (PDDocPermRequest(doc, 1, 4, nullptr) != kPermGranted) return 0;
  ASBool changed = 0;
  OCDocChange(doc, 9, nullptr, [&]() -> void* {
    OCProperties* properties = PDDocGetOCProperties(doc);
    if (properties && properties->GetOCGCount() > 0) {
      // A null context means the document's own one.
      PDOCContext used = context ? context : PDDocGetOCContext(doc);
      const ASInt32 pages = PDDocGetNumPages(doc);
      for (ASInt32 i = 0; i < pages; ++i) {
        PDPageRef page(doc, i);
        if (PDPageFlattenOC(page.Get(), used)) changed = 1;
      }
    }
    // Must stay after the page loop, because visibility is judged from the groups while the pages
    // are flattened. An error in a page skips this step. The removal alone does not set changed.
    if (properties) properties->RemoveFromDocument();
    return nullptr;
  });
  return changed;
}

// Stores the pointer and not a copy, so the table must outlive its use. There is no lock here;
// PDEInit and PDETerm make the call while holding theirs.
void PDEOCSetFormProcs(const PDEOCFormProcs* procs) { pde_oc::gFormProcs = procs; }

// Page bounding boxes: the drawn content's box, with the page's annotations, and under an
// optional-content context; the content-change notice and the purge of what depends on content.
#include "document/pd_page_private.h"
#include "document/pd_page_utils.h"

namespace {

// Finds how much of a page its content covers by letting the installed drawing procedures run the
// page and leave the result in the record's contentBBox and contentBBoxValid. The annotation
// variant starts from that box, unites annotation rectangles into it and cuts the sum to the
// CropBox. The optional-content variant borrows the same two fields for its own run, restores them
// afterwards and keeps its answer in the separate oc fields. A content change is announced first
// and then followed by a purge of flags, drawing state and document resources.
PDPageContentProcs gProcs{};

// Turned inside out: left and bottom lie near the upper end of the range, right and top near the
// lower end, so it encloses nothing.
constexpr ASFixedRect kInvalidBox{0x7FFFFFFE, static_cast<ASFixed>(0x80000001),
                                  static_cast<ASFixed>(0x80000001), 0x7FFFFFFE};
constexpr ASInt32 kAnnotHidden = 0x2;

// Runs body; a raise passes only when the thread asks for caught errors. False when it raised.
template <class Body>
bool CaughtUnlessAsked(Body&& body) {
  try {
    ASExceptionScope scope;
    body();
    return true;
  } catch (...) {
    if (CoreGetRaiseCaughtErrors()) throw;
    return false;
  }
}

void UniteAnnotRect(PDAnnot annot, ASFixedRect* box) {
  ASFixedRect rect;
  if (PDAnnotReadRect(annot, &rect)) ASFixedRectUnion(box, box, &rect);
}

void CropTo(PDPage page, ASFixedRect* box) {
  ASFixedRect crop;
  PDPageGetCropBox(page, &crop);
  ASFixedRectIntersect(box, box, &crop);
}

}  // namespace

// The table is copied, so the caller's own need not outlive the call.
void PDPageSetContentProcs(const PDPageContentProcs* procs) {
  gProcs = procs ? *procs : PDPageContentProcs{};
}
const PDPageContentProcs& PDPageGetContentProcs() { return gProcs; }

void PDPageGetBBox(PDPage page, ASFixedRect* box) {
  PDPageValidate(page);
  // Drawing happens only while no valid box is stored. If the drawing leaves none, the CropBox
  // stands in and the next call draws again.
  if (!page->contentBBoxValid) {
    if (!gProcs.drawToDisplayListPort) ASRaise(kASErrGeneral);
    gProcs.drawToDisplayListPort(page);
  }
  if (page->contentBBoxValid)
    *box = page->contentBBox;
  else
    PDPageGetCropBox(page, box);
}

void PDPageGetMarksBBox(PDPage page, ASFixedRect* box) { PDPageGetBBox(page, box); }

void PDPageGetBBoxWithAnnots(PDPage page, ASFixedRect* box, ASBool includeHidden) {
  PDPageGetBBox(page, box);
  ASInt32 count = 0;
  // A failed count ends the work with the plain content box, not cut to the CropBox.
  if (!CaughtUnlessAsked([&] { count = PDPageAnnotCount(page); })) return;
  for (ASInt32 i = 0; i < count; ++i) {
    // Guarded one by one, so an unreadable annotation loses only its own rectangle unless the
    // thread raises caught errors.
    CaughtUnlessAsked([&] {
      PDAnnot annot = PDPageAnnotAt(page, i);
      if ((PDAnnotReadFlags(annot) & kAnnotHidden) && !includeHidden) return;
      UniteAnnotRect(annot, box);
    });
  }
  CropTo(page, box);
}

void PDPageGetCoverBBox(PDPage page, ASFixedRect* box, ASBool includeHidden) {
  PDPageGetBBoxWithAnnots(page, box, includeHidden);
}

void PDPageGetBBoxForOC(PDPage page, PDOCContext context, ASBool includeAnnots, ASFixedRect* box) {
  if (!context) {
    if (!gProcs.docGetOCContext) ASRaise(kASErrGeneral);
    context = gProcs.docGetOCContext(PDPageGetDoc(page));
  }
  PDPageValidate(page);
  const ASUns32 changes = gProcs.ocGetChangeCount ? gProcs.ocGetChangeCount(context) : 0;
  const ASUns32 stamp = gProcs.ocGetConfigStamp ? gProcs.ocGetConfigStamp(context) : 0;
  const ASUns32 annots = includeAnnots ? 1 : 0;
  if (page->ocBBoxValid && page->ocChangeCount == changes && page->ocState == stamp &&
      page->ocAnnots == annots) {
    *box = page->ocBBox;
    return;
  }
  page->ocChangeCount = changes;
  page->ocState = stamp;
  page->ocAnnots = annots;
  // The keys above are already the new ones, so the old box must lose its validity now; a raise
  // further down would otherwise leave it matching them.
  page->ocBBoxValid = 0;

  const ASFixedRect savedBox = page->contentBBox;
  const ASUns16 savedValid = page->contentBBoxValid;
  // The run below reports through the content fields, so they start out empty and the plain
  // content box waits in the saved copies.
  page->contentBBox = kInvalidBox;
  page->contentBBoxValid = 0;
  const ASBool savedOption = gProcs.ocSetDrawOption ? gProcs.ocSetDrawOption(context, 1) : 0;
  ASErrorCode error = 0;
  ASUns32 extra = 0;
  // Errors are held as a code because the content fields and the draw option must be put back
  // before anything is raised.
  try {
    ASExceptionScope scope;
    if (!gProcs.acquireDrawRec) ASRaise(kASErrGeneral);
    void* drawRec = gProcs.acquireDrawRec(page, 0);
    try {
      if (gProcs.computeBBoxForOC) gProcs.computeBBoxForOC(page, drawRec, context);
    } catch (...) {
      if (gProcs.releaseDrawRec) gProcs.releaseDrawRec(page);
      throw;
    }
    if (gProcs.releaseDrawRec) gProcs.releaseDrawRec(page);
  } catch (const _ASExceptionInfo& e) {
    error = e.code;
    extra = e.extra;
  } catch (...) {
    error = ASErrorFromCurrentException();
  }
  // Has to be read before the saved values return, since both results share these fields.
  const ASUns16 valid = page->contentBBoxValid;
  ASFixedRect result;
  if (valid)
    result = page->contentBBox;
  else
    PDPageGetCropBox(page, &result);
  page->contentBBox = savedBox;
  page->contentBBoxValid = savedValid;
  if (gProcs.ocSetDrawOption) gProcs.ocSetDrawOption(context, savedOption);
  if (error) ASRaise(error, extra);

  // Annotation errors pass to the caller here, and ocBBoxValid is then still 0.
  if (includeAnnots) {
    const ASInt32 count = PDPageAnnotCount(page);
    for (ASInt32 i = 0; i < count; ++i) {
      PDAnnot annot = PDPageAnnotAt(page, i);
      if (PDAnnotReadFlags(annot) & kAnnotHidden) continue;
      if (gProcs.annotIsOCVisible && !gProcs.annotIsOCVisible(annot, context)) continue;
      UniteAnnotRect(annot, &result);
    }
    CropTo(page, &result);
  }
  page->ocBBox = result;
  // A CropBox fallback is stored with validity 0, so the next call computes again.
  page->ocBBoxValid = valid;
  *box = result;
}

void PDPageNotifyContentsChanged(PDPage page, ASUns32 flags) {
  Notify_PageContentsDidChange(page);
  Notify_PageContentsDidChangeEx(page, static_cast<ASBool>(flags));
  PDPagePurgeCaches(page);
}

void PDPageNotifyContentsDidChange(PDPage page) { PDPageNotifyContentsChanged(page, 1); }

void PDPagePurgeCaches(PDPage page) {
  ASCatchToCode([&] {
    // Comes before the flush, which would otherwise save the old flags in the per-page list.
    PDPageClearFlags(page);
    // A drawing record with more than one user must stay alive, so only its content cache goes;
    // otherwise the flush releases the record.
    if (page->drawRec && gProcs.drawRecUseCount && gProcs.drawRecUseCount(page->drawRec) > 1) {
      if (gProcs.dropContentCache) gProcs.dropContentCache(page);
    } else {
      PDPageFlush(page);
    }
    PDDoc doc = PDPageGetDoc(page);
    PDPagePurgeDocResources(doc);
    if (doc->resources) PDPagePurgeDocResources(doc);
  });
}

// The producers of annotation copies: over a document's pages (all annotations, or a selection)
// and over an FDF document's Annots array.
#include <algorithm>

#include "annotations/pd_annot_entries.h"
#include "annotations/pd_annot_transfer_private.h"
#include "document/pd_doc.h"
#include "document/pd_services.h"
#include "support/core/as_errors.h"

namespace {

// Walks the source of a transfer and hands out one annotation copy per call. The document walk
// keeps one annotation of lookahead: Advance finds the next dictionary, AtEnd tests it, and
// Produce copies it and then advances again. The selection walk reuses all of this and only
// overrides the three page hooks, while the FDF walk steps through an array by index. Every call
// first forgets the objects of the copy before it, so DiscardLast has to be called before the next
// copy is asked for.
bool IsDict(CosObj obj) { return CosObjGetType(obj) == CosDict; }

// Keeps the list free of nulls and duplicates, so that no object is handed to CosDestroyObjects
// twice.
void Push(std::vector<CosObj>* list, CosObj obj) {
  if (CosObjIsNull(obj)) return;
  for (const CosObj& o : *list)
    if (CosObjEqual(o, obj)) return;
  list->push_back(obj);
}

}  // namespace

// ---- CPDAnnotProducer --------------------------------------------------------------------------

void CPDAnnotProducer::Keep(const CPDAnnotCopier& copier, CosObj copy, CosObj popupCopy) {
  // The copy and its pop-up may already be among the objects the copier made. With Made() giving A
  // and B, copy A and pop-up B, the list stays A, B.
  lastMade_.clear();
  for (const CosObj& obj : copier.Made()) Push(&lastMade_, obj);
  Push(&lastMade_, copy);
  Push(&lastMade_, popupCopy);
}

void CPDAnnotProducer::DiscardLast() {
  CosDestroyObjects(lastMade_);
  // With the list emptied, a second call has nothing left to destroy.
  lastMade_.clear();
}

// ---- CPDDocPDAnnotProducer ---------------------------------------------------------------------

CPDDocPDAnnotProducer::CPDDocPDAnnotProducer(PDDoc source, ASInt32 firstPage, ASInt32 lastPage,
                                             PDDocWillExportAnnotProc filter,
                                             const ProgressMonitorProcs* progress,
                                             void* progressData)
    : filter_(filter),
      progress_(progress),
      progressData_(progressData),
      source_(source),
      firstPage_(firstPage),
      lastPage_(lastPage) {
  if (progress_) {
    ProgressMonitorBeginOperation(progress_, progressData_);
    // The duration is the range as asked for, before it is fitted to the document.
    ProgressMonitorSetDuration(progress_, lastPage - firstPage, progressData_);
  }
  // In a document of 10 pages, a last page of 0x7FFFFFFF becomes 9. A document without pages gives
  // -1, which ends the walk at its first step.
  lastPage_ = std::min(lastPage_, PDDocGetNumPages(source_) - 1);
}

// Errors are caught because a destructor must not let them out. The copier was made for the page,
// so it goes before the page is released.
CPDDocPDAnnotProducer::~CPDDocPDAnnotProducer() {
  if (progress_) ASCatchToCode([&] { ProgressMonitorEndOperation(progress_, progressData_); });
  copier_.reset();
  if (page_) ASCatchToCode([&] { PDPageRelease(page_); });
}

bool CPDDocPDAnnotProducer::PageHasAnnots(ASInt32) { return true; }

ASInt32 CPDDocPDAnnotProducer::CountPageAnnots(PDPage page) { return PDPageCountAnnots(page); }

CosObj CPDDocPDAnnotProducer::GetPageAnnot(PDPage page, ASInt32 index) {
  return PDPageGetAnnotAt(page, index);
}

// The first page is answered without asking PageHasAnnots; if it has nothing to offer, its count
// of 0 makes Advance move on. When no page is left the answer is the page count, which lies beyond
// lastPage_ and so ends the walk.
ASInt32 CPDDocPDAnnotProducer::NextPageIndex() {
  if (!page_) return firstPage_;
  const ASInt32 pages = PDDocGetNumPages(source_);
  for (ASInt32 i = pageIndex_ + 1; i < pages; ++i)
    if (PageHasAnnots(i)) return i;
  return pages;
}

void CPDDocPDAnnotProducer::Advance() {
  started_ = 1;
  // An element of Annots that is no dictionary is passed over: the page's later annotations and
  // the later pages still travel.
  do {
    // A loop rather than a single test, since several pages in a row may have no annotations.
    while (next_ >= pageCount_) {
      const ASInt32 index = NextPageIndex();
      if (index > lastPage_ || index < 0) {
        current_ = CosNewNull();
        return;
      }
      copier_.reset();
      if (page_) {
        // The member is cleared before the release, so if the release raises, the destructor does
        // not release the same page again.
        PDPage old = page_;
        page_ = nullptr;
        PDPageRelease(old);
      }
      page_ = PDDocAcquirePage(source_, index);
      pageIndex_ = index;
      pageCount_ = CountPageAnnots(page_);
      next_ = 0;
      if (progress_) ProgressMonitorSetCurrValue(progress_, index - firstPage_, progressData_);
    }
    current_ = GetPageAnnot(page_, next_);
    // next_ is always one past current_: with the first annotation of a page current, next_ is 1.
    ++next_;
  } while (!IsDict(current_));
  // One copier serves all annotations of a page, and it is made only once the page has shown a
  // dictionary.
  if (!copier_) copier_ = std::make_unique<CPDAnnotCopier>(page_);
}

// The walk starts at the first question and not in the base constructor, where the virtual page
// hooks would not yet reach a derived class.
bool CPDDocPDAnnotProducer::AtEnd() {
  if (!started_) Advance();
  return !IsDict(current_);
}

// Common path of both kinds of copy. A null result means only that this annotation does not
// travel; callers must use AtEnd to learn whether the walk is over.
template <class Copy>
CosObj CPDDocPDAnnotProducer::Produce(Copy&& copy, CosObj* popupCopy) {
  if (!started_) Advance();
  Forget();
  CosObj made = CosNewNull();
  *popupCopy = CosNewNull();
  if (IsDict(current_) && !PDAnnotIsTransferExcluded(current_)) {
    made = copy(*copier_, current_);
    // Recorded before the handler and filter are asked, because DiscardLast needs the list if they
    // refuse.
    Keep(*copier_, made, *popupCopy);
    if (!PDAnnotMayCopyOut(page_, current_, made, filter_)) {
      // What the handler or the client kept back leaves no trace in the target.
      DiscardLast();
      made = *popupCopy = CosNewNull();
    }
  }
  // Moving on may release the page the annotation came from, so it comes after all use of
  // current_. The list of made objects survives it, and the consumer can still refuse the copy.
  Advance();
  return made;
}

CosObj CPDDocPDAnnotProducer::NextForDoc(CosObj* copy, PDDoc target, CosObj* popupCopy,
                                         ASInt32* pageNumber, CosObj* irt) {
  *pageNumber = -1;
  *irt = CosNewNull();
  *copy = Produce(
      [&](CPDAnnotCopier& copier, CosObj annot) {
        return copier.CopyAnnotForDoc(target, annot, popupCopy, pageNumber, irt);
      },
      popupCopy);
  // The copier may have filled in the reply link before the copy was refused.
  if (CosObjIsNull(*copy)) *irt = CosNewNull();
  return *copy;
}

CosObj CPDDocPDAnnotProducer::NextForFDF(CosObj* copy, CosDoc target, CosObj* popupCopy) {
  *copy = Produce(
      [&](CPDAnnotCopier& copier, CosObj annot) {
        return copier.CopyAnnotForFDF(target, annot, popupCopy);
      },
      popupCopy);
  return *copy;
}

// ---- CPDDocSomePDAnnotProducer -----------------------------------------------------------------

CPDDocSomePDAnnotProducer::CPDDocSomePDAnnotProducer(PDDoc source, PDDocWillExportAnnotProc filter,
                                                     const ProgressMonitorProcs* progress,
                                                     void* progressData, AnnotSelection selection)
    : CPDDocPDAnnotProducer(source, 0, 0x7FFFFFFF, filter, progress, progressData),
      selection_(selection),
      pages_(PDDocGetNumPages(source)) {
  // By now selection_ and pages_ are set and virtual calls reach this class, so the first chosen
  // annotation can be looked up here.
  Advance();
}

bool CPDDocSomePDAnnotProducer::PageHasAnnots(ASInt32 pageIndex) {
  return selection_ && pageIndex >= 0 && pageIndex < pages_ && selection_[pageIndex].count > 0 &&
         selection_[pageIndex].annots;
}

// Tests the page again because the walk opens its first page without asking whether anything is
// chosen there.
ASInt32 CPDDocSomePDAnnotProducer::CountPageAnnots(PDPage page) {
  const ASInt32 index = PDPageGetNumber(page);
  return PageHasAnnots(index) ? selection_[index].count : 0;
}

// Has no checks of its own: the index must be below what CountPageAnnots answered for this page.
CosObj CPDDocSomePDAnnotProducer::GetPageAnnot(PDPage page, ASInt32 index) {
  return selection_[PDPageGetNumber(page)].annots[index];
}

// ---- CFDFPDAnnotProducer -----------------------------------------------------------------------

CFDFPDAnnotProducer::CFDFPDAnnotProducer(CosDoc fdf, const ProgressMonitorProcs* progress,
                                         void* progressData)
    : progress_(progress), progressData_(progressData) {
  // Both members are set only after every read has succeeded. On an error, or when Annots is no
  // array, count_ stays -1 and AtEnd is true from the start.
  ASCatchToCode([&] {
    const CosObj annots =
        CosDictGet(CosDictGet(CosDocGetRoot(fdf), ASAtomFromString("FDF")), ASAtomFromString("Annots"));
    if (CosObjGetType(annots) != CosArray) return;
    const ASInt32 length = CosArrayLength(annots);
    annots_ = annots;
    count_ = length;
  });
  if (progress_) {
    ProgressMonitorBeginOperation(progress_, progressData_);
    ProgressMonitorSetDuration(progress_, std::max(count_, 0), progressData_);
  }
}

CFDFPDAnnotProducer::~CFDFPDAnnotProducer() {
  if (progress_) ASCatchToCode([&] { ProgressMonitorEndOperation(progress_, progressData_); });
}

// Call only while AtEnd is false. The index moves before progress is reported, so three elements
// report 1, 2 and 3, and an element that is no dictionary still counts as taken.
CosObj CFDFPDAnnotProducer::Take() {
  Forget();
  const CosObj annot = CosArrayGet(annots_, next_);
  ++next_;
  if (progress_) ProgressMonitorSetCurrValue(progress_, next_, progressData_);
  return IsDict(annot) ? annot : CosNewNull();
}

CosObj CFDFPDAnnotProducer::NextForDoc(CosObj* copy, PDDoc target, CosObj* popupCopy,
                                       ASInt32* pageNumber, CosObj* irt) {
  *copy = *popupCopy = *irt = CosNewNull();
  *pageNumber = -1;
  if (AtEnd()) return *copy;
  const CosObj annot = Take();
  if (!IsDict(annot)) return *copy;
  *copy = copier_.CopyAnnotForDoc(target, annot, popupCopy, pageNumber, irt);
  // PDAnnotMayCopyOut is not asked on this path; a refusal can come only from the consumer,
  // through DiscardLast.
  Keep(copier_, *copy, *popupCopy);
  return *copy;
}

CosObj CFDFPDAnnotProducer::NextForFDF(CosObj* copy, CosDoc target, CosObj* popupCopy) {
  *copy = *popupCopy = CosNewNull();
  if (AtEnd()) return *copy;
  const CosObj annot = Take();
  if (!IsDict(annot)) return *copy;
  *copy = copier_.CopyAnnotForFDF(target, annot, popupCopy);
  Keep(copier_, *copy, *popupCopy);
  return *copy;
}

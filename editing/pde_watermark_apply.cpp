// Stamping a made artwork form on a range of pages of a document.
#include <algorithm>

#include "document/pd_doc.h"
#include "document/pd_page.h"
#include "document/pd_perm.h"
#include "document/pd_services.h"
#include "editing/pde_artwork_form.h"
#include "editing/pde_artwork_place.h"
#include "editing/pde_oc_content.h"
#include "imaging/page_content_cache.h"
#include "optional-content/pd_artwork_group.h"
#include "optional-content/pd_oc_groups.h"
#include "optional-content/pd_watermark_spec.h"
#include "support/core/as_functable.h"
#include "support/text/as_text.h"

namespace {

// Ties the form to the group of its role; stamping goes on without one when that fails.
void JoinArtworkGroup(_t_PDDoc* target, PDEElement form, const PDWatermarkSpec& spec) {
  // Stays null if the conversion below raises, which is how the cleanup at the end knows whether
  // there is a name to destroy.
  ASText name = nullptr;
  // The returned code is dropped on purpose: a raise in here leaves the form without a membership,
  // and the caller carries on.
  ASCatchToCode([&] {
    name = ASTextFromPDFTextStr(spec.onTop ? "Watermark" : "Background");
    const ASUns16 view = spec.onScreen, print = spec.onPrint;
    PDOCG ocg =
        PDDocFindOrCreateWatermarkOCG(target, name, spec.onTop ? "FG" : "BG", &view, &print, &print,
                                      ASAtomFromString(spec.onTop ? "FG" : "BG"), nullptr);
    if (!ocg) return;
    PDOCG groups[2] = {ocg, nullptr};
    if (PDOCMD membership = PDOCMDFindOrCreate(groups, target, 1))
      PDEElementSetOCMD(form, membership);
  });
  // Stands outside the guarded block so that the name is freed on each way out of it: success, no
  // group found, or a raise.
  if (name) ASTextDestroy(name);
}

// Places the form on one page by one of two routes. As an annotation it goes straight to the page
// and the content is never acquired; otherwise it is placed in the page's cached content, which is
// then stored. Both routes use the same crop box, page rotation and whole-degree angle.
void StampPage(PDPage page, PDEElement form, const PDWatermarkSpec& spec) {
  ASFixedRect crop;
  PDPageGetCropBox(page, &crop);
  const ASInt16 rotation = static_cast<ASInt16>(PDPageGetRotate(page));
  const ASInt32 degrees = PDWatermarkWholeDegrees(spec.rotation);
  if (spec.asAnnotation) {
    PDPageAddWatermarkAnnot("Watermark", form, page, &crop, rotation, spec.proportional,
                            spec.vertValue, spec.vertAlign, spec.horizValue, spec.horizAlign,
                            spec.scale, degrees, spec.opacity, spec.asAnnotation, nullptr);
    return;
  }
  // The same client value has to go to acquire, store and release, since it names the holder of
  // the content in the cache.
  void* client = ASGetHostExtension();
  PDEContent content = PageContentAcquire(page, client);
  if (!content) return;
  // Errors are held back so that the acquired content is released before they go on. The store
  // comes last in the block, so a placement that raises is not stored by this call.
  const ASErrorCode code = ASCatchToCode([&] {
    PDEContentPlaceArtwork(form, content, &crop, rotation, spec.onTop, spec.proportional,
                           spec.vertValue, spec.vertAlign, spec.horizValue, spec.horizAlign,
                           spec.scale, degrees, spec.opacity, nullptr, nullptr);
    PageContentStoreNow(page, client);
  });
  PageContentRelease(page, client);
  if (code) ASRaise(code);
}

}  // namespace

// Stamps a finished form on the pages of the range, one at a time. Null arguments and an empty
// range return quietly. The form stays the caller's and is not released here.
void PDDocApplyWatermarkForm(_t_PDDoc* target, PDEElement form, const PDWatermarkSpec* given) {
  if (!target || !form || !given) return;
  const PDWatermarkSpec spec = PDWatermarkSpecRead(given);
  const bool monitor = PDWatermarkHasFullMonitor(spec);
  const ASInt32 count = PDDocGetNumPages(target);
  ASInt32 first = spec.firstPage, last = spec.lastPage;
  PDWatermarkResolvePageRange(&first, &last, count);
  // Page numbers count from 0, so in a document of 5 pages a resolved last page of 9 becomes 4.
  // With no pages last becomes -1, and the test below returns.
  last = std::min(last, count - 1);
  if (first < 0 || first > last) return;
  // Done once, before the first page, so that each stamped page gets a form that already carries
  // its membership.
  JoinArtworkGroup(target, form, spec);
  for (ASInt32 i = first; i <= last; ++i) {
    PDPage page = PDDocAcquirePage(target, i);
    if (!page) continue;
    bool stop = false;
    // Catches errors so that the page is released before the loop raises or stops.
    const ASErrorCode code = ASCatchToCode([&] {
      StampPage(page, form, spec);
      // Asked after the page is stamped: a cancellation keeps the pages done so far and only
      // leaves out the rest.
      stop = PDWatermarkCancelled(spec);
      // Values 0 and 1 are reported by PDDocStampArtwork before the first page, so pages start at
      // 2. For pages 3 to 5 this reports 2, 3 and 4, and 4 is also the duration set there (5 - 3 +
      // 2).
      if (!stop && monitor) spec.progMon->setCurrValue(i - first + 2, spec.progMonData);
    });
    PDPageRelease(page);
    if (code) ASRaise(code);
    if (stop) break;
  }
}

// Has the artwork made by the caller's callback, stamps it and releases it. The callback hands
// over one reference to the form; a null form ends the work without an error.
void PDDocStampArtwork(_t_PDDoc* target, const PDWatermarkSpec* given, PDArtworkMakeProc make,
                       void* makeData, CosObj* outForm) {
  const PDWatermarkSpec spec = PDWatermarkSpecRead(given);
  PDCDProgWrapper progress;
  // Asked before the form is made, so an operation already cancelled creates nothing in the
  // target.
  if (PDWatermarkCancelled(spec)) return;
  const bool monitor = PDWatermarkHasFullMonitor(spec);
  if (monitor) {
    ASInt32 first = spec.firstPage, last = spec.lastPage;
    PDWatermarkResolvePageRange(&first, &last, PDDocGetNumPages(target));
    progress.SetMonitor(spec.progMon, spec.progMonData);
    spec.progMon->beginOperation(spec.progMonData);
    spec.progMon->setDuration(last - first + 2, spec.progMonData);
    spec.progMon->setCurrValue(0, spec.progMonData);
  }
  // Runs outside the guard below: if the callback raises, there is no form here to release yet.
  PDEForm form = make(makeData, spec.onTop ? "Watermark" : "Background");
  const ASErrorCode code = ASCatchToCode([&] {
    if (monitor) spec.progMon->setCurrValue(1, spec.progMonData);
    if (PDWatermarkCancelled(spec) || !form) return;
    PDDocApplyWatermarkForm(target, form, given);
    // Reached when stamping returns normally, which includes a stop by cancellation between pages.
    // After an error or a null form, outForm is left untouched.
    if (outForm) PDEFormGetCosObj(form, outForm);
  });
  if (form) PDERelease(form);
  if (code) ASRaise(code);
}

void PDDocApplyPageWatermark(_t_PDDoc* target, PDPage source, const PDWatermarkSpec* given) {
  if (!target || !source || !given) return;
  // Both documents are asked before any artwork is made: the source because its page is copied
  // out, the target because it is changed.
  if (PDDocPermRequest(PDPageGetDoc(source), 1, 5, nullptr) != kPermGranted ||
      PDDocPermRequest(target, 2, 4, nullptr) != kPermGranted)
    ASRaise(kPDErrOpNotPermitted);
  // The callback is a plain function pointer and cannot capture, so the page and the target travel
  // in this struct. It lives on the stack, which is enough because the callback runs before
  // PDDocStampArtwork returns.
  struct Source {
    PDPage page;
    _t_PDDoc* target;
  } data{source, target};
  PDDocStampArtwork(
      target, given,
      [](void* d, const char* markName) -> PDEForm {
        const auto* s = static_cast<Source*>(d);
        return PDPageMakeArtworkForm(s->page, s->target, 1, markName, nullptr, nullptr);
      },
      &data, nullptr);
}

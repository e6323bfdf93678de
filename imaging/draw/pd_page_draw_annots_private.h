// What page drawing with annotations and the page walks share: an optional-content context held
// for one drawing, and whether an annotation is visible under a context.
#pragma once

#include "annotations/pd_annot_objects.h"
#include "document/pd_page_utils.h"
#include "optional-content/pd_oc_context.h"
#include "support/core/as_errors.h"

namespace pd_page_draw {

class HeldOCContext {
 public:
  explicit HeldOCContext(PDOCContext context) : context_(context) {}
  HeldOCContext(const HeldOCContext&) = delete;
  HeldOCContext& operator=(const HeldOCContext&) = delete;
  ~HeldOCContext() {
    if (context_) ASCatchToCode([&] { PDOCContextRelease(context_); });
  }
  PDOCContext Get() const { return context_; }

 private:
  PDOCContext context_;
};

// Without a context everything shows; an annotation without OC shows under any context.
inline ASBool AnnotVisible(PDAnnot annot, PDOCContext context) {
  if (!context) return 1;
  if (const auto proc = PDPageGetContentProcs().annotIsOCVisible) return proc(annot, context);
  return PDAnnotIsOCVisible(annot, context);
}

}  // namespace pd_page_draw

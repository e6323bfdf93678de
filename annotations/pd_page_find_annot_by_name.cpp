// The document model's lookup of a page's annotation by its name (an embedded file's target),
// which it reaches through its annotation neighbours.
#include "annotations/pd_page_annot_review.h"
#include "annotations/pd_page_annots.h"

CosObj PDPageFindAnnotByName(PDPage page, const char* name, ASInt32 length) {
  return PDPageFindAnnotByNM(page, name, length);
}

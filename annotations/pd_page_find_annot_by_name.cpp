// The document model's lookup of a page's annotation by its name (an embedded file's target).
// A file of its own, so that a program defining its own lookup does not pull in this one.
#include "annotations/pd_page_annot_review.h"
#include "document/pd_embedded_file.h"

CosObj PDPageFindAnnotByName(PDPage page, const char* name, ASInt32 length) {
  return PDPageFindAnnotByNM(page, name, length);
}

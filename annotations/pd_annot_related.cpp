// The annotation structure placement asks for first: a reply's parent answers for the reply.
// A file of its own, so that a program defining its own answer does not pull in this one.
#include "annotations/annot_page_info.h"
#include "annotations/pd_page_annot_review.h"

CosObj PDAnnotGetRelatedAnnot(_t_PDPage* page, CosObj annot) {
  // Placement walks on where the page's information cannot be had (a thread without the
  // annotation layer, a page whose names cannot be read): no annotation is related then.
  CosObj parent = CosNewNull();
  ASCatchToCode([&] { parent = PDPageAnnotGetParent(page, annot); });
  return parent;
}

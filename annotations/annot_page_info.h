// What structure placement needs of the page's annotation information: the annotation an
// annotation is related to (its popup's parent, a reply's subject), and the rectangle it prints in.
#pragma once

#include "annotations/pd_annot_appearance.h"
#include "cos/cos.h"
#include "support/core/as_fixed.h"

struct _t_PDPage;

// The null object when the annotation is related to none.
CosObj PDAnnotGetRelatedAnnot(_t_PDPage* page, CosObj annot);
// The rectangle the annotation prints in on a page of the given size: PDAnnotGetPrintRect.

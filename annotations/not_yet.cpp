// Entries of annotation capabilities that are not built yet: queries whose answer the caller
// needs give their failure value.
#include "document/pd_page_resources.h"

// No annotation handler is registered yet, so none refuses printing.
ASBool PDAnnotHandlerAllowsPrint(PDAnnot) { return 1; }
ASBool PDAnnotGetDrawAppearance(PDAnnot, ASInt32, CosObj*) { return 0; }
ASBool PDAnnotGetAppearanceStream(PDAnnot, CosObj*, ASAtom) { return 0; }

// Finding an annotation by its name needs the page annotation cache; tests link a fake in place.
#include "document/pd_embedded_file.h"
__attribute__((weak)) CosObj PDPageFindAnnotByName(PDPage, const char*, ASInt32) {
  ASRaise(kASErrGeneral);
}

// The page's annotation information comes with the annotation layer: until then no annotation is
// related to another, and an annotation prints in its normalised Rect. Weak, so tests link fakes.
#include <algorithm>

#include "annotations/annot_page_info.h"
__attribute__((weak)) CosObj PDAnnotGetRelatedAnnot(_t_PDPage*, CosObj) { return CosNewNull(); }
__attribute__((weak)) void PDAnnotGetPrintRect(CosObj annot, ASFixedRect* rect, ASInt32,
                                               ASInt32) {
  *rect = ASFixedRect{};
  const CosObj r = CosDictGet(annot, ASAtomFromString("Rect"));
  if (CosObjGetType(r) != CosArray || CosArrayLength(r) < 4) return;
  ASFixed v[4];
  for (ASInt32 i = 0; i < 4; ++i) v[i] = CosFixedValue(CosArrayGet(r, i));
  rect->left = std::min(v[0], v[2]);
  rect->right = std::max(v[0], v[2]);
  rect->bottom = std::min(v[1], v[3]);
  rect->top = std::max(v[1], v[3]);
}

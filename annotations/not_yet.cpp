// Entries of annotation capabilities that are not built yet: queries whose answer the caller
// needs give their failure value.
// Finding an annotation by its name needs the page annotation cache; tests link a fake in place.
#include "document/pd_embedded_file.h"
__attribute__((weak)) CosObj PDPageFindAnnotByName(PDPage, const char*, ASInt32) {
  ASRaise(kASErrGeneral);
}

// The page's annotation information comes with the annotation layer: until then no annotation is
// related to another. Weak, so tests link fakes.
#include "annotations/annot_page_info.h"
__attribute__((weak)) CosObj PDAnnotGetRelatedAnnot(_t_PDPage*, CosObj) { return CosNewNull(); }

// Secondary appearances come with the annotation layer's appearance builders: until then no
// annotation has one.
#include "annotations/pd_annot_appearance.h"
CosObj PDAnnotGetSecondaryAppearance(PDPage, PDAnnot, ASFixedRect*, ASRealMatrix*) {
  return CosNewNull();
}

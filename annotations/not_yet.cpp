// Entries of annotation capabilities that are not built yet: queries whose answer the caller
// needs give their failure value.
// Secondary appearances come with the annotation layer's appearance builders: until then no
// annotation has one.
#include "annotations/pd_annot_appearance.h"
CosObj PDAnnotGetSecondaryAppearance(PDPage, PDAnnot, ASFixedRect*, ASRealMatrix*) {
  return CosNewNull();
}

// Stock appearances come with the annotation layer's appearance builders: until then no
// annotation has one.
CosObj PDAnnotGetSubstituteAppearance(CosObj, PDPage) { return CosNewNull(); }

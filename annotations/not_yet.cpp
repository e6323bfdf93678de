// Entries of annotation capabilities that are not built yet: queries whose answer the caller
// needs give their failure value.
#include "annotations/pd_annot_appearance.h"

// Stock appearances come with the annotation layer's appearance builders: until then no
// annotation has one.
CosObj PDAnnotGetSubstituteAppearance(CosObj, PDPage) { return CosNewNull(); }

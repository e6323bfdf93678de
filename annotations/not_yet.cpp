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

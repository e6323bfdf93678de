// The permission check of the security layer, until that layer is built: nothing a caller must
// be sure of is granted. Weak, so the security layer's definition replaces it once linked.
#include "document/pd_page.h"

__attribute__((weak)) void PDDocCheckPermOrRaise(PDDoc, ASInt32, ASInt32) {
  ASRaise(kASErrGeneral);
}

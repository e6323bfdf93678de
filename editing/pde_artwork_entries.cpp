/*
 * Hands out the stamping procedures by selector as untyped table entries; an unlisted selector
 * gets null.
 */
#include "editing/pde_artwork_entries.h"

#include "editing/pde_artwork_place.h"
#include "editing/pde_artwork_text.h"

namespace {

// Drops the signature, so a caller must cast back to the exact type before calling.
template <class Fn>
ASFuncTableProc P(Fn* fn) {
  return reinterpret_cast<ASFuncTableProc>(fn);
}

}  // namespace

ASFuncTableProc PDArtworkPDModelEntry(ASUns32 selector) {
  switch (selector) {
    case 528:
      return P(&PDDocApplyPageWatermark);
    case 529:
      return P(&PDDocApplyTextWatermark);
    default:
      return nullptr;
  }
}

ASFuncTableProc PDArtworkCoreToolEntry(ASUns32 selector) {
  return selector == 303 ? P(&PDDocApplyTextWatermarkEx) : nullptr;
}

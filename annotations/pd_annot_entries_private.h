// The bracket every entry setter of the module puts around its change.
#pragma once

#include <utility>

#include "annotations/pd_annot_entries.h"
#include "support/core/as_errors.h"

// Checks the annotation, then will-change, the write inside a frame, did-change with its error,
// and the error raised again.
template <class Write>
void PDAnnotChange(PDAnnot annot, ASAtom key, Write&& write) {
  PDAnnotCheck(annot);
  Notify_AnnotWillChange(annot, key);
  const ASErrorCode code = ASCatchToCode(std::forward<Write>(write));
  Notify_AnnotDidChange(annot, key, code);
  if (code) ASRaise(code);
}

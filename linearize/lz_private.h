// Small helpers the linearization sources share; no other module includes this header.
#pragma once

#include <functional>

#include "cos/cos.h"
#include "support/core/as_atoms.h"
#include "support/streams/as_stm_class.h"

namespace lz {

inline ASAtom Atom(const char* name) { return ASAtomFromString(name); }

inline bool IsName(CosObj obj, const char* name) {
  return CosObjGetType(obj) == CosName && CosNameValue(obj) == Atom(name);
}

// True when a Filter value is the name or an array holding it.
bool NamesFilter(CosObj filter, const char* name);

// Steps over the inline image after a BI; the stream then stands after its EI.
void SkipInlineImage(const ASIOStm& stm, CosDoc doc, CosObj resources);

// Makes what write puts out, Flate-encoded with the PNG predictor of the given columns (0: none)
// at effort 9, the stored data of stream under dict.
void SetFlateData(CosObj stream, CosObj dict, int columns,
                  const std::function<void(const ASIOStm& encoder)>& write);

}  // namespace lz

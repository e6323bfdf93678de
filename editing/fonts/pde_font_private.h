// Helpers the editable-font sources share; no other module includes this.
#pragma once

#include "editing/fonts/pde_font.h"

#include <cstring>

// Hash-table values sit right after their keys, unaligned: pointers stored there are copied.
inline ASUns32* FontOverrideAt(const void* slot) {
  ASUns32* values = nullptr;
  std::memcpy(&values, slot, sizeof values);
  return values;
}

inline ASAtom FontAtom(const char* text) { return ASAtomFromString(text); }

inline PDEFont FontChecked(const void* font) {
  return reinterpret_cast<PDEFont>(PDECheckFont(font));
}

inline bool FontIsType0(PDEFont font) { return font->subtype == FontAtom("Type0"); }
inline bool FontIsType3(PDEFont font) { return font->subtype == FontAtom("Type3"); }
inline bool FontIsComposed(PDEFont font) { return font->subtype == FontAtom("ComposedFont"); }

inline bool FontIsNumber(CosObj obj) {
  const CosType type = CosObjGetType(obj);
  return type == CosInteger || type == CosReal;
}

// A number as an integer (reals truncated); 0 for anything else and for reals out of range.
inline ASInt32 FontIntOf(CosObj obj) {
  const CosType type = CosObjGetType(obj);
  if (type == CosInteger) return CosIntegerValue(obj);
  if (type != CosReal) return 0;
  const double v = CosFloatValue(obj);
  return v > -2147483648.0 && v < 2147483648.0 ? static_cast<ASInt32>(v) : 0;
}

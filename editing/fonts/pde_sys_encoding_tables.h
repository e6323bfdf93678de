// Data of the system encodings (pde_sys_encoding_tables.cpp).
#pragma once

#include "support/core/as_types.h"

// A code and the glyph name this system gives it (null: no glyph); lists end with code -1.
struct PDEEncodingDifference {
  ASInt32 code;
  const char* name;
};
extern const PDEEncodingDifference kPDEWinAnsiDifferences[];
extern const PDEEncodingDifference kPDEMacRomanDifferences[];

// The character collection of a named CMap of the standard CJK registry.
struct PDECMapCollection {
  const char* ordering;  // null for a name outside the table
  ASInt32 supplement;
  ASInt16 unicode;
};
bool PDENamedCMapCollection(const char* name, PDECMapCollection* out);

struct PDECodePageEntry {
  enum Kind { kNothing, kCollection, kCIDOnly, kWinAnsi, kMacRomanEuro, kEmptySimple } kind;
  const char* ordering;
  ASInt32 supplement;
};
PDECodePageEntry PDECodePageLookup(ASInt32 codePage);

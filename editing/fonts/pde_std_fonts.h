// The fourteen standard fonts as the editing layer knows them without a font program: their
// names and aliases, descriptor metrics and glyph widths, for simple fonts that carry neither
// Widths nor a FontDescriptor.
#pragma once

#include "cos/cos.h"
#include "editing/pde_font_attrs.h"
#include "support/core/as_atoms.h"

// Rows of a width table: kind 0 {hash, width} pairs of 16-bit values; kind 1 the bytes of
// {hash, width, name length, name padded to even}, 16-bit fields little-endian. A row with hash 0
// is a gap marker whose width field is the next code.
struct PDEStdFontWidthTable {
  const char* name;
  ASInt16 kind;
  ASInt16 firstCode;
  ASInt16 count;
  const void* rows;
};
// Generated from the standard fonts' metrics files, in the order of the metrics records.
extern const PDEStdFontWidthTable kPDEStdFontWidthTables[14];

struct PDEStdFontMetrics {
  ASInt16 ascent, capHeight, descent, reserved;
  ASUns32 flags;
  ASInt16 left, bottom, right, top;
  ASInt16 italicAngle, stemV, avgWidth, leading, maxWidth, missingWidth, stemH, xHeight;
  ASInt16 kind, firstCode, entryCount;
  const void* widths;
};

// The 16-bit hash of a glyph name the width tables are keyed by.
ASUns16 PDEStdFontNameHash(const char* name);
// The standard name of the group holding the name (aliases too when asked), or -1.
ASAtom PDEStdFontNameLookup(ASAtom name, ASBool aliases);
ASBool PDEFontNameIsStandard(ASAtom name, ASBool aliases);
// Borrowed: the record of the name's standard font (aliases allowed), or null.
const PDEStdFontMetrics* PDEStdFontGetMetrics(ASAtom name);
// Copies flags, box and metrics into the record; nothing for a name that is not standard.
void PDEStdFontFillAttrs(ASAtom name, PDEFontAttrsRec* attrs);
// Widths of codes 0-255 under the font dictionary's Encoding value (the null object: the
// font's own). Raises 0x40000003 for a name that is not standard.
void PDEStdFontGetWidths(ASAtom name, CosObj encoding, ASInt16 widths[256]);

// Describing a font from its PostScript name alone: width class, weight, style flags, a spaced
// readable name and the family name without foundry and trailing qualifiers.
#pragma once

#include "support/core/as_types.h"

// Style flag bits the analysis reports.
enum : ASUns32 {
  kFontNameInclined = 0x1,
  kFontNameOblique = 0x2,
  kFontNameItalic = 0x4,
  kFontNameSwash = 0x10,
  kFontNameExpert = 0x20,
  kFontNameMonospace = 0x40,
  kFontNameOutlined = 0x80,
  kFontNameSymbolic = 0x100,
  kFontNameScript = 0x200,
  kFontNameSmallCaps = 0x400,
  kFontNameOldStyle = 0x800,
  kFontNameShaded = 0x1000,
  kFontNameSans = 0x2000,
  kFontNameSerif = 0x4000,
};

// Outputs are copied bounded by their capacity and always terminated (capacity above 0).
// Null outputs are skipped.
void PDFontNameAnalyze(const char* fontName, char* spacedName, ASSize spacedCapacity,
                       char* familyName, ASSize familyCapacity, ASInt32* widthClass,
                       ASInt32* weight, ASUns32* styleFlags);

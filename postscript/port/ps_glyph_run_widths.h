// Whether a font's own widths hold on the printer, from what is known of the font.
#pragma once

#include "postscript/job/pd_print_params.h"

enum : ASInt32 {
  kPSWidthKindOther = 0,
  kPSWidthKindType1 = 1,  // Type1 and MMType1
  kPSWidthKindTrueType = 2,
  kPSWidthKindType0 = 3,
  kPSWidthKindCID = 4,  // CIDFontType0 and CIDFontType2
};

struct PSFontWidthTraits {
  bool type3 = false;
  bool embedded = false;
  bool standard13 = false;  // one of the thirteen standard fonts by its base-font name
  ASInt32 kind = kPSWidthKindOther;
  bool hasShadow = false;  // the engine shows the font through a substitute
  bool shadowHasAxes = false;
  bool fontPreference = false;  // the thread's font preference flag
  bool cjkFlag = false;         // the CJK resource callback's flag of a Type 0 font
};

ASBool PSFontWidthsReliableFor(const PSFontWidthTraits& font, const PDPrintParams& params);

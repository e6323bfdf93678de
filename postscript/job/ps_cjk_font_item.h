// The composite-font items a Type 0 font is named or downloaded as, and the print client's
// procedure that reports them.
#pragma once

#include "fonts/model/pd_font.h"
#include "postscript/job/pd_print_client.h"

struct PSCJKFontItem {
  const char* compositeName;  // NUL-terminated; null or "" for an item without one
  const char* cmapName;
  const char* baseName;
  ASUns16 classification;  // 1 sans serif, 2 rounded sans serif, else serif
  ASUns8 style;            // PDFontGetSynthStyle's values
  void* substituteFontDict;
  ASUns16 flags;  // bit 0: a plain font, named with TZ
};

struct PSCJKFontResource {
  ASInt32 count;
  ASUns16 flag;
  PSCJKFontItem* items;  // borrowed from the font's record
};

// The client's procedure, or null.
inline PSCJKFontResourceProc PSClientCJKResourceProc(const PDPrintClient* client) {
  return client ? client->cjkFontResource : nullptr;
}
